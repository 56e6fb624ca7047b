// The byte-wise coders, written literally from the rules of the formats:
// every byte through getc and putc. The tests' independent oracle; nothing
// in the library calls it.
#ifndef OCTAFOLD_TESTS_ORACLE_H
#define OCTAFOLD_TESTS_ORACLE_H

#include <cstddef>
#include <cstdio>

namespace octafold::ref {

void to64(std::FILE *in, std::FILE *out, int portable);
void from64(std::FILE *in, std::FILE *out, const char *const *boundaries, int *count, int portable);
void toqp(std::FILE *in, std::FILE *out);
void fromqp(std::FILE *in, std::FILE *out, const char *const *boundaries, int *count);

// Shared by the four: the alphabets and the boundary rules.
inline constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
inline constexpr int kLineBufferSize = 200;  // a dash line and its NUL
inline constexpr int kSoftBreakColumn = 73;
inline constexpr int kNeutral = 255;  // "previous byte" that is no LF, blank or tab

// The sextet of a base64 character, 0xFF outside the alphabet.
unsigned base64_value(int c);
// The value of a hexadecimal digit (either case), -1 for anything else.
int hex_value(int c);
// The C locale's white space.
bool is_space(int c);
// Pushes back the "-" just read at a line start and reads that line (up to
// and including its LF, at most kLineBufferSize - 1 bytes); returns the
// bytes read, which a NUL inside makes more than the strlen.
std::size_t read_dash_line(std::FILE *in, char (&line)[kLineBufferSize]);
// True for a line that begins with "--" and starts with an active entry;
// a closing line (the entry and "--") lowers *count to its index.
bool ends_part(const char *line, const char *const *boundaries, int *count);

}  // namespace octafold::ref

#endif

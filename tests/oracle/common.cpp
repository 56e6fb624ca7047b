// The oracle's alphabets and boundary rules.
#include <cstring>

#include "oracle.h"

namespace octafold::ref {

unsigned base64_value(int c) {
  // A NUL or a byte above 127 (EOF included) is turned away before strchr, which would find the
  // string's own terminator for 0 and give 64.
  if (c <= 0 || c > 127) return 0xFF;
  const char *p = std::strchr(kBase64Digits, c);
  return p == nullptr ? 0xFF : static_cast<unsigned>(p - kBase64Digits);
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t read_dash_line(std::FILE *in, char (&line)[kLineBufferSize]) {
  // The "-" the caller consumed is pushed back, so the line read starts with it.
  std::ungetc('-', in);
  std::size_t n = 0;
  // One byte is kept for the NUL; a longer line is cut, its rest left in the stream.
  while (n < kLineBufferSize - 1) {
    const int c = std::getc(in);
    if (c == EOF) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n;
}

bool ends_part(const char *line, const char *const *boundaries, int *count) {
  if (line[0] != '-' || line[1] != '-') return false;
  for (int i = 0; i < *count; ++i) {
    const std::size_t n = std::strlen(boundaries[i]);
    // Entries match as prefixes, so "--outerX" matches "--outer".
    if (std::strncmp(line, boundaries[i], n) != 0) continue;
    // A closing line lowers *count to i; for example, "--outer--" at index 0 sets it to 0, leaving
    // no entry active.
    if (line[n] == '-' && line[n + 1] == '-') *count = i;
    return true;
  }
  return false;
}

}  // namespace octafold::ref

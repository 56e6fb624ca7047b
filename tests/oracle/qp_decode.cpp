// Byte-wise quoted-printable decoder (RFC 2045, section 6.7). It validates
// nothing: a malformed escape still yields a byte, so no text is ever
// dropped. The tests hold the library against it.
#include <cstdio>
#include <cstring>

#include "oracle.h"

namespace {

using namespace octafold::ref;

// The byte an escape stands for: a non-digit (EOF included) counts as -1,
// so a bad high digit gives 0xF0 + low and a bad low digit gives 0xFF.
int escaped_byte(int high, int low) {
  return static_cast<int>(
      (static_cast<unsigned>(hex_value(high)) << 4 | static_cast<unsigned>(hex_value(low))) & 0xFF);
}

// One call's state. A hard line end (LF or CR LF) is held until the next
// byte shows that no boundary line follows it; a CR is held until the next
// byte shows whether it begins a CR LF line end.
struct Decoder {
  FILE *in;
  FILE *out;
  const char *const *boundaries;
  int *count;
  bool line_start = true;
  int held = 0;  // 0: nothing, 1: LF, 2: CR LF
  bool cr = false;

  void put_held() {
    if (held == 2) putc('\r', out);
    if (held != 0) putc('\n', out);
    held = 0;
  }

  // A line that begins with "-" at a line start and is no boundary line:
  // text, of which a NUL ends the decoding; an escape cut by the end of the
  // buffer writes nothing. Its own line end is held, and so is a CR that
  // ends a line cut at the buffer size.
  void decode_line(const char *line, std::size_t n) {
    const std::size_t len = std::strlen(line);
    for (const char *p = line; *p != '\0';) {
      if (*p == '=') {
        if (p[1] == '\0') break;
        if (p[1] == '\n') {
          p += 2;
        } else if (p[1] == '\r' && p[2] == '\n') {
          p += 3;
        } else if (p[2] == '\0') {
          break;
        } else {
          putc(escaped_byte(static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[2])),
               out);
          p += 3;
        }
      } else if (*p == '\n') {
        held = 1;
        ++p;
      } else if (*p == '\r' && p[1] == '\n') {
        held = 2;
        p += 2;
      } else if (*p == '\r' && p[1] == '\0' && len == n) {
        cr = true;
        ++p;
      } else {
        putc(static_cast<unsigned char>(*p++), out);
      }
    }
  }

  // Reads and decodes one item; false once the call is over.
  bool step() {
    const int c = getc(in);
    if (c == EOF) {
      if (cr) putc('\r', out);
      put_held();
      return false;
    }
    if (line_start && boundaries != nullptr && c == '-') {
      if (cr) putc('\r', out);
      cr = false;
      char line[kLineBufferSize];
      const std::size_t n = read_dash_line(in, line);
      // The line end before a boundary line belongs to it (RFC 2046).
      if (ends_part(line, boundaries, count)) return false;
      put_held();
      decode_line(line, n);
      return true;  // a line start again, even after a cut line
    }
    if (cr) {
      cr = false;
      if (c == '\n') {
        held = 2;
        line_start = true;
        return true;
      }
      putc('\r', out);
    }
    put_held();
    if (c == '=') {
      const int d = getc(in);
      if (d == '\n') {
        line_start = true;  // soft line break
        return true;
      }
      const int e = getc(in);
      if (d == '\r' && e == '\n') {
        line_start = true;  // soft line break, CR LF
        return true;
      }
      putc(escaped_byte(d, e), out);
      line_start = e == '\n';
    } else if (c == '\n') {
      line_start = true;
      held = 1;
    } else if (c == '\r') {
      line_start = false;
      cr = true;
    } else {
      putc(c, out);
      line_start = false;
    }
    return true;
  }
};

}  // namespace

namespace octafold::ref {

void fromqp(FILE *in, FILE *out, const char *const *boundaries, int *count) {
  Decoder d{in, out, boundaries, count};
  while (d.step()) {
  }
}

}  // namespace octafold::ref

// Scalar pieces shared by all kernels: whole base64 groups and the
// quoted-printable byte classes.
#ifndef OCTAFOLD_SCALAR_H
#define OCTAFOLD_SCALAR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "tables.h"

namespace octafold::scalar {

// Hints to bring the input kPrefetchAhead bytes past `at` into the first
// level of cache, and three times as far into the second, which starts the
// read from memory earlier; the addresses may lie past the input (a hint
// never faults).
inline void prefetch_ahead(const unsigned char *at) {
  const auto p = reinterpret_cast<std::uintptr_t>(at);
  __builtin_prefetch(reinterpret_cast<const void *>(p + kPrefetchAhead), 0, 3);
  __builtin_prefetch(reinterpret_cast<const void *>(p + 3 * kPrefetchAhead), 0, 2);
}

// Characters in a base64 line of the usual layout at `line` (72 or 76, then
// LF or CR LF; reads up to line[77]), or 0.
inline std::size_t usual_line_chars(const unsigned char *line) {
  const auto ends_at = [line](std::size_t n) {
    return line[n] == '\n' || (line[n] == '\r' && line[n + 1] == '\n');
  };
  return ends_at(72) ? 72 : ends_at(76) ? 76 : 0;
}

// The low k bits of a step's mask (k may be 0 or 64 and more).
inline std::uint64_t low_bits(std::size_t k) {
  return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}

// Three bytes to four characters.
inline void encode_group(const unsigned char *in, char *out) {
  const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
  out[0] = base64_digits[v >> 18];
  out[1] = base64_digits[(v >> 12) & 0x3F];
  out[2] = base64_digits[(v >> 6) & 0x3F];
  out[3] = base64_digits[v & 0x3F];
}

inline void encode_line(const unsigned char *in, char *out) {
  for (std::size_t g = 0; g < kLineBytes / 3; ++g) encode_group(in + 3 * g, out + 4 * g);
  out[kLineChars] = '\n';
}

// Whole groups of alphabet characters from the start of in[0, len); stops at
// the first group that holds anything else. Returns the characters consumed.
inline std::size_t decode_groups(const unsigned char *in, std::size_t len, unsigned char *out) {
  std::size_t i = 0;
  for (; i + 4 <= len; i += 4, out += 3) {
    const unsigned a = base64_values[in[i]], b = base64_values[in[i + 1]],
                   c = base64_values[in[i + 2]], d = base64_values[in[i + 3]];
    if (((a | b | c | d) & 0xC0) != 0) break;
    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  return i;
}

// Copies src to dst with every LF turned into CR LF; returns the length
// written (at most twice n).
inline std::size_t expand_lf(const unsigned char *src, std::size_t n, unsigned char *dst) {
  unsigned char *const start = dst;
  while (n != 0) {
    const auto *lf = static_cast<const unsigned char *>(std::memchr(src, '\n', n));
    const std::size_t run = lf == nullptr ? n : static_cast<std::size_t>(lf - src);
    std::memcpy(dst, src, run);
    dst += run;
    src += run;
    n -= run;
    if (lf != nullptr) {
      *dst++ = '\r';
      *dst++ = '\n';
      ++src;
      --n;
    }
  }
  return static_cast<std::size_t>(dst - start);
}

// For the vector LF expansions: the piece in[from, pos) has just been moved
// to `out` (with bytes past it, which later moves overwrite) and in[pos] is
// an LF. Writes CR LF after the piece and returns the end.
inline unsigned char *end_piece(unsigned char *out, std::size_t from, std::size_t pos) {
  out += pos - from;
  out[0] = '\r';
  out[1] = '\n';
  return out + 2;
}

// The first "-" in data[1, n) right after an LF, or n. With a boundary list
// such a "-" opens a line on the boundary path in both decoders (in base64
// also inside a group), and no other byte after the first can: every item
// that leaves a decoder at a line start ends with an LF.
inline std::size_t find_dash_line(const unsigned char *data, std::size_t n) {
  for (std::size_t i = 1; i < n;) {
    const auto *dash = static_cast<const unsigned char *>(std::memchr(data + i, '-', n - i));
    if (dash == nullptr) break;
    i = static_cast<std::size_t>(dash - data);
    if (data[i - 1] == '\n') return i;
    ++i;
  }
  return n;
}

// The end of in[0, n) less a line end there (LF, CR LF, or a CR whose LF
// may come next), which a decoder with a boundary list holds until it knows
// whether a boundary line follows.
inline std::size_t before_line_end(const unsigned char *in, std::size_t n) {
  if (n != 0 && in[n - 1] == '\n') --n;
  if (n != 0 && in[n - 1] == '\r') --n;
  return n;
}

// Where a quoted-printable run of a decoder with a boundary list must end:
// before the line end in front of the first line in[0, len) that begins
// with "-", or before the line end that ends in[0, len).
inline std::size_t before_dash_line(const unsigned char *in, std::size_t len) {
  return before_line_end(in, find_dash_line(in, len));
}

// A QpDecodeFn for a kernel whose decoder does not look for lines that
// begin with "-" itself: `find` first, over at most kPrefetchAhead bytes (a
// window the decoder then reads from cache), then the decoder up to there.
template <QpRunFn decode, std::size_t (*find)(const unsigned char *, std::size_t)>
std::size_t qp_decode_after_search(const unsigned char *in, std::size_t len, unsigned char **out,
                                   bool dash_lines) {
  if (dash_lines) len = before_line_end(in, find(in, len < kPrefetchAhead ? len : kPrefetchAhead));
  return decode(in, len, out);
}

// Quoted-printable line ends, written the same by the core and every
// kernel: a soft line break ("=" LF), and a hard one, protected by a soft
// line break before it when a blank or tab ends the line (a blank or tab at
// the end of a line may be stripped in transit). Either starts a new line.
inline unsigned char *qp_soft_break(unsigned char *o, int &column, int &prev) {
  o[0] = '=';
  o[1] = '\n';
  column = 0;
  prev = '\n';
  return o + 2;
}
inline unsigned char *qp_line_end(unsigned char *o, int &column, int &prev) {
  if (prev == ' ' || prev == '\t') o = qp_soft_break(o, column, prev);
  *o++ = '\n';
  column = 0;
  prev = '\n';
  return o;
}

// Where a quoted-printable encoder kernel stops: before a "." or "F" at
// column 0, whose rules (the escaped ".", the "From " look-ahead) are the
// core's.
constexpr bool qp_line_start_rule(int column, unsigned char c) {
  return column == 0 && (c == '.' || c == 'F');
}

// Bytes that quoted-printable writes unchanged inside a line.
constexpr bool qp_plain(unsigned char c) { return c == '\t' || (c >= ' ' && c <= '~' && c != '='); }

inline std::size_t qp_plain_run(const unsigned char *in, std::size_t len) {
  std::size_t i = 0;
  while (i < len && qp_plain(in[i])) ++i;
  return i;
}

// The "=" that begin quoted-printable items in a vector step, in the order
// the decoder meets them: an "=" that stands in an earlier item begins
// nothing. Bit p stands for byte p of the step; `covered` marks the bytes
// that an item of the step before still takes, and bit p of `lf1` is set
// when byte p + 1 is an LF.
inline std::uint64_t qp_item_starts(std::uint64_t eq, std::uint64_t lf1, std::uint64_t covered) {
  eq &= ~covered;
  // Usual text: no "=" right after another, nor two bytes after one unless
  // an LF stands between (a soft break, then an escape). Then each "="
  // begins an item.
  if ((eq & ((eq << 1) | ((eq & ~lf1) << 2))) == 0) return eq;
  std::uint64_t starts = 0;
  for (std::uint64_t m = eq; m != 0; m &= m - 1) {
    const std::uint64_t at = m & (~m + 1);
    if ((covered & at) != 0) continue;
    starts |= at;
    // "=" LF takes one byte after the "="; an escape or "=" CR LF two.
    covered |= (lf1 & at) != 0 ? at << 1 : at << 1 | at << 2;
  }
  return starts;
}

}  // namespace octafold::scalar

#endif

// NEON kernel for AArch64, where every CPU has Advanced SIMD. Base64 goes
// through the de-interleaving loads and stores (one vector for the first
// bytes of 16 groups, one for the second, ...) and lookups in 64-byte
// tables; the scans for line ends, dashes and the bytes that
// quoted-printable escapes take 16 or 64 bytes a step, with a narrowing
// shift or pairwise additions in place of a move mask. The lane tricks
// assume little-endian order; elsewhere this file gives the portable kernel.
#include <array>
#include <cstdint>

#include "kernels.h"
#include "pack_table.h"
#include "scalar.h"
#include "tables.h"

#if defined(__aarch64__) && !defined(__AARCH64EB__)
#include <arm_neon.h>

namespace octafold {
namespace {

// ------------------------------------------------ masks and tables

inline const std::uint8_t *bytes_of(const char *p) {
  return reinterpret_cast<const std::uint8_t *>(p);
}
inline const std::uint8_t *bytes_of(const signed char *p) {
  return reinterpret_cast<const std::uint8_t *>(p);
}

// Four bits for each byte of a comparison result, byte i at bits 4i to
// 4i + 3: the narrowing shift keeps the middle of every 16-bit lane.
inline std::uint64_t nibbles(uint8x16_t m) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
}
inline unsigned first_byte(std::uint64_t nibble_mask) {
  return static_cast<unsigned>(__builtin_ctzll(nibble_mask)) / 4;
}
// The nibble mask of bytes 0 to n - 1 (n at most 16).
inline std::uint64_t nibbles_below(unsigned n) {
  return n >= 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * n)) - 1;
}

constexpr std::array<std::uint8_t, 16> kBitOfLane = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};

// One bit for each byte of comparison results: 16 bytes, or 64 in four
// vectors, byte i at bit i. Pairwise additions sum each eight bits to a byte.
inline unsigned bits16(uint8x16_t m) {
  const uint8x16_t w = vandq_u8(m, vld1q_u8(kBitOfLane.data()));
  uint8x16_t s = vpaddq_u8(w, w);
  s = vpaddq_u8(s, s);
  s = vpaddq_u8(s, s);
  return vgetq_lane_u16(vreinterpretq_u16_u8(s), 0);
}
inline std::uint64_t bits_of(const uint8x16_t (&m)[1]) { return bits16(m[0]); }
inline std::uint64_t bits_of(const uint8x16_t (&m)[4]) {
  const uint8x16_t bit = vld1q_u8(kBitOfLane.data());
  const uint8x16_t ab = vpaddq_u8(vandq_u8(m[0], bit), vandq_u8(m[1], bit));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(m[2], bit), vandq_u8(m[3], bit));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

inline bool any(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  return vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) != 0;
}

// A table of 128 bytes, looked up for any byte: codes of 128 and more find
// nothing and keep 0xFF.
struct Table128 {
  uint8x16x4_t low, high;
  explicit Table128(const std::uint8_t *t) : low(vld1q_u8_x4(t)), high(vld1q_u8_x4(t + 64)) {}
  uint8x16_t of(uint8x16_t c) const {
    return vqtbx4q_u8(vqtbx4q_u8(vdupq_n_u8(0xFF), low, c), high, vsubq_u8(c, vdupq_n_u8(64)));
  }
};

// Packs the bytes of x that `keep` marks (16 bits) to o, eight at a time
// through the shuffle table; returns the end. Writes 16 bytes at most.
inline unsigned char *pack16(uint8x16_t x, unsigned keep, unsigned char *o) {
  const unsigned lo = keep & 0xFF, hi = keep >> 8;
  const uint8x8_t from_lo = vld1_u8(kPackBytes[lo].data());
  const uint8x8_t from_hi = vadd_u8(vld1_u8(kPackBytes[hi].data()), vdup_n_u8(8));
  const uint8x16_t packed = vqtbl1q_u8(x, vcombine_u8(from_lo, from_hi));
  vst1_u8(o, vget_low_u8(packed));
  o += __builtin_popcount(lo);
  vst1_u8(o, vget_high_u8(packed));
  return o + __builtin_popcount(hi);
}

// ------------------------------------------------ base64

// Sextets of 16 groups from their first, second and third bytes.
inline uint8x16x4_t split_groups(uint8x16x3_t g) {
  const uint8x16_t six = vdupq_n_u8(0x3F);
  uint8x16x4_t s;
  s.val[0] = vshrq_n_u8(g.val[0], 2);
  s.val[1] = vandq_u8(vsliq_n_u8(vshrq_n_u8(g.val[1], 4), g.val[0], 4), six);
  s.val[2] = vandq_u8(vsliq_n_u8(vshrq_n_u8(g.val[2], 6), g.val[1], 2), six);
  s.val[3] = vandq_u8(g.val[2], six);
  return s;
}

// 48 bytes at `in` to 64 characters at `out`.
inline void encode48(const unsigned char *in, const uint8x16x4_t &digits, char *out) {
  const uint8x16x4_t s = split_groups(vld3q_u8(in));
  uint8x16x4_t c;
  for (int k = 0; k < 4; ++k) c.val[k] = vqtbl4q_u8(digits, s.val[k]);
  vst4q_u8(reinterpret_cast<std::uint8_t *>(out), c);
}

void encode_lines(const unsigned char *in, std::size_t lines, char *out) {
  static_assert(kLineBytes == 48 + 6, "a line is one step and an overlapping second");
  const uint8x16x4_t digits = vld1q_u8_x4(bytes_of(base64_digits.data()));
  for (std::size_t l = 0; l < lines; ++l, in += kLineBytes, out += kLineChars + 1) {
    encode48(in, digits, out);
    // Bytes 6..53 give characters 8..71; 8..63 are written twice, alike.
    encode48(in + 6, digits, out + 8);
    out[kLineChars] = '\n';
  }
}

// Decodes the 64 characters at `in` (16 groups) to 48 bytes at `out`;
// returns a vector whose lane g is 0xFF when group g holds a character
// outside the alphabet (bytes of 128 and more included), else 0.
inline uint8x16_t decode64(const unsigned char *in, const Table128 &values, unsigned char *out) {
  const uint8x16x4_t c = vld4q_u8(in);
  uint8x16_t s[4];
  for (int k = 0; k < 4; ++k) s[k] = values.of(c.val[k]);
  uint8x16x3_t b;
  b.val[0] = vsliq_n_u8(vshrq_n_u8(s[1], 4), s[0], 2);
  b.val[1] = vsliq_n_u8(vshrq_n_u8(s[2], 2), s[1], 4);
  b.val[2] = vsliq_n_u8(s[3], s[2], 6);
  vst3q_u8(out, b);
  // Sextets are below 64; the lookup gives 0xFF for the rest.
  return vcgtq_u8(vorrq_u8(vorrq_u8(s[0], s[1]), vorrq_u8(s[2], s[3])), vdupq_n_u8(63));
}

// 16 groups a step. The last step may read past the input (kSlack covers
// it) and counts only the whole groups before the input's end.
std::size_t decode_run(const unsigned char *in, std::size_t len, unsigned char *out) {
  const Table128 values(base64_values.data());
  std::size_t i = 0;
  for (; len - i >= 4; i += 64, out += 48) {
    const std::uint64_t bad = nibbles(decode64(in + i, values, out));
    const std::size_t whole = (len - i) / 4;
    const std::size_t good = bad == 0 ? 16 : first_byte(bad);
    if (good < 16 || whole < 16) return i + 4 * (good < whole ? good : whole);
  }
  return i;
}

// A line is two steps of 64 characters, the second ending with the line;
// the characters between are decoded twice, alike. Lines of one layout
// follow at a fixed stride: the layout is read again only where it changes.
std::size_t decode_lines(const unsigned char *in, std::size_t len, unsigned char **out) {
  const Table128 values(base64_values.data());
  unsigned char *o = *out;
  std::size_t i = 0, n = 0, eol = 0;
  // The longest line read: 76 characters and CR LF.
  for (; i + 78 <= len; i += n + eol, o += n / 4 * 3) {
    const unsigned char *const line = in + i;
    if (n == 0 || (eol == 1 ? line[n] != '\n' : line[n] != '\r' || line[n + 1] != '\n')) {
      n = scalar::usual_line_chars(line);
      if (n == 0) break;
      eol = line[n] == '\r' ? 2 : 1;
    }
    const uint8x16_t bad =
        vorrq_u8(decode64(line, values, o), decode64(line + n - 64, values, o + (n - 64) / 4 * 3));
    if (vmaxvq_u8(bad) != 0) break;
  }
  *out = o;
  return i;
}

// ------------------------------------------------ line ends

// 64 input bytes a step; each piece up to an LF moves with one 64-byte load
// and store. The last step may read past the input (kSlack covers it).
std::size_t expand_lf(const unsigned char *in, std::size_t len, unsigned char *out) {
  unsigned char *const start = out;
  const uint8x16_t lf = vdupq_n_u8('\n');
  for (std::size_t i = 0; i < len; i += 64) {
    const std::size_t n = len - i < 64 ? len - i : 64;
    const uint8x16x4_t v = vld1q_u8_x4(in + i);
    const uint8x16_t is_lf[4] = {vceqq_u8(v.val[0], lf), vceqq_u8(v.val[1], lf),
                                 vceqq_u8(v.val[2], lf), vceqq_u8(v.val[3], lf)};
    std::uint64_t mask = bits_of(is_lf);
    if (n < 64) mask &= (std::uint64_t{1} << n) - 1;
    std::size_t from = 0;
    for (; mask != 0; mask &= mask - 1) {
      const auto pos = static_cast<std::size_t>(__builtin_ctzll(mask));
      vst1q_u8_x4(out, vld1q_u8_x4(in + i + from));
      out = scalar::end_piece(out, from, pos);
      from = pos + 1;
    }
    vst1q_u8_x4(out, from == 0 ? v : vld1q_u8_x4(in + i + from));
    out += n - from;
  }
  return static_cast<std::size_t>(out - start);
}

// In place, 64 bytes a step: a step's bytes are loaded before its stores,
// and the stores end at or before the step's end (w never passes r).
std::size_t fold_crlf(unsigned char *buf, std::size_t len, std::size_t *kept) {
  const uint8x16_t cr = vdupq_n_u8('\r'), lf = vdupq_n_u8('\n');
  unsigned char *w = buf;
  std::size_t r = 0;
  for (; r + 65 <= len; r += 64) {
    const uint8x16x4_t v = vld1q_u8_x4(buf + r);
    const uint8x16x4_t next = vld1q_u8_x4(buf + r + 1);
    uint8x16_t cr_lf[4];
    for (int k = 0; k < 4; ++k) {
      cr_lf[k] = vandq_u8(vceqq_u8(v.val[k], cr), vceqq_u8(next.val[k], lf));
    }
    const std::uint64_t drop = bits_of(cr_lf);
    if (drop == 0) {
      vst1q_u8_x4(w, v);
      w += 64;
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const auto keep = static_cast<unsigned>(~drop >> (16 * k)) & 0xFFFF;
      if (keep == 0xFFFF) {
        vst1q_u8(w, v.val[k]);
        w += 16;
      } else {
        w = pack16(v.val[k], keep, w);
      }
    }
  }
  *kept = static_cast<std::size_t>(w - buf);
  return r;
}

// "-" right after an LF, 64 bytes a step: the bytes before the dashes are
// looked at only in the steps that have a dash, rare in most text. Reads
// nothing past data[n - 1].
std::size_t find_dash_line(const unsigned char *data, std::size_t n) {
  const uint8x16_t dash = vdupq_n_u8('-'), lf = vdupq_n_u8('\n');
  const auto at = [&](const unsigned char *p) {
    return vandq_u8(vceqq_u8(vld1q_u8(p), dash), vceqq_u8(vld1q_u8(p - 1), lf));
  };
  std::size_t i = 1;
  for (; i + 64 <= n; i += 64) {
    const uint8x16x4_t c = vld1q_u8_x4(data + i);
    uint8x16_t hit[4];
    for (int k = 0; k < 4; ++k) hit[k] = vceqq_u8(c.val[k], dash);
    if (!any(hit[0], hit[1], hit[2], hit[3])) continue;
    const uint8x16x4_t before = vld1q_u8_x4(data + i - 1);
    for (int k = 0; k < 4; ++k) hit[k] = vandq_u8(hit[k], vceqq_u8(before.val[k], lf));
    if (any(hit[0], hit[1], hit[2], hit[3])) {
      return i + static_cast<std::size_t>(__builtin_ctzll(bits_of(hit)));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const std::uint64_t hit = nibbles(at(data + i));
    if (hit != 0) return i + first_byte(hit);
  }
  if (i < n && n >= 17) {
    // The last 16 bytes; those before i hold no dash line.
    const std::uint64_t hit = nibbles(at(data + n - 16));
    return hit != 0 ? n - 16 + first_byte(hit) : n;
  }
  return i + scalar::find_dash_line(data + i - 1, n - i + 1) - 1;
}

// ------------------------------------------------ quoted-printable

// Bytes that quoted-printable does not write unchanged inside a line:
// everything but tab and " " to "~" except "=" (so LF too).
inline uint8x16_t not_plain(uint8x16_t c) {
  const uint8x16_t printable = vcltq_u8(vsubq_u8(c, vdupq_n_u8(' ')), vdupq_n_u8('~' - ' ' + 1));
  const uint8x16_t eq = vceqq_u8(c, vdupq_n_u8('='));
  return vbicq_u8(vornq_u8(eq, printable), vceqq_u8(c, vdupq_n_u8('\t')));
}

// 16 bytes a step; the last may read past the input (kSlack covers it).
std::size_t qp_plain_run(const unsigned char *in, std::size_t len) {
  for (std::size_t i = 0; i < len; i += 16) {
    const std::uint64_t stop = nibbles(not_plain(vld1q_u8(in + i)));
    if (stop != 0) {
      const std::size_t at = i + first_byte(stop);
      return at < len ? at : len;
    }
  }
  return len;
}

// For eight input bytes whose escape mask is the index: where each of the
// up to 24 output bytes comes from, in a 32-byte table of the eight bytes,
// their high hex digits, their low hex digits and eight "="; in the last
// byte, the length of the output.
struct Widen {
  alignas(32) std::uint8_t from[32];
};
constexpr std::array<Widen, 256> make_widen() {
  enum : std::uint8_t { kByte = 0, kHigh = 8, kLow = 16, kEquals = 24 };
  std::array<Widen, 256> t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint8_t *o = t[mask].from;
    for (std::uint8_t b = 0; b < 8; ++b) {
      if (((mask >> b) & 1U) == 0) {
        *o++ = static_cast<std::uint8_t>(kByte + b);
        continue;
      }
      *o++ = kEquals;
      *o++ = static_cast<std::uint8_t>(kHigh + b);
      *o++ = static_cast<std::uint8_t>(kLow + b);
    }
    t[mask].from[31] = static_cast<std::uint8_t>(o - t[mask].from);
  }
  return t;
}
constexpr std::array<Widen, 256> kWiden = make_widen();
static_assert(kWiden[2].from[0] == 0 && kWiden[2].from[1] == 24 && kWiden[2].from[2] == 9 &&
              kWiden[2].from[3] == 17 && kWiden[2].from[4] == 2 && kWiden[2].from[31] == 10);

// Eight bytes, their hex digits and the "=", as one 32-byte table; returns
// the end of the output.
inline unsigned char *widen8(uint8x16x2_t table, unsigned mask, unsigned char *out) {
  const uint8x16x2_t from = vld1q_u8_x2(kWiden[mask].from);
  const uint8x16x2_t wide = {{vqtbl2q_u8(table, from.val[0]), vqtbl2q_u8(table, from.val[1])}};
  vst1q_u8_x2(out, wide);
  return out + kWiden[mask].from[31];
}

// Writes the 16 bytes of `c` with the bytes of `esc` (16 bits) widened to
// "=HH": up to 48 bytes, and up to 64 stored.
inline void widen16(uint8x16_t c, unsigned esc, unsigned char *out) {
  const uint8x16_t hex = vld1q_u8(bytes_of(hex_digits.data()));
  const uint8x16_t high = vqtbl1q_u8(hex, vshrq_n_u8(c, 4));
  const uint8x16_t low = vqtbl1q_u8(hex, vandq_u8(c, vdupq_n_u8(0x0F)));
  const uint64x2_t eq = vreinterpretq_u64_u8(vdupq_n_u8('='));
  const uint64x2_t c64 = vreinterpretq_u64_u8(c), high64 = vreinterpretq_u64_u8(high);
  const uint64x2_t low64 = vreinterpretq_u64_u8(low);
  const unsigned lo = esc & 0xFF, hi = esc >> 8;
  out = widen8({{vreinterpretq_u8_u64(vzip1q_u64(c64, high64)),
                 vreinterpretq_u8_u64(vzip1q_u64(low64, eq))}},
               lo, out);
  widen8({{vreinterpretq_u8_u64(vzip2q_u64(c64, high64)),
           vreinterpretq_u8_u64(vzip2q_u64(low64, eq))}},
         hi, out);
}

// Width of each item (1, or 3 for an escape), summed from lane 0 up.
inline uint8x16_t summed_widths(uint8x16_t escv) {
  const uint8x16_t zero = vdupq_n_u8(0);
  uint8x16_t s = vsubq_u8(vdupq_n_u8(1), vaddq_u8(escv, escv));
  s = vaddq_u8(s, vextq_u8(zero, s, 15));
  s = vaddq_u8(s, vextq_u8(zero, s, 14));
  s = vaddq_u8(s, vextq_u8(zero, s, 12));
  return vaddq_u8(s, vextq_u8(zero, s, 8));
}

// Up to 16 items a step: the bytes before the first LF, the input's end or
// the item that reaches the soft break column. A step of plain bytes that
// stays short of that column is stored as it is.
std::size_t qp_encode(const unsigned char *in, std::size_t len, unsigned char **out,
                      const unsigned char *out_end, QpState &state) {
  unsigned char *o = *out;
  int column = state.column;
  int prev = state.prev;
  std::size_t i = 0;
  while (i < len && static_cast<std::size_t>(out_end - o) >= kQpEncodeRoom) {
    if (scalar::qp_line_start_rule(column, in[i])) break;
    const uint8x16_t c = vld1q_u8(in + i);
    const uint8x16_t stop = not_plain(c);
    const std::uint64_t stops = nibbles(stop);
    const auto n = static_cast<unsigned>(len - i < 16 ? len - i : 16);
    if (stops == 0 && n == 16 && column + 16 < kSoftBreakColumn) {
      vst1q_u8(o, c);
      o += 16;
      column += 16;
      i += 16;
      prev = in[i - 1];
      continue;
    }
    const uint8x16_t lf = vceqq_u8(c, vdupq_n_u8('\n'));
    const uint8x16_t escv = vbicq_u8(stop, lf);
    const unsigned escapes = bits16(escv);
    const std::uint64_t ends = nibbles(lf) | ~nibbles_below(n);
    unsigned k = ends == 0 ? 16 : first_byte(ends);
    // The escapes among the first k items, and the width of those items.
    const auto width_of = [&](unsigned items) {
      return static_cast<int>(items) + 2 * __builtin_popcount(escapes & ((1U << items) - 1));
    };
    int width = width_of(k);
    const bool soft = column + width >= kSoftBreakColumn;
    if (soft) {
      const uint8x16_t limit = vdupq_n_u8(static_cast<std::uint8_t>(kSoftBreakColumn - column));
      k = first_byte(nibbles(vcgeq_u8(summed_widths(escv), limit))) + 1;
      width = width_of(k);
    }
    if (width == static_cast<int>(k)) {
      vst1q_u8(o, c);
    } else {
      widen16(c, escapes, o);
    }
    o += width;
    column += width;
    i += k;
    if (k != 0) prev = ((escapes >> (k - 1)) & 1U) != 0 ? kNeutral : in[i - 1];
    if (soft) {
      o = scalar::qp_soft_break(o, column, prev);
    } else if (k < n) {  // an LF
      o = scalar::qp_line_end(o, column, prev);
      ++i;
    }
  }
  *out = o;
  state = {column, prev};
  return i;
}

// Decodes the 16 * N bytes at `in` without a branch on them; reads the two
// bytes after them (an escape's digits) and nothing further. `carry`: bits
// 0 and 1 mark the leading bytes that an item of the step before still
// takes; on return, those of the next step. Returns the output's new end.
template <std::size_t N>
inline unsigned char *qp_decode_step(const unsigned char *in, const Table128 &hex,
                                     std::uint64_t &carry, unsigned char *o) {
  constexpr auto kBits = static_cast<unsigned>(16 * N);
  // The digit values of bytes 16 * N and 16 * N + 1 come from a load that
  // ends with them.
  const uint8x16_t after = hex.of(vld1q_u8(in + kBits + 2 - 16));
  uint8x16_t v[N], eq[N], lf[N], cr[N], bytes[N], value[N + 1];
  for (std::size_t k = 0; k < N; ++k) {
    v[k] = vld1q_u8(in + 16 * k);
    value[k] = hex.of(v[k]);
  }
  value[N] = vextq_u8(after, after, 14);
  for (std::size_t k = 0; k < N; ++k) {
    eq[k] = vceqq_u8(v[k], vdupq_n_u8('='));
    lf[k] = vceqq_u8(v[k], vdupq_n_u8('\n'));
    cr[k] = vceqq_u8(v[k], vdupq_n_u8('\r'));
    // Every "=" gets the byte its two digits make (0xF0 and up for a bad
    // high digit, 0xFF for a bad low one); the "=" of soft breaks are
    // dropped below, so their value does not matter.
    const uint8x16_t high = vextq_u8(value[k], value[k + 1], 1);
    const uint8x16_t low = vextq_u8(value[k], value[k + 1], 2);
    bytes[k] = vbslq_u8(eq[k], vorrq_u8(vshlq_n_u8(high, 4), low), v[k]);
  }
  const auto is = [&](unsigned p, unsigned char c) { return std::uint64_t{in[p] == c}; };
  const std::uint64_t lf_mask = bits_of(lf), cr_mask = bits_of(cr);
  const std::uint64_t lf1 = lf_mask >> 1 | is(kBits, '\n') << (kBits - 1);
  const std::uint64_t cr1 = cr_mask >> 1 | is(kBits, '\r') << (kBits - 1);
  const std::uint64_t lf2 =
      lf_mask >> 2 | is(kBits, '\n') << (kBits - 2) | is(kBits + 1, '\n') << (kBits - 1);
  const std::uint64_t starts = scalar::qp_item_starts(bits_of(eq), lf1, carry);
  const std::uint64_t soft_lf = starts & lf1;
  const std::uint64_t soft_crlf = starts & ~lf1 & cr1 & lf2;
  // Escapes and "=" CR LF take the two bytes after the "=", "=" LF one.
  const std::uint64_t two = starts & ~soft_lf;
  const std::uint64_t drop = carry | soft_lf | soft_crlf | starts << 1 | two << 2;
  carry = (starts >> (kBits - 1) | two >> (kBits - 2)) & 3;
  for (std::size_t k = 0; k < N; ++k) {
    const auto keep = static_cast<unsigned>(~drop >> (16 * k)) & 0xFFFF;
    if (keep == 0xFFFF) {
      vst1q_u8(o, bytes[k]);
      o += 16;
    } else {
      o = pack16(bytes[k], keep, o);
    }
  }
  return o;
}

// 64 bytes a step, then 16: a step of plain text is copied whole, any other
// decoded without a branch on its bytes. Steps do not stop at items: one
// that an item crosses leaves its last bytes to the next in `carry`. Reads
// nothing past in[len - 1] (the boundary path decodes a stream's own buffer).
std::size_t qp_decode(const unsigned char *in, std::size_t len, unsigned char **out) {
  const Table128 hex(bytes_of(hex_values.data()));
  const uint8x16_t equals = vdupq_n_u8('=');
  unsigned char *o = *out;
  std::uint64_t carry = 0;
  std::size_t i = 0;
  for (; i + 66 <= len; i += 64) {
    const uint8x16x4_t v = vld1q_u8_x4(in + i);
    if (carry == 0 && !any(vceqq_u8(v.val[0], equals), vceqq_u8(v.val[1], equals),
                           vceqq_u8(v.val[2], equals), vceqq_u8(v.val[3], equals))) {
      vst1q_u8_x4(o, v);
      o += 64;
      continue;
    }
    o = qp_decode_step<4>(in + i, hex, carry, o);
  }
  for (; i + 18 <= len; i += 16) o = qp_decode_step<1>(in + i, hex, carry, o);
  *out = o;
  // The item that the last step began ends inside the bytes it read.
  return i + static_cast<std::size_t>(__builtin_popcountll(carry));
}

constexpr KernelOps kNeon = {
    .encode_lines = encode_lines,
    .decode_run = decode_run,
    .expand_lf = expand_lf,
    .qp_plain_run = qp_plain_run,
    .qp_encode = qp_encode,
    .qp_decode = scalar::qp_decode_after_search<qp_decode, find_dash_line>,
    .decode_lines = decode_lines,
    .fold_crlf = fold_crlf,
};

}  // namespace

const KernelOps &neon_ops() { return kNeon; }

}  // namespace octafold

#else

namespace octafold {
const KernelOps &neon_ops() { return portable_ops(); }
}  // namespace octafold

#endif

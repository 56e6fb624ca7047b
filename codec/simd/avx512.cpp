// AVX-512 kernel (BW, VL, VBMI and VBMI2): 48 bytes to 64 base64 characters
// and back per step with byte permutes, and quoted-printable scanning and
// decoding 64 bytes a step. Compiled by attribute and selected at run time,
// like the AVX2 one.
#include <array>
#include <cstdint>

#include "avx2_decoders.h"
#include "kernels.h"
#include "scalar.h"
#include "tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// GCC 12 warns about the undefined source operand inside its own
// permutexvar and multishift wrappers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define OCTAFOLD_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")))

namespace octafold {
namespace {

// Sextet values of the codes 0 to 127, 0x80 for those outside the alphabet.
constexpr std::array<unsigned char, 128> make_sextets() {
  std::array<unsigned char, 128> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = base64_values[i] == kNotBase64 ? 0x80 : base64_values[i];
  }
  return t;
}
alignas(64) constexpr std::array<unsigned char, 128> kSextets = make_sextets();

// Output byte order after the multiply-add: bytes 2, 1, 0 of each word.
constexpr std::array<unsigned char, 64> make_pack() {
  std::array<unsigned char, 64> t{};
  for (unsigned g = 0; g < 16; ++g) {
    for (unsigned k = 0; k < 3; ++k) t[3 * g + k] = static_cast<unsigned char>(4 * g + 2 - k);
  }
  return t;
}
alignas(64) constexpr std::array<unsigned char, 64> kPack = make_pack();

OCTAFOLD_AVX512 inline __m512i load64(const void *p) { return _mm512_loadu_si512(p); }

OCTAFOLD_AVX512 inline __m512i encode48(const unsigned char *in, __m512i digits) {
  // Each 32-bit word gets bytes b1 b0 b2 b1 of its group; the multishift
  // then picks the four 6-bit fields of every word.
  const __m512i spread =
      _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                        0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                        0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
  const __m512i v = _mm512_permutexvar_epi8(spread, load64(in));
  const __m512i sextets = _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x3036242a1016040a), v);
  return _mm512_permutexvar_epi8(sextets, digits);
}

OCTAFOLD_AVX512 void encode_lines(const unsigned char *in, std::size_t lines, char *out) {
  static_assert(kLineBytes == 48 + 6, "a line is one step and an overlapping second");
  const __m512i digits = load64(base64_digits.data());
  for (std::size_t l = 0; l < lines; ++l, in += kLineBytes, out += kLineChars + 1) {
    _mm512_storeu_si512(out, encode48(in, digits));
    // Bytes 6..53 give characters 8..71; 8..63 are written twice, alike.
    _mm512_storeu_si512(out + 8, encode48(in + 6, digits));
    out[kLineChars] = '\n';
  }
}

// The 48 bytes of the 64 sextets `s`, stored with one 64-byte move.
OCTAFOLD_AVX512 inline void store48(__m512i s, __m512i pack, unsigned char *out) {
  const __m512i pairs = _mm512_maddubs_epi16(s, _mm512_set1_epi32(0x01400140));
  const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  _mm512_storeu_si512(out, _mm512_permutexvar_epi8(pack, words));
}

OCTAFOLD_AVX512 std::size_t decode_run(const unsigned char *in, std::size_t len,
                                       unsigned char *out) {
  const __m512i lo = load64(kSextets.data());
  const __m512i hi = load64(kSextets.data() + 64);
  const __m512i pack = load64(kPack.data());
  std::size_t i = 0;
  for (; i + 64 <= len; i += 64, out += 48) {
    const __m512i c = load64(in + i);
    const __m512i s = _mm512_permutex2var_epi8(lo, c, hi);
    // A set top bit: a byte of 128 or more, or one outside the alphabet.
    if (_mm512_movepi8_mask(_mm512_or_si512(s, c)) != 0) break;
    store48(s, pack, out);
  }
  return i + scalar::decode_groups(in + i, len - i, out);
}

// Lines of the usual layout, as the AVX2 routine takes them (the same
// stops): a line of n = 72 or 76 characters is two 64-character steps,
// characters 0..63 and n - 64..n - 1, whose overlap decodes alike.
OCTAFOLD_AVX512 std::size_t decode_lines(const unsigned char *in, std::size_t len,
                                         unsigned char **out) {
  const __m512i lo = load64(kSextets.data());
  const __m512i hi = load64(kSextets.data() + 64);
  const __m512i pack = load64(kPack.data());
  unsigned char *o = *out;
  std::size_t i = 0;
  // The longest line read: 76 characters and CR LF.
  while (i + 78 <= len) {
    const unsigned char *const first = in + i;
    const std::size_t n = scalar::usual_line_chars(first);
    if (n == 0) break;
    const bool crlf = first[n] == '\r';
    // Lines of one layout follow at a fixed stride, so the next line's
    // loads need not wait for this line's end to be read.
    const std::size_t stride = n + (crlf ? 2 : 1);
    for (; i + 78 <= len; i += stride, o += n / 4 * 3) {
      const unsigned char *const line = in + i;
      if (crlf ? line[n] != '\r' || line[n + 1] != '\n' : line[n] != '\n') break;
      scalar::prefetch_ahead(line);
      const __m512i c0 = load64(line);
      const __m512i c1 = load64(line + n - 64);
      const __m512i s0 = _mm512_permutex2var_epi8(lo, c0, hi);
      const __m512i s1 = _mm512_permutex2var_epi8(lo, c1, hi);
      const __m512i any = _mm512_or_si512(_mm512_or_si512(s0, c0), _mm512_or_si512(s1, c1));
      if (_mm512_movepi8_mask(any) != 0) goto done;
      // The bytes past the line's own land where the next line writes, or
      // in the slack.
      store48(s0, pack, o);
      store48(s1, pack, o + (n - 64) / 4 * 3);
    }
  }
done:
  *out = o;
  return i;
}

OCTAFOLD_AVX512 std::size_t qp_plain_run(const unsigned char *in, std::size_t len) {
  std::size_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m512i c = load64(in + i);
    // Signed compares: bytes of 128 and more are negative, below " ".
    const __mmask64 printable = _mm512_cmpgt_epi8_mask(c, _mm512_set1_epi8(' ' - 1)) &
                                _mm512_cmplt_epi8_mask(c, _mm512_set1_epi8('~' + 1));
    const __mmask64 plain = (printable & ~_mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('='))) |
                            _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\t'));
    const std::uint64_t stop = ~static_cast<std::uint64_t>(plain);
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctzll(stop));
  }
  return i + scalar::qp_plain_run(in + i, len - i);
}

// 64 input bytes a step, so that the next load does not wait for this
// step's LFs. Each piece up to an LF is stored with one 64-byte move from
// where it starts; what follows overwrites the bytes past it, or they land
// in the slack.
OCTAFOLD_AVX512 std::size_t expand_lf(const unsigned char *in, std::size_t len,
                                      unsigned char *out) {
  unsigned char *const start = out;
  const __m512i lf = _mm512_set1_epi8('\n');
  std::size_t i = 0;
  for (; i + 64 <= len; i += 64) {
    std::uint64_t mask = _mm512_cmpeq_epi8_mask(load64(in + i), lf);
    std::size_t from = 0;
    while (mask != 0) {
      const auto pos = static_cast<std::size_t>(__builtin_ctzll(mask));
      _mm512_storeu_si512(out, load64(in + i + from));
      out = scalar::end_piece(out, from, pos);
      from = pos + 1;
      mask &= mask - 1;
    }
    _mm512_storeu_si512(out, load64(in + i + from));
    out += 64 - from;
  }
  return static_cast<std::size_t>(out - start) + scalar::expand_lf(in + i, len - i, out);
}

OCTAFOLD_AVX512 inline __mmask64 mask_of(__m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

// The digit value of each byte; a byte of 128 or more is no digit either.
OCTAFOLD_AVX512 inline __m512i digit(__m512i c, __m512i lo, __m512i hi) {
  return _mm512_mask_mov_epi8(_mm512_permutex2var_epi8(lo, c, hi), _mm512_movepi8_mask(c),
                              _mm512_set1_epi8(-1));
}

// The masks of a step that the decoding needs: bit p of `eq` is set when
// byte p is an "=", of `lf1` when byte p + 1 is an LF, of `lf2` when byte
// p + 2 is; `dash`: where a line that begins with "-" starts among bytes 1
// to 65 of the step, or 0. Compares into masks all run on one port, so
// `lf2` is `lf1` moved by a byte, and the search reuses `lf1`.
struct StepMasks {
  std::uint64_t eq, lf1, lf2;
  std::size_t dash;
};

// `lf2` of the whole step at `at` from its `lf1`.
inline std::uint64_t lf2_of(std::uint64_t lf1, const unsigned char *at) {
  return lf1 >> 1 | std::uint64_t{at[65] == '\n'} << 63;
}

// For a whole step: the 66 bytes from `at` on are all input.
OCTAFOLD_AVX512 inline StepMasks masks_of(const unsigned char *at, __m512i v, __m512i v1) {
  const std::uint64_t lf1 = mask_of(v1, '\n');
  const auto is = [at](std::size_t k, unsigned char c) { return std::uint64_t{at[k] == c}; };
  const std::uint64_t lines = (lf1 << 1 | is(0, '\n')) & mask_of(v1, '-');
  std::size_t dash = 0;
  if (lines != 0) {
    dash = 1 + static_cast<std::size_t>(__builtin_ctzll(lines));
  } else if ((lf1 >> 63 & is(65, '-')) != 0) {
    dash = 65;
  }
  return {mask_of(v, '='), lf1, lf2_of(lf1, at), dash};
}

// For the rest of the input, whose bytes past the end are 0 in the vectors.
OCTAFOLD_AVX512 inline StepMasks masks_of(__m512i v, __m512i v1, __m512i v2) {
  const std::uint64_t lf1 = mask_of(v1, '\n');
  const std::uint64_t lines = mask_of(v, '\n') & mask_of(v1, '-');
  std::size_t dash = 0;
  if (lines != 0) {
    dash = 1 + static_cast<std::size_t>(__builtin_ctzll(lines));
  } else if ((lf1 & mask_of(v2, '-')) >> 63 != 0) {
    dash = 65;
  }
  return {mask_of(v, '='), lf1, mask_of(v2, '\n'), dash};
}

// Decodes one step of 64 bytes `v` (`v1`, `v2`: the same moved on by one
// and two bytes) from masks, as the AVX2 kernel does: every "=" of an
// escape replaced by the byte it stands for, the rest of each item dropped,
// and the bytes that stay compressed to the output in one move. `carry`:
// the leading bytes that an item of the step before takes; on return, those
// of the next step. Only the first `window` bytes count; the step ends
// before an item that does not end inside them. Returns the bytes of the
// step consumed.
__attribute__((always_inline)) OCTAFOLD_AVX512 inline std::size_t decode_step(
    __m512i v, __m512i v1, __m512i v2, const StepMasks &m, std::uint64_t &carry, std::size_t window,
    __m512i lo, __m512i hi, unsigned char *&o) {
  const std::uint64_t starts = scalar::qp_item_starts(m.eq, m.lf1, carry);
  const std::uint64_t soft_lf = starts & m.lf1;
  // "=" CR LF; a CR after an "=" is rare outside CR LF text.
  const std::uint64_t before_lf2 = starts & ~m.lf1 & m.lf2;
  const std::uint64_t soft_crlf = before_lf2 != 0 ? before_lf2 & mask_of(v1, '\r') : 0;
  // Escapes and "=" CR LF take the two bytes after the "=", "=" LF one.
  const std::uint64_t two = starts & ~soft_lf;
  std::uint64_t drop = carry | soft_lf | soft_crlf | starts << 1 | two << 2;
  carry = (starts >> 63 | two >> 62) & 3;
  std::size_t used = 64;
  if (window < 64) {
    const std::uint64_t cut = (soft_lf & ~scalar::low_bits(window > 1 ? window - 1 : 0)) |
                              (two & ~scalar::low_bits(window > 2 ? window - 2 : 0));
    used = cut != 0 ? static_cast<std::size_t>(__builtin_ctzll(cut)) : window;
    drop |= ~scalar::low_bits(used);
    carry = 0;
  }
  const __m512i high = _mm512_and_si512(_mm512_slli_epi16(digit(v1, lo, hi), 4),
                                        _mm512_set1_epi8(static_cast<char>(0xF0)));
  const __m512i bytes = _mm512_mask_blend_epi8(m.eq, v, _mm512_or_si512(high, digit(v2, lo, hi)));
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(~drop, bytes));
  o += __builtin_popcountll(~drop);
  return used;
}

// Two steps of 64 bytes at a time: a pair without "=" is copied whole, any
// other decoded without a branch on its bytes (a test per step would be as
// often false as true in text with accented words or "=" signs). Then
// single steps, then the rest under masks that read nothing past
// in[len - 1]. With `dash_lines`, each step also looks for lines that begin
// with "-" in the bytes it reads, and the run ends before the first one's
// line end.
template <bool kDashLines>
OCTAFOLD_AVX512 std::size_t qp_decode(const unsigned char *in, std::size_t len,
                                      unsigned char **out) {
  bool dash_lines = kDashLines;
  // Digit values of the codes 0 to 127, -1 for a non-digit.
  const __m512i lo = load64(hex_values.data());
  const __m512i hi = load64(hex_values.data() + 64);
  unsigned char *o = *out;
  std::uint64_t carry = 0;
  std::size_t i = 0;
  // Ends the run before the line end in front of the "-" at `dash`, or
  // after the item that the step before carried over it.
  const auto stop_before = [&](std::size_t dash) {
    const std::size_t end = scalar::before_line_end(in, dash);
    const std::size_t carried = i + static_cast<std::size_t>(__builtin_popcountll(carry));
    len = end > carried ? end : carried;
  };
  if (kDashLines) len = scalar::before_line_end(in, len);
  // Two steps at a time: a pair without "=" is copied whole. Its search
  // covers the "-" at bytes 2 to 129 of the pair, so one at byte 1 of the
  // input is left to the steps below.
  const std::size_t pairs_end = kDashLines && len > 1 && in[0] == '\n' && in[1] == '-' ? 0 : len;
  for (; i + 130 <= pairs_end; i += 128) {
    scalar::prefetch_ahead(in + i);
    scalar::prefetch_ahead(in + i + 64);
    const __m512i a = load64(in + i), b = load64(in + i + 64);
    const __mmask64 eqa = mask_of(a, '='), eqb = mask_of(b, '=');
    // Where byte p + 1 is an LF, and where byte p + 2 is a "-" after it.
    __mmask64 lfa = 0, lfb = 0, lines = 0;
    if (kDashLines) {
      lfa = mask_of(load64(in + i + 1), '\n');
      lfb = mask_of(load64(in + i + 65), '\n');
      lines =
          _kor_mask64(_mm512_mask_cmpeq_epi8_mask(lfa, load64(in + i + 2), _mm512_set1_epi8('-')),
                      _mm512_mask_cmpeq_epi8_mask(lfb, load64(in + i + 66), _mm512_set1_epi8('-')));
    }
    if (kDashLines && lines != 0) break;  // the steps below stop there
    // The branch that text leaves hard to predict: tested apart from the
    // search, it does not wait for the loads of the bytes one and two on,
    // and in general registers, which runs faster than a test of masks.
    if ((std::uint64_t{_kor_mask64(eqa, eqb)} | carry) == 0) {
      _mm512_storeu_si512(o, a);
      _mm512_storeu_si512(o + 64, b);
      o += 128;
      continue;
    }
    const __m512i a1 = load64(in + i + 1), b1 = load64(in + i + 65);
    if (!kDashLines) {
      lfa = mask_of(a1, '\n');
      lfb = mask_of(b1, '\n');
    }
    const StepMasks ma{eqa, lfa, lf2_of(lfa, in + i), 0};
    const StepMasks mb{eqb, lfb, lf2_of(lfb, in + i + 64), 0};
    decode_step(a, a1, load64(in + i + 2), ma, carry, 64, lo, hi, o);
    decode_step(b, b1, load64(in + i + 66), mb, carry, 64, lo, hi, o);
  }
  // A step reads the two bytes after it. Its search covers the "-" at
  // bytes 1 to 65 of it; those up to byte 1 were covered before.
  for (; i + 66 <= len; i += 64) {
    scalar::prefetch_ahead(in + i);
    const __m512i v = load64(in + i);
    const __m512i v1 = load64(in + i + 1);
    const StepMasks m = masks_of(in + i, v, v1);
    if (kDashLines && m.dash != 0) {
      stop_before(i + m.dash);
      break;
    }
    decode_step(v, v1, load64(in + i + 2), m, carry, 64, lo, hi, o);
  }
  // Whole items only, in windows under 64 bytes; the item that the last
  // step began ends inside the bytes it read.
  while (i < len) {
    const std::size_t left = len - i;
    const __m512i v = _mm512_maskz_loadu_epi8(scalar::low_bits(left), in + i);
    const __m512i v1 = _mm512_maskz_loadu_epi8(scalar::low_bits(left - 1), in + i + 1);
    const __m512i v2 = left > 2 ? _mm512_maskz_loadu_epi8(scalar::low_bits(left - 2), in + i + 2)
                                : _mm512_setzero_si512();
    const StepMasks m = masks_of(v, v1, v2);
    if (dash_lines && m.dash != 0) {
      // The masks now end before that line.
      stop_before(i + m.dash);
      dash_lines = false;
      continue;
    }
    const std::size_t used = decode_step(v, v1, v2, m, carry, left < 64 ? left : 63, lo, hi, o);
    if (used == 0) break;
    i += used;
  }
  *out = o;
  return i;
}

// The search compiled in only where it is asked for.
OCTAFOLD_AVX512 std::size_t qp_decode(const unsigned char *in, std::size_t len, unsigned char **out,
                                      bool dash_lines) {
  return dash_lines ? qp_decode<true>(in, len, out) : qp_decode<false>(in, len, out);
}

// The CR LF folding of portable mode is AVX2's.
constexpr KernelOps kAvx512 = {.encode_lines = encode_lines,
                               .decode_run = decode_run,
                               .expand_lf = expand_lf,
                               .qp_plain_run = qp_plain_run,
                               .qp_encode = qp_encode_avx2,
                               .qp_decode = qp_decode,
                               .decode_lines = decode_lines,
                               .fold_crlf = avx2::fold_crlf};

}  // namespace

const KernelOps &avx512_ops() { return kAvx512; }

}  // namespace octafold

#else

namespace octafold {
const KernelOps &avx512_ops() { return portable_ops(); }
}  // namespace octafold

#endif

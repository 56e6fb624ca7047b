// The AVX2 primitives that the AVX2 kernels share: the unaligned load,
// byte packing (the bytes of a vector that a mask keeps, moved to the front
// eight at a time through a shuffle table) and base64 characters to sextets
// and bytes. Every AVX2 routine is compiled for AVX2 and POPCNT by
// attribute (cpu_has selects the kernel only where both are present).
#ifndef OCTAFOLD_SIMD_AVX2_COMMON_H
#define OCTAFOLD_SIMD_AVX2_COMMON_H

#include "pack_table.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace octafold::avx2 {

#define OCTAFOLD_AVX2 __attribute__((target("avx2,popcnt")))

OCTAFOLD_AVX2 inline __m256i load32(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Packs the bytes of x that `keep` marks (16 bits) to o; returns the end.

OCTAFOLD_AVX2 inline unsigned char *pack16(__m128i x, unsigned keep, unsigned char *o) {
  const unsigned lo = keep & 0xFF, hi = keep >> 8;
  const __m128i s_lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackBytes[lo].data()));
  const __m128i s_hi = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackBytes[hi].data()));
  const __m128i s = _mm_unpacklo_epi64(s_lo, _mm_add_epi8(s_hi, _mm_set1_epi8(8)));
  const __m128i packed = _mm_shuffle_epi8(x, s);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o), packed);
  o += __builtin_popcount(lo);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_unpackhi_epi64(packed, packed));
  return o + __builtin_popcount(hi);
}

// The same for 32 bytes; writes up to 8 bytes past the end it returns.
OCTAFOLD_AVX2 inline unsigned char *pack32(__m256i x, unsigned keep, unsigned char *o) {
  o = pack16(_mm256_castsi256_si128(x), keep & 0xFFFF, o);
  return pack16(_mm256_extracti128_si256(x, 1), keep >> 16, o);
}

// Sextet values of 32 characters by two nibble lookups (after W. Muła and
// D. Lemire): a character is in the alphabet when the class bits of its low
// and of its high nibble share none. `bad` collects the shared bits, so it
// stays zero only for alphabet characters (bytes of 128 and more have a
// high-nibble class that every low nibble shares).
OCTAFOLD_AVX2 inline __m256i sextets(__m256i c, __m256i &bad) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character of each high nibble; "/" (index 1) differs
  // from "+" (index 2) in the same nibble.
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  // The shuffles read the low four bits and bit 7 of each index; the 0x2F
  // mask clears bit 7 and leaves bit 5, which they ignore.
  const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(c, 4), mask_2f);
  const __m256i lo_nibbles = _mm256_and_si256(c, mask_2f);
  const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
  const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
  bad = _mm256_or_si256(bad, _mm256_and_si256(lo, hi));
  const __m256i is_slash = _mm256_cmpeq_epi8(c, mask_2f);
  const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
  return _mm256_add_epi8(c, roll);
}

// 32 sextets to 24 bytes, stored with 8 bytes of garbage after them.
OCTAFOLD_AVX2 inline void store24(__m256i s, unsigned char *out) {
  const __m256i pairs = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i packed = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                              4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i *>(out),
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)));
}

}  // namespace octafold::avx2

#endif
#endif

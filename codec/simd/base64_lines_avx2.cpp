// AVX2 base64 decoding of whole lines in the usual layout: 72 or 76
// alphabet characters, then LF or CR LF. A line is three 32-character steps
// (the third overlaps the second) and its line end, so the vector path does
// not stop at every line end. Also the CR LF folding of portable mode.
#include "avx2_common.h"
#include "avx2_decoders.h"
#include "scalar.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace octafold::avx2 {
OCTAFOLD_AVX2 std::size_t decode_lines(const unsigned char *in, std::size_t len,
                                       unsigned char **out) {
  unsigned char *o = *out;
  std::size_t i = 0;
  // The longest line read: 76 characters and CR LF.
  while (i + 78 <= len) {
    const std::size_t n = scalar::usual_line_chars(in + i);
    if (n == 0) break;
    const bool crlf = in[i + n] == '\r';
    // Lines of the same layout follow at a fixed stride, so the next line's
    // loads need not wait for this line's end to be read.
    const std::size_t stride = n + (crlf ? 2 : 1);
    for (; i + 78 <= len; i += stride, o += n / 4 * 3) {
      const unsigned char *const line = in + i;
      if (crlf ? line[n] != '\r' || line[n + 1] != '\n' : line[n] != '\n') break;
      __m256i bad = _mm256_setzero_si256();
      const __m256i s0 = sextets(load32(line), bad);
      const __m256i s1 = sextets(load32(line + 32), bad);
      // The last 32 characters; those before 64 are decoded twice, alike.
      const __m256i s2 = sextets(load32(line + n - 32), bad);
      if (_mm256_testz_si256(bad, bad) == 0) goto done;
      store24(s0, o);
      store24(s1, o + 24);
      store24(s2, o + (n - 32) / 4 * 3);
    }
  }
done:
  *out = o;
  return i;
}

OCTAFOLD_AVX2 std::size_t fold_crlf(unsigned char *buf, std::size_t len, std::size_t *kept) {
  unsigned char *w = buf;
  std::size_t r = 0;
  // In place: a step's bytes are loaded before its stores, and the stores
  // end at or before the step's end (w never passes r).
  for (; r + 33 <= len; r += 32) {
    const __m256i v = load32(buf + r);
    const __m256i next = load32(buf + r + 1);
    const auto drop = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                              _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')))));
    if (drop == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), v);
      w += 32;
    } else {
      w = pack32(v, ~drop, w);
    }
  }
  *kept = static_cast<std::size_t>(w - buf);
  return r;
}

}  // namespace octafold::avx2

#endif

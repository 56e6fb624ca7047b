// For each 8-bit mask, the positions of its set bits in ascending order: a
// byte shuffle that packs the bytes of eight that the mask keeps to the
// front. The vector kernels that drop bytes (the CR LF folding, the
// quoted-printable decoders) pack eight at a time with it.
#ifndef OCTAFOLD_SIMD_PACK_TABLE_H
#define OCTAFOLD_SIMD_PACK_TABLE_H

#include <array>

namespace octafold {

constexpr std::array<std::array<unsigned char, 8>, 256> make_pack_bytes() {
  std::array<std::array<unsigned char, 8>, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b) & 1U) t[m][k++] = static_cast<unsigned char>(b);
    }
  }
  return t;
}
alignas(64) inline constexpr std::array<std::array<unsigned char, 8>, 256> kPackBytes =
    make_pack_bytes();
static_assert(kPackBytes[0b1010'0110][0] == 1 && kPackBytes[0b1010'0110][3] == 7);

}  // namespace octafold

#endif

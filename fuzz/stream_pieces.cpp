// Fuzz harness: the streaming interface, fed in random pieces with random
// output room, must write the same bytes, report the same events and leave
// the same input unread as the byte-wise oracle, for every coder and kernel,
// with and without a boundary list.
//
// Input layout: byte 0 picks the coder and flags (bits 0-2) and the list
// (bits 5-7: none, or one of the lists below); byte 1 the kernel; bytes 2
// to 8 seed the piece and room sizes; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "core_driver.h"
#include "harness.h"

namespace {

struct Mode {
  int coder;
  int flags;
};
constexpr Mode kModes[] = {{OCTAFOLD_TO64, 0},   {OCTAFOLD_TO64, OCTAFOLD_PORTABLE},
                           {OCTAFOLD_FROM64, 0}, {OCTAFOLD_FROM64, OCTAFOLD_PORTABLE},
                           {OCTAFOLD_TOQP, 0},   {OCTAFOLD_FROMQP, 0},
                           {OCTAFOLD_FROM64, 0}, {OCTAFOLD_FROMQP, 0}};

constexpr octafold::Kernel kKernels[] = {octafold::Kernel::portable, octafold::Kernel::ssse3,
                                         octafold::Kernel::avx2, octafold::Kernel::avx512,
                                         octafold::Kernel::neon};

// Lists with nested, prefix-sharing and empty entries; the count may say
// fewer entries than there are, or none.
struct List {
  std::vector<const char *> entries;
  int count;
};
const List kLists[] = {{{}, 0},
                       {{"--b"}, 1},
                       {{"--outer", "--inner"}, 2},
                       {{"--a", "--ab"}, 2},
                       {{"--outer", "--inner"}, 1},
                       {{""}, 1},
                       {{"--b"}, 0},
                       {{"--b"}, -1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 9) return 0;
  const Mode mode = kModes[data[0] & 7U];
  const octafold::Kernel kernel = kKernels[data[1] % std::size(kKernels)];
  if (!octafold::kernel_supported(kernel)) return 0;
  const List &list = kLists[data[0] >> 5];
  std::uint64_t seed = 0;
  for (int i = 2; i <= 8; ++i) seed = seed << 8 | data[i];
  std::mt19937_64 rng(seed);
  const std::string_view input(reinterpret_cast<const char *>(data + 9), size - 9);
  const bool decoder = mode.coder == OCTAFOLD_FROM64 || mode.coder == OCTAFOLD_FROMQP;
  const std::vector<const char *> none;
  const std::vector<const char *> &entries = decoder ? list.entries : none;
  const core_driver::Run want =
      core_driver::oracle(mode.coder, mode.flags, entries, list.count, input);
  const core_driver::Run got = core_driver::core(octafold::ops_of(kernel), mode.coder, mode.flags,
                                                 entries, list.count, input, rng);
  fuzz::check(got == want, "the streaming interface differs from the oracle");
  return 0;
}

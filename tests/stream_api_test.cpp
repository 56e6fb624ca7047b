// The streaming interface against the byte-wise oracle: random inputs in
// random pieces with random output room, every kernel this CPU runs, all
// four coders, with and without boundary lists. Then the stream functions'
// other input paths, and every public function on a 64 KiB stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_driver.h"
#include "kernels.h"
#include "octafold.h"
#include "stream_io.h"
#include "support.h"

namespace {

using octafold::Kernel;

struct Config {
  const char *name;
  int coder;
  int flags;
  std::vector<std::string> entries;  // empty: no list
  int count;
  std::string specials;  // bytes and pieces the inputs favour
};

const std::string kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<Config> configs() {
  const std::vector<std::string> two = {"--outer", "--inner"};
  return {
      {"to64", OCTAFOLD_TO64, 0, {}, 0, "\n\r"},
      {"to64_portable", OCTAFOLD_TO64, OCTAFOLD_PORTABLE, {}, 0, "\n\r"},
      {"from64", OCTAFOLD_FROM64, 0, {}, 0, kB64 + "= \n\r-\x80"},
      {"from64_portable", OCTAFOLD_FROM64, OCTAFOLD_PORTABLE, {}, 0, kB64 + "DQoN=\n\r"},
      {"from64_list", OCTAFOLD_FROM64, 0, two, 2, kB64 + "=\n\r-"},
      {"from64_list_portable", OCTAFOLD_FROM64, OCTAFOLD_PORTABLE, two, 2, kB64 + "DQoN=\n\r-"},
      {"toqp", OCTAFOLD_TOQP, 0, {}, 0, "From .\n \t=\r\x7f\x80"},
      {"fromqp", OCTAFOLD_FROMQP, 0, {}, 0, "=0AaFz\n\r -\x80"},
      {"fromqp_list", OCTAFOLD_FROMQP, 0, two, 2, "=0AaFz\n\r -\x80"},
  };
}

// Text made of runs of plain bytes, the coder's special bytes and, for the
// decoders, whole lines that begin with "-" (boundary lines among them).
std::string make_input(std::mt19937_64 &rng, const Config &c, std::size_t size) {
  std::mt19937 bytes(static_cast<std::mt19937::result_type>(rng()));
  static const char *const kLines[] = {"\n--outer\n", "\n--inner--\n", "\n--outer--\n",
                                       "\n-x=41\n",   "\n--other\r\n", "\n--inner",
                                       "\n-\n"};
  std::string s;
  while (s.size() < size) {
    const auto kind = rng() % 10;
    if (kind < 5) {
      const std::string &alphabet = c.coder == OCTAFOLD_FROM64 ? kB64 : std::string("abcdefgh ");
      s += testing_support::random_bytes(bytes, core_driver::below(rng, 90), alphabet, 1.0);
    } else if (kind < 9 || c.entries.empty()) {
      s += c.specials[core_driver::below(rng, c.specials.size())];
    } else {
      s += kLines[core_driver::below(rng, std::size(kLines))];
    }
  }
  return s;
}

std::vector<const char *> pointers(const Config &c) {
  std::vector<const char *> p;
  for (const std::string &e : c.entries) p.push_back(e.c_str());
  return p;
}

class StreamApi : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!octafold::kernel_supported(GetParam()))
      GTEST_SKIP() << "this CPU lacks the kernel's features";
  }
  const octafold::KernelOps &ops() const { return octafold::ops_of(GetParam()); }
};

TEST_P(StreamApi, AnyPiecesGiveWhatTheOracleGives) {
  std::mt19937_64 rng(7);
  for (const Config &c : configs()) {
    const std::vector<const char *> list = pointers(c);
    for (int round = 0; round < 60; ++round) {
      const std::size_t size = core_driver::below(rng, round < 40 ? 400 : 20000);
      const std::string input = make_input(rng, c, size);
      const core_driver::Run want = core_driver::oracle(c.coder, c.flags, list, c.count, input);
      core_driver::Events ev;
      const core_driver::Run got =
          core_driver::core(ops(), c.coder, c.flags, list, c.count, input, rng, &ev);
      ASSERT_EQ(got, want) << c.name << ", round " << round << ", input of " << input.size();
      // The line before the rest is the boundary line that was reported.
      if (ev.last == OCTAFOLD_BOUNDARY) {
        const std::string used = input.substr(0, input.size() - want.rest.size());
        const std::size_t nl = used.find_last_of('\n', used.size() >= 2 ? used.size() - 2 : 0);
        const std::string line = used.substr(nl == std::string::npos ? 0 : nl + 1);
        ASSERT_EQ(line.rfind(list[static_cast<std::size_t>(ev.boundary)], 0), 0u) << c.name;
        ASSERT_EQ(ev.closing == 1, want.count == ev.boundary && want.count < c.count) << c.name;
      }
    }
  }
}

// Pieces of one length, a little over what a kernel leaves at the end of
// its input (kSlack) and up: every call then ends in the byte-wise rules'
// run over the last bytes of its piece, and the next begins in the line or
// group that the piece cut.
TEST_P(StreamApi, PiecesOfOneLengthGiveWhatTheOracleGives) {
  constexpr std::size_t kLengths[] = {65, 77, 131, 200, 1000};
  std::mt19937_64 rng(9);
  for (const Config &c : configs()) {
    const std::vector<const char *> list = pointers(c);
    for (const std::size_t fixed : kLengths) {
      const std::string input = make_input(rng, c, 6000);
      const core_driver::Run want = core_driver::oracle(c.coder, c.flags, list, c.count, input);
      const core_driver::Run got =
          core_driver::core(ops(), c.coder, c.flags, list, c.count, input, rng, nullptr, fixed);
      ASSERT_EQ(got, want) << c.name << ", pieces of " << fixed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, StreamApi, ::testing::ValuesIn(octafold::kArchKernels),
                         [](const ::testing::TestParamInfo<Kernel> &p) {
                           return std::string(p.param == Kernel::portable ? "portable"
                                              : p.param == Kernel::ssse3  ? "ssse3"
                                              : p.param == Kernel::avx2   ? "avx2"
                                              : p.param == Kernel::neon   ? "neon"
                                                                          : "avx512");
                         });

TEST(StreamApi, VersionAndEventsOfAFinishedStream) {
  EXPECT_STREQ(octafold_version(), OCTAFOLD_VERSION);
  EXPECT_STREQ(octafold_version(), "1.1.0");
  octafold_stream s;
  octafold_init(&s, OCTAFOLD_FROM64, 0, nullptr, nullptr);
  s.next_in = nullptr;
  s.avail_in = 0;
  s.next_out = nullptr;
  s.avail_out = 0;
  EXPECT_EQ(octafold_code(&s, 0), OCTAFOLD_MORE);
  EXPECT_EQ(octafold_code(&s, 1), OCTAFOLD_END);
  EXPECT_EQ(octafold_code(&s, 1), OCTAFOLD_END);
}

// The stream functions read ahead into a buffer of their own, or byte by
// byte, where the stream's buffer cannot be read in place; either way they
// must leave the stream where the oracle does.
TEST(StreamFunctions, EveryInputModeStopsWhereTheOracleDoes) {
  std::mt19937_64 rng(8);
  for (const Config &c : configs()) {
    if (c.entries.empty()) continue;
    const std::vector<const char *> list = pointers(c);
    for (int round = 0; round < 30; ++round) {
      const std::string input = make_input(rng, c, core_driver::below(rng, 3000));
      const core_driver::Run want = core_driver::oracle(c.coder, c.flags, list, c.count, input);
      for (const auto mode :
           {octafold::io::InputMode::buffered, octafold::io::InputMode::bytewise}) {
        for (const streams::Setup setup :
             {streams::Setup{streams::Kind::file, 0}, streams::Setup{streams::Kind::file, 3},
              streams::Setup{streams::Kind::pipe, 0}}) {
          core_driver::Run got;
          got.count = c.count;
          streams::Outcome o;
          ASSERT_TRUE(streams::run(
              setup, input,
              [&](std::FILE *in, std::FILE *out) {
                octafold_stream s;
                octafold_init(&s, c.coder, c.flags, list.data(), &got.count);
                octafold::io::run(in, out, s, true, mode);
              },
              o));
          got.out = o.out;
          got.err = o.err;
          got.rest = o.rest;
          ASSERT_EQ(got, want) << c.name << " in mode " << static_cast<int>(mode) << " on "
                               << streams::name(setup.kind) << ", round " << round;
          ASSERT_TRUE(o.position_agrees) << c.name;
        }
      }
    }
  }
}

// A stream that reads but cannot seek back: the read-ahead is lost, and
// the caller is told so on stderr and in errno.
ssize_t read_all(void *cookie, char *buf, std::size_t size) {
  auto *text = static_cast<std::string *>(cookie);
  const std::size_t n = size < text->size() ? size : text->size();
  std::memcpy(buf, text->data(), n);
  text->erase(0, n);
  return static_cast<ssize_t>(n);
}
int tell_then_fail(void *, off64_t *pos, int whence) {
  if (whence == SEEK_CUR && *pos == 0) return 0;  // ftello asks where the stream stands
  errno = ESPIPE;
  return -1;
}

TEST(StreamFunctions, FailedSeekBackIsReported) {
  std::string text = "QUJD\n--b\nrest of the message\n";
  FILE *in = fopencookie(&text, "r", {read_all, nullptr, tell_then_fail, nullptr});
  ASSERT_NE(in, nullptr);
  const char *list[] = {"--b"};
  int count = 1;
  const testing_support::Outcome o = testing_support::call_coder("", [&](FILE *, FILE *out) {
    octafold_stream s;
    octafold_init(&s, OCTAFOLD_FROM64, 0, list, &count);
    errno = 0;
    octafold::io::run(in, out, s, true, octafold::io::InputMode::buffered);
    EXPECT_EQ(errno, ESPIPE);
  });
  std::fclose(in);
  EXPECT_EQ(o.out, "ABC");
  EXPECT_NE(o.err.find("octafold: cannot return"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(std::strerror(ESPIPE)), std::string::npos) << o.err;
}

// Every public function on a thread whose whole stack is 64 KiB.
void *all_functions(void *result) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "From line " + std::to_string(i) + " =\xc3\xa9\t \r\n";
  const std::string encoded[2] = {
      testing_support::call_coder(text, [](FILE *i, FILE *o) { to64(i, o, 1); }).out,
      testing_support::call_coder(text, [](FILE *i, FILE *o) { toqp(i, o); }).out};
  const char *list[] = {"--b"};
  int count = 1;
  const std::string back64 =
      testing_support::call_coder(encoded[0] + "--b\n", [&](FILE *i, FILE *o) {
        from64(i, o, list, &count, 1);
      }).out;
  const std::string backqp =
      testing_support::call_coder(encoded[1] + "\n--b--\n", [&](FILE *i, FILE *o) {
        fromqp(i, o, list, &count);
      }).out;
  unsigned char out[512];
  octafold_stream s;
  octafold_init(&s, OCTAFOLD_TOQP, 0, nullptr, nullptr);
  s.next_in = reinterpret_cast<const unsigned char *>(text.data());
  s.avail_in = 100;
  s.next_out = out;
  s.avail_out = sizeof out;
  const bool streamed = octafold_code(&s, 1) == OCTAFOLD_END && s.avail_out < sizeof out;
  // The LF before the closing line belongs to it.
  const bool ok = back64 == text && backqp == text && count == 0 && streamed &&
                  PendingBoundary("--b--\n", list, &count) == 0 &&
                  std::strcmp(octafold_version(), OCTAFOLD_VERSION) == 0;
  *static_cast<bool *>(result) = ok;
  return nullptr;
}

TEST(SmallStack, EveryPublicFunctionRunsIn64KiB) {
  constexpr std::size_t kStack = 64 * 1024;
  // Where pages may be 64 KiB (arm64), glibc makes no thread this small.
  if (kStack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) {
    GTEST_SKIP() << "a thread needs at least " << PTHREAD_STACK_MIN << " bytes of stack here";
  }
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  bool ok = false;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, all_functions, &ok), 0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}

}  // namespace

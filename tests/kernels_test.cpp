// Differential tests: every kernel and block size must give the same output,
// the same messages on stderr and leave the input where the byte-wise
// reference coders do, for random inputs and for inputs built so that
// special bytes land on every block edge.
#include "kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "octafold.h"
#include "oracle.h"
#include "scalar.h"
#include "support.h"
#include "tables.h"

namespace {

using octafold::Kernel;
using testing_support::call_coder;
using testing_support::Outcome;
using testing_support::random_bytes;
using CoderFn = std::function<void(FILE *, FILE *)>;

struct Coder {
  const char *name;
  CoderFn fast;
  CoderFn ref;
  // Bytes that steer this coder off its fast path; inputs favour them.
  std::string specials;
  // Pieces that must be tried across block edges.
  std::vector<std::string> edge_pieces;
};

const std::string kB64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<Coder> coders() {
  return {
      {"to64",
       [](FILE *i, FILE *o) { to64(i, o, 0); },
       [](FILE *i, FILE *o) { octafold::ref::to64(i, o, 0); },
       "\n\r",
       {"\n", "\r\n"}},
      {"to64 portable",
       [](FILE *i, FILE *o) { to64(i, o, 1); },
       [](FILE *i, FILE *o) { octafold::ref::to64(i, o, 1); },
       "\n\r",
       {"\n", "\r\n", "\n\n"}},
      {"from64",
       [](FILE *i, FILE *o) { from64(i, o, nullptr, nullptr, 0); },
       [](FILE *i, FILE *o) { octafold::ref::from64(i, o, nullptr, nullptr, 0); },
       kB64Alphabet + "= \t\n\r\v\f-\x80\xff",
       {"=", "\n", " ", "QQ==", "Q\nUJD", "\xc3", "-"}},
      {"from64 portable",
       [](FILE *i, FILE *o) { from64(i, o, nullptr, nullptr, 1); },
       [](FILE *i, FILE *o) { octafold::ref::from64(i, o, nullptr, nullptr, 1); },
       kB64Alphabet + "DQoN= \n\r",
       {"DQoK", "DQ0K", "AAAN", "DQ==", "\r\n", "="}},
      {"toqp",
       [](FILE *i, FILE *o) { toqp(i, o); },
       [](FILE *i, FILE *o) { octafold::ref::toqp(i, o); },
       "From .\n \t=\r\x7f\x80",
       {"\nFrom ", "\nFrom", "\nFr", "\n.", " \n", "\t\n", "=", "\r\n", "\n\n"}},
      {"fromqp",
       [](FILE *i, FILE *o) { fromqp(i, o, nullptr, nullptr); },
       [](FILE *i, FILE *o) { octafold::ref::fromqp(i, o, nullptr, nullptr); },
       "=0123456789ABCDEFabcdefz\n\r -\x80",
       {"=", "=\n", "=4", "=41", "=\r\n", "\n"}},
  };
}

// Fails with the first difference, naming the case.
void expect_same(const Coder &c, const std::string &input, const std::string &what) {
  const Outcome fast = call_coder(input, c.fast);
  const Outcome ref = call_coder(input, c.ref);
  ASSERT_EQ(fast.out, ref.out) << c.name << ": " << what << " (input " << input.size() << " bytes)";
  ASSERT_EQ(fast.err, ref.err) << c.name << ": " << what;
  ASSERT_EQ(fast.rest, ref.rest) << c.name << ": " << what;
}

// Plain data around the pieces: base64 text for the base64 decoder, so that
// its kernel runs up to the piece; readable text for the others.
std::string filler(const Coder &c, std::mt19937 &rng, std::size_t n) {
  const std::string name = c.name;
  if (name.rfind("from64", 0) == 0) return random_bytes(rng, n, kB64Alphabet, 1.0);
  return random_bytes(rng, n, "abcdefghijklmnopqrstuvwxyz ", 1.0);
}

struct Setup {
  Kernel kernel;
  std::size_t block;
};

class KernelsTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    if (!octafold::force_kernel(GetParam().kernel)) GTEST_SKIP() << "kernel not supported here";
    octafold::set_block_size(GetParam().block);
  }
  void TearDown() override {
    octafold::set_block_size(octafold::kMaxBlock);
    octafold::force_kernel(best_);
  }
  Kernel best_ = octafold::active_kernel();
};

TEST_P(KernelsTest, ForcedKernelIsActive) {
  EXPECT_EQ(octafold::active_kernel(), GetParam().kernel);
}

// Every length up to a few blocks, of text rich in the coder's special bytes.
TEST_P(KernelsTest, EveryLengthAroundTheBlockSize) {
  const std::size_t b = GetParam().block;
  const std::size_t longest = b > 4096 ? 300 : 2 * b + 8;
  std::mt19937 rng(1);
  for (const Coder &c : coders()) {
    const std::string text = random_bytes(rng, longest, c.specials, 0.7);
    for (std::size_t n = 0; n <= longest; ++n) {
      expect_same(c, text.substr(0, n), "prefix of " + std::to_string(n));
    }
  }
}

// Each piece at each position from 5 before to 5 after the first and second
// block edges, in plain data and after a run of the same piece. At the real
// block size, whose edges cost a long input each, only the first edge.
TEST_P(KernelsTest, PiecesAtBlockEdges) {
  const std::size_t b = GetParam().block;
  const bool small = b <= 4096;
  std::mt19937 rng(2);
  for (const Coder &c : coders()) {
    for (const std::string &piece : c.edge_pieces) {
      for (const std::size_t edge : {b, 2 * b}) {
        if (!small && edge != b) continue;
        const std::size_t reach = small ? 5 : 2;
        for (std::size_t pos = edge > reach ? edge - reach : 0; pos <= edge + reach; ++pos) {
          const std::string head = filler(c, rng, pos);
          expect_same(c, head + piece + filler(c, rng, small ? b : 16),
                      "piece at " + std::to_string(pos));
          if (!small) continue;
          std::string run;
          while (run.size() < pos) run += piece;
          expect_same(c, run + filler(c, rng, 9), "run to " + std::to_string(pos));
        }
      }
    }
  }
}

// Random inputs: mostly special bytes, mostly plain data, and valid encoded
// text with damage sprinkled in.
TEST_P(KernelsTest, RandomInputs) {
  const std::size_t b = GetParam().block;
  const std::size_t longest = b > 4096 ? 3 * b : 6 * b + 100;
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> length(0, longest);
  for (const Coder &c : coders()) {
    for (int round = 0; round < 12; ++round) {
      const double share = round % 3 == 0 ? 0.2 : round % 3 == 1 ? 0.6 : 0.97;
      std::string input = random_bytes(rng, length(rng), c.specials, share);
      expect_same(c, input, "random, share " + std::to_string(share));
    }
  }
}

// Encoded text as the decoders usually see it (72-column base64 and
// quoted-printable lines), with one damaged byte somewhere.
TEST_P(KernelsTest, EncodedTextWithOneFault) {
  const std::size_t b = GetParam().block;
  std::mt19937 rng(4);
  const std::string data = random_bytes(rng, 3 * b + 1000, "\r\n.F= ", 0.3);
  const std::string b64 =
      call_coder(data, [](FILE *i, FILE *o) { octafold::ref::to64(i, o, 1); }).out;
  const std::string qp = call_coder(data, [](FILE *i, FILE *o) { octafold::ref::toqp(i, o); }).out;
  std::uniform_int_distribution<std::size_t> where(0, b64.size() - 1);
  const char faults[] = {'=', '\0', '-', '\r', ' ', '\x80', '\n'};
  for (const Coder &c : coders()) {
    const std::string name = c.name;
    const bool is_b64 = name.rfind("from64", 0) == 0;
    if (!is_b64 && name != "fromqp") continue;
    const std::string &text = is_b64 ? b64 : qp;
    expect_same(c, text, "clean");
    for (const char f : faults) {
      std::string damaged = text;
      damaged[where(rng) % damaged.size()] = f;
      expect_same(c, damaged, std::string("fault ") + std::to_string(f));
      expect_same(c, damaged.substr(0, where(rng) % damaged.size()), "cut");
    }
  }
}

// Quoted-printable encoder. Lines of every length around the soft break
// ended by each piece (a blank or tab before LF, an escape that straddles
// the break, a line start with "." or "From "), shifted against the vector
// and block edges by a lead of escapes; then long inputs of tokens that mix
// escape runs, plain runs and line starts.
const Coder &toqp_coder() {
  static const std::vector<Coder> all = coders();
  for (const Coder &c : all) {
    if (std::string(c.name) == "toqp") return c;
  }
  std::abort();
}

TEST_P(KernelsTest, QpEncoderLineEdges) {
  const Coder &c = toqp_coder();
  const std::string pieces[] = {" \n",   "\t\n",     " \r\n",  "=",     "\xd0\xb1", "\xff.",
                                "\n.",   "\nFrom x", "\nFrom", "\nFr ", "F",        " From ",
                                "\n\n ", " ",        "\t",     "=\n"};
  for (const std::string &piece : pieces) {
    for (std::size_t lead = 0; lead < 34; lead += 3) {
      std::string input;
      for (std::size_t i = 0; i < lead; ++i) input += i % 3 == 0 ? "=" : "\xc3";
      for (std::size_t col = 62; col <= 78; ++col) input += std::string(col, 'x') + piece;
      expect_same(c, input, "piece after lines, lead " + std::to_string(lead));
    }
  }
}

TEST_P(KernelsTest, QpEncoderTokens) {
  const Coder &c = toqp_coder();
  const std::string tokens[] = {"\xd0\xbf", "\xce\xb1", "=", "\xff",  "\r\n", "\n",   " ", "\t",
                                " \n",      ".",        "F", "From ", "Fro",  "\x7f", "\0"};
  std::mt19937 rng(6);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1), run(0, 80);
  const std::size_t size = GetParam().block > 4096 ? 100000 : 6000;
  for (int round = 0; round < 6; ++round) {
    std::string input;
    while (input.size() < size) {
      // Rounds alternate between escape-heavy and mostly plain text.
      if (rng() % 4 < static_cast<unsigned>(round % 2 == 0 ? 1 : 3)) {
        input += std::string(run(rng), static_cast<char>('a' + rng() % 26));
      } else {
        const std::string &t = tokens[pick(rng)];
        input += t.empty() ? std::string(1, '\0') : t;
      }
    }
    expect_same(c, input, "tokens, round " + std::to_string(round));
  }
}

// ------------------------------------------------ decoder kernels
// The vector decoders take 32-byte steps (quoted-printable) and whole lines
// (base64); these cases put their edges at every place a step, a line or a
// block can cut them.

const Coder &coder_named(const std::string &name) {
  static const std::vector<Coder> all = coders();
  for (const Coder &c : all) {
    if (name == c.name) return c;
  }
  throw std::invalid_argument(name);
}

// Quoted-printable text dense in escapes and soft breaks of both kinds, with
// the malformed items mixed in that the kernel must decode like the rest.
std::string dense_qp(std::mt19937 &rng, std::size_t n) {
  static const char *const kItems[] = {"=D0",  "=BA", "=c3=a9", "=\n", "=\r\n", "a", " ",   "\n",
                                       "\r\n", "=\r", "==",     "=4",  "=z1",   "x", "\x80"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kItems) - 1);
  std::string s;
  while (s.size() < n) s += kItems[pick(rng) % 3 == 0 ? pick(rng) : pick(rng) % 5];
  s.resize(n);
  return s;
}

void qp_items_at_step_edges(const Coder &c) {
  std::mt19937 rng(5);
  const char *const pieces[] = {"=41",   "=\n",    "=\r\n",    "=\r",    "=\rA",      "==41",
                                "=4=41", "=\n=41", "=\r\n=41", "===",    "=\n\n",     "=\r\r\n",
                                "=",     "=4",     "=\r=0a",   "=\n=\n", "==41=\n=41"};
  // The last offsets meet the end of a pair of 64-byte steps, whose
  // successor the AVX-512 decoder copies whole when it holds no "=".
  const std::size_t offsets[] = {0, 1, 29, 30, 31, 32, 33, 61, 62, 63, 64, 125, 126, 127, 128};
  for (const std::string piece : pieces) {
    for (const std::size_t k : offsets) {
      const std::string head = filler(c, rng, k);
      expect_same(c, head + piece + filler(c, rng, 160), "'" + piece + "' at " + std::to_string(k));
      expect_same(c, head + piece, "'" + piece + "' at the end after " + std::to_string(k));
    }
  }
  // Every prefix of dense text, and "=" at every place in it.
  const std::string dense = dense_qp(rng, 100);
  for (std::size_t n = 0; n <= dense.size(); ++n) {
    expect_same(c, dense.substr(0, n), "dense prefix of " + std::to_string(n));
    if (n == dense.size()) break;
    std::string t = dense;
    t[n] = '=';
    expect_same(c, t, "dense with = at " + std::to_string(n));
  }
}

// Once per kernel: these cases pick their own input pieces, as a piece must
// hold a step or a line before a kernel runs at all.
class KernelTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!octafold::force_kernel(GetParam())) GTEST_SKIP() << "this CPU lacks the kernel's features";
  }
  void TearDown() override {
    octafold::set_block_size(octafold::kMaxBlock);
    octafold::force_kernel(best_);
  }
  Kernel best_ = octafold::active_kernel();
};

TEST_P(KernelTest, QpDecoderItemsAtStepEdges) {
  const Coder &c = coder_named("fromqp");
  for (const std::size_t block : {40U, 97U, 0U}) {
    octafold::set_block_size(block != 0 ? block : octafold::kMaxBlock);
    SCOPED_TRACE("block " + std::to_string(octafold::block_size()));
    qp_items_at_step_edges(c);
  }
}

// `lines` lines of `width` random alphabet characters, each ended by `eol`.
std::string b64_lines(std::mt19937 &rng, std::size_t lines, std::size_t width,
                      const std::string &eol) {
  std::string s;
  for (std::size_t l = 0; l < lines; ++l) s += random_bytes(rng, width, kB64Alphabet, 1.0) + eol;
  return s;
}

void base64_lines_of_every_layout() {
  const Coder *const both[] = {&coder_named("from64"), &coder_named("from64 portable")};
  std::mt19937 rng(6);
  for (const Coder *c : both) {
    for (const std::size_t width : {68U, 71U, 72U, 73U, 76U, 77U, 80U}) {
      for (const std::string eol : {"\n", "\r\n", "\r", " \n"}) {
        const std::string text = b64_lines(rng, 5, width, eol);
        const std::string what =
            "width " + std::to_string(width) + ", eol of " + std::to_string(eol.size());
        expect_same(*c, text + "QUI=\n", what);
        expect_same(*c, text.substr(0, text.size() - 40), what + ", cut");
      }
    }
    // Layouts changing from line to line.
    std::uniform_int_distribution<int> coin(0, 3);
    std::string mixed;
    for (int l = 0; l < 60; ++l) {
      mixed += b64_lines(rng, 1, coin(rng) < 2 ? 72 : 76, coin(rng) < 2 ? "\n" : "\r\n");
    }
    expect_same(*c, mixed, "mixed layouts");
  }
  // One damaged byte at every place of the second line and its line ends;
  // "\xc1" is a letter to a lookup that drops the top bit.
  const char faults[] = {'=', ' ', '\x80', '-', '\n', '\xc1'};
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string text = b64_lines(rng, 4, 72, eol);
    for (std::size_t p = 72; p < 2 * (72 + eol.size()) + 2; ++p) {
      std::string t = text;
      t[p] = faults[p % std::size(faults)];
      expect_same(*both[0], t, "damage at " + std::to_string(p));
    }
  }
}

TEST_P(KernelTest, Base64LinesOfEveryLayout) {
  for (const std::size_t block : {80U, 147U, 0U}) {
    octafold::set_block_size(block != 0 ? block : octafold::kMaxBlock);
    SCOPED_TRACE("block " + std::to_string(octafold::block_size()));
    base64_lines_of_every_layout();
  }
}

std::vector<Setup> setups() {
  std::vector<Setup> s;
  for (Kernel k : octafold::kArchKernels) {
    for (std::size_t b : {std::size_t{7}, std::size_t{64}, std::size_t{65}, octafold::kMaxBlock}) {
      s.push_back({k, b});
    }
  }
  return s;
}

std::string kernel_name(Kernel k) {
  return k == Kernel::portable ? "portable"
         : k == Kernel::ssse3  ? "ssse3"
         : k == Kernel::avx2   ? "avx2"
         : k == Kernel::neon   ? "neon"
                               : "avx512";
}

std::string setup_name(const ::testing::TestParamInfo<Setup> &info) {
  return kernel_name(info.param.kernel) + "_block" + std::to_string(info.param.block);
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelsTest, ::testing::ValuesIn(setups()), setup_name);
INSTANTIATE_TEST_SUITE_P(AllKernels, KernelTest, ::testing::ValuesIn(octafold::kArchKernels),
                         [](const ::testing::TestParamInfo<Kernel> &p) {
                           return kernel_name(p.param);
                         });

// ------------------------------------------------ each routine alone
// The routines whose edges the coders do not reach, against the byte-wise
// version of their slot's contract: the quoted-printable decoder at every
// cut near the end of its input, the base64 line decoder stopping exactly,
// the CR LF folding leaving the last byte, the quoted-printable encoder
// with its room running out and the line-start rules left to the caller.
// Inputs end where the contract lets a routine read (kSlack after them, or
// nothing for the decoder that runs on a stream's own buffer), so the
// sanitizer build catches a stray read; guard bytes follow each output.

class KernelRoutines : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!octafold::kernel_supported(GetParam())) GTEST_SKIP() << "kernel not supported here";
  }
  const octafold::KernelOps &ops() const { return octafold::ops_of(GetParam()); }
  std::mt19937 rng_{7};
  std::size_t pick(std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(0, most)(rng_);
  }
};

// `data` at a random offset (any alignment) with `slack` random bytes after
// it, which the routine may read but must not take for input.
struct Input {
  std::vector<unsigned char> buf;
  std::size_t at;
  unsigned char *p() { return buf.data() + at; }
};
Input place(std::mt19937 &rng, const std::string &data, std::size_t slack) {
  Input in{{}, rng() % 16};
  const std::string junk = random_bytes(rng, slack, "\n=\r-", 0.5);
  in.buf.resize(in.at);
  in.buf.insert(in.buf.end(), data.begin(), data.end());
  in.buf.insert(in.buf.end(), junk.begin(), junk.end());
  return in;
}

// Room for `reach` bytes at a random offset, then guard bytes.
struct Output {
  static constexpr unsigned char kGuard = 0xA5;
  std::vector<unsigned char> buf;
  std::size_t at;
  std::size_t reach;
  unsigned char *p() { return buf.data() + at; }
  std::string text(std::size_t n) const {
    return {reinterpret_cast<const char *>(buf.data() + at), n};
  }
  bool guard_intact() const {
    return std::all_of(buf.data() + at + reach, buf.data() + buf.size(),
                       [](unsigned char c) { return c == kGuard; });
  }
};
Output room(std::mt19937 &rng, std::size_t reach) {
  Output out{{}, rng() % 16, reach};
  out.buf.assign(out.at + reach + 32, Output::kGuard);
  return out;
}

// Quoted-printable items from the start of in[0, len): the decoded bytes and
// the bytes consumed, up to the first item that the end cuts.
std::pair<std::string, std::size_t> qp_items(const unsigned char *in, std::size_t len) {
  std::string out;
  std::size_t i = 0;
  while (i < len) {
    if (in[i] != '=') {
      out += static_cast<char>(in[i++]);
    } else if (i + 1 < len && in[i + 1] == '\n') {
      i += 2;
    } else if (i + 2 >= len) {
      break;
    } else {
      if (!(in[i + 1] == '\r' && in[i + 2] == '\n')) {
        out += static_cast<char>(octafold::qp_escaped_byte(in[i + 1], in[i + 2]));
      }
      i += 3;
    }
  }
  return {out, i};
}

TEST_P(KernelRoutines, QpDecode) {
  for (int round = 0; round < 100; ++round) {
    const std::string whole =
        random_bytes(rng_, pick(20), "abc", 1.0) + dense_qp(rng_, pick(round % 4 == 0 ? 300 : 80));
    // Every cut near the end, so that an item meets the end at each place
    // of a step.
    for (std::size_t cut = whole.size() > 12 ? whole.size() - 12 : 0; cut <= whole.size(); ++cut) {
      // Nothing past the input: the boundary path hands over the stream's
      // own buffer.
      const std::vector<unsigned char> in(whole.begin(),
                                          whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto [want, want_used] = qp_items(in.data(), in.size());
      // As the coder drives it: the kernel, then one item by hand where it
      // stopped, until the items run out.
      std::string got;
      std::size_t i = 0;
      while (i < want_used) {
        const std::size_t left = in.size() - i;
        Output out = room(rng_, left + octafold::kSlack);
        unsigned char *o = out.p();
        const std::size_t used = ops().qp_decode(in.data() + i, left, &o, false);
        ASSERT_LE(used, want_used - i) << "took a cut item: " << whole.substr(0, cut);
        ASSERT_LE(static_cast<std::size_t>(o - out.p()), used);
        ASSERT_TRUE(out.guard_intact());
        ASSERT_TRUE(used != 0 || left < 72) << "no progress with " << left << " bytes";
        got += out.text(static_cast<std::size_t>(o - out.p()));
        i += used;
        if (i == want_used) break;
        const auto [item, item_used] =
            qp_items(in.data() + i, std::min<std::size_t>(left - used, 3));
        got += item;
        i += item_used;
      }
      ASSERT_EQ(got, want) << whole.substr(0, cut);
    }
  }
}

// Whole base64 lines of 72 or 76 alphabet characters, LF or CR LF, from the
// start: where each line ends with the bytes decoded up to there (from
// {0, 0}), and all the bytes.
struct Lines {
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  std::string bytes;
};
Lines b64_whole_lines(const unsigned char *in, std::size_t len) {
  Lines r{{{0, 0}}, {}};
  for (std::size_t i = 0;;) {
    std::size_t chars = 0, end = 0;
    for (const std::size_t n : {std::size_t{72}, std::size_t{76}}) {
      if (i + n < len && in[i + n] == '\n') chars = n, end = i + n + 1;
      if (i + n + 1 < len && in[i + n] == '\r' && in[i + n + 1] == '\n') chars = n, end = i + n + 2;
      if (end != 0) break;
    }
    if (end == 0) break;
    std::string line(chars / 4 * 3, '\0');
    auto *const bytes = reinterpret_cast<unsigned char *>(line.data());
    if (octafold::scalar::decode_groups(in + i, chars, bytes) != chars) break;
    r.bytes += line;
    r.ends.emplace_back(i = end, r.bytes.size());
  }
  return r;
}

TEST_P(KernelRoutines, DecodeLines) {
  std::uniform_int_distribution<int> coin(0, 9);
  for (int round = 0; round < 300; ++round) {
    // Lines of the two layouts with now and then one of another width or
    // line end, or a damaged character; cut anywhere.
    std::string text;
    bool usual = true;  // lines of the two layouts only
    for (std::size_t l = pick(6); l-- != 0;) {
      const std::size_t width = coin(rng_) == 0 ? 68 + pick(12) : coin(rng_) < 5 ? 72 : 76;
      const std::string eol = coin(rng_) == 0 ? "\r" : coin(rng_) < 5 ? "\n" : "\r\n";
      usual = usual && (width == 72 || width == 76) && eol != "\r";
      text += random_bytes(rng_, width, kB64Alphabet, 1.0) + eol;
    }
    if (!text.empty() && coin(rng_) == 0) {
      text[pick(text.size() - 1)] = "=\n -\x80\xc1"[pick(5)];
      usual = false;
    }
    text.resize(pick(text.size()));
    Input in = place(rng_, text, octafold::kSlack);
    const Lines want = b64_whole_lines(in.p(), text.size());
    Output out = room(rng_, want.bytes.size() + octafold::kSlack);
    unsigned char *o = out.p();
    const std::size_t used = ops().decode_lines(in.p(), text.size(), &o);
    const auto at = std::find_if(want.ends.begin(), want.ends.end(),
                                 [used](const auto &e) { return e.first == used; });
    ASSERT_NE(at, want.ends.end()) << "stopped inside a line, at " << used;
    // A kernel may stop early for its own reasons; the portable one stops
    // exactly where the contract says.
    if (GetParam() == Kernel::portable) {
      ASSERT_EQ(used, want.ends.back().first);
    }
    // But not at a mere change of layout: only where the longest line (76
    // characters, CR LF) no longer fits in the input.
    if (usual) {
      ASSERT_GT(used + 78, want.ends.back().first) << "stopped early";
    }
    ASSERT_EQ(static_cast<std::size_t>(o - out.p()), at->second);
    ASSERT_EQ(out.text(at->second), want.bytes.substr(0, at->second));
    ASSERT_TRUE(out.guard_intact());
  }
}

TEST_P(KernelRoutines, FoldCrlf) {
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_bytes(rng_, pick(200), "\r\n", round % 2 == 0 ? 0.9 : 0.1);
    Input in = place(rng_, text, octafold::kSlack);
    std::size_t kept = 0;
    const std::size_t r = ops().fold_crlf(in.p(), text.size(), &kept);
    // The last byte stays out: its LF may come with the next block.
    ASSERT_TRUE(r < text.size() || r == 0) << "the prefix takes the last byte";
    ASSERT_TRUE(r != 0 || text.size() < 72) << "no progress with " << text.size() << " bytes";
    std::string want;
    for (std::size_t i = 0; i < r; ++i) {
      if (!(text[i] == '\r' && text[i + 1] == '\n')) want += text[i];
    }
    ASSERT_EQ(std::string(in.p(), in.p() + kept), want) << text;
    // The bytes after the prefix are the caller's, still to be read.
    ASSERT_EQ(std::string(in.p() + r, in.p() + text.size()), text.substr(r));
  }
}

// The caller's part of quoted-printable encoding, as the byte-wise encoder
// does it: a "." at a line start escaped, an "F" read with the "From "
// look-ahead after a line end, or written as it is at the very start.
// Returns the bytes consumed.
std::size_t qp_line_start(const std::string &in, std::size_t i, std::string &out,
                          octafold::QpState &st) {
  if (in[i] == '.') {
    out += "=2E";
    st = {3, octafold::kNeutral};
    return 1;
  }
  if (st.prev != '\n') {
    out += 'F';
    st = {1, 'F'};
    return 1;
  }
  std::size_t matched = 0;
  while (matched < 4 && i + 1 + matched < in.size() && in[i + 1 + matched] == "rom "[matched]) {
    ++matched;
  }
  // The blank of a whole "From " is left for the encoder.
  out += matched == 4 ? "=46rom" : in.substr(i, matched + 1);
  st = {matched == 4 ? 6 : static_cast<int>(matched) + 1, octafold::kNeutral};
  return matched == 4 ? 4 : matched + 1;
}

TEST_P(KernelRoutines, QpEncode) {
  const std::string tokens[] = {"\xd0\xbf", "=",     "\xff", "\r\n",  "\n",  " ",
                                "\t",       " \n",   "\t\n", ".",     "F",   "\n.",
                                "\nFrom ",  "\nFro", "\nF",  "From ", "\x7f"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t n = pick(40); n-- != 0;) {
      text += rng_() % 3 == 0 ? tokens[pick(std::size(tokens) - 1)]
                              : std::string(pick(80), static_cast<char>('a' + rng_() % 26));
    }
    Input in = place(rng_, text, octafold::kSlack);
    // As the coder drives it, with the room to write running out at random
    // places.
    std::string got;
    octafold::QpState st{0, octafold::kNeutral};
    for (std::size_t i = 0; i < text.size();) {
      Output out = room(rng_, octafold::kQpEncodeRoom + 64 + octafold::kSlack);
      unsigned char *o = out.p();
      const unsigned char *const end = o + octafold::kQpEncodeRoom + pick(64);
      const std::size_t used = ops().qp_encode(in.p() + i, text.size() - i, &o, end, st);
      ASSERT_TRUE(out.guard_intact());
      got += out.text(static_cast<std::size_t>(o - out.p()));
      i += used;
      if (i < text.size() && st.column == 0 && (text[i] == '.' || text[i] == 'F')) {
        i += qp_line_start(text, i, got, st);
      } else {
        ASSERT_TRUE(used != 0 || i == text.size()) << "no progress at " << i;
      }
    }
    if (st.column != 0) got += "=\n";
    const std::string want =
        call_coder(text, [](FILE *i, FILE *o) { octafold::ref::toqp(i, o); }).out;
    ASSERT_EQ(got, want) << "input of " << text.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelRoutines, ::testing::ValuesIn(octafold::kArchKernels),
                         [](const ::testing::TestParamInfo<Kernel> &kernel) {
                           return kernel_name(kernel.param);
                         });

// A caller may hand over a stream it has already read from and pushed a
// byte back onto; the block paths must start with that byte.
TEST(KernelsStreamState, PushedBackByteIsRead) {
  const std::string input = "xQUJDRA==\nFrom =41\n";
  for (const Coder &c : coders()) {
    std::string outs[2];
    const CoderFn fns[2] = {c.fast, c.ref};
    for (int k = 0; k < 2; ++k) {
      outs[k] = call_coder(input, [&](FILE *i, FILE *o) {
                  ASSERT_EQ(std::getc(i), 'x');
                  ASSERT_EQ(std::ungetc('Q', i), 'Q');
                  fns[k](i, o);
                }).out;
    }
    EXPECT_EQ(outs[0], outs[1]) << c.name;
    EXPECT_FALSE(outs[0].empty()) << c.name;
  }
}

}  // namespace

// The promises of the kernel table that the coders' differential tests do
// not reach, checked on every kernel this CPU runs: the quoted-printable
// decoder, which runs on a stream's own buffer, reads nothing past its input
// (it ends where an unreadable page begins) and stops before the lines that
// a boundary list makes the core's, the CR LF folding leaves the last byte alone and
// the quoted-printable encoder stops only where its caller takes over.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kernels.h"
#include "oracle.h"
#include "scalar.h"
#include "support.h"
#include "tables.h"

namespace {

using octafold::Kernel;
using octafold::KernelOps;
using testing_support::random_bytes;

struct Named {
  const char *name;
  Kernel kernel;
  const KernelOps &(*ops)();
};
constexpr Named kKernels[] = {{"portable", Kernel::portable, octafold::portable_ops},
                              {"ssse3", Kernel::ssse3, octafold::ssse3_ops},
                              {"avx2", Kernel::avx2, octafold::avx2_ops},
                              {"avx512", Kernel::avx512, octafold::avx512_ops},
                              {"neon", Kernel::neon, octafold::neon_ops}};

// Calls check(ops) for each kernel this CPU runs, naming it on failure.
template <typename Check>
void each_kernel(Check check) {
  for (const Named &k : kKernels) {
    if (!octafold::kernel_supported(k.kernel)) continue;
    SCOPED_TRACE(k.name);
    check(k.ops());
  }
}

// A copy of some bytes that ends where an unreadable page begins: a routine
// that reads past them faults.
class Fenced {
 public:
  explicit Fenced(std::string_view bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes.size() + page - 1) / page * page + page;
    void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<unsigned char *>(map);
    if (mprotect(base_ + size_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    data_ = base_ + size_ - page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~Fenced() { munmap(base_, size_); }
  Fenced(const Fenced &) = delete;
  Fenced &operator=(const Fenced &) = delete;
  const unsigned char *data() const { return data_; }

 private:
  unsigned char *base_;
  unsigned char *data_;
  std::size_t size_;
};

// Quoted-printable items from the start of `in`, as the decoders read them:
// "=" LF and "=" CR LF stand for nothing, "=" and two more bytes for the
// byte they spell, any other byte for itself. decoded[e] is the output of
// the items that end at e, for each item end e; an item cut by the end of
// `in` ends nowhere.
std::vector<std::string> qp_prefixes(std::string_view in) {
  std::vector<std::string> decoded(in.size() + 1);
  std::vector<bool> end(in.size() + 1);
  end[0] = true;
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '=') {
      out += in[i++];
    } else if (in.substr(i + 1, 1) == "\n") {
      i += 2;
    } else if (in.substr(i + 1, 2) == "\r\n") {
      i += 3;
    } else if (i + 3 <= in.size()) {
      out += static_cast<char>(octafold::qp_escaped_byte(static_cast<unsigned char>(in[i + 1]),
                                                         static_cast<unsigned char>(in[i + 2])));
      i += 3;
    } else {
      break;
    }
    end[i] = true;
    decoded[i] = out;
  }
  for (std::size_t e = 0; e <= in.size(); ++e) {
    if (!end[e]) decoded[e] = "(not an item end)";
  }
  return decoded;
}

// Runs the decoder over `text` at the end of a fenced buffer, with and
// without a boundary list, and checks what it consumed and wrote.
void check_qp_decode(const KernelOps &ops, const std::string &text) {
  const std::size_t n = text.size();
  const Fenced fenced(text);
  const auto prefixes = qp_prefixes(text);
  const std::size_t limit =
      octafold::scalar::before_dash_line(reinterpret_cast<const unsigned char *>(text.data()), n);
  std::size_t allowed = limit;  // the end of an item that covers the limit
  while (allowed < n && prefixes[allowed] == "(not an item end)") ++allowed;
  for (const bool dash_lines : {false, true}) {
    std::vector<unsigned char> out(n + octafold::kSlack);
    unsigned char *o = out.data();
    const std::size_t used = ops.qp_decode(fenced.data(), n, &o, dash_lines);
    ASSERT_LE(used, dash_lines ? allowed : n) << "list " << dash_lines << ": " << text;
    ASSERT_EQ(std::string(out.data(), o), prefixes[used]) << used << " consumed of " << text;
  }
}

// With a boundary list the decoder must also leave alone the line end in
// front of a line that begins with "-", and one that ends its input: it may
// go past scalar::before_dash_line only to finish an item ("=" CR LF) that
// covers that place.
TEST(KernelContracts, QpDecodingOnAStreamBufferReadsNothingPastIt) {
  std::mt19937 rng(11);
  each_kernel([&](const KernelOps &ops) {
    for (std::size_t n = 0; n <= 300; ++n) {
      check_qp_decode(ops, random_bytes(rng, n, "-\n\r=0aF", 0.6));
      if (HasFatalFailure()) return;
    }
    // One line end in front of a "-" at every place of a vector step, in
    // plain text where nothing else stops the kernel.
    for (const char *end : {"\n-", "\r\n-", "=\r\n-", "=\n-", "=A\n-", "\n", "\r"}) {
      for (std::size_t at = 0; at <= 140; ++at) {
        check_qp_decode(ops, std::string(at, 'x') + end + std::string(at % 3 == 0 ? 0 : 70, 'y'));
        if (HasFatalFailure()) return;
      }
    }
  });
}

// The bytes after the buffer are LFs: a CR at its end must stay, whatever
// comes after it.
TEST(KernelContracts, CrLfFoldingEndsBeforeTheLastByte) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<std::size_t> length(0, 400);
  each_kernel([&](const KernelOps &ops) {
    for (int round = 0; round < 400; ++round) {
      std::string text = random_bytes(rng, length(rng), "\r\n\r\r\nab", 0.8);
      if (round % 2 == 0 && !text.empty()) text.back() = '\r';
      std::vector<unsigned char> buf(text.begin(), text.end());
      buf.resize(text.size() + octafold::kSlack, '\n');
      std::size_t kept = 0;
      const std::size_t prefix = ops.fold_crlf(buf.data(), text.size(), &kept);
      ASSERT_TRUE(text.empty() ? prefix == 0 : prefix < text.size()) << prefix;
      std::string folded;
      for (std::size_t j = 0; j < prefix; ++j) {
        if (text[j] != '\r' || text[j + 1] != '\n') folded += text[j];
      }
      ASSERT_EQ(std::string(buf.data(), buf.data() + kept), folded) << text.size() << " bytes";
    }
  });
}

// Drives qp_encode as a caller does, with little room so that it also stops
// for room: where it stops with room left, the next byte is a "." or "F" at
// a line start, which the step here encodes as the reference coder does
// (an "F" as itself unless "From " follows a line end). The whole must be
// the reference coder's output.
TEST(KernelContracts, QpEncoderStopsOnlyWhereTheCallerTakesOver) {
  static const std::string tokens[] = {"\xd0\xbf", "=",       "\xff",   "\r\n",  "\n",
                                       " \n",      "\t\n",    ".",      "F",     "\n.",
                                       "\nF",      "\nFrom ", "\nFrom", "From ", "\n\n"};
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1), run(0, 90),
      extra(0, 100);
  each_kernel([&](const KernelOps &ops) {
    for (int round = 0; round < 60; ++round) {
      std::string input;
      while (input.size() < 2000) {
        input += rng() % 2 == 0 ? std::string(run(rng), 'a') : tokens[pick(rng)];
      }
      const std::size_t len = input.size();
      std::vector<unsigned char> padded(input.begin(), input.end());
      padded.resize(len + octafold::kSlack);  // the kernel may read that far
      const unsigned char *const in = padded.data();
      std::string out;
      octafold::QpState st{0, octafold::kNeutral};
      std::vector<unsigned char> buf(2 * octafold::kQpEncodeRoom + 512);
      for (std::size_t i = 0; i < len;) {
        unsigned char *o = buf.data();
        const unsigned char *const end = o + octafold::kQpEncodeRoom + extra(rng);
        i += ops.qp_encode(in + i, len - i, &o, end, st);
        out.append(buf.data(), o);
        if (i == len || end - o < static_cast<std::ptrdiff_t>(octafold::kQpEncodeRoom)) continue;
        ASSERT_EQ(st.column, 0) << "stopped at " << i;
        ASSERT_TRUE(in[i] == '.' || in[i] == 'F') << "stopped at " << i;
        if (in[i] == '.') {
          out += "=2E";
          st = {3, octafold::kNeutral};
          ++i;
        } else if (st.prev == '\n' && input.compare(i, 5, "From ") == 0) {
          out += "=46rom";  // the blank is left for the kernel
          st = {6, octafold::kNeutral};
          i += 4;
        } else {
          out += 'F';
          st = {1, st.prev == '\n' ? octafold::kNeutral : 'F'};
          ++i;
        }
      }
      if (st.column != 0) out += "=\n";
      const std::string ref = testing_support::call_coder(input, [](FILE *i, FILE *o) {
                                octafold::ref::toqp(i, o);
                              }).out;
      ASSERT_EQ(out, ref) << "round " << round;
    }
  });
}

}  // namespace

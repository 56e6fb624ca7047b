// Files past 2 GiB in a 32-bit build, where long has 32 bits: octafold and
// mimesplit must open, read, write and measure them with 64-bit offsets
// (_FILE_OFFSET_BITS=64, ftello); without them fopen fails with EOVERFLOW,
// a write past 2 GiB with EFBIG, and ftell with EOVERFLOW.
//
// The inputs are sparse files: zeros, with patches of random bytes at the
// start, across the 2 GiB mark and at the end, so they take next to no disk.
// What the programs write does take space (2.9 GiB of base64, 2 GiB for
// mimesplit's part); the scratch directory goes when each test ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels.h"
#include "octafold.h"
#include "support.h"

namespace {

using testing_support::read_file;

constexpr off_t kTwoGiB = off_t{1} << 31;
constexpr off_t kMiB = off_t{1} << 20;
constexpr std::size_t kPatch = 64 * 1024;

[[noreturn]] void fail_system(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A scratch directory, removed with all it holds.
struct TempDir {
  TempDir() = default;
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const char *name) const { return path + "/" + name; }
  std::string path = testing_support::make_temp_dir();
};

// The outputs need real space; a machine without it skips rather than
// failing on a full disk.
bool has_free_space(const std::string &dir, off_t bytes) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return false;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize > static_cast<std::uint64_t>(bytes);
}

off_t file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The contents of a sparse file: `size` zero bytes but for patches of random
// bytes. With `no_line_ends` the patches hold no LF, so that in a message no
// line can start inside them.
class SparseImage {
 public:
  SparseImage(off_t size, const std::vector<off_t> &patch_at, bool no_line_ends) : size_(size) {
    std::mt19937 rng(static_cast<std::uint32_t>(size));
    for (const off_t at : patch_at) {
      std::string bytes = testing_support::random_bytes(rng, kPatch, "");
      if (no_line_ends) std::replace(bytes.begin(), bytes.end(), '\n', ' ');
      patches_.push_back({at, std::move(bytes)});
    }
  }

  off_t size() const { return size_; }

  // Writes the image at `base` in the file `fd`: the patches, and the
  // file's length for the zeros around them.
  void write_to(int fd, off_t base) const {
    for (const Patch &p : patches_) {
      if (pwrite(fd, p.bytes.data(), p.bytes.size(), base + p.at) !=
          static_cast<ssize_t>(p.bytes.size()))
        fail_system("pwrite");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) fail_system("fstat");
    if (st.st_size < base + size_ && ftruncate(fd, base + size_) != 0) fail_system("ftruncate");
  }

  // The `n` bytes of the image from `pos`.
  void read(off_t pos, char *out, std::size_t n) const {
    std::memset(out, 0, n);
    const off_t end = pos + static_cast<off_t>(n);
    for (const Patch &p : patches_) {
      const off_t from = std::max(pos, p.at);
      const off_t to = std::min(end, p.at + static_cast<off_t>(p.bytes.size()));
      if (from < to)
        std::memcpy(out + (from - pos), p.bytes.data() + (from - p.at),
                    static_cast<std::size_t>(to - from));
    }
  }

 private:
  struct Patch {
    off_t at;
    std::string bytes;
  };
  off_t size_;
  std::vector<Patch> patches_;
};

// Compares bytes that arrive in pieces with the image, and remembers how many
// came and where the first difference was.
class Comparison {
 public:
  explicit Comparison(const SparseImage &image) : image_(image), want_(1 << 20) {}

  void operator()(const char *p, std::size_t n) {
    while (n > 0) {
      const std::size_t k = std::min(n, want_.size());
      if (first_difference_ < 0 && seen_ < image_.size()) {
        image_.read(seen_, want_.data(), k);
        if (std::memcmp(p, want_.data(), k) != 0) {
          const auto at = std::mismatch(p, p + k, want_.data()).first - p;
          first_difference_ = seen_ + static_cast<off_t>(at);
        }
      }
      seen_ += static_cast<off_t>(k);
      p += k;
      n -= k;
    }
  }

  // Reads the file at `path` through the comparison.
  void file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_system(path);
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
      (*this)(buf.data(), static_cast<std::size_t>(n));
    close(fd);
  }

  off_t seen() const { return seen_; }
  off_t first_difference() const { return first_difference_; }  // -1: none

 private:
  const SparseImage &image_;
  std::vector<char> want_;
  off_t seen_ = 0;
  off_t first_difference_ = -1;
};

int create(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail_system(path);
  return fd;
}

// Base64 as octafold writes it: 4 characters for every 3 bytes begun, in
// lines of kLineChars, each ending in LF.
off_t base64_size(off_t bytes) {
  const off_t chars = (bytes + 2) / 3 * 4;
  const auto line = static_cast<off_t>(octafold::kLineChars);
  return chars + (chars + line - 1) / line;
}

// The encoder writes a file past 2 GiB named with -o, and the decoder reads
// it by name; decoded, it must give back the input, all of it.
TEST(LargeFiles, OctafoldBase64RoundTripThroughNamedFiles) {
  TempDir dir;
  // Not a multiple of 3 or of a line: the end has padding and a short line.
  const off_t size = kTwoGiB + kMiB + 1;
  const off_t encoded = base64_size(size);
  if (!has_free_space(dir.path, encoded + 256 * kMiB))
    GTEST_SKIP() << "needs " << (encoded >> 20) << " MiB free for the encoded file";
  const SparseImage image(size, {0, kTwoGiB - kPatch / 2, size - kPatch}, false);
  const int fd = create(dir.file("big"));
  image.write_to(fd, 0);
  close(fd);

  const auto enc =
      testing_support::run_program({OCTAFOLD_BIN, dir.file("big"), "-o", dir.file("big.b64")});
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_EQ(enc.err, "");
  EXPECT_EQ(file_size(dir.file("big.b64")), encoded);

  Comparison decoded(image);
  const auto dec = testing_support::run_program_streaming({OCTAFOLD_BIN, "-u", dir.file("big.b64")},
                                                          std::ref(decoded));
  EXPECT_EQ(dec.status, 0) << dec.err;
  EXPECT_EQ(dec.err, "");
  EXPECT_EQ(decoded.seen(), size);
  EXPECT_EQ(decoded.first_difference(), -1) << "decoded output differs from the input there";
}

// What a coder of the library makes of `input` in memory.
std::string coded(const std::string &input, void (*coder)(FILE *, FILE *)) {
  return testing_support::call_coder(input, coder).out;
}

// A message whose first part, copied as it is, ends past 2 GiB, and whose
// base64 and quoted-printable parts start there: the part written past
// 2 GiB, its size as printed, and the decoders' reads past the mark.
TEST(LargeFiles, MimesplitPartsAcrossAndPastTwoGiB) {
  TempDir dir;
  const off_t big = kTwoGiB + kMiB;
  if (!has_free_space(dir.path, big + 256 * kMiB))
    GTEST_SKIP() << "needs " << (big >> 20) << " MiB free for the parts";
  const std::string head =
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"cut here\"\n"
      "\n"
      "--cut here\n"
      "Content-Type: application/octet-stream\n"
      "Content-Transfer-Encoding: binary\n"
      "\n";
  // One patch across the 2 GiB mark of the message file.
  const auto across = kTwoGiB - static_cast<off_t>(head.size() + kPatch / 2);
  const SparseImage image(big, {0, across, big - kPatch}, true);

  std::mt19937 rng(2045);
  const std::string binary = testing_support::random_bytes(rng, 100003, "");
  // Text lines for quoted-printable: no CR, so that every LF is a line end.
  std::string text;
  for (std::size_t line = 0; line < 2000; ++line) {
    std::string words = testing_support::random_bytes(rng, line % 150, "abc =\t.\xe9");
    std::replace(words.begin(), words.end(), '\r', '.');
    std::replace(words.begin(), words.end(), '\n', '.');
    text += words + "\n";
  }
  const auto to64_plain = [](FILE *in, FILE *out) { to64(in, out, 0); };
  const std::string tail =
      "\n--cut here\n"
      "Content-Type: application/octet-stream\n"
      "Content-Transfer-Encoding: base64\n"
      "\n" +
      coded(binary, to64_plain) +
      "--cut here\n"
      "Content-Type: text/plain\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n" +
      coded(text, toqp) + "--cut here--\n";
  const int fd = create(dir.file("message"));
  if (pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
    fail_system("pwrite");
  const auto body_at = static_cast<off_t>(head.size());
  image.write_to(fd, body_at);
  if (pwrite(fd, tail.data(), tail.size(), body_at + big) != static_cast<ssize_t>(tail.size()))
    fail_system("pwrite");
  close(fd);

  const auto r = testing_support::run_program({MIMESPLIT_BIN, dir.file("message"), dir.path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The LF before a boundary line belongs to the boundary (RFC 2046).
  const std::string text_part = text.substr(0, text.size() - 1);
  EXPECT_EQ(r.out, "1 application/octet-stream binary " + std::to_string(big) +
                       " part-001\n"
                       "2 application/octet-stream base64 " +
                       std::to_string(binary.size()) +
                       " part-002\n"
                       "3 text/plain quoted-printable " +
                       std::to_string(text_part.size()) + " part-003\n");
  EXPECT_EQ(file_size(dir.file("part-001")), big);
  Comparison first(image);
  first.file(dir.file("part-001"));
  EXPECT_EQ(first.first_difference(), -1) << "part-001 differs from the message's body there";
  EXPECT_TRUE(read_file(dir.file("part-002")) == binary) << "part-002 is not the base64 body";
  EXPECT_TRUE(read_file(dir.file("part-003")) == text_part) << "part-003 is not the text";
}

}  // namespace

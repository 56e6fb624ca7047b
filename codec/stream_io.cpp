// The stream functions: the streaming core fed from a FILE and written with
// fwrite. A decoder given a boundary list must leave the stream exactly
// after the boundary line, so its input is read where the stream already
// holds it, or read ahead and handed back.
#include "stream_io.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "core.h"
#include "kernels.h"

namespace octafold::io {
namespace {

// The input of one call, offered to the core a window at a time.
class Source {
 public:
  Source(std::FILE *in, bool exact, InputMode mode) : in_(in), exact_(exact), mode_(mode) {
#ifdef __GLIBC__
    if (mode_ == InputMode::automatic) return;
#endif
    if (mode_ == InputMode::automatic) mode_ = InputMode::buffered;
    if (mode_ == InputMode::buffered && exact_ && !can_seek()) mode_ = InputMode::bytewise;
    cap_ = mode_ == InputMode::bytewise ? 1 : sizeof buf_;
  }

  // Makes input available; false once the input has ended (end of file or a
  // read error, which the caller finds in the stream's flags).
  bool fill() {
    if (ended_) return false;
    if (mode_ == InputMode::automatic) {
      if (in_place_size() != 0) return true;
      const int c = std::getc(in_);  // the stream refills its buffer
      if (c == EOF) return !(ended_ = true);
      std::ungetc(c, in_);
      return true;
    }
    if (pos_ < len_) return true;
    pos_ = 0;
    len_ = std::fread(buf_, 1, cap_, in_);
    return !(ended_ = len_ == 0);
  }

  const unsigned char *data() const {
    return mode_ == InputMode::automatic ? in_place() : buf_ + pos_;
  }
  std::size_t size() const {
    const std::size_t n = mode_ == InputMode::automatic ? in_place_size() : len_ - pos_;
    return n < block_size() ? n : block_size();
  }
  void consume(std::size_t n) {
    if (mode_ == InputMode::automatic) {
      advance_in_place(n);
    } else {
      pos_ += n;
    }
  }

  // Hands the bytes read ahead back to the stream, so that it stands just
  // after the last byte used. A failed seek is reported, never silent.
  void finish() {
    if (!exact_ || mode_ == InputMode::automatic || pos_ == len_) return;
    if (mode_ == InputMode::bytewise) {
      std::ungetc(buf_[pos_], in_);
      return;
    }
    if (fseeko(in_, -static_cast<off_t>(len_ - pos_), SEEK_CUR) == 0) return;
    const int e = errno;
    std::fprintf(stderr, "octafold: cannot return %zu bytes read ahead to the input: %s\n",
                 len_ - pos_, std::strerror(e));
    errno = e;
  }

 private:
  bool can_seek() const {
    const int saved = errno;  // asks without leaving a trace in errno
    const bool ok = ftello(in_) >= 0;
    errno = saved;
    return ok;
  }

#ifdef __GLIBC__
  const unsigned char *in_place() const {
    return reinterpret_cast<const unsigned char *>(in_->_IO_read_ptr);
  }
  std::size_t in_place_size() const {
    return static_cast<std::size_t>(in_->_IO_read_end - in_->_IO_read_ptr);
  }
  void advance_in_place(std::size_t n) { in_->_IO_read_ptr += n; }
#else
  const unsigned char *in_place() const { return nullptr; }
  std::size_t in_place_size() const { return 0; }
  void advance_in_place(std::size_t) {}
#endif

  static constexpr std::size_t kBuffer = 8 * 1024;
  std::FILE *in_;
  bool exact_;
  InputMode mode_;
  bool ended_ = false;
  std::size_t cap_ = 0, pos_ = 0, len_ = 0;
  unsigned char buf_[kBuffer];
};

constexpr char kPrematureEof[] = "Warning: base64 decoder saw premature EOF!\n";
constexpr std::size_t kOutput = 16 * 1024;

}  // namespace

void run(std::FILE *in, std::FILE *out, octafold_stream &s, bool exact, InputMode mode) {
  unsigned char buf[kOutput];
  run(in, out, s, exact, mode, buf, sizeof buf);
}

void run(std::FILE *in, std::FILE *out, octafold_stream &s, bool exact, InputMode mode,
         unsigned char *buf, std::size_t size) {
  const auto drain = [&] {
    const auto n = static_cast<std::size_t>(s.next_out - buf);
    if (n != 0) std::fwrite(buf, 1, n, out);
    s.next_out = buf;
    s.avail_out = size;
  };
  s.next_out = buf;
  s.avail_out = size;
  flockfile(in);
  Source src(in, exact, mode);
  for (;;) {
    const bool more = src.fill();
    s.next_in = more ? src.data() : nullptr;
    s.avail_in = more ? src.size() : 0;
    const int r = octafold_code(&s, more ? 0 : 1);
    if (more) src.consume(static_cast<std::size_t>(s.next_in - src.data()));
    if (r == OCTAFOLD_MORE) {
      if (s.avail_out < size / 4) drain();
      continue;
    }
    drain();
    if (r == OCTAFOLD_TRUNCATED) {
      std::fputs(kPrematureEof, stderr);
    } else if (r == OCTAFOLD_IGNORED_LINE) {
      std::fprintf(stderr, "Ignoring unrecognized boundary line: %s\n", s.line);
    } else {
      break;
    }
  }
  src.finish();
  funlockfile(in);
}

}  // namespace octafold::io

namespace {

using octafold::io::run;

void run_coder(std::FILE *in, std::FILE *out, int coder, int flags, const char *const *boundaries,
               int *count) {
  octafold_stream s;
  octafold_init(&s, coder, flags, boundaries, count);
  run(in, out, s, boundaries != nullptr);
}

}  // namespace

extern "C" void to64(FILE *in, FILE *out, int portable) {
  run_coder(in, out, OCTAFOLD_TO64, portable != 0 ? OCTAFOLD_PORTABLE : 0, nullptr, nullptr);
  std::fflush(out);
}

extern "C" void from64(FILE *in, FILE *out, const char *const *boundaries, int *count,
                       int portable) {
  run_coder(in, out, OCTAFOLD_FROM64, portable != 0 ? OCTAFOLD_PORTABLE : 0, boundaries, count);
}

extern "C" void toqp(FILE *in, FILE *out) {
  run_coder(in, out, OCTAFOLD_TOQP, 0, nullptr, nullptr);
}

extern "C" void fromqp(FILE *in, FILE *out, const char *const *boundaries, int *count) {
  run_coder(in, out, OCTAFOLD_FROMQP, 0, boundaries, count);
}

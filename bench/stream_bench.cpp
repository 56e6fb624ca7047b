// Codes one body held in memory, for bench.py's rows that set the streaming
// interface against the stream functions on a memory stream:
//
//     stream_bench base64|qp|to64|toqp FILE [REPEAT [PIECE]]
//
// Reads FILE into memory, then codes it REPEAT times (default 5) each way:
// with octafold_stream in pieces of PIECE bytes (default 64 KiB) into a
// 64 KiB output buffer, and with the stream function from an fmemopen
// stream to /dev/null. The decoders (base64, qp) get a boundary list
// {"--b"}, and FILE must end on its boundary line. Two more ways time what
// bounds those two: reading the input alone (each piece copied into a
// buffer), and the coding alone (the same, then octafold_stream on each
// piece, only its calls timed). The four ways take turns, so that all see
// the same phases of a machine whose speed drifts. Prints the fastest of
// each in seconds, in that order, and exits 1 when fmemopen fails or a
// decode did not end on the boundary line.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "octafold.h"

namespace {

constexpr std::size_t kOut = 64 * 1024;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Job {
  int coder;
  std::vector<unsigned char> body;
  std::vector<unsigned char> staged;  // a piece's room
  bool decoder() const { return coder == OCTAFOLD_FROM64 || coder == OCTAFOLD_FROMQP; }
  std::size_t piece(std::size_t at) const {
    return body.size() - at < staged.size() ? body.size() - at : staged.size();
  }
};

// With `stage`, each piece is first copied and only the coding is timed;
// returns the time, or a negative one when a decode did not end on the
// boundary line.
double code_in_memory(Job &job, bool stage) {
  static unsigned char out[kOut];
  const double t0 = now();
  const char *const list[] = {"--b"};
  int count = 1;
  octafold_stream s;
  octafold_init(&s, job.coder, 0, job.decoder() ? list : nullptr, &count);
  std::size_t at = 0;
  s.avail_in = 0;
  double untimed = 0;
  for (;;) {
    if (s.avail_in == 0) {
      s.next_in = job.body.data() + at;
      s.avail_in = job.piece(at);
      if (stage) {
        const double c0 = now();
        std::memcpy(job.staged.data(), s.next_in, s.avail_in);
        s.next_in = job.staged.data();
        untimed += now() - c0;
      }
      at += s.avail_in;
    }
    s.next_out = out;
    s.avail_out = sizeof out;
    const int r = octafold_code(&s, at == job.body.size() ? 1 : 0);
    if (r == OCTAFOLD_BOUNDARY || (r == OCTAFOLD_END && !job.decoder())) {
      return now() - t0 - untimed;
    }
    if (r == OCTAFOLD_END) return -1;
  }
}

double read_alone(Job &job) {
  const double t0 = now();
  for (std::size_t at = 0; at < job.body.size(); at += job.staged.size()) {
    std::memcpy(job.staged.data(), job.body.data() + at, job.piece(at));
    // Keeps the copies from being dropped as dead stores.
    __asm__ volatile("" : : "r"(job.staged.data()) : "memory");
  }
  return now() - t0;
}

double code_fmemopen(Job &job, std::FILE *sink) {
  const double t0 = now();
  std::FILE *in = fmemopen(job.body.data(), job.body.size(), "r");
  if (in == nullptr) return -1;
  const char *const list[] = {"--b"};
  int count = 1;
  switch (job.coder) {
    case OCTAFOLD_FROM64: from64(in, sink, list, &count, 0); break;
    case OCTAFOLD_FROMQP: fromqp(in, sink, list, &count); break;
    case OCTAFOLD_TO64: to64(in, sink, 0); break;
    default: toqp(in, sink); break;
  }
  // A closing line lowers the count; a separator leaves input after it.
  const bool found = !job.decoder() || count == 0 || !std::feof(in);
  std::fclose(in);
  return found ? now() - t0 : -1;
}

int coder_of(const char *mode) {
  if (std::strcmp(mode, "base64") == 0) return OCTAFOLD_FROM64;
  if (std::strcmp(mode, "qp") == 0) return OCTAFOLD_FROMQP;
  if (std::strcmp(mode, "to64") == 0) return OCTAFOLD_TO64;
  if (std::strcmp(mode, "toqp") == 0) return OCTAFOLD_TOQP;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Job job{argc >= 3 ? coder_of(argv[1]) : 0, {}, {}};
  const int repeat = argc >= 4 ? std::atoi(argv[3]) : 5;
  const long piece = argc >= 5 ? std::atol(argv[4]) : 64 * 1024;
  if (argc < 3 || argc > 5 || job.coder == 0 || repeat < 1 || piece < 1) {
    std::fputs("usage: stream_bench base64|qp|to64|toqp FILE [REPEAT [PIECE]]\n", stderr);
    return 2;
  }
  job.staged.resize(static_cast<std::size_t>(piece));
  std::FILE *f = std::fopen(argv[2], "rb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    job.body.insert(job.body.end(), buf, buf + n);
  std::fclose(f);
  std::FILE *sink = std::fopen("/dev/null", "w");
  static char sink_buffer[1 << 16];
  std::setvbuf(sink, sink_buffer, _IOFBF, sizeof sink_buffer);
  // In memory, on fmemopen, reading alone, coding alone.
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int i = 0; i < repeat; ++i) {
    for (int how = 0; how < 4; ++how) {
      const double t = how == 0   ? code_in_memory(job, false)
                       : how == 1 ? code_fmemopen(job, sink)
                       : how == 2 ? read_alone(job)
                                  : code_in_memory(job, true);
      if (t < 0) {
        std::fputs("stream_bench: fmemopen failed, or a decode ended without its boundary line\n",
                   stderr);
        return 1;
      }
      if (t < best[how]) best[how] = t;
    }
  }
  std::printf("%.4f %.4f %.4f %.4f\n", best[0], best[1], best[2], best[3]);
  return 0;
}

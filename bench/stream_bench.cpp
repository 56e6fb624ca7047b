// Decodes one body part held in memory, for bench.py's rows that set the
// streaming interface against the stream functions on a memory stream:
//
//     stream_bench base64|qp FILE [REPEAT]
//
// Reads FILE into memory, then decodes it REPEAT times (default 5) each way
// with a boundary list {"--b"}: with octafold_stream in 64 KiB pieces of
// input into a 64 KiB output buffer, and with from64/fromqp from an
// fmemopen stream to /dev/null. Two more ways time what bounds those two:
// reading the part alone (each piece copied into a 64 KiB buffer), and the
// decoding alone (the same, then octafold_stream on each piece, only its
// calls timed). The four ways take turns, so that all see the same phases
// of a machine whose speed drifts. Prints the fastest of each in seconds,
// in that order, and exits 1 when a decode did not end on the boundary
// line.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "octafold.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// With `stage`, each piece is first copied there and only the decoding is
// timed; returns the time, or a negative one when no boundary line ended
// the part.
double decode_in_memory(const std::vector<unsigned char> &body, bool qp, bool stage) {
  static unsigned char out[kPiece];
  static unsigned char staged[kPiece];
  const double t0 = now();
  const char *const list[] = {"--b"};
  int count = 1;
  octafold_stream s;
  octafold_init(&s, qp ? OCTAFOLD_FROMQP : OCTAFOLD_FROM64, 0, list, &count);
  std::size_t at = 0;
  s.avail_in = 0;
  double untimed = 0;
  for (;;) {
    if (s.avail_in == 0) {
      s.next_in = body.data() + at;
      s.avail_in = body.size() - at < kPiece ? body.size() - at : kPiece;
      if (stage) {
        const double c0 = now();
        std::memcpy(staged, s.next_in, s.avail_in);
        s.next_in = staged;
        untimed += now() - c0;
      }
      at += s.avail_in;
    }
    s.next_out = out;
    s.avail_out = sizeof out;
    const int r = octafold_code(&s, at == body.size() ? 1 : 0);
    if (r == OCTAFOLD_BOUNDARY) return now() - t0 - untimed;
    if (r == OCTAFOLD_END) return -1;
  }
}

double read_alone(const std::vector<unsigned char> &body) {
  static unsigned char staged[kPiece];
  const double t0 = now();
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    std::memcpy(staged, body.data() + at, body.size() - at < kPiece ? body.size() - at : kPiece);
    // Keeps the copies from being dropped as dead stores.
    __asm__ volatile("" : : "r"(staged) : "memory");
  }
  return now() - t0;
}

double decode_fmemopen(std::vector<unsigned char> &body, bool qp, std::FILE *sink) {
  const double t0 = now();
  std::FILE *in = fmemopen(body.data(), body.size(), "r");
  if (in == nullptr) return -1;
  const char *const list[] = {"--b"};
  int count = 1;
  if (qp) {
    fromqp(in, sink, list, &count);
  } else {
    from64(in, sink, list, &count, 0);
  }
  // A closing line lowers the count; a separator leaves input after it.
  const bool found = count == 0 || !std::feof(in);
  std::fclose(in);
  return found ? now() - t0 : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: stream_bench base64|qp FILE [REPEAT]\n", stderr);
    return 2;
  }
  const bool qp = std::strcmp(argv[1], "qp") == 0;
  const int repeat = argc == 4 ? std::atoi(argv[3]) : 5;
  std::FILE *f = std::fopen(argv[2], "rb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  std::vector<unsigned char> body;
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    body.insert(body.end(), buf, buf + n);
  std::fclose(f);
  std::FILE *sink = std::fopen("/dev/null", "w");
  static char sink_buffer[1 << 16];
  std::setvbuf(sink, sink_buffer, _IOFBF, sizeof sink_buffer);
  // In memory, on fmemopen, reading alone, decoding alone.
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int i = 0; i < repeat; ++i) {
    for (int how = 0; how < 4; ++how) {
      const double t = how == 0   ? decode_in_memory(body, qp, false)
                       : how == 1 ? decode_fmemopen(body, qp, sink)
                       : how == 2 ? read_alone(body)
                                  : decode_in_memory(body, qp, true);
      if (t < 0) {
        std::fputs("stream_bench: no boundary line in the input\n", stderr);
        return 1;
      }
      if (t < best[how]) best[how] = t;
    }
  }
  std::printf("%.4f %.4f %.4f %.4f\n", best[0], best[1], best[2], best[3]);
  return 0;
}

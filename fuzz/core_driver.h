// Drives the streaming core in random pieces and the byte-wise oracle on a
// memory stream, so that a test or fuzz harness can compare the two: the
// bytes written, the warnings (the core's events rendered as the stream
// functions print them), the input left after the call and the count.
#ifndef OCTAFOLD_FUZZ_CORE_DRIVER_H
#define OCTAFOLD_FUZZ_CORE_DRIVER_H

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "octafold.h"
#include "oracle.h"
#include "streams.h"

namespace core_driver {

struct Run {
  std::string out, err, rest;
  int count = 0;
  bool operator==(const Run &) const = default;
};

// What the core said besides the bytes, for checks of its own.
struct Events {
  int last = 0;  // OCTAFOLD_END or OCTAFOLD_BOUNDARY
  int boundary = -1, closing = 0;
};

// A number below `n`.
inline std::size_t below(std::mt19937_64 &rng, std::size_t n) {
  return static_cast<std::size_t>(rng() % n);
}

// A piece length from 1 to `left`, mostly small, sometimes all of it.
inline std::size_t piece(std::mt19937_64 &rng, std::size_t left) {
  if (left == 0) return 0;
  const auto kind = rng() % 4;
  const std::size_t most = kind == 0 ? 1 : kind == 1 ? 8 : kind == 2 ? 300 : left;
  return 1 + below(rng, most < left ? most : left);
}

// With `fixed`, every piece but the last is that long and every call has
// 64 KiB of room.
inline Run core(const octafold::KernelOps &ops, int coder, int flags,
                const std::vector<const char *> &list, int count, std::string_view input,
                std::mt19937_64 &rng, Events *events = nullptr, std::size_t fixed = 0) {
  Run r;
  r.count = count;
  octafold_stream s;
  octafold::init_stream(&s, coder, flags, list.empty() ? nullptr : list.data(), &r.count, ops);
  s.next_in = nullptr;
  s.avail_in = 0;
  std::vector<unsigned char> room;
  std::size_t at = 0;
  std::size_t given = 0;  // bytes of the current piece
  for (;;) {
    if (s.avail_in == 0 && at < input.size()) {
      const std::size_t left = input.size() - at;
      given = fixed == 0 ? piece(rng, left) : fixed < left ? fixed : left;
      s.next_in = reinterpret_cast<const unsigned char *>(input.data()) + at;
      s.avail_in = given;
      at += given;
    }
    room.assign(fixed == 0 ? piece(rng, 1 << 16) : 1 << 16, 0);
    s.next_out = room.data();
    s.avail_out = room.size();
    const int res = octafold_code(&s, at == input.size() ? 1 : 0);
    r.out.append(reinterpret_cast<char *>(room.data()), room.size() - s.avail_out);
    if (res == OCTAFOLD_TRUNCATED) r.err += "Warning: base64 decoder saw premature EOF!\n";
    if (res == OCTAFOLD_IGNORED_LINE) {
      r.err += "Ignoring unrecognized boundary line: " + std::string(s.line) + "\n";
    }
    if (res == OCTAFOLD_END || res == OCTAFOLD_BOUNDARY) {
      // Asked again, a stream that ended says so and writes nothing.
      const unsigned char *const before = s.next_in;
      s.next_out = room.data();
      s.avail_out = room.size();
      if (octafold_code(&s, 1) != res || s.next_in != before || s.avail_out != room.size()) {
        r.err += "<the ended stream changed>";
      }
      if (events != nullptr) *events = {res, s.boundary, s.closing};
      break;
    }
  }
  r.rest.assign(input.substr(at - s.avail_in));
  return r;
}

inline Run oracle(int coder, int flags, const std::vector<const char *> &list, int count,
                  std::string_view input) {
  Run r;
  r.count = count;
  const char *const *b = list.empty() ? nullptr : list.data();
  const int portable = (flags & OCTAFOLD_PORTABLE) != 0 ? 1 : 0;
  streams::Outcome o;
  streams::run(
      {streams::Kind::memory, 0}, input,
      [&](std::FILE *in, std::FILE *out) {
        switch (coder) {
          case OCTAFOLD_TO64: octafold::ref::to64(in, out, portable); break;
          case OCTAFOLD_FROM64: octafold::ref::from64(in, out, b, &r.count, portable); break;
          case OCTAFOLD_TOQP: octafold::ref::toqp(in, out); break;
          default: octafold::ref::fromqp(in, out, b, &r.count); break;
        }
      },
      o);
  r.out = o.out;
  r.err = o.err;
  r.rest = o.rest;
  return r;
}

}  // namespace core_driver

#endif

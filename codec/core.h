// The streaming core's private state, inside octafold_stream, and the
// internal entry points that tests and the stream functions use.
#ifndef OCTAFOLD_CORE_H
#define OCTAFOLD_CORE_H

#include <cstddef>

#include "kernels.h"
#include "octafold.h"

namespace octafold {

// A line that begins with "-" at a line start is read whole (up to its LF,
// at most this many bytes less one for the NUL) before the boundary test.
inline constexpr int kLineBufferSize = 200;
inline constexpr std::size_t kLineMax = kLineBufferSize - 1;

// Output made by one step of the byte-wise core and not yet delivered:
// at most a base64 line, or a quoted-printable line read on the boundary
// path and the line end held before it.
inline constexpr std::size_t kPendingSize = 256;
static_assert(kPendingSize >= kLineChars + 1 && kPendingSize >= kLineMax + 2);

struct Core {
  const KernelOps *ops;
  const char *const *boundaries;  // null: no boundary list
  int *count;
  int coder;
  bool portable;
  int event;   // a result to return once the pending output is delivered
  int sticky;  // OCTAFOLD_END or OCTAFOLD_BOUNDARY once reached
  std::size_t pend_pos, pend_len;
  unsigned char pend[kPendingSize];
  // The decoders' dash line being read.
  bool in_line;
  std::size_t line_len;
  char line[kLineBufferSize];
  // Shared by both decoders: whether the next byte begins a line, and a CR
  // held until the next byte shows what follows it.
  bool line_start;
  bool cr;
  // to64: bytes of the current line, LF already expanded in portable mode.
  std::size_t held_len;
  unsigned char held[kLineBytes];
  // from64: the characters of a group begun, and whether "=" ended the data.
  unsigned char group[4];
  int have;
  bool done;
  // toqp: the line's column, the previous byte (LF, a byte written
  // unchanged, or kNeutral) and how much of "From" a look-ahead matched.
  int column;
  int prev;
  int from_len;
  // fromqp: the line end held before a possible boundary line (0 none,
  // 1 LF, 2 CR LF), and an escape begun: 1 after "=", 2 after "=" and a
  // byte, which esc_high keeps.
  int qp_held;
  int esc;
  unsigned char esc_high;
};
static_assert(sizeof(Core) <= sizeof(octafold_stream::internal_), "the state fits the stream");
static_assert(sizeof(octafold_stream) <= 1024);

// octafold_init with a chosen kernel.
void init_stream(octafold_stream *s, int coder, int flags, const char *const *boundaries,
                 int *count, const KernelOps &ops);

// The index of the first active entry that `line` (NUL-terminated) is a
// boundary line of, or -1; for a closing line *closing is set to 1 and
// *count lowered to that index.
int match_boundary(const char *line, const char *const *boundaries, int *count, int *closing);

}  // namespace octafold

#endif

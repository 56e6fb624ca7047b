// Multipart boundary lines (RFC 2046, section 5.1.1).
#include <cstring>

#include "core.h"
#include "octafold.h"

namespace octafold {

// The match is a prefix match on purpose: a boundary line may carry trailing
// white space (and the decoders' line may be cut at their buffer size), so
// only the delimiter itself and the "--" that marks a closing line count.
int match_boundary(const char *line, const char *const *boundaries, int *count, int *closing) {
  *closing = 0;
  if (line[0] != '-' || line[1] != '-') return -1;
  for (int i = 0; i < *count; ++i) {
    const std::size_t n = std::strlen(boundaries[i]);
    if (std::strncmp(line, boundaries[i], n) != 0) continue;
    // strncmp matched n bytes without meeting the line's NUL, so line[n]
    // exists; line[n + 1] is read only when line[n] is not the NUL.
    if (line[n] == '-' && line[n + 1] == '-') {
      *count = i;
      *closing = 1;
    }
    return i;
  }
  return -1;
}

}  // namespace octafold

extern "C" int PendingBoundary(const char *line, const char *const *boundaries, int *count) {
  int closing = 0;
  return octafold::match_boundary(line, boundaries, count, &closing) >= 0 ? 1 : 0;
}

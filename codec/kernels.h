// Internals of the streaming core: the kernels that speed up its bulk runs,
// and the knobs that tests turn. Not part of the public interface.
#ifndef OCTAFOLD_KERNELS_H
#define OCTAFOLD_KERNELS_H

#include <cstddef>
#include <cstdio>

namespace octafold {

// Quoted-printable line layout: a soft line break follows the item that
// brings a line to this many characters; with the "=" the longest line is 76
// characters (RFC 2045).
inline constexpr int kSoftBreakColumn = 73;
inline constexpr int kLongestItem = 3;  // "=HH"
static_assert(kSoftBreakColumn - 1 + kLongestItem + 1 <= 76);
// "Previous byte" after an escape or the "From " look-ahead: not LF, blank
// or tab.
inline constexpr int kNeutral = 255;

// Base64 line layout: 54 input bytes make one 72-character line.
inline constexpr std::size_t kLineChars = 72;
inline constexpr std::size_t kLineBytes = kLineChars / 4 * 3;
static_assert(kLineBytes == 54);

enum class Kernel {
  portable,  // plain C++, any machine
  ssse3,     // x86-64 with SSSE3
  avx2,      // x86-64 with AVX2
  avx512,    // x86-64 with AVX-512 BW, VL, VBMI and VBMI2
  neon,      // AArch64 (Advanced SIMD), little-endian
};

// Where the quoted-printable encoder stands: the line's column and the
// previous byte (LF, a byte written unchanged, or kNeutral).
struct QpState {
  int column;
  int prev;
};
// Encodes from in[0, len) to *out, advancing *out, while at least
// kQpEncodeRoom bytes remain before out_end. Stops at the end of the input,
// when the room runs low, or before a byte that would stand at column 0 and
// is "." or "F": the line-start rules (the escaped ".", the "From "
// look-ahead) belong to the caller. Writes everything else as the byte-wise
// encoder does: the escapes "=HH" (upper-case digits), the bytes written
// unchanged, the soft line break "=" LF after the item that brings the
// column to kSoftBreakColumn or more, and the LF of a line end, with "=" LF
// before it when a blank or tab ends the line. Returns the bytes consumed
// and leaves the column and the previous byte in `state`.
using QpEncodeFn = std::size_t (*)(const unsigned char *in, std::size_t len, unsigned char **out,
                                   const unsigned char *out_end, QpState &state);
inline constexpr std::size_t kQpEncodeRoom = 256;
// The AVX2 one, also used by the AVX-512 kernel.
std::size_t qp_encode_avx2(const unsigned char *in, std::size_t len, unsigned char **out,
                           const unsigned char *out_end, QpState &state);

// Decodes quoted-printable items from the start of in[0, len): "=" and two
// digits, the soft breaks "=" LF and "=" CR LF, and any other byte copied.
// Stops before an item that does not end inside in[0, len), and may stop
// earlier. Advances *out past what it wrote (at most one byte per byte
// consumed) and returns the bytes consumed. Reads nothing past in[len - 1]:
// the stream functions run it on the stream's own buffer.
using QpRunFn = std::size_t (*)(const unsigned char *in, std::size_t len, unsigned char **out);
// As QpRunFn; with `dash_lines` (a decoder with a boundary list) it also
// copies no line end that the byte-wise rules would hold: it ends its run
// no later than scalar::before_dash_line(in, len), or at the end of an item
// ("=" and what follows) that covers that place.
using QpDecodeFn = std::size_t (*)(const unsigned char *in, std::size_t len, unsigned char **out,
                                   bool dash_lines);

// The routines of one kernel. Each may read up to kSlack bytes past
// the end of its input and write up to kSlack bytes past its output.
struct KernelOps {
  // Encodes `lines` lines of kLineBytes bytes each into kLineChars
  // characters and an LF each.
  void (*encode_lines)(const unsigned char *in, std::size_t lines, char *out);
  // Decodes the longest run of whole four-character groups at the start of
  // in[0, len) that holds alphabet characters only (no "=", no white space).
  // Returns the characters consumed, a multiple of 4; writes 3 bytes per
  // group.
  std::size_t (*decode_run)(const unsigned char *in, std::size_t len, unsigned char *out);
  // Copies in[0, len) to out with every LF turned into CR LF; returns the
  // length written (at most 2 * len).
  std::size_t (*expand_lf)(const unsigned char *in, std::size_t len, unsigned char *out);
  // Length of the prefix of in[0, len) made of bytes that quoted-printable
  // writes unchanged inside a line: tab, blank and "!" to "~" except "=".
  std::size_t (*qp_plain_run)(const unsigned char *in, std::size_t len);
  // Quoted-printable encoder for everything but the line-start rules (see
  // QpEncodeFn).
  QpEncodeFn qp_encode;
  // Quoted-printable decoder (see QpDecodeFn).
  QpDecodeFn qp_decode;
  // Decodes whole base64 lines from the start of in[0, len): 72 or 76
  // alphabet characters and their LF or CR LF. Stops at the first line of
  // another kind. Advances *out by 3 bytes for every 4 characters and
  // returns the bytes consumed.
  std::size_t (*decode_lines)(const unsigned char *in, std::size_t len, unsigned char **out);
  // Drops, in place, every CR that an LF follows in a prefix of buf[0, len)
  // that ends before the last byte. Returns the length of that prefix and
  // sets *kept to the bytes left of it at the front.
  std::size_t (*fold_crlf)(unsigned char *buf, std::size_t len, std::size_t *kept);
};
inline constexpr std::size_t kSlack = 64;
// How far ahead of their position the decoding kernels ask for input to be
// brought into cache (a hint; nothing is read there): a read that waits for
// memory costs more than the decoding of the bytes it brings. A decoder
// that searches for lines beginning with "-" before it decodes does so in
// windows of this size, which the hints of the window before brought in.
inline constexpr std::size_t kPrefetchAhead = 4096;

// The kernels this architecture has code for, portable first.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr Kernel kArchKernels[] = {Kernel::portable, Kernel::ssse3, Kernel::avx2,
                                          Kernel::avx512};
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
inline constexpr Kernel kArchKernels[] = {Kernel::portable, Kernel::neon};
#else
inline constexpr Kernel kArchKernels[] = {Kernel::portable};
#endif

// The kernel that streams started in this thread use: the best this CPU
// supports, chosen once before main, unless a test forced one.
const KernelOps &kernel_ops();
Kernel active_kernel();
bool kernel_supported(Kernel k);
// The table of kernel `k` (for tests and benchmarks; call its routines only
// where kernel_supported(k)).
const KernelOps &ops_of(Kernel k);
// For tests: selects `k` for this thread if the CPU supports it and says
// whether it did.
bool force_kernel(Kernel k);

// The most input the stream functions offer the core at once, per thread.
// Tests shrink it to cut the input at every place cheaply; it is clamped to
// [1, kMaxBlock].
inline constexpr std::size_t kMaxBlock = 64 * 1024;
void set_block_size(std::size_t bytes);
std::size_t block_size();

// The portable routines of the slots that a vector kernel may lack.
namespace portable {
std::size_t qp_encode(const unsigned char *in, std::size_t len, unsigned char **out,
                      const unsigned char *out_end, QpState &state);
std::size_t qp_decode(const unsigned char *in, std::size_t len, unsigned char **out);
std::size_t decode_lines(const unsigned char *in, std::size_t len, unsigned char **out);
std::size_t fold_crlf(unsigned char *buf, std::size_t len, std::size_t *kept);
}  // namespace portable

// The kernels, for the dispatcher.
const KernelOps &portable_ops();
const KernelOps &ssse3_ops();
const KernelOps &avx2_ops();
const KernelOps &avx512_ops();
const KernelOps &neon_ops();

}  // namespace octafold

#endif

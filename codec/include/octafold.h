/*
 * octafold: MIME content-transfer-encoding coders (RFC 2045) and the
 * multipart boundary test (RFC 2046), callable from C and C++.
 *
 * Two interfaces over the same coders:
 *  - the streaming interface (octafold_stream): the caller hands in input
 *    and output memory in pieces of any size and learns from the return
 *    value how each call stopped; nothing is printed, nothing is allocated;
 *  - the stream functions (to64, from64, toqp, fromqp) over FILE *, which
 *    feed the streaming interface and print the decoders' warnings.
 *
 * The library allocates no memory and keeps no state outside the caller's
 * objects: threads may run coders at once on different streams. Every
 * function runs correctly in a thread whose whole stack is 64 KiB.
 * No function here ever ends the process.
 */
#ifndef OCTAFOLD_H
#define OCTAFOLD_H

#include <stddef.h>
#include <stdio.h>

/* The library is built with hidden visibility; only these names are its
 * interface, in the shared library and in objects that link the static one. */
#if defined(__GNUC__)
#define OCTAFOLD_API __attribute__((visibility("default")))
#else
#define OCTAFOLD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OCTAFOLD_VERSION "1.1.0"

/*
 * The streaming interface, for a message held in memory or arriving in
 * pieces. The caller owns every buffer; octafold_code advances next_in and
 * next_out and lowers avail_in and avail_out by what it used. The result
 * does not depend on how the input is cut or how much output room each call
 * has: pieces and room of one byte give the same bytes and events as the
 * whole at once.
 *
 * Decoding one part of a message held in memory (`body`, `size`), up to its
 * boundary line "--frontier" or its closing line:
 *
 *     const char *list[] = {"--frontier"};
 *     int count = 1;
 *     unsigned char out[4096];
 *     octafold_stream s;
 *     octafold_init(&s, OCTAFOLD_FROM64, 0, list, &count);
 *     s.next_in = body;
 *     s.avail_in = size;
 *     int r;
 *     do {
 *       s.next_out = out;
 *       s.avail_out = sizeof out;
 *       r = octafold_code(&s, 1);
 *       fwrite(out, 1, sizeof out - s.avail_out, stdout);
 *     } while (r == OCTAFOLD_MORE || r == OCTAFOLD_IGNORED_LINE ||
 *              r == OCTAFOLD_TRUNCATED);
 *     // r is OCTAFOLD_BOUNDARY (s.boundary, s.closing say which line, and
 *     // s.next_in stands after it) or OCTAFOLD_END (no boundary line came).
 */
typedef struct octafold_stream {
  const unsigned char *next_in; /* input the caller gives */
  size_t avail_in;
  unsigned char *next_out; /* room the caller gives */
  size_t avail_out;
  int boundary;     /* after OCTAFOLD_BOUNDARY: index of the matching list entry */
  int closing;      /* after OCTAFOLD_BOUNDARY: 1 for a closing line, else 0 */
  const char *line; /* after OCTAFOLD_IGNORED_LINE: that line (at most 199 bytes),
                       NUL-terminated; valid until the next call */
  /* Private state of a fixed size; the whole struct is at most 1 KiB. */
  union {
    unsigned char bytes[912];
    void *align_pointer;
    double align_double;
  } internal_;
} octafold_stream;

/* Coders for octafold_init. */
enum { OCTAFOLD_TO64 = 1, OCTAFOLD_FROM64, OCTAFOLD_TOQP, OCTAFOLD_FROMQP };

/* Flags for octafold_init: the base64 coders' line-end conversion (each LF
 * of the input encoded as CR LF; CR LF of the decoded data folded to LF).
 * The quoted-printable coders ignore it. */
#define OCTAFOLD_PORTABLE 1

/* Results of octafold_code. */
enum {
  OCTAFOLD_MORE = 0,     /* input used up (finish 0) or output room full: call again */
  OCTAFOLD_END,          /* finish given: all input coded, all output delivered */
  OCTAFOLD_BOUNDARY,     /* a decoder read a boundary line of its list */
  OCTAFOLD_IGNORED_LINE, /* from64 skipped a line that begins with "-" and is none */
  OCTAFOLD_TRUNCATED     /* from64 dropped a group cut short */
};

/*
 * Prepares `s` for one coder (OCTAFOLD_TO64 ... OCTAFOLD_FROMQP) with
 * `flags` (0 or OCTAFOLD_PORTABLE). Sets every field but the four buffer
 * fields, which the caller sets before each octafold_code call (next_in may
 * be NULL while avail_in is 0).
 *
 * `boundaries` (decoders only; NULL for none) is a boundary list as for
 * from64: `*count` active entries, each the full text a boundary line
 * begins with, leading "--" included. The list and `*count` must outlive
 * the stream; a closing line lowers `*count` (see PendingBoundary). With
 * `boundaries` NULL, `count` is not used and may be NULL.
 */
OCTAFOLD_API void octafold_init(octafold_stream *s, int coder, int flags,
                                const char *const *boundaries, int *count);

/*
 * Codes from next_in to next_out and returns:
 *  OCTAFOLD_MORE         the input is used up (and `finish` is 0) or the
 *                        output room is full; call again with more of either.
 *  OCTAFOLD_END          `finish` is non-zero, all input is coded and all
 *                        output delivered. Later calls return it again.
 *  OCTAFOLD_BOUNDARY     a decoder given a list has read a boundary line:
 *                        next_in stands just after it, everything before it
 *                        is delivered, `boundary` and `closing` say which
 *                        line it was. Later calls return it again; start a
 *                        new stream for the next part.
 *  OCTAFOLD_IGNORED_LINE from64 with a list skipped a line that begins with
 *                        "-" and is no boundary line (`line`); call again.
 *  OCTAFOLD_TRUNCATED    from64 dropped a group cut short by the end of the
 *                        input (with `finish`) or by a line that begins
 *                        with "-" (with a list); call again.
 * Pass `finish` non-zero once the input given is the last; giving more
 * input after that is an error with no defined result.
 */
OCTAFOLD_API int octafold_code(octafold_stream *s, int finish);

/* The library's version, "1.1.0" (OCTAFOLD_VERSION when it was built). */
OCTAFOLD_API const char *octafold_version(void);

/*
 * The stream functions. Each reads `in` (the caller's; never opened,
 * closed or seeked beyond the input it consumed) and writes `out`; errors of
 * the underlying reads and writes stay in the streams' error indicators
 * (ferror) for the caller. A decoder given a boundary list leaves `in`
 * exactly after the boundary line: it reads the stream's buffered bytes in
 * place, so no other thread may use `in` during the call. On a seekable
 * stream whose buffer it cannot read in place it reads ahead and seeks back;
 * if that seek fails it says so on stderr and sets errno.
 */

/*
 * Encodes all of `in` as base64 on `out`: lines of 72 characters, each ended
 * by a single LF, the last line shorter and padded with "=" as needed. Empty
 * input writes nothing. With `portable` non-zero every LF of the input is
 * encoded as CR LF. Flushes `out` before returning. Writes nothing to stderr.
 */
OCTAFOLD_API void to64(FILE *in, FILE *out, int portable);

/*
 * Decodes base64 text from `in` onto `out`. White space is skipped; the first
 * "=" ends the data, and the rest of the input is read and discarded; a byte
 * outside the alphabet counts as the value 0xFF and is not reported. With
 * `portable` non-zero, CR LF in the decoded data is written as LF.
 *
 * A group cut short by the end of input is dropped with the warning
 * "Warning: base64 decoder saw premature EOF!" on stderr.
 *
 * `boundaries`, when not NULL, is a boundary list: `*count` entries, each
 * the full text a boundary line begins with, leading "--" included (see
 * PendingBoundary). A line that begins with "-" right after an LF (or at the
 * start of the call) is then read (up to 199 bytes) and tested: on a
 * boundary line the call returns with `in` positioned just after that line;
 * any other such line is reported on stderr as "Ignoring unrecognized
 * boundary line: ..." and skipped. Such a line also ends a group in
 * progress (a sender may leave out the padding): the group is dropped with
 * the premature-EOF warning, a CR held for folding is written, and decoding
 * goes on after a line that is not a boundary line with a fresh group.
 * With `boundaries` NULL, `count` is not used and may be NULL.
 *
 * `out` is not flushed.
 */
OCTAFOLD_API void from64(FILE *in, FILE *out, const char *const *boundaries, int *count,
                         int portable);

/*
 * Encodes all of `in` as quoted-printable on `out`: escapes "=HH" with
 * upper-case digits for control bytes other than tab and LF, "=", and bytes
 * above 126; escapes "." at the start of an output line and the "F" of
 * "From " at the start of any line after the first; protects a blank or tab
 * before an LF with a soft line break; and keeps every output line within
 * 76 characters. LF is the line end; CR is escaped. An unfinished last line
 * ends in a soft line break.
 * Neither flushes `out` nor writes to stderr.
 */
OCTAFOLD_API void toqp(FILE *in, FILE *out);

/*
 * Decodes quoted-printable text from `in` onto `out`: "=HH" becomes one byte
 * (malformed escapes still yield a byte and are not reported), "=" LF and
 * "=" CR LF are soft line breaks, everything else is copied; a CR that is
 * not part of a soft line break is data.
 *
 * `boundaries` and `count` as for from64, except that a line beginning with
 * "-" that is not a boundary line is decoded as data, silently. On a boundary
 * line the call returns with `in` just after it, and the line end (LF or
 * CR LF) that ended the preceding line is not written: it belongs to the
 * boundary (RFC 2046). Neither flushes `out` nor writes to stderr.
 */
OCTAFOLD_API void fromqp(FILE *in, FILE *out, const char *const *boundaries, int *count);

/*
 * Tells whether `line` (NUL-terminated) is a boundary line of one of the
 * active entries boundaries[0] .. boundaries[*count - 1], tried in that
 * order; the first entry that is a prefix of the line matches. Returns 1 for
 * a separator or a closing line, 0 otherwise (always 0 for a line that does
 * not begin with "--"). For a closing line (the entry followed by "--"),
 * lowers *count to the matching entry's index, which retires that entry and
 * every later one. Never writes anything else.
 */
OCTAFOLD_API int PendingBoundary(const char *line, const char *const *boundaries, int *count);

#ifdef __cplusplus
}
#endif

#endif /* OCTAFOLD_H */

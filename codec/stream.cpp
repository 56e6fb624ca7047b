// The streaming core: the four coders as state machines over the caller's
// memory. Every rule of the formats is written once, in the byte-wise
// `feed` of each coder; the kernels only speed up runs of input that the
// rules would treat alike (whole base64 lines and groups, plain
// quoted-printable text), and the core calls them only where a run lies
// wholly in the caller's buffers, with their slack to spare.
#include <cstring>
#include <new>

#include "core.h"
#include "scalar.h"
#include "tables.h"

namespace octafold {
namespace {

Core &core(octafold_stream *s) {
  return *std::launder(reinterpret_cast<Core *>(s->internal_.bytes));
}

bool is_decoder(int coder) { return coder == OCTAFOLD_FROM64 || coder == OCTAFOLD_FROMQP; }

// Output goes to a cursor: the caller's buffer inside a bulk run, whose room
// was reserved for the run's worst case, or the pending buffer otherwise.
using Out = unsigned char *;

// ---- base64 encoding (RFC 2045, section 6.8) -----------------------------

// The last line: fewer than kLineBytes bytes, the final group padded with
// "="; missing bytes count as 0, so their bits in the last character are 0.
void encode_last_line(const unsigned char *data, std::size_t len, Out &o) {
  if (len == 0) return;
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3, o += 4) scalar::encode_group(data + i, reinterpret_cast<char *>(o));
  if (const std::size_t rest = len - i; rest != 0) {
    const unsigned char group[3] = {data[i],
                                    rest == 2 ? data[i + 1] : static_cast<unsigned char>(0), 0};
    scalar::encode_group(group, reinterpret_cast<char *>(o));
    o[3] = '=';
    if (rest == 1) o[2] = '=';
    o += 4;
  }
  *o++ = '\n';
}

// A full line of held input is encoded at once.
void to64_held_line(Core &c, Out &o) {
  scalar::encode_line(c.held, reinterpret_cast<char *>(o));
  o += kLineChars + 1;
  c.held_len = 0;
}

// One byte of the (expanded) input.
void to64_put(Core &c, unsigned char b, Out &o) {
  c.held[c.held_len++] = b;
  if (c.held_len == kLineBytes) to64_held_line(c, o);
}

// A run of input that needs no expansion.
void to64_put(Core &c, const unsigned char *in, std::size_t n, Out &o) {
  while (n != 0) {
    const std::size_t take = n < kLineBytes - c.held_len ? n : kLineBytes - c.held_len;
    std::memcpy(c.held + c.held_len, in, take);
    c.held_len += take;
    in += take;
    n -= take;
    if (c.held_len == kLineBytes) to64_held_line(c, o);
  }
}

void to64_feed(Core &c, unsigned char b, Out &o) {
  if (c.portable && b == '\n') {
    to64_put(c, '\r', o);  // each LF of the input is sent as CR LF
    to64_put(c, '\n', o);
  } else {
    to64_put(c, b, o);
  }
}

// Whole lines straight from the input to the output. Returns the input
// bytes used.
std::size_t to64_lines(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room) {
  if (n <= kSlack || room <= kSlack) return 0;
  n -= kSlack;
  room -= kSlack;
  constexpr std::size_t kOutLine = kLineChars + 1;
  if (!c.portable) {
    std::size_t lines = n / kLineBytes;
    if (lines > room / kOutLine) lines = room / kOutLine;
    c.ops->encode_lines(in, lines, reinterpret_cast<char *>(o));
    o += lines * kOutLine;
    return lines * kLineBytes;
  }
  // Portable mode: a chunk expanded on the stack, its whole lines encoded,
  // the rest held. The chunk is small enough for its lines to fit the room.
  constexpr std::size_t kChunk = 2048;
  unsigned char wide[2 * kChunk + kSlack];
  // Expanded, a chunk is at most twice as long: its lines must fit with
  // one to spare.
  const std::size_t room_lines = room / kOutLine;
  if (room_lines < 2) return 0;
  std::size_t take = n < kChunk ? n : kChunk;
  if (const std::size_t fit = (room_lines - 1) * kLineBytes / 2; take > fit) take = fit;
  if (take < kLineBytes) return 0;
  const std::size_t len = c.ops->expand_lf(in, take, wide);
  const std::size_t lines = len / kLineBytes;
  c.ops->encode_lines(wide, lines, reinterpret_cast<char *>(o));
  o += lines * kOutLine;
  for (std::size_t i = lines * kLineBytes; i < len; ++i) to64_put(c, wide[i], o);
  return take;
}

// A line begun earlier is completed, and the input too short for whole
// lines (the last kSlack bytes, which a kernel may read past) is taken, by
// the byte-wise rule in one go rather than a byte per turn of the loop.
std::size_t to64_bulk(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room) {
  Out const start = o;
  const auto left = [&] { return room - static_cast<std::size_t>(o - start); };
  std::size_t used = 0;
  // Up to `upto`, or the held line, as far as the room takes the lines.
  const auto by_rule = [&](std::size_t upto, bool line_only) {
    if (c.portable) {
      while (used < upto && left() > kLineChars && !(line_only && c.held_len == 0))
        to64_feed(c, in[used++], o);
      return;
    }
    std::size_t take = upto - used;
    if (line_only && take > kLineBytes - c.held_len) take = kLineBytes - c.held_len;
    const std::size_t most = (left() / (kLineChars + 1) + 1) * kLineBytes - 1 - c.held_len;
    if (take > most) take = most;
    to64_put(c, in + used, take, o);
    used += take;
  };
  if (c.held_len != 0) by_rule(n, true);
  if (c.held_len == 0) used += to64_lines(c, in + used, n - used, o, left());
  if (n - used < kLineBytes + kSlack) by_rule(n, false);
  return used;
}

bool to64_finish(Core &c, Out &o) {
  if (c.held_len == 0) return false;
  encode_last_line(c.held, c.held_len, o);
  c.held_len = 0;
  return true;
}

// ---- base64 decoding -----------------------------------------------------

unsigned char low8(unsigned v) { return static_cast<unsigned char>(v & 0xFF); }

// A decoded byte, with CR LF folded to LF in portable mode: a CR is held
// until the next byte shows whether an LF follows.
void from64_put(Core &c, unsigned char b, Out &o) {
  if (c.cr) {
    if (b == '\r') {
      *o++ = '\r';  // the earlier CR; this one is held in its place
      return;
    }
    if (b != '\n') *o++ = '\r';
    *o++ = b;
    c.cr = false;
  } else if (c.portable && b == '\r') {
    c.cr = true;
  } else {
    *o++ = b;
  }
}

// A CR still held is data: written however the call or a group ends.
void release_cr(Core &c, Out &o) {
  if (c.cr) *o++ = '\r';
  c.cr = false;
}

// A byte outside the alphabet counts as 0xFF and enters the arithmetic as
// eight set bits. The first "=" ends the data.
void decode_group(Core &c, Out &o) {
  const unsigned char *q = c.group;
  if (q[0] == '=' || q[1] == '=') {
    c.done = true;
    return;
  }
  const unsigned s1 = base64_values[q[0]], s2 = base64_values[q[1]];
  from64_put(c, low8((s1 << 2) | ((s2 & 0x30) >> 4)), o);
  if (q[2] == '=') {
    c.done = true;
    return;
  }
  const unsigned s3 = base64_values[q[2]];
  from64_put(c, low8(((s2 & 0x0F) << 4) | ((s3 & 0x3C) >> 2)), o);
  if (q[3] == '=') {
    c.done = true;
    return;
  }
  from64_put(c, low8(((s3 & 0x03) << 6) | base64_values[q[3]]), o);
}

void begin_line(Core &c) {
  c.in_line = true;
  c.line[0] = '-';
  c.line_len = 1;
}

// Returns false when the byte is left for the next step: a line that begins
// with "-" ends a group in progress first (a part whose sender left out the
// padding must not take its last characters from the boundary line).
bool from64_feed(Core &c, unsigned char b, Out &o) {
  if (is_space(b)) {
    c.line_start = b == '\n';
    return true;
  }
  if (c.line_start && c.boundaries != nullptr && b == '-') {
    if (c.have != 0) {
      c.have = 0;
      release_cr(c, o);
      c.event = OCTAFOLD_TRUNCATED;
      return false;
    }
    begin_line(c);
    return true;
  }
  if (c.done) return true;  // discarded; the line-start flag stays
  c.line_start = false;
  c.group[c.have++] = b;
  if (c.have == 4) {
    c.have = 0;
    decode_group(c, o);
  }
  return true;
}

// Drops every CR that an LF follows in buf[0, len), in place, and holds a
// CR at the end; returns the new length. The kernel folds a prefix, the
// rule above the rest.
std::size_t fold_crlf(Core &c, unsigned char *buf, std::size_t len) {
  std::size_t kept = 0;
  std::size_t r = c.ops->fold_crlf(buf, len, &kept);
  Out w = buf + kept;
  while (r < len) from64_put(c, buf[r++], w);
  return static_cast<std::size_t>(w - buf);
}

std::size_t from64_bulk(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room) {
  if (c.done) {
    // Only white space and a "-" at a line start still count.
    if (c.boundaries == nullptr) return n;
    std::size_t i = 0;
    for (; i < n; ++i) {
      if (is_space(in[i])) {
        c.line_start = in[i] == '\n';
      } else if (in[i] == '-' && c.line_start) {
        break;
      }
    }
    return i;
  }
  if (c.have != 0 || c.cr || room <= kSlack + 4) return 0;
  if (const std::size_t most = room / 3 * 4; n > most) n = most;
  Out const start = o;
  std::size_t used = 0;
  if (n > kSlack) {
    std::size_t k = n - kSlack;
    if (const std::size_t most = (room - kSlack) / 3 * 4; k > most) k = most;
    used = c.ops->decode_lines(in, k, &o);
    const std::size_t run = c.ops->decode_run(in + used, k - used, o);
    used += run;
    o += run / 4 * 3;
  }
  // The kernels may read kSlack bytes past their input; the groups there
  // go to the scalar rule, which reads none, rather than a byte at a time.
  const std::size_t tail = scalar::decode_groups(in + used, n - used, o);
  used += tail;
  o += tail / 4 * 3;
  if (used == 0) return 0;
  c.line_start = in[used - 1] == '\n';
  if (c.portable) o = start + fold_crlf(c, start, static_cast<std::size_t>(o - start));
  return used;
}

bool from64_finish(Core &c, Out &o) {
  if (c.have != 0) {
    c.have = 0;
    c.event = OCTAFOLD_TRUNCATED;
    return true;
  }
  if (!c.cr) return false;
  release_cr(c, o);
  return true;
}

// ---- quoted-printable encoding (RFC 2045, section 6.7) -------------------

constexpr bool qp_escaped(unsigned char b, int column) {
  return (b < 32 && b != '\t' && b != '\n') || b == '=' || b > 126 || (b == '.' && column == 0);
}

void put_text(Out &o, const char *text, std::size_t n) {
  std::memcpy(o, text, n);
  o += n;
}

// A soft line break follows the item that brings a line to kSoftBreakColumn
// characters; the next line starts as after an LF.
void soft_break_check(Core &c, Out &o) {
  if (c.column >= kSoftBreakColumn) o = scalar::qp_soft_break(o, c.column, c.prev);
}

constexpr char kFrom[] = "From ";
constexpr int kFromWord = 4;  // "From" without its blank

// Ends a "From " look-ahead that did not match: what matched is plain text.
void from_lookahead_fails(Core &c, Out &o) {
  put_text(o, kFrom, static_cast<std::size_t>(c.from_len));
  c.column += c.from_len;
  c.from_len = 0;
  c.prev = kNeutral;
  soft_break_check(c, o);
}

// Returns false when the byte is left for the next step (the byte after a
// look-ahead, which the main rules then take).
bool toqp_feed(Core &c, unsigned char b, Out &o) {
  if (c.from_len != 0) {
    if (c.from_len == kFromWord && b == ' ') {
      // "From " at a line start (mbox quoting): the "F" is escaped, and
      // the blank is left for the main rules.
      put_text(o, "=46rom", 6);
      c.column += 6;
      c.from_len = 0;
      c.prev = kNeutral;
      soft_break_check(c, o);
      return false;
    }
    if (b == static_cast<unsigned char>(kFrom[c.from_len]) && c.from_len < kFromWord) {
      ++c.from_len;
      return true;
    }
    from_lookahead_fails(c, o);
    return false;
  }
  if (qp_escaped(b, c.column)) {
    // "." at a line start is escaped too: SMTP takes a lone "." for the
    // end of the mail.
    const char text[3] = {'=', hex_digits[b >> 4], hex_digits[b & 0xF]};
    put_text(o, text, 3);
    c.column += 3;
    c.prev = kNeutral;
  } else if (b == '\n') {
    o = scalar::qp_line_end(o, c.column, c.prev);
  } else if (b == 'F' && c.prev == '\n') {
    c.from_len = 1;
    return true;
  } else {
    *o++ = b;
    ++c.column;
    c.prev = b;
  }
  soft_break_check(c, o);
  return true;
}

// The most one byte-wise step of the encoder writes: "=46rom", then a soft
// line break.
constexpr std::size_t kQpStepMost = 8;
static_assert(kQpStepMost < kPendingSize);

std::size_t toqp_bulk(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room) {
  Out const start = o;
  std::size_t used = 0;
  if (c.from_len == 0 && n > kSlack && room >= kQpEncodeRoom) {
    QpState state{c.column, c.prev};
    used = c.ops->qp_encode(in, n - kSlack, &o, o + room, state);
    c.column = state.column;
    c.prev = state.prev;
  }
  // The last kSlack bytes, which the kernel may read past, by the byte-wise
  // rule in one go.
  if (n - used <= kSlack) {
    while (used < n && room - static_cast<std::size_t>(o - start) >= kQpStepMost) {
      if (toqp_feed(c, in[used], o)) ++used;
    }
  }
  return used;
}

bool toqp_finish(Core &c, Out &o) {
  if (c.from_len != 0) {
    from_lookahead_fails(c, o);
    return true;
  }
  if (c.column == 0) return false;
  o = scalar::qp_soft_break(o, c.column, c.prev);  // an unfinished last line ends so
  return true;
}

// ---- quoted-printable decoding -------------------------------------------

// A hard line end is held until the next byte shows that no boundary line
// follows: the line end before a boundary line belongs to it (RFC 2046).
void put_held(Core &c, Out &o) {
  if (c.qp_held == 2) *o++ = '\r';
  if (c.qp_held != 0) *o++ = '\n';
  c.qp_held = 0;
}

void put_escape(Core &c, unsigned char high, unsigned char low, Out &o) {
  *o++ = qp_escaped_byte(high, low);
  c.line_start = low == '\n';
}

bool fromqp_feed(Core &c, unsigned char b, Out &o) {
  if (c.esc == 1) {
    if (b == '\n') {
      c.line_start = true;  // soft line break
      c.esc = 0;
    } else {
      c.esc = 2;
      c.esc_high = b;
    }
    return true;
  }
  if (c.esc == 2) {
    c.esc = 0;
    if (c.esc_high == '\r' && b == '\n') {
      c.line_start = true;  // soft line break, CR LF
    } else {
      put_escape(c, c.esc_high, b, o);
    }
    return true;
  }
  if (c.line_start && c.boundaries != nullptr && b == '-') {
    release_cr(c, o);  // only a line cut right after a CR leaves one here
    begin_line(c);
    return true;
  }
  if (c.cr) {
    c.cr = false;
    if (b == '\n') {
      c.qp_held = 2;
      c.line_start = true;
      return true;
    }
    *o++ = '\r';
  }
  put_held(c, o);
  if (b == '=') {
    c.esc = 1;
  } else if (b == '\n') {
    c.line_start = true;
    c.qp_held = 1;
  } else if (b == '\r') {
    c.line_start = false;
    c.cr = true;
  } else {
    *o++ = b;
    c.line_start = false;
  }
  return true;
}

// A line that began with "-" and is no boundary line is text. A NUL inside
// it ends it, and an escape cut by the end of the buffer writes nothing.
// Its line end is held as on the stream path, and so is a CR that ends a
// line cut at the buffer size: its LF may come next.
void fromqp_line(Core &c, Out &o) {
  const char *p = c.line;
  const std::size_t len = std::strlen(p);
  while (*p != '\0') {
    if (*p == '=') {
      if (p[1] == '\0') break;
      if (p[1] == '\n') {
        p += 2;
      } else if (p[1] == '\r' && p[2] == '\n') {
        p += 3;
      } else if (p[2] == '\0') {
        break;
      } else {
        *o++ = qp_escaped_byte(static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[2]));
        p += 3;
      }
    } else if (*p == '\n') {
      c.qp_held = 1;
      ++p;
    } else if (*p == '\r' && p[1] == '\n') {
      c.qp_held = 2;
      p += 2;
    } else if (*p == '\r' && p[1] == '\0' && len == c.line_len) {
      c.cr = true;
      ++p;
    } else {
      *o++ = static_cast<unsigned char>(*p++);
    }
  }
}

// Per call of the coder. After a quoted-printable run that the kernel
// could not start (a line that begins with "-", or the end of the input, is
// too near), the byte-wise rules take over up to the next LF, so that the
// kernel is not asked again at every byte.
struct BulkHint {
  bool wait_for_lf = false;
};

// With a boundary list the kernel writes no line end that the byte-wise
// rules would hold (one in front of a line that begins with "-", or one
// that ends the input).
std::size_t fromqp_bulk(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room,
                        BulkHint &hint) {
  if (c.esc != 0 || c.cr || c.qp_held != 0 || hint.wait_for_lf) return 0;
  if (c.line_start && c.boundaries != nullptr && in[0] == '-') return 0;
  if (room <= kSlack) return 0;
  const bool room_bound = n > room - kSlack;
  if (room_bound) n = room - kSlack;
  const std::size_t used = c.ops->qp_decode(in, n, &o, c.boundaries != nullptr);
  if (used == 0) {
    hint.wait_for_lf = !room_bound;
    return 0;
  }
  c.line_start = in[used - 1] == '\n';
  return used;
}

bool fromqp_finish(Core &c, Out &o) {
  if (c.esc != 0) {
    // The end of input in a digit's place counts as a non-digit.
    put_escape(c, c.esc == 2 ? c.esc_high : static_cast<unsigned char>(0), 0, o);
    c.esc = 0;
    return true;
  }
  if (!c.cr && c.qp_held == 0) return false;
  release_cr(c, o);
  put_held(c, o);
  return true;
}

// ---- the dash line of both decoders ----------------------------------------

void end_line(Core &c, octafold_stream *s, Out &o) {
  c.in_line = false;
  c.line[c.line_len] = '\0';
  int closing = 0;
  const int index = c.line[1] == '-' ? match_boundary(c.line, c.boundaries, c.count, &closing) : -1;
  if (index >= 0) {
    if (c.coder == OCTAFOLD_FROMQP) c.qp_held = 0;  // the line end belongs to the boundary
    release_cr(c, o);
    s->boundary = index;
    s->closing = closing;
    c.event = c.sticky = OCTAFOLD_BOUNDARY;
    return;
  }
  if (c.coder == OCTAFOLD_FROM64) {
    // Skipped; still at a line start, so a cut line's rest reads as a line.
    s->line = c.line;
    c.event = OCTAFOLD_IGNORED_LINE;
    return;
  }
  put_held(c, o);
  fromqp_line(c, o);
}

// Reads the line's bytes from in[0, n) up to its LF or the buffer's size;
// returns the bytes used.
std::size_t read_line(Core &c, octafold_stream *s, const unsigned char *in, std::size_t n, Out &o) {
  std::size_t want = kLineMax - c.line_len;
  if (want > n) want = n;
  const auto *lf = static_cast<const unsigned char *>(std::memchr(in, '\n', want));
  const std::size_t used = lf != nullptr ? static_cast<std::size_t>(lf - in) + 1 : want;
  std::memcpy(c.line + c.line_len, in, used);
  c.line_len += used;
  if (lf != nullptr || c.line_len == kLineMax) end_line(c, s, o);
  return used;
}

// ---- the loop --------------------------------------------------------------

// A bulk run over in[0, n) straight into the caller's `room` bytes at `o`,
// where the coder's state allows one; returns the input used (0: none).
std::size_t bulk(Core &c, const unsigned char *in, std::size_t n, Out &o, std::size_t room,
                 BulkHint &hint) {
  if (c.in_line) return 0;
  switch (c.coder) {
    case OCTAFOLD_TO64: return to64_bulk(c, in, n, o, room);
    case OCTAFOLD_FROM64: return from64_bulk(c, in, n, o, room);
    case OCTAFOLD_TOQP: return toqp_bulk(c, in, n, o, room);
    default: return fromqp_bulk(c, in, n, o, room, hint);
  }
}

// One byte-wise step: a byte, or the rest of a dash line. Returns the input
// used, 0 when the step only changed the state (an event, the end of a
// look-ahead).
std::size_t feed(Core &c, octafold_stream *s, const unsigned char *in, std::size_t n, Out &o) {
  if (c.in_line) return read_line(c, s, in, n, o);
  switch (c.coder) {
    case OCTAFOLD_TO64: to64_feed(c, in[0], o); return 1;
    case OCTAFOLD_FROM64: return from64_feed(c, in[0], o) ? 1 : 0;
    case OCTAFOLD_TOQP: return toqp_feed(c, in[0], o) ? 1 : 0;
    default: return fromqp_feed(c, in[0], o) ? 1 : 0;
  }
}

bool finish_step(Core &c, octafold_stream *s, Out &o) {
  if (c.in_line) {
    end_line(c, s, o);  // a line cut by the end of input
    return true;
  }
  switch (c.coder) {
    case OCTAFOLD_TO64: return to64_finish(c, o);
    case OCTAFOLD_FROM64: return from64_finish(c, o);
    case OCTAFOLD_TOQP: return toqp_finish(c, o);
    default: return fromqp_finish(c, o);
  }
}

// Moves pending output to the caller; true when none is left.
bool deliver(Core &c, octafold_stream *s) {
  std::size_t n = c.pend_len - c.pend_pos;
  if (n > s->avail_out) n = s->avail_out;
  if (n != 0) std::memcpy(s->next_out, c.pend + c.pend_pos, n);
  s->next_out += n;
  s->avail_out -= n;
  c.pend_pos += n;
  if (c.pend_pos < c.pend_len) return false;
  c.pend_pos = c.pend_len = 0;
  return true;
}

// Big enough for the output of any byte-wise step; a smaller room gets it
// through the pending buffer.
constexpr std::size_t kDirectRoom = kPendingSize;

int code(Core &c, octafold_stream *s, bool finish) {
  BulkHint hint;
  for (;;) {
    if (!deliver(c, s)) return OCTAFOLD_MORE;
    if (c.event != 0) {
      const int e = c.event;
      c.event = 0;
      return e;
    }
    if (c.sticky != 0) return c.sticky;
    const bool direct = s->avail_out >= kDirectRoom;
    if (s->avail_in != 0) {
      // A kernel run into the caller's room, or, where little is left, into
      // the pending buffer rather than a byte at a time.
      Out o = direct ? s->next_out : c.pend;
      const std::size_t used =
          bulk(c, s->next_in, s->avail_in, o, direct ? s->avail_out : kPendingSize, hint);
      if (used != 0) {
        if (direct) {
          s->avail_out -= static_cast<std::size_t>(o - s->next_out);
          s->next_out = o;
        } else {
          c.pend_len = static_cast<std::size_t>(o - c.pend);
        }
        s->next_in += used;
        s->avail_in -= used;
        continue;
      }
    }
    Out const start = direct ? s->next_out : c.pend;
    Out o = start;
    if (s->avail_in == 0) {
      if (!finish) return OCTAFOLD_MORE;
      if (!finish_step(c, s, o)) c.sticky = OCTAFOLD_END;
    } else {
      const std::size_t used = feed(c, s, s->next_in, s->avail_in, o);
      s->next_in += used;
      s->avail_in -= used;
      if (used != 0 && s->next_in[-1] == '\n') hint.wait_for_lf = false;
    }
    const auto made = static_cast<std::size_t>(o - start);
    if (direct) {
      s->next_out += made;
      s->avail_out -= made;
    } else {
      c.pend_len = made;
    }
  }
}

}  // namespace

void init_stream(octafold_stream *s, int coder, int flags, const char *const *boundaries,
                 int *count, const KernelOps &ops) {
  s->boundary = -1;
  s->closing = 0;
  s->line = nullptr;
  Core &c = *new (s->internal_.bytes) Core{};
  c.ops = &ops;
  c.coder = coder;
  c.portable =
      (flags & OCTAFOLD_PORTABLE) != 0 && (coder == OCTAFOLD_TO64 || coder == OCTAFOLD_FROM64);
  c.boundaries = is_decoder(coder) ? boundaries : nullptr;
  c.count = c.boundaries != nullptr ? count : nullptr;
  c.line_start = true;
  c.prev = kNeutral;
}

}  // namespace octafold

extern "C" void octafold_init(octafold_stream *s, int coder, int flags,
                              const char *const *boundaries, int *count) {
  octafold::init_stream(s, coder, flags, boundaries, count, octafold::kernel_ops());
}

extern "C" int octafold_code(octafold_stream *s, int finish) {
  return octafold::code(octafold::core(s), s, finish != 0);
}

extern "C" const char *octafold_version(void) { return OCTAFOLD_VERSION; }

// Portable kernel: plain C++ for any machine, eight bytes at a time in a
// 64-bit word and table-driven. Words are loaded and stored with memcpy and
// put in one byte order before any arithmetic (byte k of memory in bits 8k
// to 8k + 7, or for base64 encoding byte 0 on top), so that big- and
// little-endian machines compute the same and no access needs alignment.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "scalar.h"
#include "tables.h"

namespace octafold {
namespace {

using Word = std::uint64_t;

constexpr bool kBig = std::endian::native == std::endian::big;
static_assert(kBig || std::endian::native == std::endian::little,
              "words are put in byte order by a whole swap or none");

constexpr Word kOnes = 0x0101010101010101;
constexpr Word kLow7 = kOnes * 0x7F;
constexpr Word kHigh = kOnes * 0x80;

constexpr Word byte_swap(Word x) {
  x = ((x & 0x00FF00FF00FF00FF) << 8) | ((x >> 8) & 0x00FF00FF00FF00FF);
  x = ((x & 0x0000FFFF0000FFFF) << 16) | ((x >> 16) & 0x0000FFFF0000FFFF);
  return (x << 32) | (x >> 32);
}
static_assert(byte_swap(0x0102030405060708) == 0x0807060504030201);

// Eight bytes at p, byte k in bits 8k to 8k + 7.
inline Word load_le(const unsigned char *p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return kBig ? byte_swap(w) : w;
}
// Eight bytes at p, byte 0 in the top bits.
inline Word load_be(const unsigned char *p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return kBig ? w : byte_swap(w);
}
inline void store_le(void *p, Word w) {
  if (kBig) w = byte_swap(w);
  std::memcpy(p, &w, sizeof w);
}

// 0x80 in every byte of w that is zero and nothing elsewhere. The sums stay
// inside their bytes, so unlike the shorter borrow test there is no false
// mark above a true one (the masks below are combined and searched).
constexpr Word zero_bytes(Word w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }
constexpr Word bytes_equal(Word w, unsigned char c) { return zero_bytes(w ^ (kOnes * c)); }
static_assert(bytes_equal(0x2C2D002D0A2D2C00, '-') == 0x0080008000800000);

// The first byte that a non-zero mask of marks (0x80 per byte) marks.
inline unsigned first_byte(Word marks) {
  return static_cast<unsigned>(std::countr_zero(marks)) / 8;
}

// Bytes that quoted-printable does not write unchanged inside a line: below
// " " except tab, "=", DEL and 128 and above. LF is one of them.
constexpr Word qp_special(Word w) {
  const Word low7 = w & kLow7;
  const Word printable = (low7 + kOnes * (0x80 - 0x20)) & kHigh;  // 7-bit value >= " "
  const Word del = (low7 + kOnes) & kHigh;                        // 7-bit value 127
  return (w & kHigh) | (kHigh & ~printable & ~bytes_equal(w, '\t')) | del | bytes_equal(w, '=');
}
static_assert(qp_special(0x097E7F3D201F0A80) == 0x0000808000808080);

// ------------------------------------------------ base64

// Every 12-bit value to its two characters as a 16-bit value that a store
// writes in order, and the same in the upper half of a 32-bit value: four
// characters are an OR of two entries, one 4-byte store (fewer operations
// than joining four pairs in a word).
constexpr std::uint16_t char_pair(unsigned v) {
  const auto first = static_cast<unsigned char>(base64_digits[v >> 6]);
  const auto second = static_cast<unsigned char>(base64_digits[v & 0x3F]);
  return static_cast<std::uint16_t>(kBig ? first << 8 | second : first | second << 8);
}
template <typename T, int shift>
constexpr std::array<T, 4096> make_char_pairs() {
  std::array<T, 4096> t{};
  for (unsigned v = 0; v < t.size(); ++v) t[v] = static_cast<T>(T{char_pair(v)} << shift);
  return t;
}
alignas(64) constexpr auto kPairsLow = make_char_pairs<std::uint16_t, 0>();
alignas(64) constexpr auto kPairsHigh = make_char_pairs<std::uint32_t, 16>();

// The four characters of two 12-bit values (the low 12 bits of each) in
// store order.
inline std::uint32_t four_chars(Word first, Word second) {
  const auto i = static_cast<std::size_t>(first & 0xFFF);
  const auto j = static_cast<std::size_t>(second & 0xFFF);
  return kBig ? kPairsHigh[i] | kPairsLow[j] : kPairsLow[i] | kPairsHigh[j];
}

// Six bytes at in (eight read) to eight characters at out.
inline void encode6(const unsigned char *in, char *out) {
  const Word w = load_be(in);
  const std::uint32_t a = four_chars(w >> 52, w >> 40);
  const std::uint32_t b = four_chars(w >> 28, w >> 16);
  std::memcpy(out, &a, sizeof a);
  std::memcpy(out + 4, &b, sizeof b);
}

void encode_lines(const unsigned char *in, std::size_t lines, char *out) {
  static_assert(kLineBytes % 6 == 0);
  for (; lines != 0; --lines, in += kLineBytes, out += kLineChars + 1) {
    for (std::size_t s = 0; s < kLineBytes / 6; ++s) encode6(in + 6 * s, out + 8 * s);
    out[kLineChars] = '\n';
  }
}

// The decoding tables: for each place k of a character in its group, the
// character's sextet moved to where its bits go in the group's three bytes,
// in the order that a 4-byte memcpy of the OR of the four entries writes
// them; the fourth byte of that store is 0, or all ones (kBadByte) when a
// character is outside the alphabet, so one OR both joins and tests.
constexpr std::uint32_t kBadByte = kBig ? 0x000000FF : 0xFF000000;

// Three bytes as a 24-bit value, the first on top, to store order.
constexpr std::uint32_t store_order(std::uint32_t v) {
  return kBig ? v << 8 : (v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16;
}

using SextetTable = std::array<std::uint32_t, 256>;
constexpr std::array<SextetTable, 4> make_sextets() {
  std::array<SextetTable, 4> t{};
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned c = 0; c < 256; ++c) {
      const unsigned v = base64_values[c];
      t[k][c] = v == kNotBase64 ? kBadByte : store_order(v << (18 - 6 * k));
    }
  }
  return t;
}
alignas(64) constexpr std::array<SextetTable, 4> kSextets = make_sextets();
static_assert((kSextets[0]['/'] | kSextets[1]['/'] | kSextets[2]['/'] | kSextets[3]['/']) ==
              store_order(0xFFFFFF));
static_assert((kSextets[2]['='] & kBadByte) == kBadByte && (kSextets[3]['A'] & kBadByte) == 0);

// The four characters at p, or in bits 0 to 31 of w, as a group in store
// order.
inline std::uint32_t group_at(const unsigned char *p) {
  return kSextets[0][p[0]] | kSextets[1][p[1]] | kSextets[2][p[2]] | kSextets[3][p[3]];
}
inline std::uint32_t group_of(Word w) {
  const auto at = [w](std::size_t k) {
    return kSextets[k][static_cast<std::size_t>((w >> 8 * k) & 0xFF)];
  };
  return at(0) | at(1) | at(2) | at(3);
}

// Two groups at in to six bytes at out (seven written). Returns their bits
// ORed: kBadByte has bits set when a character is outside the alphabet.
// The first group's characters are taken out of a word, the second's loaded
// one by one, so that neither the loads nor the arithmetic wait for the
// other: eight loads a step besides the table's would keep CPUs that load
// two or three times a cycle waiting.
inline std::uint32_t decode8(const unsigned char *in, unsigned char *out) {
  const std::uint32_t a = group_of(load_le(in));
  const std::uint32_t b = group_at(in + 4);
  std::memcpy(out, &a, sizeof a);
  std::memcpy(out + 3, &b, sizeof b);
  return a | b;
}

std::size_t decode_run(const unsigned char *in, std::size_t len, unsigned char *out) {
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8, out += 6) {
    if ((decode8(in + i, out) & kBadByte) != 0) break;
  }
  // The last group, or the groups of the pair that held a bad character.
  for (; i + 4 <= len; i += 4, out += 3) {
    const std::uint32_t g = group_at(in + i);
    if ((g & kBadByte) != 0) break;
    std::memcpy(out, &g, sizeof g);
  }
  return i;
}

}  // namespace

std::size_t portable::decode_lines(const unsigned char *in, std::size_t len, unsigned char **out) {
  unsigned char *o = *out;
  std::size_t i = 0;
  for (;;) {
    const unsigned char *const line = in + i;
    const std::size_t left = len - i;
    std::size_t chars, end;
    if (left >= 73 && line[72] == '\n') {
      chars = 72, end = 73;
    } else if (left >= 74 && line[72] == '\r' && line[73] == '\n') {
      chars = 72, end = 74;
    } else if (left >= 77 && line[76] == '\n') {
      chars = 76, end = 77;
    } else if (left >= 78 && line[76] == '\r' && line[77] == '\n') {
      chars = 76, end = 78;
    } else {
      break;
    }
    std::uint32_t bits = 0;
    for (std::size_t c = 0; c + 8 <= chars; c += 8) bits |= decode8(line + c, o + c / 4 * 3);
    if (chars == 76) {
      const std::uint32_t g = group_at(line + 72);
      std::memcpy(o + 54, &g, sizeof g);
      bits |= g;
    }
    // A bad line is left whole to the caller; its bytes past *out do not
    // count.
    if ((bits & kBadByte) != 0) break;
    o += chars / 4 * 3;
    i += end;
  }
  *out = o;
  return i;
}

namespace {

// The searches for a rare byte (the LF of the -p expansion, the CR of its
// folding, the "-" of a dash line) go through std::memchr: the C library's
// search, word by word at least and with the vector unit where the machine
// has one, passes long runs faster than eight bytes a step do (at the
// least twice the speed for the CR LF folding, six times for the dash-line
// search on x86-64). find_dash_line and expand_lf are scalar.h's.

}  // namespace

std::size_t portable::fold_crlf(unsigned char *buf, std::size_t len, std::size_t *kept) {
  std::size_t r = 0, w = 0;
  // The last byte is left: the LF after it may be in the next block.
  const std::size_t end = len == 0 ? 0 : len - 1;
  while (r < end) {
    const auto *cr = static_cast<const unsigned char *>(std::memchr(buf + r, '\r', end - r));
    const std::size_t stop = cr == nullptr ? end : static_cast<std::size_t>(cr - buf);
    if (w != r) std::memmove(buf + w, buf + r, stop - r);
    w += stop - r;
    r = stop;
    if (r == end) break;
    if (buf[r + 1] != '\n') buf[w++] = '\r';  // a CR that no LF follows stays
    ++r;
  }
  *kept = w;
  return r;
}

namespace {

// ------------------------------------------------ quoted-printable

std::size_t qp_plain_run(const unsigned char *in, std::size_t len) {
  for (std::size_t i = 0; i < len; i += 8) {
    const Word stop = qp_special(load_le(in + i));
    if (stop != 0) {
      const std::size_t at = i + first_byte(stop);
      return at < len ? at : len;
    }
  }
  return len;
}

// Every byte's item inside a line: the byte itself, or "=HH" for the bytes
// that qp_special marks; its text padded to four bytes for one store.
struct Items {
  std::array<std::array<unsigned char, 4>, 256> text;
  std::array<unsigned char, 256> width;
};
constexpr Items make_items() {
  Items t{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if ((qp_special(b) & 0x80) != 0) {  // byte 0 of the word
      t.text[c] = {'=', static_cast<unsigned char>(hex_digits[c >> 4]),
                   static_cast<unsigned char>(hex_digits[c & 0xF]), 0};
      t.width[c] = 3;
    } else {
      t.text[c] = {b, 0, 0, 0};
      t.width[c] = 1;
    }
  }
  return t;
}
constexpr Items kItems = make_items();
static_assert(kItems.width['='] == 3 && kItems.width['\t'] == 1 && kItems.width[0xC3] == 3 &&
              kItems.text[0xC3][1] == 'C' && kItems.width['~'] == 1 && kItems.width[0x7F] == 3);

// Where the encoder stands while it writes.
struct QpWriter {
  unsigned char *o;
  int column;
  int prev;

  void soft_break_if_full() {
    if (column >= kSoftBreakColumn) o = scalar::qp_soft_break(o, column, prev);
  }
  void line_end() { o = scalar::qp_line_end(o, column, prev); }
};

}  // namespace

std::size_t portable::qp_encode(const unsigned char *in, std::size_t len, unsigned char **out,
                                const unsigned char *out_end, QpState &state) {
  QpWriter q{*out, state.column, state.prev};
  std::size_t i = 0;
  // A step writes at most 32 bytes: eight items of up to three bytes (each
  // stored as four), or a soft break and an LF with "=" LF before it.
  while (i < len && static_cast<std::size_t>(out_end - q.o) >= kQpEncodeRoom) {
    const unsigned char c = in[i];
    if (scalar::qp_line_start_rule(q.column, c)) break;
    const Word w = load_le(in + i);
    const Word special = qp_special(w);
    if (len - i >= 8) {
      // Eight bytes, cut before the first LF or after the item that brings
      // the line to the soft break: the widths of their items (1, or 3 for
      // an escape) summed byte by byte tell where. All eight items are
      // stored, without a branch per byte or on the kind of text (in text
      // with accented letters it would be as often wrong as right); those
      // past the cut are written over later.
      const Word lf = bytes_equal(w, '\n');
      const Word sums = (kOnes + ((special >> 7) << 1)) * kOnes;         // at most 24 a byte
      const auto room = static_cast<Word>(kSoftBreakColumn - q.column);  // 1 to 73
      const Word full = (sums + kOnes * (0x80 - room)) & kHigh;
      const Word stop = (full | lf) & (0 - (full | lf));  // the first of either, or 0
      const bool at_lf = (stop & lf) != 0;
      const auto j = static_cast<std::size_t>(std::countr_zero(stop)) / 8;  // 8 for none
      const std::size_t take = j == 8 ? 8 : at_lf ? j : j + 1;
      unsigned char *p = q.o;
      for (std::size_t k = 0; k < 8; ++k) {
        const unsigned char b = in[i + k];
        std::memcpy(p, kItems.text[b].data(), 4);
        p += kItems.width[b];
      }
      if (take != 0) {
        const auto width = static_cast<int>((sums >> (8 * (take - 1))) & 0xFF);
        q.o += width;
        q.column += width;
        i += take;
        q.prev = kItems.width[in[i - 1]] == 1 ? in[i - 1] : kNeutral;
        q.soft_break_if_full();
      }
      if (at_lf) {
        q.line_end();
        ++i;
      }
      continue;
    }
    // The last bytes of the input, one item at a time: a run of plain bytes
    // (the one that brings the line to the soft break the last), an escape
    // or an LF.
    std::size_t run = special == 0 ? 8 : first_byte(special);
    if (run > len - i) run = len - i;
    if (const auto room = static_cast<std::size_t>(kSoftBreakColumn - q.column); run > room) {
      run = room;
    }
    if (run != 0) {
      std::memcpy(q.o, in + i, 8);
      q.o += run;
      q.column += static_cast<int>(run);
      i += run;
      q.prev = in[i - 1];
    } else if (c == '\n') {
      q.line_end();
      ++i;
      continue;
    } else {
      std::memcpy(q.o, kItems.text[c].data(), 4);
      q.o += 3;
      q.column += 3;
      q.prev = kNeutral;
      ++i;
    }
    q.soft_break_if_full();
  }
  *out = q.o;
  state = {q.column, q.prev};
  return i;
}

namespace {

// The byte of an escape "=" h l is kEscHigh[h] | kEscLow[l]: a non-digit
// counts as -1, as in qp_escaped_byte.
constexpr std::array<unsigned char, 256> make_escape_part(bool high) {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    t[c] = high ? qp_escaped_byte(static_cast<unsigned char>(c), '0')
                : qp_escaped_byte('0', static_cast<unsigned char>(c));
  }
  return t;
}
constexpr std::array<unsigned char, 256> kEscHigh = make_escape_part(true);
constexpr std::array<unsigned char, 256> kEscLow = make_escape_part(false);
static_assert((kEscHigh['z'] | kEscLow['1']) == qp_escaped_byte('z', '1') &&
              (kEscHigh['1'] | kEscLow['z']) == qp_escaped_byte('1', 'z') &&
              (kEscHigh['a'] | kEscLow['B']) == 0xAB);

// The item that the "=" at in[0] begins, with in[1] and in[2] readable:
// writes the byte of an escape to *o and returns the item's length.
inline std::size_t qp_item(const unsigned char *in, unsigned char *&o) {
  const unsigned char d = in[1], e = in[2];
  if (d == '\n') return 2;
  if (d == '\r' && e == '\n') return 3;
  *o++ = kEscHigh[d] | kEscLow[e];
  return 3;
}

// Reads nothing past in[len - 1]: the boundary path of the decoder runs it
// on the stream's own buffer.
}  // namespace

std::size_t portable::qp_decode(const unsigned char *in, std::size_t len, unsigned char **out) {
  unsigned char *o = *out;
  std::size_t i = 0;
  // Eight bytes a step, copied whatever they are; the output keeps those
  // before the first "=", and the item that begins there is decoded next.
  while (i + 8 <= len) {
    const Word w = load_le(in + i);
    store_le(o, w);
    const Word eq = bytes_equal(w, '=');
    if (eq == 0) {
      o += 8;
      i += 8;
      continue;
    }
    const unsigned at = first_byte(eq);
    o += at;
    i += at;
    // The item there and those right after it ("=C3=A9"); one that the end
    // may cut is the caller's.
    while (len - i >= 3 && in[i] == '=') i += qp_item(in + i, o);
  }
  while (i < len) {
    if (in[i] != '=') {
      *o++ = in[i++];
    } else if (len - i >= 3) {
      i += qp_item(in + i, o);
    } else {
      break;
    }
  }
  *out = o;
  return i;
}

namespace {

constexpr KernelOps kPortable = {
    .encode_lines = encode_lines,
    .decode_run = decode_run,
    .expand_lf = scalar::expand_lf,
    .qp_plain_run = qp_plain_run,
    .qp_encode = portable::qp_encode,
    .qp_decode = scalar::qp_decode_after_search<portable::qp_decode, scalar::find_dash_line>,
    .decode_lines = portable::decode_lines,
    .fold_crlf = portable::fold_crlf,
};

}  // namespace

const KernelOps &portable_ops() { return kPortable; }

}  // namespace octafold

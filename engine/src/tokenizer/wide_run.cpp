// Wide runs (see wide_run.h). In text written in characters of three
// bytes, most pieces are a run of letters, maybe after a punctuation mark
// or a space, and most boundaries between two of its characters are cuts:
// no token spans them (cuts.h). A table of those characters (vocab.h,
// wide_char) gives, for each, the tokens its three bytes make alone and
// whether a token may span its end into a character of three bytes after
// it, or its start from one before it; a boundary where the two do not both
// say so is a cut, and only the others are tested byte by byte. The piece
// is then split at its cuts as it is read: a lone character between two
// counts from the table, a longer part as any part of a piece does
// (piece_count.h), so byte pairs are merged only where characters join.
//
// The split pattern makes such a piece of a letter, with the letters after
// it and the one character before it when that is no letter, digit or line
// break. The run ends the piece unless a letter of another width follows;
// that rarer piece, and bytes that are no character of three bytes, are
// left to the general path (pieces.h, piece_count.h).
#include "tokenizer/wide_run.h"

#include "tokenizer/char_class.h"
#include "tokenizer/pieces.h"

namespace quarnet::tokenizer {
namespace {

// The code point of the character of three bytes at p (3 bytes readable),
// or 0 when they are not one (an overlong form included).
inline uint32_t wide_at(const uint8_t* p) {
  if ((p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
  const uint32_t cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return cp >= 0x800 ? cp : 0;
}

}  // namespace

size_t WideRunCounter::count(const uint8_t* s, size_t n, size_t p, uint64_t& total) {
  const uint8_t* piece = s + p;
  const size_t avail = n - p;
  // The character that leads the letters, if any: its bytes.
  size_t lead = 0;
  if (piece[0] < 0x80) {
    const uint8_t b = piece[0];
    if (b == '\r' || b == '\n' || is_ascii_letter(b) || is_ascii_digit(b)) return 0;
    lead = 1;
  } else {
    const uint32_t cp = avail >= 3 ? wide_at(piece) : 0;
    if (!cp) return 0;
    const CharClass cls = char_class(cp);
    if (cls == kNumber) return 0;
    if (cls != kLetter) lead = 3;
  }
  uint64_t tokens = 0;
  size_t part = 0;   // where the part being read starts
  uint8_t last = 0;  // the table's byte for the last letter read
  // The tokens of the part that ends at `end`: a lone letter's from the
  // table.
  auto count_part = [&](size_t end) -> uint64_t {
    if (end - part == 3 && part >= lead) return last & 3;
    return pieces_.count_part(piece + part, end - part);
  };
  size_t i = lead;
  for (; i + 3 <= avail; i += 3) {
    const uint32_t cp = wide_at(piece + i);
    if (!cp || char_class(cp) != kLetter) break;
    const uint8_t info = vocab_.wide_char(cp);
    if (i > 0) {
      // Tested further only where a token may span the boundary; the test
      // may look past the piece's end, which only makes it miss a cut.
      const bool may_span = i == lead || ((last & Vocab::kJoinsNext) && (info & Vocab::kJoinsPrevious));
      if (!may_span || cuts_.is_cut(piece, avail, i)) {
        tokens += count_part(i);
        part = i;
      }
    }
    last = info;
  }
  if (i == lead) return 0;  // no letter: another kind of piece
  if (i < avail) {
    // What ends the run must end the piece: no letter of another width.
    const uint8_t next = piece[i];
    if (next < 0x80 ? is_ascii_letter(next) : i + 3 > avail || !wide_at(piece + i)) return 0;
  }
  total += tokens + count_part(i);
  return p + i;
}

}  // namespace quarnet::tokenizer

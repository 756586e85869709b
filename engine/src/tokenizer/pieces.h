// The pre-tokeniser: splits UTF-8 text into the pieces that byte-pair
// encoding then encodes one by one. One forward pass, no backtracking; the
// pieces are exactly those of the cl100k split pattern
//   '(?i:[sdmt]|ll|ve|re) | [^\r\n\p{L}\p{N}]?+\p{L}++ | \p{N}{1,3}+
//   | ' '?[^\s\p{L}\p{N}]++[\r\n]*+ | \s++$ | \s*[\r\n] | \s+(?!\S) | \s
// tried in that order at each position (leftmost-first alternation).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarnet::tokenizer {

// The end of the piece that starts at `pos` (pos < n) in text[0..n).
// Every piece is at least one character long, so the pieces tile the text.
// Bytes that are not valid UTF-8 count as one-byte characters of the class
// "other".
size_t piece_end(const uint8_t* text, size_t n, size_t pos);

// A position c (0 < c < n) in text[0..n) where a piece ends whatever
// follows text[0..n), and where the pieces of text[0..c) taken as a whole
// text are the pieces of the text there: the last one before c found
// between `from` and n - 8, or 0 when there is none. Such a place is the
// end of a run of letters or numbers (the character at c is not of the
// same class) or a line break before a character that is no white space.
size_t safe_cut(const uint8_t* text, size_t n, size_t from);

// The byte length of the character at text[p] (p < n): 1 for a byte that
// is no valid UTF-8.
size_t char_len(const uint8_t* text, size_t n, size_t p);

// The end of the run of letters from text[p] (p when it is no letter).
size_t letters_end(const uint8_t* text, size_t n, size_t p);

inline bool is_ascii_letter(uint8_t b) { return static_cast<uint8_t>((b | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(uint8_t b) { return static_cast<uint8_t>(b - '0') < 10; }

// The number of ASCII letters at the start of the 8 bytes w (little-endian),
// found for all eight bytes at once.
inline size_t leading_letters(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t lower = w | (kOnes * 0x20);  // letters fold to 'a'..'z'
  uint64_t low7 = lower & (kOnes * 0x7F);
  // High bit of each byte set when 0x60 < byte < 0x7B and the byte is ASCII.
  uint64_t letter = ((kOnes * (127 + 0x7B)) - low7) & ~lower & (low7 + kOnes * (127 - 0x60)) & kHigh;
  uint64_t other = ~letter & kHigh;
  return other ? static_cast<size_t>(std::countr_zero(other)) / 8 : 8;
}

// End of the run of ASCII letters from p.
inline size_t ascii_letters_end(const uint8_t* s, size_t n, size_t p) {
  while (p + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + p, 8);
    size_t k = leading_letters(w);
    p += k;
    if (k < 8) return p;
  }
  while (p < n && is_ascii_letter(s[p])) ++p;
  return p;
}

// piece_end for the pieces that ASCII bytes decide alone, the bulk of code,
// prose in Latin letters, identifiers and base64: a run of letters, maybe
// after a space or a symbol; a lone symbol before a digit; up to three
// digits. 0 for any other piece, or one that a non-ASCII byte ends (it may
// continue the run); then piece_end decides.
inline size_t ascii_piece_end(const uint8_t* s, size_t n, size_t p) {
  const uint8_t b = s[p];
  size_t q;
  if (is_ascii_letter(b)) {
    q = ascii_letters_end(s, n, p + 1);
  } else if (is_ascii_digit(b)) {
    q = p + 1;
    if (q < n && is_ascii_digit(s[q]) && ++q < n && is_ascii_digit(s[q])) return q + 1;
  } else if (b >= ' ' && b < 0x7F && b != '\'' && p + 1 < n) {
    // Letters after a space or a symbol take it along; a symbol before a
    // digit is a piece of its own (a space before one is not).
    const uint8_t c = s[p + 1];
    if (is_ascii_letter(c)) {
      q = ascii_letters_end(s, n, p + 2);
    } else if (is_ascii_digit(c) && b != ' ') {
      return p + 1;
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  return q == n || s[q] < 0x80 ? q : 0;
}

}  // namespace quarnet::tokenizer

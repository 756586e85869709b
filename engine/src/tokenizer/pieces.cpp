// The pre-tokeniser (see pieces.h). Each alternative of the split pattern
// becomes a direct test on the character classes at the current position;
// possessive quantifiers mean a run, once taken, is never given back, so no
// alternative needs backtracking except the white-space ones, which are
// decided from the extent of the white-space run and its last line break.
#include "tokenizer/pieces.h"

#include <bit>
#include <cstring>

#include "tokenizer/char_class.h"

namespace quarnet::tokenizer {
namespace {

struct Char {
  CharClass cls;
  uint32_t len;
};

// Byte classes: the character class of an ASCII byte, or kMultibyte for the
// bytes of longer UTF-8 sequences.
constexpr uint8_t kMultibyte = 4;

constexpr uint8_t byte_class(int b) {
  if (b >= 0x80) return kMultibyte;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return kLetter;
  if (b >= '0' && b <= '9') return kNumber;
  if (b == ' ' || (b >= '\t' && b <= '\r')) return kSpace;
  return kOther;
}

struct ByteTable {
  uint8_t cls[256];
  constexpr ByteTable() : cls() {
    for (int b = 0; b < 256; ++b) cls[b] = byte_class(b);
  }
};
constexpr ByteTable kBytes;

inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// The class and byte length of the character at s[p] (p < n, s[p] >= 0x80).
[[gnu::always_inline]] inline Char multibyte_at(const uint8_t* s, size_t n, size_t p) {
  uint8_t b = s[p];
  size_t left = n - p;
  if (b >= 0xC2 && b <= 0xDF) {
    if (left >= 2 && is_cont(s[p + 1])) {
      return {char_class(((b & 0x1Fu) << 6) | (s[p + 1] & 0x3Fu)), 2};
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (left >= 3 && is_cont(s[p + 1]) && is_cont(s[p + 2])) {
      uint32_t cp = ((b & 0x0Fu) << 12) | ((s[p + 1] & 0x3Fu) << 6) | (s[p + 2] & 0x3Fu);
      return {char_class(cp), 3};
    }
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (left >= 4 && is_cont(s[p + 1]) && is_cont(s[p + 2]) && is_cont(s[p + 3])) {
      uint32_t cp = ((b & 0x07u) << 18) | ((s[p + 1] & 0x3Fu) << 12) |
                    ((s[p + 2] & 0x3Fu) << 6) | (s[p + 3] & 0x3Fu);
      return {cp < 0x110000 ? char_class(cp) : kOther, 4};
    }
  }
  return {kOther, 1};
}

// The class and byte length of the character at s[p] (p < n).
inline Char char_at(const uint8_t* s, size_t n, size_t p) {
  uint8_t c = kBytes.cls[s[p]];
  if (c != kMultibyte) return {static_cast<CharClass>(c), 1};
  return multibyte_at(s, n, p);
}

inline bool is_line_break(uint8_t b) { return b == '\r' || b == '\n'; }

// End of the run of characters of class `cls` starting at p.
template <CharClass cls>
inline size_t run_end(const uint8_t* s, size_t n, size_t p) {
  if constexpr (cls == kLetter) {
    while (p + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + p, 8);
      size_t k = leading_letters(w);
      p += k;
      if (k < 8) break;
    }
  }
  while (p < n) {
    uint8_t c = kBytes.cls[s[p]];
    if (c == cls) {
      ++p;
    } else if (c == kMultibyte) {
      Char ch = multibyte_at(s, n, p);
      if (ch.cls != cls) break;
      p += ch.len;
    } else {
      break;
    }
  }
  return p;
}

// \p{N}{1,3}+ : at most three number characters.
size_t numbers_end(const uint8_t* s, size_t n, size_t p) {
  for (int i = 0; i < 3 && p < n; ++i) {
    Char c = char_at(s, n, p);
    if (c.cls != kNumber) break;
    p += c.len;
  }
  return p;
}

// [^\s\p{L}\p{N}]++[\r\n]*+ from p, where s[p] is such a character.
size_t symbols_end(const uint8_t* s, size_t n, size_t p) {
  p = run_end<kOther>(s, n, p);
  while (p < n && is_line_break(s[p])) ++p;
  return p;
}

// '(?i:[sdmt]|ll|ve|re): the length of the contraction at p ('\'' at s[p]),
// or 0. Case-insensitive matching also takes U+017F (long s) for s.
size_t contraction_len(const uint8_t* s, size_t n, size_t p) {
  if (p + 1 >= n) return 0;
  uint8_t a = s[p + 1] | 0x20;
  if (a == 's' || a == 'd' || a == 'm' || a == 't') return 2;
  if (s[p + 1] == 0xC5 && p + 2 < n && s[p + 2] == 0xBF) return 3;
  if (p + 2 >= n) return 0;
  uint8_t b = s[p + 2] | 0x20;
  if ((a == 'l' && b == 'l') || (a == 'v' && b == 'e') || (a == 'r' && b == 'e')) return 3;
  return 0;
}

// The white-space alternatives, at p where a white-space run starts:
// \s++$ | \s*[\r\n] | \s+(?!\S) | \s
size_t spaces_end(const uint8_t* s, size_t n, size_t p) {
  size_t q = p, last_start = p, after_break = 0;
  while (q < n) {
    uint8_t b = s[q];
    uint8_t c = kBytes.cls[b];
    size_t len = 1;
    if (c == kMultibyte) {
      Char ch = multibyte_at(s, n, q);
      c = ch.cls;
      len = ch.len;
    }
    if (c != kSpace) break;
    if (is_line_break(b)) after_break = q + 1;
    last_start = q;
    q += len;
  }
  if (q == n) return n;                   // the run reaches the end of the text
  if (after_break) return after_break;    // up to the run's last line break
  if (last_start > p) return last_start;  // all but the last white space
  return q;                               // a single white space
}

// The class of the character that ends at c (0 < c), or kOther when the
// bytes before c are no whole character of more than one byte.
CharClass class_before(const uint8_t* s, size_t n, size_t c) {
  const uint8_t b = s[c - 1];
  if (b < 0x80) return static_cast<CharClass>(kBytes.cls[b]);
  size_t j = c - 1;
  while (j > 0 && c - j < 4 && is_cont(s[j])) --j;
  const Char ch = multibyte_at(s, n, j);
  return j + ch.len == c ? ch.cls : kOther;
}

}  // namespace

size_t safe_cut(const uint8_t* s, size_t n, size_t from) {
  if (n < 9) return 0;
  for (size_t c = n - 8; c > from && c > 0; --c) {
    const uint8_t b = s[c];
    if (is_cont(b)) continue;  // not where a character starts
    const CharClass at = char_at(s, n, c).cls;
    if (s[c - 1] == '\n') {
      if (at != kSpace) return c;
      continue;
    }
    const CharClass before = class_before(s, n, c);
    if ((before == kLetter || before == kNumber) && at != before) return c;
  }
  return 0;
}

size_t char_len(const uint8_t* s, size_t n, size_t p) { return char_at(s, n, p).len; }

size_t letters_end(const uint8_t* s, size_t n, size_t p) { return run_end<kLetter>(s, n, p); }

size_t piece_end(const uint8_t* s, size_t n, size_t p) {
  uint8_t b = s[p];
  Char c;
  if (kBytes.cls[b] == kLetter) return run_end<kLetter>(s, n, p + 1);  // most pieces
  if (b == '\'') {
    size_t k = contraction_len(s, n, p);
    if (k) return p + k;
    c = {kOther, 1};
  } else {
    c = char_at(s, n, p);
  }
  size_t q = p + c.len;
  switch (c.cls) {
    case kLetter:
      return run_end<kLetter>(s, n, q);
    case kNumber:
      return numbers_end(s, n, p);
    case kOther:
      if (q < n && char_at(s, n, q).cls == kLetter) return run_end<kLetter>(s, n, q);
      return symbols_end(s, n, q);
    case kSpace:
      break;
  }
  if (!is_line_break(b) && q < n) {
    Char next = char_at(s, n, q);
    if (next.cls == kLetter) return run_end<kLetter>(s, n, q + next.len);
    if (b == ' ' && next.cls == kOther) return symbols_end(s, n, q);
  }
  return spaces_end(s, n, p);
}

}  // namespace quarnet::tokenizer

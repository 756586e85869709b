// The pre-tokeniser: splits UTF-8 text into the pieces that byte-pair
// encoding then encodes one by one. One forward pass, no backtracking; the
// pieces are exactly those of the cl100k split pattern
//   '(?i:[sdmt]|ll|ve|re) | [^\r\n\p{L}\p{N}]?+\p{L}++ | \p{N}{1,3}+
//   | ' '?[^\s\p{L}\p{N}]++[\r\n]*+ | \s++$ | \s*[\r\n] | \s+(?!\S) | \s
// tried in that order at each position (leftmost-first alternation).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnet::tokenizer {

// The end of the piece that starts at `pos` (pos < n) in text[0..n).
// Every piece is at least one character long, so the pieces tile the text.
// Bytes that are not valid UTF-8 count as one-byte characters of the class
// "other".
size_t piece_end(const uint8_t* text, size_t n, size_t pos);

}  // namespace quarnet::tokenizer

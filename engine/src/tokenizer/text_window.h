// Splitting ASCII text (source code, prose in Latin letters, JSON with
// spaces) into pieces 64 bytes at a time: the piece starts follow from bit
// masks of the bytes' classes, with no byte-by-byte decisions, and each
// piece is then counted as a whole. See text_window.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokenizer/piece_count.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

// The piece starts among w[0..64) (w[0] starting a piece; w + kReach <= end
// of the text, which goes on after the window) that the window decides,
// and in `decided` the offset of the last of them (0 when too few).
uint64_t text_piece_starts(const uint8_t* w, unsigned& decided);

class TextWindowCounter {
 public:
  static constexpr size_t kWidth = 64;
  // The window reads up to kReach bytes (`end` - text >= kReach).
  static constexpr size_t kReach = kWidth + 8;

  explicit TextWindowCounter(PieceCounter& pieces) : pieces_(pieces) {}

  // Counts the pieces that start in w[0..64), w[0] starting one, as far as
  // the window decides them: up to its last piece start before the first
  // byte that is not ASCII, and before any white space that reaches the
  // window's end. Adds their tokens to `total` and returns the number of
  // bytes they take, 0 when it decides too few (then nothing is added).
  // Needs w + kReach <= end of the text, which goes on after the window.
  size_t count(const uint8_t* w, uint64_t& total);

 private:
  PieceCounter& pieces_;
};

}  // namespace quarnet::tokenizer

// Counting text made of printable ASCII without spaces or apostrophes
// (base64, hex digests, minified JSON, URLs) 64 bytes at a time, where
// counting piece by piece spends most of its time choosing among pieces and
// merging byte pairs one at a time. See window.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokenizer/piece_count.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

class WindowCounter {
 public:
  static constexpr size_t kWidth = 64;
  // The window reads up to 8 bytes past its 64 (`end` - text >= 72).
  static constexpr size_t kReach = kWidth + 8;

  WindowCounter(const Vocab& vocab, PieceCounter& pieces, const uint8_t* end);

  // Counts the pieces that start in w[0..64), w[0] starting one, as far as
  // the window decides them: up to its last piece start before any byte
  // that is not plain. Adds their tokens to `total` and returns the number
  // of bytes they take, 0 when fewer than 48 bytes are plain (text with
  // spaces is better split by the text window, text_window.h) or it
  // decides too few (then nothing is added).
  // Needs w + kReach <= end.
  size_t count(const uint8_t* w, uint64_t& total);

 private:
  template <bool kFast>
  [[gnu::always_inline]] inline size_t count_with(const uint8_t* w, uint64_t& total);
  size_t count_bmi2(const uint8_t* w, uint64_t& total);
  uint64_t count_after_pairs(const uint8_t* p, size_t n, const int16_t* order, uint64_t taken,
                             uint64_t unsure3, uint64_t unsure4) const;

  const Vocab& vocab_;
  PieceCounter& pieces_;
  const uint8_t* end_;
  bool bmi2_ = false;  // count_bmi2 may run
};

}  // namespace quarnet::tokenizer

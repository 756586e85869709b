// Counting the pieces of text written in characters of three UTF-8 bytes
// (Han, kana, Hangul, Devanagari, Thai, full-width forms, ...) a character
// at a time, from one table of those characters. See wide_run.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokenizer/cuts.h"
#include "tokenizer/piece_count.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

class WideRunCounter {
 public:
  WideRunCounter(const Vocab& vocab, const CutTest& cuts, PieceCounter& pieces)
      : vocab_(vocab), cuts_(cuts), pieces_(pieces) {}

  // When the piece that starts at s[p] (p < n) in s[0..n) is a run of
  // letters of three bytes, maybe led by one character that is no letter,
  // digit or line break, adds its tokens to `total` and returns its end;
  // else returns 0 and adds nothing.
  size_t count(const uint8_t* s, size_t n, size_t p, uint64_t& total);

 private:
  const Vocab& vocab_;
  const CutTest& cuts_;
  PieceCounter& pieces_;
};

}  // namespace quarnet::tokenizer

// The token count of one piece that is not itself a token: remembered
// counts first; a short piece is then merged whole, a longer one split at
// cuts (positions no token can span) and each part counted from its pairs
// (up to three bytes), looked up whole or byte-pair merged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokenizer/bpe.h"
#include "tokenizer/cuts.h"
#include "tokenizer/memo.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

class PieceCounter {
 public:
  // `text` and `end` delimit the whole text the pieces come from.
  PieceCounter(const Vocab& vocab, const CutTest& cuts, const uint8_t* text, const uint8_t* end)
      : vocab_(vocab), cuts_(cuts), end_(end), memo_(text), bpe_(vocab) {}

  // Tokens of the piece p[0..n), n >= 2, which is not a token.
  uint64_t count(const uint8_t* p, size_t n);

 private:
  uint64_t count_part(const uint8_t* p, size_t n);

  const Vocab& vocab_;
  const CutTest& cuts_;
  const uint8_t* end_;
  PieceMemo memo_;
  BpeCounter bpe_;
};

}  // namespace quarnet::tokenizer

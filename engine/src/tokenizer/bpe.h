// Byte-pair encoding of one piece, counting the tokens without producing
// them. The rule is the reference one: start from single bytes and keep
// merging the adjacent pair whose concatenation has the lowest rank (the
// leftmost such pair on ties) until no adjacent pair is a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

class BpeCounter {
 public:
  explicit BpeCounter(const Vocab& vocab) : vocab_(vocab) {}

  // The number of tokens of piece p[0..n), n >= 1; `end` bounds the
  // readable memory after the piece (p + n <= end).
  uint64_t count(const uint8_t* p, size_t n, const uint8_t* end);

  // The merge of one range of a piece, with what is needed to check a cut
  // between two ranges: the key (rank << 32 | position in the piece) of
  // every merge in order, and the merges that grew the range's first or
  // last part.
  struct Edge {
    uint32_t step;  // index of the merge in `steps`
    uint32_t pos;   // the new end of the first part, or start of the last
  };
  struct RangeMerge {
    uint32_t begin = 0, end = 0;  // positions in the piece
    uint64_t tokens = 0;
    std::vector<uint64_t> steps;
    std::vector<Edge> first_part, last_part;
  };

  // Merges piece[begin..end) on its own; records steps when `record`.
  void merge_range(uint32_t begin, uint32_t end, bool record, RangeMerge& out);

  // True when merging the two adjacent ranges as one would never merge
  // across their boundary, so that the whole merges as the two halves did.
  bool cut_holds(const RangeMerge& left, const RangeMerge& right) const;

 private:
  uint64_t count_small(const uint8_t* p, size_t n, const uint8_t* end) const;
  uint64_t count_chunked(size_t n);

  uint32_t rank(size_t begin, size_t end) const {
    return vocab_.rank(piece_ + begin, end - begin, end_);
  }

  const Vocab& vocab_;
  const uint8_t* piece_ = nullptr;
  const uint8_t* end_ = nullptr;
  // Scratch for merge_range, kept between calls to avoid reallocation.
  std::vector<uint32_t> next_, prev_, pair_rank_;
  std::vector<uint64_t> heap_;
};

}  // namespace quarnet::tokenizer

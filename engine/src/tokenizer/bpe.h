// Byte-pair encoding of one piece, counting the tokens without producing
// them. The rule is the reference one: start from single bytes and keep
// merging the adjacent pair whose concatenation has the lowest rank (the
// leftmost such pair on ties) until no adjacent pair is a token.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenizer/rank_queue.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

// How long pieces are split into ranges (see bpe.cpp). Tests use short
// ranges cut at fixed lengths to exercise ranges whose cut fails.
struct RangeOptions {
  uint32_t length = 4096;         // nominal length; pieces of 4x this use ranges
  bool cut_at_boundaries = true;  // else cut at exactly `length`
};

class BpeCounter {
 public:
  static constexpr size_t kTinyMax = 32;  // pieces merged by scanning arrays
  explicit BpeCounter(const Vocab& vocab, RangeOptions ranges = {})
      : vocab_(vocab), ranges_(ranges) {}

  // The number of tokens of piece p[0..n), n >= 1; `end` bounds the
  // readable memory after the piece (p + n <= end).
  uint64_t count(const uint8_t* p, size_t n, const uint8_t* end);

  // Keys of the tiny merge: for a position that starts a part, the rank of
  // the pair that part starts with the next part, as rank << 5 | position
  // (so the lowest key is the lowest pair, leftmost on ties; ranks fit in
  // 24 bits), else at least kTinyNone.
  static constexpr int32_t kTinyNone = 0x7FFFFFE0;
  static int32_t tiny_key(uint32_t rank, uint32_t pos) {
    return static_cast<int32_t>((std::min(rank, uint32_t{0x3FFFFFF}) << 5) | pos);
  }

  // The count of piece p[0..n), 4 <= n <= 32, from an intermediate state of
  // its merge: the parts start at the bits of `starts` (bit n set too), and
  // key[0..32) holds their keys.
  uint64_t count_from_parts(const uint8_t* p, size_t n, uint64_t starts, int32_t* key,
                            const uint8_t* end) const;

  // The same count from one merge of the whole piece, without splitting a
  // long piece into ranges: slower, kept to check the ranges against.
  uint64_t count_whole(const uint8_t* p, size_t n, const uint8_t* end);

  // The count of piece p[0..n) when its n bytes are all the same byte.
  uint64_t count_run(const uint8_t* p, size_t n, const uint8_t* end);

  // The period of a long run of the byte `b` inside a piece: merged whole,
  // the run is a row of ranges of `length` bytes of `tokens` tokens each,
  // every one merged as the others. So taking `length` bytes out of a run
  // of one byte (of at least kRunSpan bytes left) takes out `tokens` tokens,
  // whatever comes before and after it in its piece. False when the cut
  // between two ranges is not one the whole merge respects.
  static constexpr size_t kRunSpan = 1 << 15;
  bool run_period(uint8_t b, uint32_t& length, uint64_t& tokens);

 private:
  // The merge of one range of the piece, with what is needed to check a
  // cut between two ranges: for every merge in order its key (rank << 32 |
  // start of the merged part) and the end of the merged part, both
  // relative to `begin` so that ranges with equal bytes can share a record.
  struct RangeMerge {
    uint32_t begin = 0, end = 0;  // positions in the piece
    uint64_t tokens = 0;
    std::vector<uint64_t> steps;
    std::vector<uint32_t> ends;
  };

  template <size_t kWidth>
  uint64_t count_tiny(const uint8_t* p, size_t n, const uint8_t* end) const;
  template <size_t kWidth>
  uint64_t merge_tiny(const uint8_t* p, size_t n, const uint8_t* end, int32_t* key,
                      uint64_t starts, size_t parts) const;
  uint64_t count_small(const uint8_t* p, size_t n, const uint8_t* end) const;
  uint64_t count_ranges(size_t n);
  void merge_range(uint32_t begin, uint32_t end, bool record, RangeMerge& out);
  template <class Queue>
  void merge_with(Queue& queue, uint32_t begin, uint32_t end, bool record, RangeMerge& out);
  void merge_leading_range(uint32_t begin, RangeMerge& out);
  bool cut_holds(const RangeMerge& left, const RangeMerge& right) const;

  uint32_t rank(size_t begin, size_t end) const {
    return vocab_.rank(piece_ + begin, end - begin, end_);
  }

  const Vocab& vocab_;
  const RangeOptions ranges_;
  const uint8_t* piece_ = nullptr;
  const uint8_t* end_ = nullptr;
  // Scratch kept between calls to avoid reallocation: the parts of the
  // range being merged as a linked list over positions, and the queue.
  std::vector<uint32_t> next_, prev_, pair_rank_;
  HeapQueue heap_;    // for pieces of up to a few kilobytes
  RankQueue ranked_;  // for longer ones
  // The last range cut from a longer window, for reuse on equal bytes.
  RangeMerge last_leading_;
  uint32_t last_window_ = 0;
};

}  // namespace quarnet::tokenizer

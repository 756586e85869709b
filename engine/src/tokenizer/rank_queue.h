// The priority queue of byte-pair merging for long pieces: pending pairs,
// served in order of (rank, position). Each rank has a bucket (a vector of
// positions from a pool), found through a two-level bitmap and served as one
// sorted batch when its rank comes up. A pair pushed at or below the rank
// being served (rare: a merge can create a pair of lower rank) waits in a
// small heap served in between. Pushing is O(1) and batches are mostly
// sorted already, so merging n bytes is close to linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenizer/min_heap.h"

namespace quarnet::tokenizer {

class RankQueue {
 public:
  // Empties the queue for positions below `positions` and ranks below
  // `ranks`.
  void reset(uint32_t ranks, uint32_t positions);

  // Adds a pair; each (rank, position) is added at most once between resets.
  void push(uint32_t rank, uint32_t pos) {
    drained_ = false;
    if (static_cast<int64_t>(rank) <= current_) {
      urgent_.push((uint64_t{rank} << 32) | pos);
      return;
    }
    uint32_t b = bucket_[rank];
    if (b == 0) b = open_bucket(rank);
    buckets_[b - 1].push_back(pos);
  }

  // Takes the lowest (rank, position); false when the queue is empty.
  bool pop(uint32_t& rank, uint32_t& pos) {
    if (urgent_.empty() && served_ < batch_.size()) {  // the common case
      rank = static_cast<uint32_t>(current_);
      pos = batch_[served_++];
      return true;
    }
    return pop_slow(rank, pos);
  }

 private:
  uint32_t open_bucket(uint32_t rank);
  bool pop_slow(uint32_t& rank, uint32_t& pos);
  bool next_bucket();
  int64_t next_set(uint32_t from) const;
  void sort_batch();

  std::vector<uint32_t> bucket_;   // per rank: 1 + index in buckets_, or 0
  std::vector<uint64_t> bits_;     // per rank: bucket not empty
  std::vector<uint64_t> summary_;  // per word of bits_: word not zero
  std::vector<std::vector<uint32_t>> buckets_;  // positions, in push order
  std::vector<uint32_t> free_;     // indexes of unused buckets_
  std::vector<uint32_t> batch_;    // positions of the bucket being served
  std::vector<uint64_t> seen_;   // scratch bitset over positions
  size_t served_ = 0;
  int64_t current_ = -1;  // rank being served
  uint32_t positions_ = 0;
  bool drained_ = true;   // every bucket empty
  MinHeap urgent_;        // keys rank << 32 | pos, at or below current_
};

// The same interface over a plain heap: no per-rank tables to set up, so
// cheaper for pieces of up to a few thousand bytes.
class HeapQueue {
 public:
  void reset(uint32_t, uint32_t) { heap_.clear(); }
  void push(uint32_t rank, uint32_t pos) { heap_.push((uint64_t{rank} << 32) | pos); }
  bool pop(uint32_t& rank, uint32_t& pos) {
    if (heap_.empty()) return false;
    uint64_t key = heap_.pop();
    rank = static_cast<uint32_t>(key >> 32);
    pos = static_cast<uint32_t>(key);
    return true;
  }

 private:
  MinHeap heap_;
};

}  // namespace quarnet::tokenizer

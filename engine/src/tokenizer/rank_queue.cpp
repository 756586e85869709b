// The merge queue (see rank_queue.h).
#include "tokenizer/rank_queue.h"

#include <algorithm>
#include <bit>

namespace quarnet::tokenizer {

void RankQueue::reset(uint32_t ranks, uint32_t positions) {
  // Buckets are emptied as they are served, so after a full run the heads
  // and bitmaps are clean already; only a run stopped early leaves any.
  if (bucket_.size() != ranks || !drained_) {
    bucket_.assign(ranks, 0);
    bits_.assign((ranks + 63) / 64, 0);
    summary_.assign((bits_.size() + 63) / 64, 0);
    free_.clear();
    for (uint32_t i = 0; i < buckets_.size(); ++i) {
      buckets_[i].clear();
      free_.push_back(i);
    }
  }
  batch_.clear();
  urgent_.clear();
  served_ = 0;
  current_ = -1;
  positions_ = positions;
  drained_ = true;
}

// Gives `rank` an empty bucket from the pool; returns 1 + its index.
uint32_t RankQueue::open_bucket(uint32_t rank) {
  if (free_.empty()) {
    free_.push_back(static_cast<uint32_t>(buckets_.size()));
    buckets_.emplace_back();
  }
  uint32_t b = free_.back() + 1;
  free_.pop_back();
  bucket_[rank] = b;
  bits_[rank >> 6] |= uint64_t{1} << (rank & 63);
  summary_[rank >> 12] |= uint64_t{1} << ((rank >> 6) & 63);
  return b;
}

bool RankQueue::pop_slow(uint32_t& rank, uint32_t& pos) {
  for (;;) {
    bool have_batch = served_ < batch_.size();
    if (!urgent_.empty()) {
      uint64_t top = urgent_.top();
      uint64_t batch_key = have_batch ? (uint64_t(current_) << 32) | batch_[served_] : ~uint64_t{0};
      if (top < batch_key) {
        urgent_.pop();
        rank = static_cast<uint32_t>(top >> 32);
        pos = static_cast<uint32_t>(top);
        return true;
      }
    }
    if (have_batch) {
      rank = static_cast<uint32_t>(current_);
      pos = batch_[served_++];
      return true;
    }
    if (!next_bucket()) {
      drained_ = true;
      return false;
    }
  }
}

// The lowest rank >= from whose bucket is not empty, or -1.
int64_t RankQueue::next_set(uint32_t from) const {
  size_t word = from >> 6;
  if (word >= bits_.size()) return -1;
  uint64_t w = bits_[word] & (~uint64_t{0} << (from & 63));
  if (w) return int64_t(word << 6) + std::countr_zero(w);
  // Find the next non-empty word through the summary.
  size_t sword = (word + 1) >> 6;
  if (sword >= summary_.size()) return -1;
  uint64_t s = summary_[sword] & (~uint64_t{0} << ((word + 1) & 63));
  while (!s) {
    if (++sword >= summary_.size()) return -1;
    s = summary_[sword];
  }
  size_t found = (sword << 6) + std::countr_zero(s);
  return int64_t(found << 6) + std::countr_zero(bits_[found]);
}

bool RankQueue::next_bucket() {
  int64_t r = next_set(static_cast<uint32_t>(current_ + 1));
  if (r < 0) return false;
  current_ = r;
  served_ = 0;
  uint32_t b = bucket_[r] - 1;
  batch_.swap(buckets_[b]);  // the old batch's storage goes back to the pool
  buckets_[b].clear();
  free_.push_back(b);
  bucket_[r] = 0;
  bits_[r >> 6] &= ~(uint64_t{1} << (r & 63));
  if (!bits_[r >> 6]) summary_[r >> 12] &= ~(uint64_t{1} << ((r >> 6) & 63));
  sort_batch();
  return true;
}

// Puts the batch in position order. Buckets fill in runs of rising
// positions (one run per batch that pushed into them).
void RankQueue::sort_batch() {
  size_t n = batch_.size();
  if (n < 2 || std::is_sorted(batch_.begin(), batch_.end())) return;
  if (n * 64 >= positions_) {
    // Dense: mark positions in a bitset and read them back in order.
    seen_.assign((positions_ + 63) / 64, 0);
    for (uint32_t p : batch_) seen_[p >> 6] |= uint64_t{1} << (p & 63);
    size_t k = 0;
    for (size_t w = 0; w < seen_.size(); ++w) {
      for (uint64_t bits = seen_[w]; bits; bits &= bits - 1) {
        batch_[k++] = static_cast<uint32_t>((w << 6) + std::countr_zero(bits));
      }
    }
  } else {
    std::sort(batch_.begin(), batch_.end());
  }
}

}  // namespace quarnet::tokenizer

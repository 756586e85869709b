// A four-ary min-heap of 64-bit keys in a vector: half the depth of a binary
// heap and children side by side in memory, which suits the short-lived,
// often large queues of byte-pair merging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarnet::tokenizer {

class MinHeap {
 public:
  void clear() { keys_.clear(); }
  bool empty() const { return keys_.empty(); }
  uint64_t top() const { return keys_[0]; }

  // Adds a key without restoring the heap order; call heapify() after a
  // run of these.
  void add_unordered(uint64_t key) { keys_.push_back(key); }

  void heapify() {
    size_t n = keys_.size();
    if (n < 2) return;
    for (size_t i = (n - 2) / 4 + 1; i-- > 0;) sift_down(i, keys_[i]);
  }

  void push(uint64_t key) {
    keys_.push_back(key);
    size_t i = keys_.size() - 1;
    while (i > 0) {
      size_t parent = (i - 1) / 4;
      if (keys_[parent] <= key) break;
      keys_[i] = keys_[parent];
      i = parent;
    }
    keys_[i] = key;
  }

  uint64_t pop() {
    uint64_t top = keys_[0];
    uint64_t last = keys_.back();
    keys_.pop_back();
    if (!keys_.empty()) sift_down(0, last);
    return top;
  }

 private:
  void sift_down(size_t i, uint64_t key) {
    const size_t n = keys_.size();
    for (;;) {
      size_t first = 4 * i + 1;
      if (first >= n) break;
      size_t stop = first + 4 < n ? first + 4 : n;
      size_t least = first;
      for (size_t c = first + 1; c < stop; ++c) {
        if (keys_[c] < keys_[least]) least = c;
      }
      if (keys_[least] >= key) break;
      keys_[i] = keys_[least];
      i = least;
    }
    keys_[i] = key;
  }

  std::vector<uint64_t> keys_;
};

}  // namespace quarnet::tokenizer

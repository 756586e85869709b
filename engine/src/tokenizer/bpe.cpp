// Byte-pair encoding (see bpe.h) in three sizes:
// - short pieces: the parts in a small array, a linear scan for the lowest
//   pair each round (fastest below a few dozen bytes);
// - medium pieces: parts as a linked list over byte positions and a heap of
//   pair keys (rank, position) with lazy deletion, O(n log n);
// - long pieces: split into fixed ranges merged on their own (each fits the
//   caches), then every cut between neighbours is checked to be one that
//   merging the whole would respect; a cut that fails joins its two ranges,
//   which are merged again. The result is exactly that of merging the whole
//   piece, and stays O(n log n) because too much re-merging falls back to
//   one merge of the whole piece.
//
// Why a cut check suffices: merging picks the lowest pair key over the whole
// piece. While no pair across a cut has merged, the ranges evolve
// independently, so their merges interleave as a merge of the two sequences
// of keys. The pair across the cut (last part X of the left range, first
// part Y of the right) merges if, at some moment of that interleaving, its
// key is below both ranges' next keys (or both are done and X+Y is a token).
// cut_holds replays the interleaving and tests exactly that.
#include "tokenizer/bpe.h"

#include <algorithm>
#include <functional>

namespace quarnet::tokenizer {
namespace {

constexpr size_t kSmallMax = 64;        // array merge up to this length
constexpr size_t kChunk = 4096;         // range length for long pieces
constexpr size_t kChunkedMin = 4 * kChunk;
constexpr uint64_t kNoKey = ~uint64_t{0};

inline uint64_t key_of(uint32_t rank, uint32_t pos) {
  return (uint64_t{rank} << 32) | pos;
}

}  // namespace

uint64_t BpeCounter::count(const uint8_t* p, size_t n, const uint8_t* end) {
  if (n == 1) return 1;
  if (n <= kSmallMax) return count_small(p, n, end);
  piece_ = p;
  end_ = end;
  if (n < kChunkedMin) {
    RangeMerge whole;
    merge_range(0, static_cast<uint32_t>(n), false, whole);
    return whole.tokens;
  }
  return count_chunked(n);
}

uint64_t BpeCounter::count_small(const uint8_t* p, size_t n, const uint8_t* end) const {
  uint8_t start[kSmallMax + 1];
  uint32_t pair[kSmallMax];
  for (size_t i = 0; i <= n; ++i) start[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i + 1 < n; ++i) pair[i] = vocab_.rank(p + i, 2, end);
  size_t parts = n;
  while (parts > 1) {
    uint32_t best = kNoRank;
    size_t at = 0;
    for (size_t i = 0; i + 1 < parts; ++i) {
      if (pair[i] < best) {
        best = pair[i];
        at = i;
      }
    }
    if (best == kNoRank) break;
    // Part at+1 joins part at.
    for (size_t k = at + 1; k < parts; ++k) start[k] = start[k + 1];
    for (size_t k = at + 1; k + 2 < parts; ++k) pair[k] = pair[k + 1];
    --parts;
    if (at + 1 < parts) {
      pair[at] = vocab_.rank(p + start[at], start[at + 2] - start[at], end);
    }
    if (at > 0) {
      pair[at - 1] = vocab_.rank(p + start[at - 1], start[at + 1] - start[at - 1], end);
    }
  }
  return parts;
}

void BpeCounter::merge_range(uint32_t begin, uint32_t end, bool record, RangeMerge& out) {
  const uint32_t m = end - begin;
  out.begin = begin;
  out.end = end;
  out.steps.clear();
  out.first_part.clear();
  out.last_part.clear();
  next_.resize(m + 1);
  prev_.resize(m + 1);
  pair_rank_.resize(m + 1);
  heap_.clear();

  // Positions below are relative to `begin`; next_[i] == 0 marks a position
  // that no longer starts a part.
  for (uint32_t i = 0; i < m; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;
  }
  for (uint32_t i = 0; i + 1 < m; ++i) {
    uint32_t r = rank(begin + i, begin + i + 2);
    pair_rank_[i] = r;
    if (r != kNoRank) heap_.push_back(key_of(r, i));
  }
  pair_rank_[m - 1] = kNoRank;
  std::make_heap(heap_.begin(), heap_.end(), std::greater<>());

  uint64_t parts = m;
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    uint64_t key = heap_.back();
    heap_.pop_back();
    uint32_t r = static_cast<uint32_t>(key >> 32);
    uint32_t i = static_cast<uint32_t>(key);
    if (next_[i] == 0 || pair_rank_[i] != r) continue;  // stale entry

    uint32_t j = next_[i];
    uint32_t e = next_[j];
    next_[i] = e;
    next_[j] = 0;
    --parts;
    if (record) {
      uint32_t step = static_cast<uint32_t>(out.steps.size());
      out.steps.push_back(key_of(r, begin + i));
      if (i == 0) out.first_part.push_back({step, begin + e});
      if (e == m) out.last_part.push_back({step, begin + i});
    }
    if (e < m) {
      prev_[e] = i;
      uint32_t nr = rank(begin + i, begin + next_[e]);
      pair_rank_[i] = nr;
      if (nr != kNoRank) {
        heap_.push_back(key_of(nr, i));
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
      }
    } else {
      pair_rank_[i] = kNoRank;
    }
    if (i > 0) {
      uint32_t l = prev_[i];
      uint32_t nr = rank(begin + l, begin + e);
      pair_rank_[l] = nr;
      if (nr != kNoRank) {
        heap_.push_back(key_of(nr, l));
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
      }
    }
  }
  out.tokens = parts;
}

bool BpeCounter::cut_holds(const RangeMerge& left, const RangeMerge& right) const {
  uint32_t x = left.end - 1;   // start of the left range's last part
  uint32_t y = right.begin + 1;  // end of the right range's first part
  auto cross_key = [&] {
    uint32_t r = rank(x, y);
    return r == kNoRank ? kNoKey : key_of(r, x);
  };
  uint64_t cross = cross_key();
  size_t li = 0, ri = 0, le = 0, re = 0;
  for (;;) {
    uint64_t lk = li < left.steps.size() ? left.steps[li] : kNoKey;
    uint64_t rk = ri < right.steps.size() ? right.steps[ri] : kNoKey;
    uint64_t next = std::min(lk, rk);
    if (cross < next) return false;  // the pair across the cut would merge now
    if (next == kNoKey) return true;
    if (lk < rk) {
      if (le < left.last_part.size() && left.last_part[le].step == li) {
        x = left.last_part[le++].pos;
        cross = cross_key();
      }
      ++li;
    } else {
      if (re < right.first_part.size() && right.first_part[re].step == ri) {
        y = right.first_part[re++].pos;
        cross = cross_key();
      }
      ++ri;
    }
  }
}

uint64_t BpeCounter::count_chunked(size_t n) {
  // Ranges whose cuts are settled, as (begin, end, tokens); only the last
  // range and the one being added keep their merge records.
  struct Settled {
    uint32_t begin, end;
    uint64_t tokens;
  };
  std::vector<Settled> settled;
  RangeMerge left, right;
  size_t work = 0;
  const size_t budget = 8 * n;

  merge_range(0, static_cast<uint32_t>(std::min(kChunk, n)), true, left);
  work += left.end;
  for (size_t pos = left.end; pos < n;) {
    size_t stop = n - pos < kChunk + kChunk / 2 ? n : pos + kChunk;
    merge_range(static_cast<uint32_t>(pos), static_cast<uint32_t>(stop), true, right);
    work += stop - pos;
    pos = stop;
    for (;;) {
      if (cut_holds(left, right)) {
        settled.push_back({left.begin, left.end, left.tokens});
        std::swap(left, right);
        break;
      }
      // Join the two ranges and merge them again; the joined range must
      // then be checked against the range before it.
      merge_range(left.begin, right.end, true, right);
      work += right.end - right.begin;
      if (work > budget) {
        RangeMerge whole;
        merge_range(0, static_cast<uint32_t>(n), false, whole);
        return whole.tokens;
      }
      if (settled.empty()) {
        std::swap(left, right);
        break;
      }
      Settled before = settled.back();
      settled.pop_back();
      merge_range(before.begin, before.end, true, left);
      work += before.end - before.begin;
    }
  }
  uint64_t total = left.tokens;
  for (const Settled& s : settled) total += s.tokens;
  return total;
}

}  // namespace quarnet::tokenizer

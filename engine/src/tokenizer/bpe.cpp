// Byte-pair encoding (see bpe.h) in four sizes:
// - tiny pieces (up to 32 bytes, most pieces of text without spaces): one
//   pair key per byte position and the part starts as a bit mask, the
//   lowest pair found by a branch-free scan;
// - short pieces (up to 255 bytes): the parts as a linked list in small
//   arrays and a tournament tree over the pairs, so each merge costs a few
//   dozen branch-free steps;
// - medium pieces: the parts as a linked list over byte positions and a
//   queue of pair keys (rank, position) with lazy deletion: a heap up to
//   2 KB, beyond that the per-rank queue of rank_queue.h;
// - long pieces (16 KB and more): a sequence of ranges of about 4 KB, each
//   merged on its own (so it stays in the caches, and a range with the same
//   bytes as the one before reuses its merge), and every cut between two
//   ranges checked to be one that merging the whole piece respects. A cut
//   that fails joins its two ranges, which are merged again; too much of
//   that falls back to one merge of the whole piece, so the work stays
//   O(n log n) and the count is always exactly that of the whole merge.
//
// Why the cut check is exact: merging picks the lowest pair key over the
// whole piece. While no pair across a cut has merged, the two sides evolve
// independently, so their merges interleave as the merge of two sorted
// streams would (the next merge is the lower of the two sides' next keys).
// The pair across the cut (last part X of the left range, first part Y of
// the right one) merges as soon as its key is below both sides' next keys,
// or when both are done and X+Y is a token. cut_holds replays the
// interleaving from the two ranges' records and tests exactly that.
//
// Where to cut: each range is taken from the merge of a slightly longer
// window, cut at one of that merge's part boundaries near the range's
// nominal length. Nothing in the window crossed that boundary, so the merge
// of the range alone is the window's merge restricted to it, and the same
// boundary is, in practice, one the whole piece respects too.
#include "tokenizer/bpe.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarnet::tokenizer {
namespace {

constexpr size_t kSmallMax = 255;  // tournament-tree merge up to this length
constexpr size_t kHeapMax = 2048;  // a plain heap up to this length
constexpr uint64_t kNoKey = ~uint64_t{0};

inline uint64_t key_of(uint32_t rank, uint32_t pos) { return (uint64_t{rank} << 32) | pos; }
inline uint32_t pos_of(uint64_t key) { return static_cast<uint32_t>(key); }

}  // namespace

uint64_t BpeCounter::count(const uint8_t* p, size_t n, const uint8_t* end) {
  if (n == 1) return 1;
  if (n <= 8) return count_tiny<8>(p, n, end);
  if (n <= 16) return count_tiny<16>(p, n, end);
  if (n <= kTinyMax) return count_tiny<kTinyMax>(p, n, end);
  if (n <= kSmallMax) return count_small(p, n, end);
  const uint32_t range = ranges_.length;
  if (n < 4 * size_t{range} || n > (size_t{1} << 31)) return count_whole(p, n, end);
  piece_ = p;
  end_ = end;
  return count_ranges(n);
}

uint64_t BpeCounter::count_whole(const uint8_t* p, size_t n, const uint8_t* end) {
  piece_ = p;
  end_ = end;
  RangeMerge whole;
  // Positions are 32-bit: a piece beyond 2 GiB (far more than any prompt)
  // is counted as consecutive 2 GiB ranges.
  const size_t kMax = size_t{1} << 31;
  uint64_t total = 0;
  for (size_t done = 0; done < n; done += kMax) {
    size_t len = std::min(n - done, kMax);
    piece_ = p + done;
    merge_range(0, static_cast<uint32_t>(len), false, whole);
    total += whole.tokens;
  }
  return total;
}

template <size_t kWidth>
uint64_t BpeCounter::count_tiny(const uint8_t* p, size_t n, const uint8_t* end) const {
  static_assert(kWidth <= 32, "positions are 5 bits");
  int32_t key[kWidth];
  for (size_t i = 0; i < kWidth; ++i) key[i] = kTinyNone;
  for (size_t i = 0; i + 1 < n; ++i) key[i] = tiny_key(vocab_.pair_rank(p + i), i);
  return merge_tiny<kWidth>(p, n, end, key, (uint64_t{2} << n) - 1, n);
}

uint64_t BpeCounter::count_from_parts(const uint8_t* p, size_t n, uint64_t starts, int32_t* key,
                                      const uint8_t* end) const {
  const size_t parts = std::popcount(starts & ((uint64_t{1} << n) - 1));
  if (n <= 8) return merge_tiny<8>(p, n, end, key, starts, parts);
  if (n <= 16) return merge_tiny<16>(p, n, end, key, starts, parts);
  return merge_tiny<kTinyMax>(p, n, end, key, starts, parts);
}

// The merge from the parts starting at the bits of `starts` (bit n marks
// the end), with their keys: the next and previous parts are found by bit
// scans, and the lowest key by a branch-free scan over all kWidth (n or
// more) positions.
template <size_t kWidth>
uint64_t BpeCounter::merge_tiny(const uint8_t* p, size_t n, const uint8_t* end, int32_t* key,
                                uint64_t starts, size_t parts) const {
  for (;;) {
    int32_t best = key[0];
    for (size_t i = 1; i < kWidth; ++i) best = std::min(best, key[i]);
    if (best >= kTinyNone) return parts;
    const uint32_t i = static_cast<uint32_t>(best & 31);
    const uint64_t after_i = starts & ~((uint64_t{2} << i) - 1);
    const uint32_t j = std::countr_zero(after_i);  // the part that joins part i
    starts &= ~(uint64_t{1} << j);
    key[j] = kTinyNone;
    --parts;
    const uint32_t e = std::countr_zero(after_i & ~(uint64_t{1} << j));  // end of the merged part
    if (e < n) {
      const uint32_t f = std::countr_zero(starts & ~((uint64_t{2} << e) - 1));
      key[i] = tiny_key(vocab_.rank(p + i, f - i, end), i);
    } else {
      key[i] = kTinyNone;
    }
    if (i > 0) {
      const uint32_t l = 63 - std::countl_zero(starts & ((uint64_t{1} << i) - 1));
      key[l] = tiny_key(vocab_.rank(p + l, e - l, end), l);
    }
  }
}

uint64_t BpeCounter::count_small(const uint8_t* p, size_t n, const uint8_t* end) const {
  // Parts as a linked list over byte positions; the pair starting at each
  // position is a leaf (rank << 8 | position, or all ones) of a tournament
  // tree whose root is the lowest pair, leftmost on ties.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const size_t leaves = std::bit_ceil(n);
  uint32_t tree[2 * std::bit_ceil(kSmallMax)];
  uint8_t next[kSmallMax + 1], prev[kSmallMax];
  auto set_leaf = [&](size_t i, uint32_t rank) {
    size_t node = leaves + i;
    tree[node] = rank == kNoRank ? kNone : (rank << 8) | static_cast<uint32_t>(i);
    for (node >>= 1; node; node >>= 1) tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);
  };
  for (size_t i = 0; i < n; ++i) {
    next[i] = static_cast<uint8_t>(i + 1);
    prev[i] = static_cast<uint8_t>(i - 1);
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    uint32_t r = vocab_.pair_rank(p + i);
    tree[leaves + i] = r == kNoRank ? kNone : (r << 8) | static_cast<uint32_t>(i);
  }
  for (size_t i = n - 1; i < leaves; ++i) tree[leaves + i] = kNone;
  for (size_t node = leaves - 1; node; --node) {
    tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);
  }
  size_t parts = n;
  while (tree[1] != kNone) {
    size_t i = tree[1] & 0xFF;
    size_t j = next[i];
    size_t e = j < n ? next[j] : n;  // j < n: the pair at i exists
    next[i] = static_cast<uint8_t>(e);
    --parts;
    set_leaf(j, kNoRank);
    if (e < n) {
      prev[e] = static_cast<uint8_t>(i);
      set_leaf(i, vocab_.rank(p + i, next[e] - i, end));
    } else {
      set_leaf(i, kNoRank);
    }
    if (i > 0) set_leaf(prev[i], vocab_.rank(p + prev[i], e - prev[i], end));
  }
  return parts;
}

void BpeCounter::merge_range(uint32_t begin, uint32_t end, bool record, RangeMerge& out) {
  if (end - begin <= kHeapMax) {
    merge_with(heap_, begin, end, record, out);
  } else {
    merge_with(ranked_, begin, end, record, out);
  }
}

template <class Queue>
void BpeCounter::merge_with(Queue& queue, uint32_t begin, uint32_t end, bool record,
                            RangeMerge& out) {
  const uint32_t m = end - begin;
  out.begin = begin;
  out.end = end;
  out.steps.clear();
  out.ends.clear();
  next_.resize(m + 1);
  prev_.resize(m + 1);
  pair_rank_.resize(m + 1);
  queue.reset(vocab_.token_count(), m);

  // Positions below are relative to `begin`; next_[i] == 0 marks a position
  // that no longer starts a part.
  const uint8_t* base = piece_ + begin;
  for (uint32_t i = 0; i < m; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;
  }
  for (uint32_t i = 0; i + 1 < m; ++i) {
    uint32_t r = vocab_.pair_rank(base + i);
    pair_rank_[i] = r;
    if (r != kNoRank) queue.push(r, i);
  }
  pair_rank_[m - 1] = kNoRank;

  uint64_t parts = m;
  uint32_t r, i;
  while (queue.pop(r, i)) {
    if (next_[i] == 0 || pair_rank_[i] != r) continue;  // stale entry

    uint32_t j = next_[i];
    uint32_t e = next_[j];
    next_[i] = e;
    next_[j] = 0;
    --parts;
    if (record) {
      out.steps.push_back(key_of(r, i));
      out.ends.push_back(e);
    }
    if (e < m) {
      prev_[e] = i;
      uint32_t nr = vocab_.rank(base + i, next_[e] - i, end_);
      pair_rank_[i] = nr;
      if (nr != kNoRank) queue.push(nr, i);
    } else {
      pair_rank_[i] = kNoRank;
    }
    if (i > 0) {
      uint32_t l = prev_[i];
      uint32_t nr = vocab_.rank(base + l, e - l, end_);
      pair_rank_[l] = nr;
      if (nr != kNoRank) queue.push(nr, l);
    }
  }
  out.tokens = parts;
}

// Merges the window [begin, begin + length + margin) and keeps, in `out`,
// the range from `begin` to the window's last part boundary at or before
// begin + length. Reuses the previous result when the window's bytes equal
// the previous window's (as in a long run of one symbol).
void BpeCounter::merge_leading_range(uint32_t begin, RangeMerge& out) {
  const uint32_t length = ranges_.length;
  if (!ranges_.cut_at_boundaries) {
    merge_range(begin, begin + length, true, out);
    return;
  }
  const uint32_t window = length + length / 8;
  if (last_leading_.end > last_leading_.begin &&
      std::memcmp(piece_ + begin, piece_ + last_window_, window) == 0) {
    out = last_leading_;
    out.end = begin + (out.end - out.begin);
    out.begin = begin;
    last_window_ = begin;
    last_leading_ = out;
    return;
  }
  merge_range(begin, begin + window, true, out);
  // Parts are at most the longest token, so there is a boundary within
  // that distance below the nominal length.
  uint32_t cut = 0, tokens = 0;
  for (uint32_t i = 0; i < window && i <= length; i = next_[i]) {
    cut = i;
    ++tokens;
  }
  if (cut == 0) cut = next_[0];
  else --tokens;  // the part starting at `cut` belongs to the next range
  size_t kept = 0;
  for (size_t s = 0; s < out.steps.size(); ++s) {
    if (pos_of(out.steps[s]) < cut) {
      out.steps[kept] = out.steps[s];
      out.ends[kept] = out.ends[s];
      ++kept;
    }
  }
  out.steps.resize(kept);
  out.ends.resize(kept);
  out.end = begin + cut;
  out.tokens = tokens;
  last_window_ = begin;
  last_leading_ = out;
}

bool BpeCounter::cut_holds(const RangeMerge& left, const RangeMerge& right) const {
  const uint32_t left_len = left.end - left.begin;
  uint32_t x = left.end - 1;     // start of the left range's last part
  uint32_t y = right.begin + 1;  // end of the right range's first part
  auto cross_key = [&] {
    uint32_t r = rank(x, y);
    return r == kNoRank ? kNoKey : key_of(r, x);
  };
  uint64_t cross = cross_key();
  size_t li = 0, ri = 0;
  for (;;) {
    uint64_t lk = li < left.steps.size() ? left.steps[li] + left.begin : kNoKey;
    uint64_t rk = ri < right.steps.size() ? right.steps[ri] + right.begin : kNoKey;
    uint64_t next = std::min(lk, rk);
    if (cross < next) return false;  // the pair across the cut would merge now
    if (next == kNoKey) return true;
    if (lk < rk) {
      if (left.ends[li] == left_len) {  // the last part grew
        x = pos_of(lk);
        cross = cross_key();
      }
      ++li;
    } else {
      if (pos_of(right.steps[ri]) == 0) {  // the first part grew
        y = right.begin + right.ends[ri];
        cross = cross_key();
      }
      ++ri;
    }
  }
}

// A run of one byte is a sequence of equal ranges: the first range's merge
// and its cut with the next one, checked once, hold for every range after
// it, and only the last cut (before a longer range that ends the piece)
// needs a check of its own.
uint64_t BpeCounter::count_run(const uint8_t* p, size_t n, const uint8_t* end) {
  const uint32_t length = ranges_.length;
  if (n < 4 * size_t{length} || n > (size_t{1} << 31) || !ranges_.cut_at_boundaries) return count(p, n, end);
  piece_ = p;
  end_ = end;
  last_leading_ = RangeMerge();
  RangeMerge first, next, tail;
  merge_leading_range(0, first);
  const uint32_t cut = first.end;  // every range is this long
  auto shifted = [](const RangeMerge& r, uint32_t begin) {
    RangeMerge out = r;
    out.end = begin + (r.end - r.begin);
    out.begin = begin;
    return out;
  };
  next = shifted(first, cut);
  if (!cut_holds(first, next)) return count(p, n, end);
  const size_t ranges = n / cut - 1;  // before the last one, of cut to 2 cut - 1 bytes
  const uint32_t last_begin = static_cast<uint32_t>(ranges * cut);
  merge_range(last_begin, static_cast<uint32_t>(n), true, tail);
  if (!cut_holds(shifted(first, last_begin - cut), tail)) return count(p, n, end);
  return ranges * first.tokens + tail.tokens;
}

bool BpeCounter::run_period(uint8_t b, uint32_t& length, uint64_t& tokens) {
  if (!ranges_.cut_at_boundaries || 4 * size_t{ranges_.length} > kRunSpan) return false;
  const std::vector<uint8_t> run(kRunSpan, b);
  piece_ = run.data();
  end_ = run.data() + run.size();
  last_leading_ = RangeMerge();
  RangeMerge first, next;
  merge_leading_range(0, first);
  const uint32_t cut = first.end;
  next = first;
  next.begin = cut;
  next.end = 2 * cut;
  const bool holds = cut_holds(first, next);
  last_leading_ = RangeMerge();
  piece_ = end_ = nullptr;
  if (!holds) return false;
  length = cut;
  tokens = first.tokens;
  return true;
}

uint64_t BpeCounter::count_ranges(size_t n) {
  // Ranges whose cuts are settled, as (begin, end, tokens); only the last
  // range and the one being added keep their merge records.
  struct Settled {
    uint32_t begin, end;
    uint64_t tokens;
  };
  std::vector<Settled> settled;
  RangeMerge left, right;
  size_t work = 0;
  const size_t budget = 6 * n;
  last_leading_ = RangeMerge();

  auto next_range = [&](uint32_t begin, RangeMerge& out) {
    if (n - begin <= 2 * size_t{ranges_.length}) {
      merge_range(begin, static_cast<uint32_t>(n), true, out);
    } else {
      merge_leading_range(begin, out);
    }
    work += out.end - out.begin;
  };

  next_range(0, left);
  while (left.end < n) {
    next_range(left.end, right);
    bool joined_first = false;
    while (!cut_holds(left, right)) {
      // Join the two ranges and merge them again; the joined range must
      // then be checked against the range before it, if any.
      merge_range(left.begin, right.end, true, right);
      work += right.end - right.begin;
      if (work > budget) return count_whole(piece_, n, end_);
      if (settled.empty()) {
        std::swap(left, right);
        joined_first = true;
        break;
      }
      Settled before = settled.back();
      settled.pop_back();
      merge_range(before.begin, before.end, true, left);
      work += before.end - before.begin;
    }
    if (!joined_first) {
      settled.push_back({left.begin, left.end, left.tokens});
      std::swap(left, right);
    }
  }
  uint64_t total = left.tokens;
  for (const Settled& s : settled) total += s.tokens;
  return total;
}

}  // namespace quarnet::tokenizer

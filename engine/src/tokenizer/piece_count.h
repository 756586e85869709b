// The token count of one piece: remembered counts first (see
// piece_cache.h); a piece that is no token
// is then merged whole when short, else split at cuts (positions no token
// can span) and each part counted from its pairs (up to three bytes),
// looked up whole or byte-pair merged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokenizer/bpe.h"
#include "tokenizer/cuts.h"
#include "tokenizer/piece_cache.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {

class PieceCounter {
 public:
  // `end` bounds the text the pieces come from; `cache` belongs to the
  // calling thread.
  PieceCounter(const Vocab& vocab, const CutTest& cuts, PieceCache& cache, const uint8_t* end)
      : vocab_(vocab), cuts_(cuts), end_(end), cache_(cache), bpe_(vocab) {}

  // Tokens of the piece p[0..n), n >= 2, which is not a token.
  uint64_t count(const uint8_t* p, size_t n);

  // Tokens of the piece p[0..n), 4 <= n <= 32, from an intermediate state
  // of its merge (see BpeCounter::count_from_parts).
  uint64_t count_from_parts(const uint8_t* p, size_t n, uint64_t starts, int32_t* key) const {
    return bpe_.count_from_parts(p, n, starts, key, end_);
  }

  // The cache of pieces, for callers that look up many at once.
  PieceCache& cache() { return cache_; }

  // count_any of a piece of 3 to 8 bytes that is not remembered yet, which
  // it then is, at `index` of the short pieces (PieceCache::short_index).
  uint64_t count_short_at(const uint8_t* p, size_t n, uint64_t key, size_t index) {
    const uint64_t total = n <= 2 ? count_part(p, n) : count_short(p, n);
    cache_.insert_short_at(index, key, n, static_cast<uint32_t>(total));
    return total;
  }

  // Tokens of any piece p[0..n), n >= 1.
  uint64_t count_any(const uint8_t* p, size_t n) {
    // Pieces of up to 8 bytes (most of them) are answered alike from the
    // table of short pieces: a branch on their length would often guess
    // wrong.
    if (n <= PieceCache::kShortMax) {
      const uint64_t key = load_bytes(p, n, end_);
      const size_t place = cache_.short_index(key, n);
      if (uint32_t known = cache_.find_short_at(place, key, n)) return known;
      return count_short_at(p, n, key, place);
    }
    // A whole piece that is a token is one token, even where merging its
    // bytes would not reach it (count_part answers for parts of pieces).
    if (vocab_.rank(p, n, end_) != kNoRank) return 1;
    return count(p, n);
  }

  // Tokens of p[0..n), n >= 1, a part of a piece with a cut (a position
  // no token can span, cuts.h) or an end of the piece on each side.
  uint64_t count_part(const uint8_t* p, size_t n);

 private:
  // count_any of a piece of 3 to 8 bytes, not remembered yet.
  uint64_t count_short(const uint8_t* p, size_t n);
  // count of a piece of 4 bytes or more, not remembered yet.
  uint64_t merge(const uint8_t* p, size_t n);
  // The remembered count of p[0..n) (n >= 4), or 0; `remember` is whether
  // to remember it once counted.
  uint32_t recall(const uint8_t* p, size_t n, bool& remember);
  void remember(const uint8_t* p, size_t n, uint64_t count);
  // Whether longer pieces are looked up and remembered: in text where
  // nothing repeats (base64, hashes) nearly every lookup misses and costs
  // more than it saves, so after a window of lookups with almost no hits
  // they rest for a while.
  bool recalling() {
    if (rest_ == 0) return true;
    --rest_;
    return false;
  }
  void judge(bool hit) {
    hits_ += hit;
    if (++lookups_ == kWindow) {
      if (hits_ < kWindow / 32) rest_ = kRest;
      lookups_ = hits_ = 0;
    }
  }
  static constexpr uint32_t kWindow = 1024;  // lookups judged together
  static constexpr uint32_t kRest = 16384;   // pieces skipped after a poor window

  static constexpr size_t kLongRun = 1 << 16;

  const Vocab& vocab_;
  const CutTest& cuts_;
  const uint8_t* end_;
  PieceCache& cache_;
  uint32_t lookups_ = 0, hits_ = 0, rest_ = 0;
  BpeCounter bpe_;
};

}  // namespace quarnet::tokenizer

// Counting one piece (see piece_count.h).
#include "tokenizer/piece_count.h"

#include <cstring>

namespace quarnet::tokenizer {

uint32_t PieceCounter::recall(const uint8_t* p, size_t n, bool& remember) {
  if (n <= PieceCache::kShortMax) {
    remember = true;
    return cache_.find_short(load_bytes(p, n, end_), n);
  }
  remember = n <= PieceCache::kMaxLen && recalling();
  if (!remember) return 0;
  const uint32_t known = cache_.find(p, n, end_);
  judge(known != 0);
  return known;
}

void PieceCounter::remember(const uint8_t* p, size_t n, uint64_t count) {
  if (n <= PieceCache::kShortMax) {
    cache_.insert_short(load_bytes(p, n, end_), n, static_cast<uint32_t>(count));
  } else {
    cache_.insert(p, n, end_, static_cast<uint32_t>(count));
  }
}

uint64_t PieceCounter::count_short(const uint8_t* p, size_t n) {
  // A whole piece that is a token is one token, even where merging its
  // bytes would not reach it (count_part answers for parts of pieces).
  if (vocab_.rank(p, n, end_) != kNoRank) return 1;
  if (n == 3) {
    // Not a token: the lower of the two pairs merges if either is a
    // token, and the two parts left are the whole piece, no token.
    return vocab_.bigram_class(p) == kToken || vocab_.bigram_class(p + 1) == kToken ? 2 : 3;
  }
  return merge(p, n);
}

uint64_t PieceCounter::count(const uint8_t* p, size_t n) {
  if (n <= 3) return count_part(p, n);
  bool keep;
  if (uint32_t known = recall(p, n, keep)) return known;
  const uint64_t total = merge(p, n);
  if (keep) remember(p, n, total);
  return total;
}

uint64_t PieceCounter::merge(const uint8_t* p, size_t n) {
  if (n <= BpeCounter::kTinyMax && p[0] < 0x80) {
    // Short pieces are merged whole: as cheap as looking for cuts. Pieces of
    // multi-byte characters (Han, say) are longer for as many merges, and
    // split at cuts their parts are often words met before.
    return bpe_.count(p, n, end_);
  }
  // A long run of one byte (a line of dashes, a repeated letter).
  if (n >= kLongRun && p[n - 1] == p[0] && std::memcmp(p, p + 1, n - 1) == 0) return bpe_.count_run(p, n, end_);
  uint64_t total = 0;
  size_t start = 0;
  for (size_t b = 1; b < n; ++b) {
    if ((p[b] & 0xC0) == 0x80) continue;  // inside a character
    if (cuts_.is_cut(p, n, b)) {
      total += count_part(p + start, b - start);
      start = b;
    }
  }
  return total + (start == 0 ? bpe_.count(p, n, end_) : count_part(p + start, n - start));
}

uint64_t PieceCounter::count_part(const uint8_t* p, size_t n) {
  if (n == 1) return 1;
  if (n == 2) return vocab_.bigram_class(p) == kToken ? 1 : 2;
  if (n == 3) {
    // Three bytes: unless one of the two pairs is a token nothing merges;
    // else the lower one merges, and the one pair left is all three bytes.
    if (vocab_.bigram_class(p) != kToken && vocab_.bigram_class(p + 1) != kToken) return 3;
    return vocab_.rank(p, 3, end_) != kNoRank ? 1 : 2;
  }
  if (vocab_.rank(p, n, end_) != kNoRank) return 1;
  bool keep;
  if (uint32_t known = recall(p, n, keep)) return known;
  uint64_t total = bpe_.count(p, n, end_);
  if (keep) remember(p, n, total);
  return total;
}

}  // namespace quarnet::tokenizer

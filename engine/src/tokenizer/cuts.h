// Cuts: positions inside a piece that no token of the vocabulary can span.
// No merge ever joins the bytes on the two sides of such a position, and
// merging is then independent on the two sides (the pair across never has a
// rank), so the piece's count is the sum of the counts of its two halves.
//
// A token spanning position b contains the two bytes around b; if it is
// longer, one of the two three-byte strings around b; if longer still, one
// of the three four-byte strings around b. So b is a cut when the two bytes
// occur in no token, or are no token and neither three-byte string occurs in
// a token, or (those being no tokens) no four-byte string around b does.
// Which two-byte strings occur in tokens, and which are tokens, is known
// exactly from one small table; for three and four bytes a filter answers,
// which may take a string for occurring when it does not: then a cut is
// missed, which costs time, never exactness.
// The tables are generated with the vocabulary (scripts/gen_vocab_table.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokenizer/vocab.h"
#include "tokenizer/vocab_data.h"

namespace quarnet::tokenizer {

class CutTest {
 public:
  CutTest(const VocabData& d, const Vocab& vocab) : d_(d), vocab_(vocab) {}

  // True when no token can span position b of s[0..n), 0 < b < n.
  bool is_cut(const uint8_t* s, size_t n, size_t b) const {
    BigramClass cls = vocab_.bigram_class(s + b - 1);
    if (cls != kInsideToken) return cls == kInNoToken;
    bool in_token = false;
    for (size_t start = b >= 2 ? b - 2 : b - 1; start < b && start + 3 <= n; ++start) {
      const uint8_t* t = s + start;
      const uint32_t key = t[0] | (t[1] << 8) | (t[2] << 16);
      if (may_occur(d_.trigrams, d_.trigram_word_bits, key)) {
        if (vocab_.small_rank(key, 3) != kNoRank) return false;
        in_token = true;
      }
    }
    if (!in_token) return true;
    for (size_t i = 1; i <= 3; ++i) {
      if (b >= i && b - i + 4 <= n && may_occur(d_.quadgrams, d_.quadgram_word_bits, load32(s + b - i))) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr uint64_t K2 = 0xC2B2AE3D27D4EB4Full;

  static uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  // False when the string (as a little-endian integer) occurs in no token.
  static bool may_occur(const unsigned char* filter, uint32_t word_bits, uint32_t key) {
    uint64_t h = key * K2;
    uint64_t word;
    std::memcpy(&word, filter + 8 * (h >> (64 - word_bits)), 8);
    uint64_t bits = (uint64_t{1} << ((h >> 32) & 63)) | (uint64_t{1} << ((h >> 38) & 63));
    return (word & bits) == bits;
  }

  const VocabData& d_;
  const Vocab& vocab_;
};

}  // namespace quarnet::tokenizer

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
// The tables of strings occurring in tokens are generated with the
// vocabulary (scripts/gen_vocab_table.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokenizer/vocab.h"
#include "tokenizer/vocab_data.h"

namespace quarnet::tokenizer {

class CutTest {
 public:
  CutTest(const VocabData& d, const Vocab& vocab)
      : d_(d), vocab_(vocab),
        tri_mask_((size_t{1} << d.trigram_bits) - 1),
        quad_mask_((size_t{1} << d.quadgram_bits) - 1) {}

  // True when no token can span position b of s[0..n), 0 < b < n.
  bool is_cut(const uint8_t* s, size_t n, size_t b) const {
    uint32_t bigram = s[b - 1] | (s[b] << 8);
    if (!(d_.bigrams[bigram >> 3] & (1u << (bigram & 7)))) return true;
    if (vocab_.pair_rank(s + b - 1) != kNoRank) return false;
    bool in_token = false;
    if (b >= 2) {
      int t = trigram(s + b - 2);
      if (t == kToken) return false;
      in_token |= t == kInToken;
    }
    if (b + 2 <= n) {
      int t = trigram(s + b - 1);
      if (t == kToken) return false;
      in_token |= t == kInToken;
    }
    if (!in_token) return true;
    for (size_t i = 1; i <= 3; ++i) {
      if (b >= i && b - i + 4 <= n && in_quadgrams(s + b - i)) return false;
    }
    return true;
  }

 private:
  static constexpr uint64_t K2 = 0xC2B2AE3D27D4EB4Full;
  enum { kAbsent, kInToken, kToken };

  static uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  int trigram(const uint8_t* p) const {
    uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
    for (size_t i = (key * K2) >> (64 - d_.trigram_bits);; i = (i + 1) & tri_mask_) {
      uint32_t slot = load32(d_.trigrams + 4 * i);
      if (slot == 0) return kAbsent;
      if ((slot & 0xFFFFFF) == key) return (slot >> 24) & 1 ? kToken : kInToken;
    }
  }

  bool in_quadgrams(const uint8_t* p) const {
    uint32_t key = load32(p);
    if (key == 0) return false;  // occurs in no token (checked by the generator)
    for (size_t i = (key * K2) >> (64 - d_.quadgram_bits);; i = (i + 1) & quad_mask_) {
      uint32_t slot = load32(d_.quadgrams + 4 * i);
      if (slot == 0) return false;
      if (slot == key) return true;
    }
  }

  const VocabData& d_;
  const Vocab& vocab_;
  size_t tri_mask_;
  size_t quad_mask_;
};

}  // namespace quarnet::tokenizer

// Rank lookups in the compiled-in vocabulary: byte string -> rank, or none.
// Hashing and slot layout match scripts/gen_vocab_table.py.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokenizer/vocab_data.h"

namespace quarnet::tokenizer {

static_assert(std::endian::native == std::endian::little,
              "the vocabulary tables are stored little-endian");

inline constexpr uint32_t kNoRank = 0xFFFFFFFFu;

// What a string of two bytes is to the vocabulary.
enum BigramClass : unsigned { kInNoToken = 0, kToken = 1, kInsideToken = 2 };

class Vocab {
 public:
  explicit Vocab(const VocabData& d)
      : data_(d), short_mask_((size_t{1} << d.short_bits) - 1),
        long_mask_((size_t{1} << d.long_bits) - 1),
        filter_mask_((size_t{1} << d.filter_word_bits) - 1) {}

  uint32_t token_count() const { return data_.token_count; }
  size_t max_token_len() const { return data_.max_token_len; }

  // The rank of the token whose bytes are exactly p[0..n), or kNoRank.
  // `end` bounds the readable memory (p + n <= end): short keys are read
  // with one 8-byte load when at least 8 bytes remain before `end`.
  uint32_t rank(const uint8_t* p, size_t n, const uint8_t* end) const {
    if (n <= 8) return short_rank(load_short(p, n, end), n);
    if (n > data_.max_token_len) return kNoRank;
    return long_rank(p, n);
  }

  // The place of the two-byte token p[0..2) among the two-byte tokens in
  // rank order, or kNoOrder.
  static constexpr int16_t kNoOrder = 0x7FFF;
  int16_t pair_order(const uint8_t* p) const {
    int16_t o;
    std::memcpy(&o, data_.pair_orders + 2 * (p[0] | (p[1] << 8)), 2);
    return o;
  }

  // The rank of the two-byte token p[0..2), or kNoRank.
  uint32_t pair_rank(const uint8_t* p) const {
    uint32_t r;
    std::memcpy(&r, data_.pair_ranks + 4 * (p[0] | (p[1] << 8)), 4);
    return r;
  }

  // False when the string of n (3 or 4) bytes whose little-endian value is
  // `key` is no token; true for every token and a few other strings. From
  // a 64 KB filter of those tokens alone.
  bool may_be_small_token(uint64_t key, size_t n) const {
    return in_small_filter((key ^ (n * K1)) * K2);
  }

  // The rank of the string of n (3 or 4) bytes whose little-endian value
  // is `key`, or kNoRank; from the small tables alone.
  uint32_t small_rank(uint64_t key, size_t n) const {
    const uint64_t h = (key ^ (n * K1)) * K2;
    if (!in_small_filter(h)) return kNoRank;
    const uint64_t want = key | (uint64_t{n} << 56);
    const size_t mask = (size_t{1} << data_.small_slot_bits) - 1;
    for (size_t i = h >> (64 - data_.small_slot_bits);; i = (i + 1) & mask) {
      uint64_t slot = load8(data_.small_slots + 8 * i);
      if (slot == 0) return kNoRank;
      if ((slot & 0xFF000000FFFFFFFFull) == want) return static_cast<uint32_t>((slot >> 32) & 0xFFFFFF);
    }
  }

  // False when p[0..n) (n >= 4, p + 8 <= end of readable memory) is no
  // token; true for every token and some other strings.
  bool may_be_piece_token(const uint8_t* p, size_t n) const {
    const uint64_t head = n >= 8 ? load8(p) : load8(p) & ((uint64_t{1} << (8 * n)) - 1);
    uint64_t h = (head ^ (std::min<size_t>(n, 9) * K1)) * K2;
    h ^= h >> 32;
    uint64_t word = load8(data_.heads + 8 * (h >> (64 - data_.head_word_bits)));
    uint64_t bits = (uint64_t{1} << ((h >> 20) & 63)) | (uint64_t{1} << ((h >> 26) & 63));
    return (word & bits) == bits;
  }

  // What the table of characters of three bytes holds for code point `cp`
  // (0x800 <= cp <= 0xFFFF): the tokens of its three bytes alone in bits
  // 0-1, and the kJoins bits.
  static constexpr uint8_t kJoinsNext = 4;      // a token may span its end into such a character
  static constexpr uint8_t kJoinsPrevious = 8;  // a token may span its start from such a character
  uint8_t wide_char(uint32_t cp) const { return data_.wide_chars[cp - 0x800]; }

  // Whether p[0..2) is a token, occurs inside one, or in none; from a
  // table of 16 KB, so cheaper than pair_rank when the rank is not needed.
  BigramClass bigram_class(const uint8_t* p) const {
    uint32_t i = p[0] | (p[1] << 8);
    return static_cast<BigramClass>((data_.bigrams[i >> 2] >> (2 * (i & 3))) & 3);
  }

 private:
  static constexpr uint64_t K1 = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t K2 = 0xC2B2AE3D27D4EB4Full;

  static uint64_t load8(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }

  static uint64_t load_short(const uint8_t* p, size_t n, const uint8_t* end) {
    if (end - p >= 8) {
      uint64_t w = load8(p);
      return n == 8 ? w : w & ((uint64_t{1} << (8 * n)) - 1);
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }

  // The filter of the three- and four-byte tokens, for their hash h.
  bool in_small_filter(uint64_t h) const {
    uint64_t word = load8(data_.small_tokens + 8 * (h >> (64 - data_.small_token_word_bits)));
    uint64_t bits = (uint64_t{1} << ((h >> 20) & 63)) | (uint64_t{1} << ((h >> 26) & 63)) |
                    (uint64_t{1} << ((h >> 32) & 63));
    return (word & bits) == bits;
  }

  // False when no token has the hash x (most strings that are no token).
  bool may_be_token(uint64_t x) const {
    uint64_t word = load8(data_.filter + 8 * ((x >> 32) & filter_mask_));
    uint64_t bits = (uint64_t{1} << ((x >> 46) & 63)) | (uint64_t{1} << ((x >> 52) & 63));
    return (word & bits) == bits;
  }

  uint32_t short_rank(uint64_t key, size_t n) const {
    uint64_t x = (key ^ (n * K1)) * K2;
    x ^= x >> 32;
    if (!may_be_token(x)) return kNoRank;
    for (size_t i = x & short_mask_;; i = (i + 1) & short_mask_) {
      const unsigned char* slot = data_.short_slots + 16 * i;
      uint64_t slot_key = load8(slot);
      uint32_t slot_len, slot_rank;
      std::memcpy(&slot_rank, slot + 8, 4);
      std::memcpy(&slot_len, slot + 12, 4);
      if (slot_key == key && slot_len == n) return slot_rank;
      if (slot_len == 0) return kNoRank;
    }
  }

  uint32_t long_rank(const uint8_t* p, size_t n) const {
    uint64_t h = n * K1;
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
      h = (h ^ load8(p + i)) * K2;
      h ^= h >> 29;
    }
    h = (h ^ load8(p + n - 8)) * K2;
    h ^= h >> 32;
    if (!may_be_token(h)) return kNoRank;
    for (size_t s = h & long_mask_;; s = (s + 1) & long_mask_) {
      uint64_t slot = load8(data_.long_slots + 8 * s);
      if (slot == 0) return kNoRank;
      if ((slot & 0xFF) == n && std::memcmp(data_.long_pool + (slot >> 32), p, n) == 0) {
        return static_cast<uint32_t>((slot >> 8) & 0xFFFFFF);
      }
    }
  }

  const VocabData& data_;
  size_t short_mask_;
  size_t long_mask_;
  size_t filter_mask_;
};

}  // namespace quarnet::tokenizer

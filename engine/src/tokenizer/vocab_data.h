// The vocabulary compiled into the module: hash tables generated at build
// time from the rank file by scripts/gen_vocab_table.py (layout described
// there). Read through vocab.h.
#pragma once

#include <cstdint>

namespace quarnet::tokenizer {

struct VocabData {
  uint32_t token_count;
  uint32_t max_token_len;
  uint32_t short_bits;  // log2 of the number of short-token slots
  uint32_t long_bits;   // log2 of the number of long-token slots
  const unsigned char* short_slots;
  const unsigned char* long_slots;
  const unsigned char* long_pool;
  const unsigned char* pair_ranks;  // 65536 u32, indexed by b0 | b1 << 8
  // Byte strings occurring inside tokens (see cuts.h): two bytes exactly,
  // three and four bytes as filters of 64-bit words.
  const unsigned char* bigrams;  // 65536 classes of 2 bits, same index (cuts.h)
  const unsigned char* trigrams;
  uint32_t trigram_word_bits;
  const unsigned char* quadgrams;
  uint32_t quadgram_word_bits;
  // Filter over all tokens' hashes: two bits in one 64-bit word per token.
  const unsigned char* filter;
  uint32_t filter_word_bits;
  // Filter over the tokens of three and four bytes alone: for the bytes as
  // a little-endian integer k of n bytes and h = (k ^ n * K1) * K2 mod 2^64,
  // bits (h >> 20) & 63, (h >> 26) & 63 and (h >> 32) & 63 of 64-bit word
  // h >> (64 - word bits).
  const unsigned char* small_tokens;
  uint32_t small_token_word_bits;
  // Those tokens again, in a table of 8-byte slots with linear probing from
  // slot h >> (64 - slot bits): bits 0-31 the bytes (zero-padded), 32-55
  // the rank, 56-63 the length; 0 = empty.
  const unsigned char* small_slots;
  uint32_t small_slot_bits;
  // Filter over the heads of the tokens of four bytes or more: the first
  // min(n, 8) bytes with length min(n, 9), hashed as short tokens are (so
  // a piece longer than 8 bytes passes when a token of more than 8 bytes
  // starts as it does); bits (h >> 20) & 63 and (h >> 26) & 63 of word
  // h >> (64 - word bits).
  const unsigned char* heads;
  uint32_t head_word_bits;
  // 65536 u16, indexed as pair_ranks: a two-byte token's place among the
  // two-byte tokens in rank order, 0x7FFF for none (so they compare as
  // their ranks do, in half the room).
  const unsigned char* pair_orders;
  // 63488 bytes, one for each code point from U+0800 to U+FFFF (the
  // characters of three bytes): bits 0-1 the tokens of its three bytes
  // alone, bit 2 whether a token may span its end and the start of a
  // character of three bytes after it, bit 3 whether one may span its
  // start and the end of such a character before it (see wide_run.h).
  const unsigned char* wide_chars;
};

extern const VocabData kVocabData;

}  // namespace quarnet::tokenizer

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
};

extern const VocabData kVocabData;

}  // namespace quarnet::tokenizer

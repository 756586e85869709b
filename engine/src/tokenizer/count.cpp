// The token counter (see count.h): the process-wide tokenizer, built once on
// first use from the vocabulary compiled into the module, then read-only.
// A count splits the text into pieces and adds up each piece's tokens: one
// when the whole piece is a token (most words), else its byte-pair merge.
#include "tokenizer/count.h"

#include <algorithm>

#include "tokenizer/bpe.h"
#include "tokenizer/pieces.h"
#include "tokenizer/vocab.h"

namespace quarnet {
namespace {

using tokenizer::Vocab;

// The vocabulary, or null when the compiled-in tables are unusable (then
// the counter estimates for the life of the process).
const Vocab* shared_vocab() {
  static const Vocab* vocab = []() -> const Vocab* {
    const tokenizer::VocabData& d = tokenizer::kVocabData;
    bool usable = d.token_count > 256 && d.short_slots && d.long_slots && d.long_pool &&
                  d.short_bits >= 8 && d.short_bits <= 24 && d.long_bits >= 4 &&
                  d.long_bits <= 24 && d.max_token_len >= 8 && d.max_token_len <= 255;
    if (!usable) return nullptr;
    static const Vocab instance(d);
    return &instance;
  }();
  return vocab;
}

}  // namespace

uint64_t estimate_tokens(std::string_view utf8_text) {
  return std::max<uint64_t>(utf8_text.size() / 3, 1);
}

uint64_t count_tokens(std::string_view utf8_text) {
  const Vocab* vocab = shared_vocab();
  if (!vocab) return estimate_tokens(utf8_text);
  const auto* s = reinterpret_cast<const uint8_t*>(utf8_text.data());
  const size_t n = utf8_text.size();
  const uint8_t* end = s + n;
  tokenizer::BpeCounter bpe(*vocab);
  uint64_t total = 0;
  for (size_t pos = 0; pos < n;) {
    size_t stop = tokenizer::piece_end(s, n, pos);
    size_t len = stop - pos;
    if (len == 1 || vocab->rank(s + pos, len, end) != tokenizer::kNoRank) {
      ++total;
    } else {
      total += bpe.count(s + pos, len, end);
    }
    pos = stop;
  }
  return std::max<uint64_t>(total, 1);
}

}  // namespace quarnet

// The token counter: how many tokens the cl100k_base encoding gives for a
// text, encoded in ordinary mode (special-token texts such as
// "<|endoftext|>" are plain text). Used to size prompts and diffs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnet {

// The number of cl100k_base tokens of `utf8_text`, at least 1 (the empty
// text counts 1). When the vocabulary cannot be used, the estimate below.
uint64_t count_tokens(std::string_view utf8_text);

// The estimate used without a vocabulary: length in bytes / 3, at least 1.
uint64_t estimate_tokens(std::string_view utf8_text);

// count_tokens(utf8_text) when that is below `limit`; else a number of at
// least `limit`, found without counting much past it.
uint64_t count_tokens_up_to(std::string_view utf8_text, uint64_t limit);

// Counting a text that arrives in parts (read from a pipe, or encoded from
// a string a slice at a time): the same count as for the whole text. Each
// part is counted where it lies, up to the last place where a piece ends
// whatever comes next; only the rest (a few bytes, or a piece that goes on
// for longer than a part) is kept for the next part. A piece that goes on
// for longer than `hold` bytes is counted as it comes where that is exact:
// up to a place inside it that no token spans, and a long run of one byte
// less whole periods of its merge, so what is kept stays near `hold` bytes
// (only a piece with neither, such as "abab..." for megabytes, is kept
// whole).
class TokenStream {
 public:
  explicit TokenStream(size_t hold = size_t{1} << 20) : hold_(hold), next_hold_(hold) {}

  void add(std::string_view utf8_part);
  // The tokens of all the parts added since the last finish, 0 for none
  // (unlike count_tokens, for which the empty text counts 1); then starts
  // over.
  uint64_t finish();

 private:
  // The tokens of pending_[0..n), where a piece ends whatever follows (or
  // the text ends); then drops them.
  void count_pending(size_t n);
  // Counts what it can of a pending piece longer than hold_ (see above).
  void shorten();

  std::string pending_;  // the start of a piece that may go on in the next part
  // pending_ goes on with a piece of letters after a place in it that no
  // token spans: its first part is counted alone.
  bool in_piece_ = false;
  uint64_t total_ = 0;
  uint64_t bytes_ = 0;  // without a vocabulary
  const size_t hold_;
  size_t next_hold_;  // the size of pending_ at which to shorten it next
};

}  // namespace quarnet

// The token counter: how many tokens the cl100k_base encoding gives for a
// text, encoded in ordinary mode (special-token texts such as
// "<|endoftext|>" are plain text). Used to size prompts and diffs.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnet {

// The number of cl100k_base tokens of `utf8_text`, at least 1 (the empty
// text counts 1). When the vocabulary cannot be used, the estimate below.
uint64_t count_tokens(std::string_view utf8_text);

// The estimate used without a vocabulary: length in bytes / 3, at least 1.
uint64_t estimate_tokens(std::string_view utf8_text);

}  // namespace quarnet

// The pieces of material in a prompt, each with the label of its tag, where
// it came from and its size in tokens: the breakdown behind token_count, for
// scripts and editors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/format.h"

namespace quarnet {

struct PromptSection {
  std::string section;              // guide, docs, summaries, area, directions, step, diff, files, clipboard
  std::string label;                // the tag name: README, direction:craft, step:implement, diff, uncommitted, ...
  std::optional<std::string> path;  // the file it came from ("builtin:NAME" for a built-in text)
  uint64_t tokens = 0;              // count_tokens of the material; 0 for a step without content
};

// Every piece that token_count counts, in the order the prompt shows them,
// so that their tokens add up to token_count: from the pieces that format
// recorded, each counted in the prompt's text (the material as it is) unless
// it carries a count made before. A step's path is where its text came from,
// else where its name resolves in the repository `repo_root`. And
// `printed`, the tokens of the prompt as printed (its text and a line feed),
// found in the same pass: material is counted once for both.
struct PromptTokens {
  std::vector<PromptSection> sections;
  uint64_t printed = 0;
};
PromptTokens prompt_tokens(std::string_view prompt, const std::vector<PromptPiece>& pieces,
                           const std::string& repo_root);

}  // namespace quarnet

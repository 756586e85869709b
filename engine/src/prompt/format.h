// Writing PromptComponents out as the prompt text (tagged sections in a
// fixed order) and estimating the size of its material in tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/components.h"

namespace quarnet {

// A piece of material as the prompt shows it: what it is (see
// PromptSection in sections.h) and where its text lies in the prompt.
struct PromptPiece {
  std::string section;
  std::string label;
  std::optional<std::string> path;
  size_t offset = 0, length = 0;
  bool material = true;  // false: a step without content, of no tokens
  // Its count of tokens when one was made before the prompt was (for a
  // budget, or the diff's limit), so that nothing counts it again.
  std::optional<uint64_t> tokens = std::nullopt;
};

// The prompt: the sections that apply, joined by one empty line. With
// `pieces`, each piece of material that token_count counts is added there,
// in the order the prompt shows them.
std::string format(const PromptComponents& components, std::vector<PromptPiece>* pieces = nullptr);
// The same, giving up each piece of the components' material once it is in
// the prompt, so that the two are never held whole at once.
std::string format(PromptComponents&& components, std::vector<PromptPiece>* pieces = nullptr);

// The sum of count_tokens over each piece of material on its own (guide,
// step content, directions, diff, uncommitted changes, files, docs,
// summaries, area docs, clipboard). Header sentences, tags, names, the run mode, the wave and the
// message are not counted. 0 when nothing is present.
uint64_t token_count(const PromptComponents& components);

// The label of a document: its last path component without the last
// extension ("README" for "scratch/README.md"); a leading-dot name such as
// ".gitignore" stays whole, and a path without a last component is used whole.
std::string file_stem(std::string_view path);

}  // namespace quarnet

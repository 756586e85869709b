// The breakdown of a prompt's material, from where format() put each piece;
// the labels are the tag names it writes.
#include "prompt/sections.h"

#include "prompt/format.h"
#include "steps/lookup.h"
#include "tokenizer/count.h"

namespace quarnet {

std::vector<PromptSection> prompt_sections(std::string_view prompt, const std::vector<PromptPiece>& pieces,
                                           const std::string& repo_root) {
  std::vector<PromptSection> out;
  out.reserve(pieces.size());
  for (const PromptPiece& p : pieces) {
    PromptSection s{p.section, p.label, p.path, 0};
    if (p.material) s.tokens = p.tokens ? *p.tokens : count_tokens(prompt.substr(p.offset, p.length));
    if (p.section == "step" && !s.path) {
      if (auto where = locate_step(repo_root, p.label.substr(std::string_view("step:").size()))) s.path = where->path;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quarnet

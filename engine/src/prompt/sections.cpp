// The breakdown of a prompt's material, from where format() put each piece,
// and the size of the whole prompt, counted together; the labels are the tag
// names it writes.
#include "prompt/sections.h"

#include <algorithm>
#include <utility>

#include "prompt/format.h"
#include "steps/lookup.h"
#include "tokenizer/count.h"
#include "tokenizer/pieces.h"

namespace quarnet {

namespace {

// The tokens of `text` taken as a whole text, 0 for none.
uint64_t tokens_of(std::string_view text) { return text.empty() ? 0 : count_tokens(text); }

// Two places in `material`, first <= last (both 0 when there is none),
// where a piece ends whatever comes before and after the material (the
// end of a run of letters or numbers, or a line break before a character
// that is no white space): from one to the other, the pieces of the
// material alone are those of the prompt there. The first is looked for
// near the material's start, in a stretch that grows from 256 bytes.
std::pair<size_t, size_t> shared_stretch(std::string_view material) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(material.data());
  size_t first = 0;
  for (size_t reach = 256; first == 0; reach *= 4) {
    const size_t window = std::min(material.size(), reach);
    first = tokenizer::safe_cut(s, window, 0);
    if (window == material.size()) break;
  }
  if (first == 0) return {0, 0};
  const size_t last = tokenizer::safe_cut(s, material.size(), first);
  return {first, last ? last : first};
}

}  // namespace

PromptTokens prompt_tokens(std::string_view prompt, const std::vector<PromptPiece>& pieces,
                           const std::string& repo_root) {
  PromptTokens out;
  out.sections.reserve(pieces.size());
  // The prompt is counted up to `done`, a place where a piece ends; the
  // stretch shared with a piece of material is counted once for both.
  size_t done = 0;
  for (const PromptPiece& p : pieces) {
    PromptSection s{p.section, p.label, p.path, 0};
    if (p.material && p.tokens) {
      // Counted before: its own count stays, and it is counted in the
      // prompt's text with the tags around it.
      s.tokens = *p.tokens;
    } else if (p.material) {
      const std::string_view material = prompt.substr(p.offset, p.length);
      const auto [first, last] = p.offset >= done ? shared_stretch(material) : std::pair<size_t, size_t>{0, 0};
      if (first < last) {
        const uint64_t shared = count_tokens(material.substr(first, last - first));
        s.tokens = tokens_of(material.substr(0, first)) + shared + tokens_of(material.substr(last));
        out.printed += tokens_of(prompt.substr(done, p.offset + first - done)) + shared;
        done = p.offset + last;
      } else {
        s.tokens = count_tokens(material);
      }
    }
    if (p.section == "step" && !s.path) {
      if (auto where = locate_step(repo_root, p.label.substr(std::string_view("step:").size()))) s.path = where->path;
    }
    out.sections.push_back(std::move(s));
  }
  TokenStream rest;
  rest.add(prompt.substr(done));
  rest.add("\n");
  out.printed += rest.finish();
  return out;
}

}  // namespace quarnet

// PromptComponents: everything gathered for one prompt (documents, the
// step and its directions, the branch diff, explicit files, the clipboard,
// the product guide). Built once by gather_context, then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "steps/step.h"

namespace quarnet {

// One gathered file: where it came from (relative to the repository root
// when it lies under it) and its text, unchanged. Its size in tokens is kept
// once it has been counted (for a budget), so that nothing counts it again.
struct ContextFile {
  std::string path;
  std::string content;
  std::optional<uint64_t> tokens;
};

// Material a budget left out of one section of the prompt: the section
// ("docs", "area" or "diff"), its budget in tokens, and what was left out,
// each with its size.
struct Omission {
  struct Piece {
    std::string name;  // a document's path, or "the branch diff", "the uncommitted changes"
    uint64_t tokens;
  };
  std::string section;
  uint64_t budget = 0;
  std::vector<Piece> left_out;
};

struct PromptComponents {
  std::vector<ContextFile> docs;       // repository documents, in gathering order
  std::vector<ContextFile> files;      // explicit files
  std::string repo_root;
  std::vector<Direction> directions;   // in order, repeats kept
  std::vector<ContextFile> summaries;  // pre-generated summaries
  std::vector<ContextFile> area_docs;  // documents of the area's parent folders
  std::optional<std::string> run_mode;
  std::optional<std::string> diff;     // full diff or --stat summary
  std::optional<Step> step;
  std::optional<std::string> clipboard;
  std::optional<std::string> wave;
  std::optional<std::string> guide;    // the product guide
  std::optional<std::string> message;  // additional instructions from the user
  std::optional<std::string> area;
  // Beyond the record above, what a caller may ask gathering for; when
  // absent or empty, the prompt is exactly the record's.
  std::optional<std::string> uncommitted;  // the work tree's staged and unstaged changes
  std::vector<Omission> omitted;           // what the budgets left out, in docs, area, diff order
  // The counts of the full diff (made when its limit was checked) and of the
  // uncommitted changes (made for a budget), kept so that nothing counts
  // them again.
  std::optional<uint64_t> diff_tokens, uncommitted_tokens;
};

}  // namespace quarnet

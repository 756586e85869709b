// PromptComponents: everything gathered for one prompt (documents, the
// step and its directions, the branch diff, explicit files, the clipboard,
// the product guide). Built once by gather_context, then only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "steps/step.h"

namespace quarnet {

// One gathered file: where it came from (relative to the repository root
// when it lies under it) and its text, unchanged.
struct ContextFile {
  std::string path;
  std::string content;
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
};

}  // namespace quarnet

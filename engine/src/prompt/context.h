// Context gathering: collects everything one prompt carries (the step and
// its directions, the repository's documents, the branch diff, explicit
// files, the clipboard, the product guide and the area's parent documents)
// in a fixed order of phases. Gathering only reads; it never writes to the
// repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "prompt/components.h"
#include "result.h"

namespace quarnet {

struct ContextRequest {
  std::string repo_root;                 // every relative path is taken against it
  std::vector<std::string> directions;   // asked for by the caller, after the step's own
  std::vector<std::string> paths;        // explicit files
  std::optional<std::string> step;
  std::optional<std::string> message;    // copied into the result unchanged
  std::optional<std::string> run_mode;   // "auto" or "interactive" mean something to the formatter
  std::optional<std::string> area;       // relative to the root
  std::optional<std::string> wave;       // a folder under roadmap/
  bool qndocs = true;                    // gather the repository documents
  bool diff_files = true;                // gather the branch diff
  bool diff = false;                     // the same; either flag is enough
  bool clipboard = false;                // read the clipboard
};

// Which form of the branch diff was kept.
enum class DiffTier { UnifiedDiff, StatOnly, None };
std::string_view diff_tier_name(DiffTier tier);

// Fails with the step or direction loader's error (converted), or with
// CoreError::Io when a folder that must be listed cannot be, or git cannot
// be started. Everything else that goes wrong leaves a piece out.
Result<PromptComponents, CoreError> gather_context(const ContextRequest& request);

}  // namespace quarnet

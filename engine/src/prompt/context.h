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

#include "config/config.h"
#include "error.h"
#include "prompt/components.h"
#include "prompt/summary_cache.h"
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

  // What the qn command asks for beyond the fields above; left at their
  // defaults, gathering is exactly as above.
  // Files, folders and globs (prompt/context_paths.h), gathered as explicit
  // files after `paths`: the repository's own (`context`, confined to it),
  // then the person's (`files`).
  std::vector<std::string> context;
  std::vector<std::string> files;
  // Patterns (as .gitignore lines, against the path relative to the root)
  // that no document, explicit file or summarised file may match.
  std::vector<std::string> exclude;
  bool guide = true;         // the product guide
  bool uncommitted = false;  // the work tree's staged and unstaged changes, after the branch diff
  BudgetConfig budgets;      // token budgets of docs, area and diff (0: none)
  std::vector<SummaryTarget> summaries;  // summaries to take from the cache
  std::vector<SkillSourceConfig> skill_sources;  // searched for the step and directions
};

// What gathering could not put in, for the person who asked.
struct GatherNotes {
  // An entry of `context` or `files` that gave no file, or a file it named
  // that was left out, with the reason ("not found", "ignored by
  // .gitignore", "excluded", "matches no file git tracks", "outside the
  // repository", ...).
  struct LeftOut {
    std::string entry;
    std::string reason;
    bool own = false;  // an entry of `files` (else of `context`)
  };
  std::vector<LeftOut> context;
  // Each summary asked for, and what became of it.
  enum class SummaryState { Used, Stale, Empty };
  struct Summary {
    std::string path;
    SummaryState state;
  };
  std::vector<Summary> summaries;
};

// Which form of the branch diff was kept.
enum class DiffTier { UnifiedDiff, StatOnly, None };
std::string_view diff_tier_name(DiffTier tier);

// Fails with the step or direction loader's error (converted), or with
// CoreError::Io when a folder that must be listed cannot be, or git cannot
// be started. Everything else that goes wrong leaves a piece out.
Result<PromptComponents, CoreError> gather_context(const ContextRequest& request);
// The same, telling `notes` what was left out.
Result<PromptComponents, CoreError> gather_context(const ContextRequest& request, GatherNotes* notes);

}  // namespace quarnet

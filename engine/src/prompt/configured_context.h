// From the configuration to a context request: the one place where the
// context keys of `.qn/config.yaml` become switches of gathering. Each caller
// names the keys it follows and gives its own choices; a choice given wins
// over the configuration, a key not followed leaves the request's default.
//
// run_step follows qndocs, diff, diff_files and area; the workflows' repair
// runs also paste and direction. The qn command follows every key that
// shapes a prompt: those of run_step, direction, context, exclude,
// include_quarnet_doc, budgets, summaries (with summary_tokens) and
// skill_sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "prompt/context.h"

namespace quarnet {

// The configuration keys a caller's context follows.
struct ContextKeys {
  bool qndocs = false;     // the repository documents
  bool diff = false;       // diff and diff_files: the branch's changes
  bool area = false;       // the area of work
  bool paste = false;      // the clipboard
  bool direction = false;  // the configured directions, before the caller's
  bool context = false;    // context: explicit files, folders and globs
  bool exclude = false;    // exclude: what is never gathered
  bool guide = false;      // include_quarnet_doc: the product guide
  bool budgets = false;    // budgets: docs, area and diff kept within them
  bool summaries = false;  // summaries and summary_tokens: cached summaries
  bool skill_sources = false;  // skill_sources: more steps and directions
};

inline constexpr ContextKeys kStepRunContextKeys{.qndocs = true, .diff = true, .area = true};
inline constexpr ContextKeys kRepairContextKeys{
    .qndocs = true, .diff = true, .area = true, .paste = true, .direction = true};
inline constexpr ContextKeys kQnContextKeys{.qndocs = true,
                                            .diff = true,
                                            .area = true,
                                            .direction = true,
                                            .context = true,
                                            .exclude = true,
                                            .guide = true,
                                            .budgets = true,
                                            .summaries = true,
                                            .skill_sources = true};

// What the caller asks for itself.
struct ContextChoices {
  std::string repo_root;
  std::optional<std::string> step;
  std::vector<std::string> directions;
  std::optional<std::string> run_mode;
  std::optional<std::string> wave;  // the configuration has no wave
  // Each absent one follows the configuration when its key is followed.
  std::optional<bool> qndocs;
  std::optional<bool> diff;  // both diff and diff_files
  std::optional<std::string> area;
  std::optional<bool> clipboard;
  // More explicit files, folders and globs, after the configuration's.
  std::vector<std::string> files;
  bool uncommitted = false;  // the work tree's staged and unstaged changes
};

ContextRequest configured_context(const Config& config, const ContextChoices& choices, ContextKeys keys);

}  // namespace quarnet

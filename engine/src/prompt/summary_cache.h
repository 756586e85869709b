// Pre-generated summaries of parts of the repository (the configuration's
// `summaries`): what the summarising agent is given for each, and the cache
// of what it wrote, keyed by exactly that input. A summary is used only
// while the input it was written from is unchanged, so a stale summary never
// reaches a prompt, and only what changed is summarised again.
//
// The cache lives in the repository's git folder (shared by its worktrees),
// <git common dir>/quarnet/summaries, never in the work tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "prompt/gitignore.h"
#include "result.h"

namespace quarnet {

// One summary the configuration asks for.
struct SummaryTarget {
  std::string path;   // a file, folder or glob, as `context` takes them
  std::string model;  // the summarising agent
  uint64_t tokens;    // the summary's length: the entry's `tokens`, else `summary_tokens`
};
std::vector<SummaryTarget> summary_targets(const Config& config);

// What the summarising agent is given: the instructions, then the files the
// path stands for (gathered as explicit files, with `exclude`), and the key
// of that input.
struct SummaryInput {
  std::string prompt;
  std::string key;   // SHA-256 of the model, the length and the prompt
  size_t files = 0;  // none: there is nothing to summarise
};
SummaryInput summary_input(const std::string& root, const SummaryTarget& target, const IgnoreRules* exclude);

// The cache folder of the repository; none when git cannot name its folder.
std::optional<std::string> summary_cache_dir(const std::string& root);

// The summary written from the input with `key`, when the cache holds one.
std::optional<std::string> cached_summary(const std::string& cache_dir, const std::string& key);

// Stores a summary under its key (written whole, then renamed into place),
// and removes all but the newest few summaries of the same path, so that the
// cache does not grow with every change while the worktrees of a
// repository can each keep theirs.
Status<CoreError> store_summary(const std::string& cache_dir, const SummaryTarget& target, const std::string& key,
                                const std::string& summary);

}  // namespace quarnet

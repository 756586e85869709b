// The changes of the current branch against the remote default branch, in
// the largest form that stays small: the full diff, the --stat summary, or
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "prompt/context.h"
#include "result.h"

namespace quarnet {

// Above these, the full diff is not even produced.
inline constexpr uint64_t kMaxDiffFiles = 20;
inline constexpr uint64_t kMaxDiffLines = 800;
// A full diff of this many tokens or more gives way to the summary.
inline constexpr uint64_t kMaxDiffTokens = 15000;

struct BranchDiff {
  DiffTier tier = DiffTier::None;
  std::optional<std::string> text;  // untrimmed
  std::optional<uint64_t> tokens = std::nullopt;  // the full diff's count of tokens
};

// Runs git in `root`; fails only when git cannot be started. On "main", on
// a detached HEAD, or when the range origin/<default>...HEAD cannot be
// diffed (no tracking branch), there is no diff. A full diff of `max_tokens`
// or more gives way to the --stat summary.
Result<BranchDiff, CoreError> gather_branch_diff(const std::string& root, uint64_t max_tokens = kMaxDiffTokens);

// The sum of every number of `git diff --shortstat` output but the first
// (the file count): insertions plus deletions.
uint64_t shortstat_lines(const std::string& shortstat);

}  // namespace quarnet

// Multi-step git operations that move a branch relative to the main line:
// fetch one branch, rebase (backing out on conflicts), sync the local main
// branch, and land a branch locally.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

struct RebaseResult {
  bool success = false;
  std::optional<std::vector<std::string>> conflicts;
  std::optional<std::string> new_head;
  std::string reason;  // unsuccessful: git's own words, trimmed
};

struct LandResult {
  std::string merged_commit;
  bool branch_deleted = false;
};

enum class LandStrategy { Squash, LocalMerge };

// "squash"/"squash_merge" and "local"/"local_merge", exactly.
std::optional<LandStrategy> parse_land_strategy(const std::string& name);

Status<GitError> fetch(const std::string& dir, const std::string& remote, const std::string& branch);
// A rebase that stops (conflicts, a missing onto, an interrupt) is aborted
// when this call started it; one already in progress is left alone.
Result<RebaseResult, GitError> rebase(const std::string& dir, const std::string& onto,
                                      const std::optional<std::string>& base_commit);
// Brings the local main branch to origin's when it is checked out, clean,
// in the middle of nothing and an ancestor of origin's.
Result<bool, GitError> sync_main(const std::string& dir, const std::string& main_branch);
// A merge that stops (conflicts, a refused commit, an interrupt) is undone,
// leaving the main branch checked out as it was; the unmerged paths go to
// `conflicts` when given.
Result<LandResult, GitError> land(const std::string& dir, LandStrategy strategy, const std::string& main_branch,
                                  std::vector<std::string>* conflicts = nullptr);

}  // namespace quarnet

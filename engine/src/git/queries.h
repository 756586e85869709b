// Read-only questions asked of a repository: clean tree, current and default
// branch, main worktree root, worktree list, revisions, branch existence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

struct WorktreeInfo {
  std::string path;
  std::optional<std::string> branch;
  // The branch `branch` tracks, without its remote's name; absent when it
  // has none, or tracks the default branch.
  std::optional<std::string> upstream;
};

Result<bool, GitError> is_clean(const std::string& dir);
// The `git status --porcelain` output is_clean reads, for callers that want
// more of it (the unmerged paths).
Result<std::string, GitError> status_porcelain(const std::string& dir);
Result<std::optional<std::string>, GitError> current_branch(const std::string& dir);
Result<std::string, GitError> default_branch(const std::string& dir);
// The git folder the repository's worktrees share, as an absolute path.
Result<std::string, GitError> git_common_dir(const std::string& dir);
Result<std::string, GitError> main_repo_root(const std::string& dir);
// main_repo_root, or `dir` itself when that cannot be found.
std::string main_repo_root_or_dir(const std::string& dir);
Result<std::vector<WorktreeInfo>, GitError> list_worktrees(const std::string& dir);
Result<std::string, GitError> rev_parse(const std::string& dir, const std::string& refspec);
bool branch_exists(const std::string& dir, const std::string& branch);

// Parses `git worktree list --porcelain` output into path/branch records
// (upstreams left absent).
std::vector<WorktreeInfo> parse_worktree_list(const std::string& porcelain);

}  // namespace quarnet

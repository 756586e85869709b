// Landing a branch: commit and push what is pending, rebase on the remote
// main line, empty the scratch folder, then merge locally (and delete the
// remote branch) or queue a squash merge of the pull request.
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct LandOptions {
  std::optional<std::string> worktree;  // a path or a worktree name; none: repo
  bool strict = false;                  // refuse uncommitted changes
  bool local = false;                   // merge locally instead of via the pull request
  bool create_pr = false;               // open a missing pull request instead of failing
  bool lint = true;
};

struct OpsLandResult {
  bool merged = true;
};

// Refuses the default branch, a worktree amid an unfinished operation, and
// (local landing) a default branch checked out in another worktree, before
// anything changes. Scratch entries it leaves in place are journal facts.
Result<OpsLandResult, OpsError> land_branch(const std::string& repo, const LandOptions& options,
                                            Journal& journal = Journal::none());

struct ResolvedWorktree {
  std::string worktree;
  std::string root;  // the main worktree's root (repo when it cannot be found)
};

// An existing path is the worktree itself; anything else is a worktree
// name, looked for beside the main worktree as ROOT.NAME with "/" and "\"
// in the name turned into "-".
Result<ResolvedWorktree, OpsError> resolve_worktree(const std::string& repo,
                                                    const std::optional<std::string>& worktree);

}  // namespace quarnet

// Abandoning a branch: close its pull request, delete the remote branch,
// remove its worktree and delete the local branch.
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct AbandonOptions {
  std::optional<std::string> branch;  // none: the current branch of repo
  bool force = false;                 // also with uncommitted changes
};

// Refuses the default branch, and (unless forced) a worktree with changes
// or amid an unfinished operation, before anything changes.
Status<OpsError> abandon_branch(const std::string& repo, const AbandonOptions& options,
                                Journal& journal = Journal::none());

// The changes of an abandon, each tried whatever became of the one before:
// close the branch's pull request, delete it on origin, remove `worktree`
// (when given) and delete the local branch. What was done, and what was
// left with git's reason, go to the journal.
void abandon_clean_up(const std::string& root, const std::string& branch, const std::optional<std::string>& worktree,
                      bool main_worktree, Journal& journal);

}  // namespace quarnet

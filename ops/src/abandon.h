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

}  // namespace quarnet

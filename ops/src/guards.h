// Refusals that keep a workflow from starting where it would do harm, and
// the check of what an agent left behind. Each refusal is one line that
// names the state and what to do about it; nothing has been changed.
#pragma once

#include <string>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

// Refuses a worktree in the middle of the user's own merge, rebase,
// cherry-pick, revert or patch series, or whose index holds unmerged paths
// (asked of git).
Status<OpsError> refuse_unfinished(const std::string& worktree);
// The same, with the unmerged paths taken from a `git status --porcelain`
// output already read.
Status<OpsError> refuse_unfinished(const std::string& worktree, const std::string& porcelain);

// After `who` (e.g. "the conflict repair") had the worktree: an operation
// it started and left unfinished stays as it is, with what it resolved, and
// the workflow fails saying so and how to finish it.
Status<OpsError> refuse_left_unfinished(const std::string& worktree, const std::string& who);

// "cannot VERB the default branch NAME" when `branch` is the default branch.
Status<OpsError> refuse_default_branch(const std::string& branch, const std::string& default_name,
                                       const std::string& verb);

// "working tree dirty; sync aborted": the default branch `branch` could not
// be brought up to date in `worktree`, which has uncommitted changes. The
// detail names that worktree (often not the one the user works in).
OpsError sync_refused(const std::string& worktree, const std::string& branch);

}  // namespace quarnet

// What a workflow would do, read from the repository without changing it:
// git and gh are only asked questions (status, counts, the open pull
// request), no agent starts and nothing is written. A plan refuses what the
// workflow would refuse, with the same error, and names its steps as the
// workflow's journal names them when they start ("stage", "lint",
// "commit", "push", "rebase", "pr create", ...), each with what it works
// on. Steps whose outcome depends on an agent (a lint repair, a conflict
// repair) are named as what may happen.
//
// This is the dry run of every qn ops workflow; a new workflow adds one
// plan_* function here beside its own, built from the same pieces.
#pragma once

#include <string>
#include <vector>

#include "abandon.h"
#include "commit.h"
#include "journal.h"
#include "land.h"
#include "next_branch.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct WorkflowPlan {
  std::string worktree;                // the worktree it would change
  std::string branch;                  // the branch it works on; empty: a detached HEAD
  std::string default_branch;          // origin's default branch; empty when unknown
  std::vector<std::string> changes;    // uncommitted changes it would commit, as `git status --short` shows them
  std::vector<JournalStep> steps;      // in order
};

Result<WorkflowPlan, OpsError> plan_commit(const std::string& repo, const CommitOptions& options);
Result<WorkflowPlan, OpsError> plan_rebase(const std::string& repo, const std::string& onto, bool push);
Result<WorkflowPlan, OpsError> plan_pr(const std::string& repo, bool refresh, bool lint);
Result<WorkflowPlan, OpsError> plan_land(const std::string& repo, const LandOptions& options);
Result<WorkflowPlan, OpsError> plan_next(const std::string& repo, const NextOptions& options);
Result<WorkflowPlan, OpsError> plan_abandon(const std::string& repo, const AbandonOptions& options);

}  // namespace quarnet

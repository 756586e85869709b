// What abandoning a branch would throw away, asked before anything changes
// (so that a caller can say so before it asks for confirmation), and the
// abandon of a branch that no worktree has checked out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct AbandonPlan {
  std::string branch;
  std::optional<std::string> worktree;  // where it is checked out
  bool main_worktree = false;           // that is the main worktree
  bool local = false;                   // a local branch of that name exists
  bool remote = false;                  // origin has it (as last fetched)
  std::string tip;                      // the local branch's commit
  int32_t unique_commits = 0;           // its commits on no other local branch, remote branch or tag
};

// The plan for `branch`, or the current branch; refuses a detached head and
// the default branch.
Result<AbandonPlan, OpsError> abandon_plan(const std::string& repo, const std::optional<std::string>& branch);

// Abandons a branch no worktree has checked out: closes its pull request,
// deletes it on origin and deletes the local branch. Fails, changing
// nothing, for a branch some worktree has checked out.
Status<OpsError> abandon_unchecked_out(const std::string& repo, const std::string& branch,
                                       Journal& journal = Journal::none());

}  // namespace quarnet

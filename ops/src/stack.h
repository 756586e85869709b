// Stacks of branches: a branch started on another's unmerged work (by next
// or stack_new) records that parent (stack_parent.h). A stack is a branch's
// recorded ancestors down to the default branch and its descendants. It can
// be read (with each branch's pull request, for an overview), grown by a
// child branch, and brought up to date: children of a merged parent move
// onto the default branch without the parent's commits, children of a
// changed parent onto its new tip, each pushed and its pull request's base
// set to match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/pull_requests.h"
#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct StackBranch {
  std::string branch;
  std::string parent;       // the recorded parent, else the default branch
  bool stacked = false;     // the parent is recorded (not the default branch)
  std::string fork_point;   // the parent's tip the branch was last based on; empty when unknown
  int32_t ahead = 0;        // commits of the branch its parent lacks
  int32_t behind = 0;       // commits of the parent the branch lacks
  std::optional<std::string> worktree;  // where it is checked out
  std::optional<GhPrSummary> pr;        // its pull request, when asked for and there is one
};

struct Stack {
  std::string default_branch;
  std::string current;               // the branch the stack was read from
  std::vector<StackBranch> branches;  // every parent before its children
};

// The stack of the branch checked out in `dir`; with `pull_requests`, each
// branch's pull request from gh (when gh is installed).
Result<Stack, OpsError> read_stack(const std::string& dir, bool pull_requests);

struct StackNewResult {
  std::string branch;
  std::string worktree;  // where the new branch is checked out
};

// A new branch NAME on the current one, recorded as its child: checked out
// here, or with `new_worktree` in a new linked worktree ROOT.NAME.
Result<StackNewResult, OpsError> stack_new(const std::string& dir, const std::string& name, bool new_worktree,
                                           Journal& journal = Journal::none());

// After `branch` was rebased onto origin's default branch: when its recorded
// parent has merged, the record goes and its open pull request is
// retargeted to the default branch, so that its queued merge lands there.
Status<OpsError> settle_merged_parent(const std::string& dir, const std::string& branch,
                                      const std::string& default_name, Journal& journal = Journal::none());

// Brings the stack of the current branch up to date (see the top of this
// file), leaving `dir` on the branch it was on. A branch that cannot be
// rebased even after the agent's one repair stops the sync: the branches
// before it are done, it and those after are as they were, and the error
// says which.
Status<OpsError> sync_stack(const std::string& dir, Journal& journal = Journal::none());

}  // namespace quarnet

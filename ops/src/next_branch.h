// Moving on to the next branch: save and push the work, rebase, queue the
// pull request's merge (optionally waiting for it), and start a new branch
// with a generated name from the same worktree.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "git/runner.h"
#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct NextOptions {
  bool block = false;      // wait until an existing pull request is merged
  bool create_pr = false;  // open a pull request when the branch has none
  bool rebase = true;
  std::optional<std::string> wave_name;  // the task name of the new branch
};

// The new branch's name. Refuses the default branch and a worktree amid an
// unfinished operation before anything changes.
Result<std::string, OpsError> next_branch(const std::string& repo, const NextOptions& options,
                                          Journal& journal = Journal::none());

// The name the next branch gets: branch_names of the configuration over
// the task (`wave_name`, else the worktree's name, else `current`), made
// unique among the local branches.
Result<std::string, OpsError> next_branch_name(const std::string& repo, const std::optional<std::string>& wave_name,
                                               const std::string& current);

// Checks out the default branch (git's output on the terminal unless
// `output` says otherwise) and brings it up to date with origin's.
Status<OpsError> checkout_and_sync(const std::string& repo, const std::string& default_branch,
                                   Journal& journal = Journal::none(), OutputUse output = OutputUse::Show);
// An agent-written title and body, then gh's queued squash merge.
Status<OpsError> enable_auto_merge(const std::string& repo, uint64_t number, Journal& journal = Journal::none());

// How often and how long wait_for_merge asks; only tests pass other values.
struct MergeWait {
  std::chrono::milliseconds poll{std::chrono::seconds(5)};
  std::chrono::milliseconds limit{std::chrono::seconds(600)};
};

// Polls the pull request's state until it is merged; fails when it is
// closed or when the limit has passed.
Status<OpsError> wait_for_merge(const std::string& repo, uint64_t number, const MergeWait& timing = {});

}  // namespace quarnet

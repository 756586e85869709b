// Publishing a branch: sync the main line, commit and push what is pending,
// rebase when the main line moved on, then open a pull request against the
// right base (stacked branches) or refresh the open one, and show its page.
#pragma once

#include <cstdint>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct PrResult {
  std::string url;
  bool created = false;  // a new pull request was opened
  bool updated = false;  // an open one got a new title and body
};

// Refuses to start amid an unfinished operation (guards.h).
Result<PrResult, OpsError> create_or_update_pr(const std::string& repo, bool refresh, bool lint,
                                               Journal& journal = Journal::none());

// Commits of the remote default branch that HEAD lacks (0 when git fails).
Result<int32_t, OpsError> behind_count(const std::string& repo);
// Whether HEAD has commits its upstream lacks; true without an upstream.
Result<bool, OpsError> has_unpushed(const std::string& repo);
// The base of a new pull request: the branch's recorded parent, else the
// upstream its worktree tracks when that is another branch, while that
// branch's pull request is not merged; else the default branch.
Result<std::string, OpsError> pr_base_branch(const std::string& repo);

}  // namespace quarnet

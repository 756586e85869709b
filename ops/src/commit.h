// The commit workflow: stage, lint with one agent repair, commit with a
// message the agent writes (or the caller gives), then optionally push and
// open a draft pull request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct CommitOptions {
  bool add = true;
  bool lint = true;
  bool push = false;
  bool create_draft_pr = true;
  std::string task = "commit";
  std::vector<std::string> flow_parents;  // words before the task in a generated subject
  std::optional<std::string> message;
};

// How the branch workflows save pending work before they move the branch:
// stage everything, no lint check (they run it themselves, or not at all),
// push, and open a draft pull request when asked.
CommitOptions pending_work_options(bool create_draft_pr);

// True when a commit was made (by the workflow, or by the lint repair on
// top of the branch), false when there was nothing to commit. Refuses to
// start amid an unfinished merge, rebase, ... (guards.h).
Result<bool, OpsError> commit_workflow(const std::string& repo, const CommitOptions& options,
                                       Journal& journal = Journal::none());

}  // namespace quarnet

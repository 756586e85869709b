// The commit workflow and the building blocks other workflows reuse: the
// lint check with one agent repair, pushing the current branch, opening a
// draft pull request, the staged-changes check and the tool probe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct CommitOptions {
  bool add = true;
  bool lint = true;
  bool push = false;
  bool create_draft_pr = true;
  std::string task = "commit";
  std::vector<std::string> flow_parents;
  std::optional<std::string> message;
};

enum class LintOutcome { Passed, Failed, Skipped };

// How the branch workflows save pending work before they move the branch:
// stage everything, no lint check (they run it themselves, or not at all),
// push, and open a draft pull request when asked.
CommitOptions pending_work_options(bool create_draft_pr);

// True when a commit was made, false when there was nothing to commit.
Result<bool, OpsError> commit_workflow(const std::string& repo, const CommitOptions& options);
Result<bool, OpsError> lint_with_repair(const std::string& repo);
Result<LintOutcome, OpsError> run_lint(const std::string& repo, const std::optional<std::string>& command);
Status<OpsError> push_branch(const std::string& repo);
Status<OpsError> open_draft_pr(const std::string& repo);
// True when `git diff --cached --quiet` reports staged changes.
Result<bool, OpsError> has_staged_changes(const std::string& dir);
// True when `program --version` starts and exits 0.
bool tool_available(const std::string& program);

}  // namespace quarnet

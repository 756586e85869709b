// Publishing the current branch: the push (with one retry that forces with
// lease, or setting the upstream on a first push) and the draft pull request
// opened after it.
#include "commit.h"
#include "gh.h"
#include "git/operations.h"
#include "git/queries.h"
#include "ops_commands.h"

namespace quarnet {

Status<OpsError> push_branch(const std::string& repo) {
  QN_TRY_ASSIGN(CommandOutput upstream,
                ops_git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"}));
  if (upstream.success()) {
    // A rejected push (the branch was rewritten, say by a rebase) is tried
    // once more with a lease; only the second failure is reported.
    if (push(repo, false).ok()) return {};
    QN_TRY_STATUS(push(repo, true));
    return {};
  }
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(repo));
  if (!branch) return err(OpsError::other("not on a branch"));
  QN_TRY_STATUS(push_with_upstream(repo, "origin", *branch));
  return {};
}

Status<OpsError> open_draft_pr(const std::string& repo) {
  if (!tool_available("gh")) return {};
  QN_TRY_ASSIGN(std::optional<GhPr> open, find_open_pr(repo));
  if (open) return {};
  // gh refusing (not signed in, no remote on the service) leaves the branch
  // without a pull request; that is not a failure of the push.
  QN_TRY_STATUS(ops_gh(repo, {"pr", "create", "--draft", "--fill"}));
  return {};
}

}  // namespace quarnet

// Command-layer pull-request primitives.
#include "git/pull_requests.h"

#include "git/runner.h"
#include "text.h"

namespace quarnet {

Result<bool, GitError> pr_exists(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, {"pr", "view", "--json", "state", "-q", ".state"}));
  return out.success() && !is_blank(out.stdout_text());
}

Result<std::string, GitError> pr_create_draft(const std::string& dir) {
  QN_TRY_ASSIGN(std::string out, run_gh_checked(dir, {"pr", "create", "--draft", "--fill"}));
  return trim(out);
}

Status<GitError> pr_merge_squash_auto(const std::string& dir) {
  QN_TRY_STATUS(run_gh_checked(dir, {"pr", "merge", "--squash", "--auto"}));
  return {};
}

}  // namespace quarnet

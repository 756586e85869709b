// The abandon plan, and the abandon of a branch without a worktree.
#include "abandon_plan.h"

#include <charconv>

#include "abandon.h"
#include "git/arguments.h"
#include "git/queries.h"
#include "git/runner.h"
#include "guards.h"
#include "text.h"

namespace quarnet {

namespace {

std::optional<std::string> commit_of(const std::string& dir, const std::string& ref) {
  auto out = run_git(dir, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  if (!out.ok() || !out->success()) return std::nullopt;
  return trim(out->stdout_text());
}

}  // namespace

Result<AbandonPlan, OpsError> abandon_plan(const std::string& repo, const std::optional<std::string>& branch) {
  const std::string root = main_repo_root_or_dir(repo);
  AbandonPlan plan;
  if (branch) {
    plan.branch = *branch;
  } else {
    QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(repo));
    if (!current) return err(OpsError::other("not on a branch"));
    plan.branch = *current;
  }
  auto refused = refuse_option_like({{"branch", plan.branch}});
  if (!refused.ok()) return err(OpsError(refused.error()));
  QN_TRY_ASSIGN(std::string default_name, default_branch(root));
  QN_TRY_STATUS(refuse_default_branch(plan.branch, default_name, "abandon"));

  QN_TRY_ASSIGN(std::vector<WorktreeInfo> worktrees, list_worktrees(root));
  for (const WorktreeInfo& wt : worktrees) {
    if (wt.branch && *wt.branch == plan.branch) {
      plan.worktree = wt.path;
      plan.main_worktree = wt.path == root;
      break;
    }
  }
  std::optional<std::string> tip = commit_of(root, "refs/heads/" + plan.branch);
  plan.local = tip.has_value();
  plan.tip = tip.value_or("");
  plan.remote = commit_of(root, "refs/remotes/origin/" + plan.branch).has_value();
  if (plan.local) {
    // Commits that only this branch has: on no other local branch, on no
    // remote branch (a pushed one lives on in its pull request), in no tag.
    auto out = run_git(root, {"rev-list", "--count", "refs/heads/" + plan.branch, "--not",
                              "--exclude=" + plan.branch, "--branches", "--remotes", "--tags"});
    if (out.ok() && out->success()) {
      std::string text = trim(out->stdout_text());
      std::from_chars(text.data(), text.data() + text.size(), plan.unique_commits);
    }
  }
  return plan;
}

Status<OpsError> abandon_unchecked_out(const std::string& repo, const std::string& branch, Journal& journal) {
  QN_TRY_ASSIGN(AbandonPlan plan, abandon_plan(repo, branch));
  if (plan.worktree) {
    return err(OpsError::other(branch + " is checked out in " + *plan.worktree + ": abandon it there"));
  }
  if (!plan.local && !plan.remote) return err(OpsError::other("no branch named " + branch + " here or on origin"));
  const std::string root = main_repo_root_or_dir(repo);
  QN_TRY_STATUS(journal.before_change(repo));
  abandon_clean_up(root, branch, std::nullopt, false, journal);
  return {};
}

}  // namespace quarnet

// Fetch, rebase, main-branch sync and local land.
#include "git/sync.h"

#include "git/arguments.h"
#include "git/queries.h"
#include "git/quoted_path.h"
#include "git/runner.h"
#include "text.h"

namespace quarnet {

std::optional<LandStrategy> parse_land_strategy(const std::string& name) {
  if (name == "squash" || name == "squash_merge") return LandStrategy::Squash;
  if (name == "local" || name == "local_merge") return LandStrategy::LocalMerge;
  return std::nullopt;
}

Status<GitError> fetch(const std::string& dir, const std::string& remote, const std::string& branch) {
  QN_TRY_STATUS(refuse_option_like({{"remote", remote}, {"branch", branch}}));
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"fetch", remote, branch}));
  if (!out.success()) return err(GitError::command_failed("git fetch " + remote + " " + branch, out.stderr_text()));
  return {};
}

Result<RebaseResult, GitError> rebase(const std::string& dir, const std::string& onto,
                                      const std::optional<std::string>& base_commit) {
  QN_TRY_STATUS(refuse_option_like({{"onto", onto}}));
  if (base_commit) QN_TRY_STATUS(refuse_option_like({{"base_commit", *base_commit}}));
  std::vector<std::string> args = {"rebase"};
  if (base_commit) {
    args.insert(args.end(), {"--onto", onto, *base_commit});
  } else {
    args.push_back(onto);
  }
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, args));
  RebaseResult result;
  if (out.success()) {
    QN_TRY_ASSIGN(std::string head, run_git_checked(dir, {"rev-parse", "HEAD"}));
    result.success = true;
    result.new_head = trim(head);
    return result;
  }
  // The rebase stopped: note the unmerged paths, then put the branch back.
  auto unmerged = run_git_checked(dir, {"diff", "--name-only", "--diff-filter=U"});
  auto aborted = run_git(dir, {"rebase", "--abort"});
  // The abort runs even when listing the unmerged paths failed, so no rebase
  // is ever left in progress; that failure is still reported.
  if (!unmerged.ok()) return err(std::move(unmerged).error());
  if (!aborted.ok()) return err(std::move(aborted).error());
  std::vector<std::string> conflicts;
  // A path with a tab, a quote or a backslash comes back quoted: the
  // list holds the names of the files.
  for (const std::string& line : split_lines(*unmerged)) {
    if (!is_blank(line)) conflicts.push_back(unquote_path(line));
  }
  if (!conflicts.empty()) result.conflicts = std::move(conflicts);
  return result;
}

Result<bool, GitError> sync_main(const std::string& dir, const std::string& main_branch) {
  QN_TRY_STATUS(refuse_option_like({{"main_branch", main_branch}}));
  QN_TRY_ASSIGN(CommandOutput fetched, run_git(dir, {"fetch", "origin", main_branch}));
  if (!fetched.success()) {
    return err(GitError::command_failed("git fetch origin " + main_branch, fetched.stderr_text()));
  }
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(dir));
  if (!branch || *branch != main_branch) return true;
  QN_TRY_ASSIGN(bool clean, is_clean(dir));
  if (!clean) return false;
  // A hard reset would silently drop commits that exist only on the local
  // main branch: move it only when it is an ancestor of the remote's.
  const std::string remote_ref = "origin/" + main_branch;
  QN_TRY_ASSIGN(CommandOutput ancestor, run_git(dir, {"merge-base", "--is-ancestor", "HEAD", remote_ref}));
  if (!ancestor.success()) return false;
  QN_TRY_ASSIGN(CommandOutput reset, run_git(dir, {"reset", "--hard", remote_ref}));
  return reset.success();
}

Result<LandResult, GitError> land(const std::string& dir, LandStrategy strategy, const std::string& main_branch) {
  QN_TRY_STATUS(refuse_option_like({{"main_branch", main_branch}}));
  QN_TRY_ASSIGN(std::string branch_out, run_git_checked(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  const std::string branch = trim(branch_out);
  QN_TRY_STATUS(run_git_checked(dir, {"checkout", main_branch}));
  if (strategy == LandStrategy::LocalMerge) {
    QN_TRY_STATUS(run_git_checked(dir, {"merge", "--no-ff", branch, "-m", "Merge " + branch}));
  } else {
    QN_TRY_STATUS(run_git_checked(dir, {"merge", "--squash", branch}));
    QN_TRY_STATUS(run_git_checked(dir, {"commit", "-m", "Squash merge " + branch}));
  }
  QN_TRY_ASSIGN(std::string head, run_git_checked(dir, {"rev-parse", "HEAD"}));
  QN_TRY_ASSIGN(CommandOutput deleted, run_git(dir, {"branch", "-d", branch}));
  return LandResult{trim(head), deleted.success()};
}

}  // namespace quarnet

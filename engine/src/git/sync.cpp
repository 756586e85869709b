// Fetch, rebase, main-branch sync and local land.
#include "git/sync.h"

#include "git/arguments.h"
#include "git/queries.h"
#include "git/quoted_path.h"
#include "git/runner.h"
#include "git/worktree_state.h"
#include "process.h"
#include "text.h"

namespace quarnet {

namespace {

bool rebase_in_progress(const std::string& git_dir) {
  const Unfinished now = unfinished_operation(git_dir);
  return now == Unfinished::Rebase || now == Unfinished::Am;
}

}  // namespace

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
  // A rebase already in progress belongs to someone else (the user, or an
  // agent that left it): git refuses to start another, and it is left as it
  // is, resolution and all.
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(dir));
  const bool already = rebase_in_progress(git_dir);
  auto run = run_git(dir, args);
  if (run.ok() && run->success()) {
    QN_TRY_ASSIGN(std::string head, run_git_checked(dir, {"rev-parse", "HEAD"}));
    RebaseResult result;
    result.success = true;
    result.new_head = trim(head);
    return result;
  }
  // The rebase stopped: on conflicts, or cut short by an interrupt. When this
  // call started it, note the unmerged paths and put the branch back, also
  // after Ctrl-C, so that no rebase of ours is ever left half done.
  InterruptsDeferred finish_first;
  if (already || !rebase_in_progress(git_dir)) {
    if (!run.ok()) return err(std::move(run).error());
    RebaseResult refused;
    refused.reason = trim(run->stderr_text());
    return refused;
  }
  auto unmerged = unmerged_paths(dir);
  auto aborted = run_git(dir, {"rebase", "--abort"});
  if (!run.ok()) return err(std::move(run).error());
  // The abort runs even when listing the unmerged paths failed; that failure
  // is still reported.
  if (!unmerged.ok()) return err(std::move(unmerged).error());
  if (!aborted.ok()) return err(std::move(aborted).error());
  RebaseResult result;
  result.reason = trim(run->stderr_text());
  if (!unmerged->empty()) result.conflicts = std::move(unmerged).value();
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
  // Nor in the middle of an operation (a merge with nothing left to stage
  // is clean): a reset would end it.
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(dir));
  if (unfinished_operation(git_dir) != Unfinished::None) return false;
  // A hard reset would silently drop commits that exist only on the local
  // main branch: move it only when it is an ancestor of the remote's.
  const std::string remote_ref = "origin/" + main_branch;
  QN_TRY_ASSIGN(CommandOutput ancestor, run_git(dir, {"merge-base", "--is-ancestor", "HEAD", remote_ref}));
  if (!ancestor.success()) return false;
  QN_TRY_ASSIGN(CommandOutput reset, run_git(dir, {"reset", "--hard", remote_ref}));
  return reset.success();
}

Result<LandResult, GitError> land(const std::string& dir, LandStrategy strategy, const std::string& main_branch,
                                  std::vector<std::string>* conflicts) {
  QN_TRY_STATUS(refuse_option_like({{"main_branch", main_branch}}));
  QN_TRY_ASSIGN(std::string branch_out, run_git_checked(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  const std::string branch = trim(branch_out);
  QN_TRY_STATUS(run_git_checked(dir, {"checkout", main_branch}));
  auto merged = strategy == LandStrategy::LocalMerge
                    ? run_git_checked(dir, {"merge", "--no-ff", branch, "-m", "Merge " + branch})
                    : run_git_checked(dir, {"merge", "--squash", branch});
  if (merged.ok() && strategy == LandStrategy::Squash) {
    merged = run_git_checked(dir, {"commit", "-m", "Squash merge " + branch});
  }
  if (!merged.ok()) {
    // The merge stopped (on conflicts, a refused commit, an interrupt): the
    // main branch is put back as it was, also after Ctrl-C. What conflicted
    // is noted first; changes of the user's that the merge did not touch
    // stay.
    InterruptsDeferred finish_first;
    if (conflicts) {
      auto unmerged = unmerged_paths(dir);
      if (unmerged.ok()) *conflicts = std::move(unmerged).value();
    }
    (void)run_git(dir, {"reset", "--merge"});
    return err(std::move(merged).error());
  }
  QN_TRY_ASSIGN(std::string head, run_git_checked(dir, {"rev-parse", "HEAD"}));
  QN_TRY_ASSIGN(CommandOutput deleted, run_git(dir, {"branch", "-d", branch}));
  return LandResult{trim(head), deleted.success()};
}

}  // namespace quarnet

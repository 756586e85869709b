// The land workflow: which worktree, its pending work, the rebase, the
// emptied scratch folder, and the local or queued remote merge.
#include "land.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "browser.h"
#include "command_report.h"
#include "commit.h"
#include "create_pr.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/sync.h"
#include "guards.h"
#include "lint.h"
#include "messages.h"
#include "process.h"
#include "pull_requests.h"
#include "push.h"
#include "rebase_recovery.h"
#include "scratch.h"
#include "staged_changes.h"
#include "text.h"
#include "worktree_naming.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// The pull request's update when it lands: every refusal shows gh's whole
// command line; whether it could be marked ready is left to the merge.
PrUpdate landing_update(const std::string& branch) {
  PrUpdate update;
  update.edit = FailureRule::command_line();
  update.ready = FailureRule::ignore();
  update.merge = FailureRule::command_line();
  update.branch = branch;
  return update;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// A local land checks the main branch out in the worktree it lands, which
// git allows only when no other worktree has it checked out: asked before
// anything changes.
Status<OpsError> refuse_main_elsewhere(const std::string& wt, const std::string& main_branch) {
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(wt, {"worktree", "list", "--porcelain"})));
  if (!out.success()) return {};
  for (const WorktreeInfo& other : parse_worktree_list(out.stdout_text())) {
    if (other.branch == main_branch && !same_folder(other.path, wt)) {
      return err(OpsError::other("cannot land locally: " + main_branch + " is checked out in " + other.path +
                                 "; switch that worktree to another branch, then run this again"));
    }
  }
  return {};
}

// Empties scratch/ and commits (and pushes) the removal of what git tracked
// there; what it leaves in place becomes a journal fact.
Status<OpsError> clear_scratch_folder(const std::string& wt, Journal& journal) {
  journal.step("clear", "scratch/");
  QN_TRY_ASSIGN(ScratchClearing cleared, clear_scratch(wt));
  for (const LeftEntry& entry : cleared.left) {
    journal.fact({.kind = JournalFact::Kind::Left, .path = entry.path, .reason = entry.reason});
  }
  if (!cleared.had_entries) return {};
  if (cleared.left.empty()) {
    QN_TRY_STATUS(stage_all(wt));
  } else {
    // Only the removals: what was left (a mount, a repository) is not the
    // branch's to commit.
    QN_TRY_STATUS(run_git_checked(wt, {"add", "-u", "--", ":/scratch"}));
  }
  QN_TRY_ASSIGN(bool staged, has_staged_changes(wt));
  if (!staged) return {};
  static constexpr char kMessage[] = "qn land: clear scratch/";
  journal.step("commit", kMessage);
  QN_TRY_STATUS(commit(wt, kMessage));
  journal.fact({.kind = JournalFact::Kind::Commit, .commit = commit_for_journal(wt, "HEAD", journal),
                .subject = kMessage});
  return push_branch(wt, journal);
}

Status<OpsError> land_locally(const std::string& wt, const std::string& branch, const std::string& main_branch,
                              Journal& journal) {
  using Kind = JournalFact::Kind;
  journal.step("merge", branch + " into " + main_branch);
  const std::string tip = commit_for_journal(wt, "HEAD", journal);
  std::vector<std::string> conflicts;
  auto landed = land(wt, LandStrategy::LocalMerge, main_branch, &conflicts);
  if (!landed.ok()) {
    // The main branch is as it was: the branch goes back where it was too.
    InterruptsDeferred finish_first;
    (void)run_git(wt, {"checkout", branch});
    if (conflicts.empty()) return err(OpsError(landed.error()));
    std::string files;
    for (const std::string& path : conflicts) files += (files.empty() ? "" : ", ") + path;
    return err(OpsError::other("merging " + branch + " into " + main_branch + " stopped on conflicts in " + files +
                               "; " + main_branch + " is as it was and " + branch + " is checked out again"));
  }
  journal.fact({.kind = Kind::Merged, .commit = landed->merged_commit, .branch = branch, .previous = main_branch});
  journal.fact({.kind = Kind::CheckedOut, .branch = main_branch, .previous = branch});
  if (landed->branch_deleted) journal.fact({.kind = Kind::BranchDeleted, .commit = tip, .branch = branch});

  journal.step("delete", "origin " + branch);
  const std::string remote_tip = commit_for_journal(wt, "refs/remotes/origin/" + branch, journal);
  auto deleted = run_command(git_request(wt, {"push", "origin", "--delete", branch},
                                         {.directory = DirectoryUse::WorkingDirectory}));
  QN_TRY_STATUS(report(deleted, FailureRule::command_line()));
  journal.fact({.kind = Kind::RemoteBranchDeleted, .commit = remote_tip, .branch = branch, .remote = "origin"});
  return {};
}

Status<OpsError> land_remotely(const std::string& wt, const std::string& branch, const LandOptions& options,
                               Journal& journal) {
  if (!gh_available()) return err(gh_not_found());
  QN_TRY_ASSIGN(std::optional<GhPr> open_pr, find_open_pr(wt));
  if (!open_pr) {
    if (!options.create_pr) return err(OpsError::other("no open PR found; run qn ops pr or use --create-pr"));
    QN_TRY_STATUS(create_or_update_pr(wt, true, false, journal));
  }
  journal.step("message", "pull request");
  QN_TRY_ASSIGN(MessagePayload message, generate_pr_message(wt));
  QN_TRY_STATUS(update_pr(wt, PrRef{}, message, landing_update(branch), journal));
  auto url = current_pr_url(wt);
  if (url.ok() && *url) journal.open_page(**url);
  return {};
}

}  // namespace

Result<ResolvedWorktree, OpsError> resolve_worktree(const std::string& repo,
                                                    const std::optional<std::string>& worktree) {
  const std::string root = main_repo_root_or_dir(repo);
  if (!worktree) return ResolvedWorktree{repo, root};
  if (entry_exists(*worktree)) return ResolvedWorktree{*worktree, root};

  const std::string candidate = sibling_worktree_path(root, *worktree);
  if (!entry_exists(candidate)) return err(OpsError::other("worktree not found: " + *worktree));
  return ResolvedWorktree{candidate, root};
}

Result<OpsLandResult, OpsError> land_branch(const std::string& repo, const LandOptions& options,
                                            Journal& journal) {
  QN_TRY_ASSIGN(ResolvedWorktree resolved, resolve_worktree(repo, options.worktree));
  const std::string& wt = resolved.worktree;
  QN_TRY_STATUS(refuse_unfinished(wt));

  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(wt));
  if (!branch) return err(OpsError::other("not on a branch"));
  QN_TRY_ASSIGN(std::string main_branch, default_branch(resolved.root));
  QN_TRY_STATUS(refuse_default_branch(*branch, main_branch, "land"));

  if (options.strict) {
    QN_TRY_ASSIGN(bool clean, is_clean(wt));
    if (!clean) return err(OpsError::other("uncommitted changes; commit, stash, or rerun without --strict"));
  }
  if (options.local) QN_TRY_STATUS(refuse_main_elsewhere(wt, main_branch));

  QN_TRY_STATUS(journal.before_change(wt));
  if (options.lint) {
    QN_TRY_ASSIGN(LintRepair lint, lint_with_repair(wt, journal));
    // --strict commits none of the user's work, but what the repair changed
    // is committed before the rebase, which needs a clean tree.
    if (options.strict && lint.repaired) QN_TRY_STATUS(commit_workflow(wt, pending_work_options(true), journal));
  }
  if (!options.strict) {
    QN_TRY_STATUS(commit_workflow(wt, pending_work_options(true), journal));
  }

  QN_TRY_STATUS(rebase_with_recovery(wt, "origin/" + main_branch, true, journal));
  QN_TRY_STATUS(clear_scratch_folder(wt, journal));

  if (options.local) {
    QN_TRY_STATUS(land_locally(wt, *branch, main_branch, journal));
  } else {
    QN_TRY_STATUS(land_remotely(wt, *branch, options, journal));
  }
  return OpsLandResult{true};
}

}  // namespace quarnet

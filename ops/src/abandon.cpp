// Abandoning a branch. Everything that only reads comes first, so a refusal
// changes nothing; from the first change on, every cleanup step is tried
// whatever became of the one before.
#include "abandon.h"

#include "command_report.h"
#include "git/operations.h"
#include "git/pull_requests.h"
#include "git/queries.h"
#include "guards.h"
#include "text.h"

namespace quarnet {

namespace {

// Why git did not do it: the first line of what it said.
std::string why(const GitError& e) {
  // Io failures carry their message in io_text and all others in what git wrote to stderr, so the
  // reason comes from whichever one the error kind actually fills.
  std::string text = trim(e.kind == GitError::Kind::Io ? e.io_text : e.stderr_text);
  size_t line = text.find('\n');
  if (line != std::string::npos) text.resize(line);
  // Both prefixes are seven characters long, so erasing seven drops exactly the prefix: "fatal:
  // not a valid ref" becomes "not a valid ref".
  if (starts_with(text, "error: ") || starts_with(text, "fatal: ")) text.erase(0, 7);
  // A failure with no message still gets a readable reason.
  return text.empty() ? "git refused" : text;
}

}  // namespace

void abandon_clean_up(const std::string& root, const std::string& branch, const std::optional<std::string>& worktree,
                      bool main_worktree, Journal& journal) {
  using Kind = JournalFact::Kind;
  // Both tips are read before anything is deleted, so the journal can record the commit each
  // deleted ref pointed at. When a tip comes back empty, a failed deletion of that ref is not
  // reported as left behind.
  const std::string tip = commit_for_journal(root, "refs/heads/" + branch, journal);
  const std::string remote_tip = commit_for_journal(root, "refs/remotes/origin/" + branch, journal);
  journal.step("pr close", branch);
  // A failed close is not recorded, and the deletions below run anyway.
  if (pr_close_of_branch(root, branch, OutputUse::Show).ok()) journal.fact({.kind = Kind::PrClosed, .branch = branch});
  journal.step("delete", "origin " + branch);
  auto remote = delete_remote_branch(root, "origin", branch);
  if (remote.ok()) {
    journal.fact({.kind = Kind::RemoteBranchDeleted, .commit = remote_tip, .branch = branch, .remote = "origin"});
  } else if (!remote_tip.empty()) {
    journal.fact({.kind = Kind::Left, .path = branch + " on origin", .reason = why(remote.error())});
  }
  // git removes neither the main worktree nor the branch checked out there.
  static const char kMain[] = "it is checked out in the main worktree";
  if (worktree) {
    journal.step("remove", *worktree);
    auto removed = worktree_remove(root, *worktree);
    if (removed.ok()) {
      journal.fact({.kind = Kind::WorktreeRemoved, .path = *worktree});
    } else {
      // git will not remove the main worktree, so a fixed reason replaces git's message.
      journal.fact({.kind = Kind::Left, .path = *worktree, .reason = main_worktree ? "the main worktree"
                                                                                    : why(removed.error())});
    }
  }
  journal.step("delete", branch);
  auto deleted = delete_local_branch(root, branch);
  if (deleted.ok()) {
    journal.fact({.kind = Kind::BranchDeleted, .commit = tip, .branch = branch});
  } else if (!tip.empty()) {
    journal.fact({.kind = Kind::Left, .path = "branch " + branch, .reason = main_worktree ? kMain
                                                                                         : why(deleted.error())});
  }
}

Status<OpsError> abandon_branch(const std::string& repo, const AbandonOptions& options, Journal& journal) {
  // Worktrees, the default branch and cleanup all work from the main repository root, even when
  // repo is a linked worktree.
  const std::string root = main_repo_root_or_dir(repo);

  std::string branch;
  if (options.branch) {
    branch = *options.branch;
  } else {
    QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(repo));
    // A null current branch ends the command before any change.
    if (!current) return err(OpsError::other("not on a branch"));
    branch = *current;
  }
  // The default branch is the repository's main line, never thrown away.
  QN_TRY_ASSIGN(std::string default_name, default_branch(root));
  QN_TRY_STATUS(refuse_default_branch(branch, default_name, "abandon"));

  QN_TRY_ASSIGN(std::vector<WorktreeInfo> worktrees, list_worktrees(root));
  const WorktreeInfo* found = nullptr;
  // Only the first worktree that has the branch checked out is used. A branch with no worktree is
  // refused here, before anything changes.
  for (const WorktreeInfo& wt : worktrees) {
    if (wt.branch && *wt.branch == branch) {
      found = &wt;
      break;
    }
  }
  if (!found) return err(OpsError::other("no worktree found for '" + branch + "'"));
  const std::string path = found->path;

  // The porcelain status is taken inside the branch's own worktree, not at the root.
  QN_TRY_ASSIGN(std::string status, status_porcelain(path));
  if (!is_blank(status) && !options.force) return err(OpsError::other("uncommitted changes; use --force"));
  // --force skips both the uncommitted-changes check and the unfinished-operation check.
  if (!options.force) QN_TRY_STATUS(refuse_unfinished(path, status));

  // If this fails, nothing has been changed yet.
  QN_TRY_STATUS(journal.before_change(path));
  // A worktree whose path equals the root is the main worktree.
  abandon_clean_up(root, branch, path, path == root, journal);
  return {};
}

}  // namespace quarnet

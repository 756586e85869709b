// The land workflow: which worktree, its pending work, the rebase, the
// emptied scratch folder, and the local or queued remote merge.
#include "land.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "command_line_run.h"
#include "commit.h"
#include "create_pr.h"
#include "gh.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/sync.h"
#include "messages.h"
#include "rebase_recovery.h"
#include "text.h"
#include "worktree_naming.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

OpsError io_error(const std::error_code& ec) { return OpsError::io(SysError{ec.value()}.text()); }

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

Result<ResolvedWorktree, OpsError> resolve_worktree(const std::string& repo,
                                                    const std::optional<std::string>& worktree) {
  auto main_root = main_repo_root(repo);
  const std::string root = main_root.ok() ? *main_root : repo;
  if (!worktree) return ResolvedWorktree{repo, root};
  if (entry_exists(*worktree)) return ResolvedWorktree{*worktree, root};

  const std::string candidate = sibling_worktree_path(root, *worktree);
  if (!entry_exists(candidate)) return err(OpsError::other("worktree not found: " + *worktree));
  return ResolvedWorktree{candidate, root};
}

Result<bool, OpsError> clear_scratch(const std::string& worktree) {
  const fs::path scratch = fs::path(worktree) / "scratch";
  std::error_code ec;
  // A scratch that is a link (or not a folder) has no entries of this
  // worktree to remove; following it could delete files anywhere.
  if (fs::symlink_status(scratch, ec).type() != fs::file_type::directory) return false;

  std::vector<fs::path> entries;
  for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return err(io_error(ec));
  std::sort(entries.begin(), entries.end());

  for (const fs::path& entry : entries) {
    // symlink_status: a link to a folder is removed as the link it is;
    // remove_all never follows the links it meets inside a folder either.
    fs::file_type type = fs::symlink_status(entry, ec).type();
    if (ec) return err(io_error(ec));
    if (type == fs::file_type::directory) {
      fs::remove_all(entry, ec);
    } else {
      fs::remove(entry, ec);
    }
    if (ec) return err(io_error(ec));
  }
  return !entries.empty();
}

Result<OpsLandResult, OpsError> land_branch(const std::string& repo, const LandOptions& options) {
  QN_TRY_ASSIGN(ResolvedWorktree resolved, resolve_worktree(repo, options.worktree));
  const std::string& wt = resolved.worktree;

  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(wt));
  if (!branch) return err(OpsError::other("not on a branch"));

  if (options.strict) {
    QN_TRY_ASSIGN(bool clean, is_clean(wt));
    if (!clean) return err(OpsError::other("uncommitted changes; commit, stash, or rerun without --strict"));
  }
  if (options.lint) QN_TRY_STATUS(lint_with_repair(wt));
  if (!options.strict) {
    QN_TRY_STATUS(commit_workflow(wt, pending_work_options(true)));
  }

  QN_TRY_ASSIGN(std::string main_branch, default_branch(resolved.root));
  QN_TRY_STATUS(rebase_with_recovery(wt, "origin/" + main_branch, true));

  QN_TRY_ASSIGN(bool cleared, clear_scratch(wt));
  if (cleared) {
    QN_TRY_STATUS(stage_all(wt));
    QN_TRY_ASSIGN(bool staged, has_staged_changes(wt));
    if (staged) {
      QN_TRY_STATUS(commit(wt, "qn land: clear scratch/"));
      QN_TRY_STATUS(push_branch(wt));
    }
  }

  if (options.local) {
    QN_TRY_STATUS(land(wt, LandStrategy::LocalMerge, main_branch));
    QN_TRY_STATUS(run_with_command_line({"git", {"push", "origin", "--delete", *branch}, wt}));
    return OpsLandResult{true};
  }

  if (!gh_available()) return err(OpsError::other("gh CLI not found"));
  QN_TRY_ASSIGN(std::optional<GhPr> open_pr, find_open_pr(wt));
  if (!open_pr) {
    if (!options.create_pr) return err(OpsError::other("no open PR found; run qn ops pr or use --create-pr"));
    QN_TRY_STATUS(create_or_update_pr(wt, true, false));
  }
  QN_TRY_ASSIGN(MessagePayload message, generate_pr_message(wt));
  QN_TRY_STATUS(edit_current_pr(wt, message.title, message.body));
  mark_current_pr_ready(wt);
  QN_TRY_STATUS(merge_current_pr_auto(wt, message.title, message.body));
  if (std::optional<std::string> url = current_pr_url(wt)) open_in_browser(*url);
  return OpsLandResult{true};
}

}  // namespace quarnet

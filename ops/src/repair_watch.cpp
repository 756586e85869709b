// The check of what a repair agent did to the branch and the user's work.
#include "repair_watch.h"

#include <algorithm>
#include <set>

#include "command_report.h"
#include "git/runner.h"
#include "git/worktree_state.h"
#include "guards.h"
#include "text.h"

namespace quarnet {

namespace {

// The tree of an empty commit, for a branch that has none yet.
constexpr char kEmptyTree[] = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

std::string base_of(const Snapshot& s) { return s.head.empty() ? kEmptyTree : s.head; }
std::string short_id(const std::string& id) { return id.substr(0, 7); }
std::string name_of(const Snapshot& s) { return s.branch ? *s.branch : "a detached HEAD"; }

// How the user gets the work back: the caller's recovery (qn's undo), or a
// commit of the snapshot taken before the repair.
std::string way_back(const std::string& repo, const RepairWatch& watch, const Journal& journal) {
  if (!journal.recovery().empty()) {
    return "run " + journal.recovery() + " to get back your work as it was before";
  }
  std::vector<std::string> parents;
  if (!watch.before.head.empty()) parents.push_back(watch.before.head);
  auto saved = commit_tree(repo, watch.before.files_tree, parents, "work before the repair");
  if (!saved.ok()) return "the branch was at " + short_id(watch.before.head);
  return "your work before the repair is saved as commit " + *saved + " (git checkout " + *saved +
         " -- :/ puts its files back)";
}

// The commits from `from` (excluded) to `to`, oldest first, recorded as the
// agent's.
Result<size_t, OpsError> record_commits(const std::string& repo, const Snapshot& before, const Snapshot& now,
                                        Journal& journal) {
  std::vector<std::string> args = {"log", "--reverse", "--format=%H%x00%s", now.head};
  if (!before.head.empty()) args.push_back("^" + before.head);
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(repo, args)));
  size_t count = 0;
  for (const std::string& line : split_lines(out.stdout_text())) {
    const size_t nul = line.find('\0');
    if (nul == std::string::npos) continue;
    ++count;
    journal.fact({.kind = JournalFact::Kind::Commit, .commit = line.substr(0, nul), .subject = line.substr(nul + 1),
                  .branch = now.branch.value_or(""), .by_agent = true});
  }
  return count;
}

}  // namespace

Result<RepairWatch, OpsError> watch_repair(const std::string& repo) {
  RepairWatch watch;
  QN_TRY_ASSIGN(watch.before, take_snapshot(repo));
  QN_TRY_ASSIGN(watch.changed, changed_paths(repo, base_of(watch.before), watch.before.files_tree));
  return watch;
}

Result<size_t, OpsError> check_repair(const std::string& repo, const RepairWatch& watch, const std::string& who,
                                      Journal& journal) {
  QN_TRY_STATUS(refuse_left_unfinished(repo, who));
  const Snapshot& before = watch.before;
  QN_TRY_ASSIGN(Snapshot now, read_head(repo));
  if (now.branch != before.branch) {
    return err(OpsError::other(who + " switched the worktree from " + name_of(before) + " to " + name_of(now) +
                               "; " + way_back(repo, watch, journal)));
  }
  size_t commits = 0;
  if (now.head != before.head) {
    if (!before.head.empty()) {
      QN_TRY_ASSIGN(CommandOutput on_top,
                    started(run_git(repo, {"merge-base", "--is-ancestor", before.head, now.head})));
      if (!on_top.success()) {
        return err(OpsError::other(who + " moved " + name_of(before) + " from " + short_id(before.head) + " to " +
                                   short_id(now.head) + ", off its history; " + way_back(repo, watch, journal)));
      }
    }
    QN_TRY_ASSIGN(commits, record_commits(repo, before, now, journal));
  }
  if (!watch.changed.empty()) {
    QN_TRY_ASSIGN(std::string git_dir, git_dir_of(repo));
    PrivateIndex index;
    QN_TRY_STATUS(index.copy_from(git_dir));
    QN_TRY_ASSIGN(std::string files, files_tree(repo, index));
    QN_TRY_ASSIGN(std::vector<ChangedPath> now_changed, changed_paths(repo, base_of(before), files));
    std::set<std::string> still;
    for (const ChangedPath& c : now_changed) still.insert(c.path);
    const bool added_gone = std::any_of(watch.changed.begin(), watch.changed.end(),
                                        [&](const ChangedPath& c) { return c.added && !still.count(c.path); });
    const bool any_kept = std::any_of(watch.changed.begin(), watch.changed.end(),
                                      [&](const ChangedPath& c) { return still.count(c.path) > 0; });
    if (added_gone || !any_kept) {
      return err(OpsError::other(who + " threw away your uncommitted changes; " + way_back(repo, watch, journal)));
    }
  }
  return commits;
}

}  // namespace quarnet

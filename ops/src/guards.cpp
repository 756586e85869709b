// The workflows' refusals.
#include "guards.h"

#include <vector>

#include "git/worktree_state.h"

namespace quarnet {

namespace {

// Ends every refusal in this file, so each message tells the user to retry once they have acted.
constexpr char kAgain[] = ", then run this again";

// Joins at most five paths with ", " and counts the rest: seven paths give "a, b, c, d, e and 2
// more", and an empty list gives an empty string.
std::string listed(const std::vector<std::string>& paths) {
  constexpr size_t kShown = 5;
  std::string text;
  for (size_t i = 0; i < paths.size() && i < kShown; ++i) text += (i ? ", " : "") + paths[i];
  if (paths.size() > kShown) text += " and " + std::to_string(paths.size() - kShown) + " more";
  return text;
}

// The in-progress state is read from the worktree's git directory, so that directory is looked up
// first; a failure there is returned as it is.
Result<Unfinished, OpsError> operation_of(const std::string& worktree) {
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(worktree));
  return unfinished_operation(git_dir);
}

// An unfinished operation is checked before unmerged paths, so a merge in progress that also left
// conflicts is reported with the operation's advice, not as a list of paths.
Status<OpsError> refuse(Unfinished operation, const std::vector<std::string>& unmerged) {
  if (operation != Unfinished::None) {
    return err(OpsError::other(std::string(unfinished_name(operation)) + " is in progress: " +
                               unfinished_advice(operation) + kAgain));
  }
  if (!unmerged.empty()) {
    return err(OpsError::other("unmerged paths (" + listed(unmerged) +
                               "): resolve the conflicts and stage the files with git add" + kAgain));
  }
  return {};
}

}  // namespace

Status<OpsError> refuse_unfinished(const std::string& worktree) {
  QN_TRY_ASSIGN(Unfinished operation, operation_of(worktree));
  // Git is asked for unmerged paths only when no operation is in progress, which spares the second
  // query.
  if (operation != Unfinished::None) return refuse(operation, {});
  QN_TRY_ASSIGN(std::vector<std::string> unmerged, unmerged_paths(worktree));
  return refuse(operation, unmerged);
}

Status<OpsError> refuse_unfinished(const std::string& worktree, const std::string& porcelain) {
  QN_TRY_ASSIGN(Unfinished operation, operation_of(worktree));
  // The unmerged paths come from porcelain output the caller already has, so git is not asked
  // again.
  return refuse(operation, unmerged_in_status(porcelain));
}

Status<OpsError> refuse_left_unfinished(const std::string& worktree, const std::string& who) {
  QN_TRY_ASSIGN(Unfinished operation, operation_of(worktree));
  // Unlike refuse_unfinished, unmerged paths alone pass here; only an operation still in progress
  // fails.
  if (operation == Unfinished::None) return {};
  return err(OpsError::other(who + " left " + unfinished_name(operation) + " in progress, with what it resolved: " +
                             unfinished_advice(operation) + kAgain));
}

Status<OpsError> refuse_default_branch(const std::string& branch, const std::string& default_name,
                                       const std::string& verb) {
  // The names are compared as exact strings, with no normalising.
  if (branch != default_name) return {};
  return err(OpsError::other("cannot " + verb + " the default branch " + default_name));
}

// Returns the error instead of a Status, so the caller decides where it is raised.
OpsError sync_refused(const std::string& worktree, const std::string& branch) {
  return OpsError::other("working tree dirty; sync aborted")
      .with_detail("the worktree " + worktree + ", where " + branch +
                   " is brought up to date, has uncommitted changes; commit or stash them there, then run this "
                   "again");
}

}  // namespace quarnet

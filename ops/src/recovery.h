// Recovery points: what makes every workflow of qn possible to take back.
//
// Before a workflow makes its first change, qn records a point for the
// worktree it changes: the branch checked out and its tip, the index, and
// the files (tracked and untracked; ignored ones only under scratch/, which
// land empties), as a snapshot (snapshot.h). A point is one commit under
// refs/qn/recovery/KEY/TIME, KEY standing for the worktree's folder: the
// files are its tree, the tip and a commit of the index its parents, and its
// message holds the rest as one JSON line. Refs there keep the objects alive
// through `git gc`, and a clone does not fetch them. Once the workflow has
// ended, what it did (the journal's facts: pushes, pull requests, remote
// deletions, ...) is added to the point, so that undoing it can name what
// it cannot take back and the commands that would.
//
// The newest kRecoveryPointsKept points of each worktree are kept; older
// ones are deleted as new ones are recorded.
//
// Undoing a point restores, in its worktree, the branch checked out and its
// tip, the index and the files; a worktree that was removed (abandon) is
// added again first. Branches made since stay. The point is then used up,
// so the next undo goes one point further back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

inline constexpr size_t kRecoveryPointsKept = 20;

struct RecoveryPoint {
  std::string ref;       // refs/qn/recovery/KEY/TIME
  std::string commit;    // the point itself
  std::vector<std::string> parents;  // the tip and a commit of the index, when there are
  int64_t time_ms = 0;   // when it was recorded, milliseconds since the epoch
  std::string workflow;  // "commit", "land", ...
  std::string worktree;  // the worktree's top folder
  std::string root;      // the main worktree's, which outlives a removed worktree (not stored)
  std::string head;      // the commit checked out; empty on an unborn branch
  std::optional<std::string> branch;  // none when detached
  std::string index_tree;             // empty when the index could not be saved
  std::string files_tree;
  std::vector<std::pair<std::string, std::string>> branches;  // every local branch and its tip then
  std::vector<JournalFact> done;  // what the workflow did, once it has ended
};

// Records a point for the worktree holding `dir` before `workflow` changes
// it, and deletes that worktree's points beyond the bound.
Result<RecoveryPoint, OpsError> record_recovery_point(const std::string& dir, const std::string& workflow);
// Adds what the workflow did to its point.
Status<OpsError> finish_recovery_point(RecoveryPoint& point, const std::vector<JournalFact>& done);

// Every point of the repository of `dir`, newest first.
Result<std::vector<RecoveryPoint>, OpsError> list_recovery_points(const std::string& dir);

// What undoing a point would do, for the user to confirm.
struct UndoPlan {
  std::string asked_in;  // the folder undo was asked in
  RecoveryPoint point;
  std::optional<std::string> branch_now;  // what the worktree has checked out now
  std::string head_now;
  bool worktree_gone = false;  // removed since: it is added again
  // Branches made since the point; they stay.
  std::vector<std::string> kept_branches;
  // What the undo cannot take back, each with the command that would.
  std::vector<std::pair<std::string, std::string>> not_undone;
};

// The plan for the point `qn ops undo` run in `dir` restores: the newest
// point of its worktree or of a worktree that no longer exists. None when
// there is none.
Result<std::optional<UndoPlan>, OpsError> plan_undo(const std::string& dir);

// Restores the plan's point and deletes it. Returns the commit that keeps
// the files as they were just before the undo.
Result<std::string, OpsError> undo(const UndoPlan& plan);

}  // namespace quarnet

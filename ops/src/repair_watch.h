// Keeping a repair agent honest. An agent that repairs the tree (the lint
// repair) runs with permission to do anything, so the workflow notes the
// branch, its tip and the user's changes before handing the worktree over,
// and looks again afterwards: commits the agent added on top of the branch
// count as the workflow's own (recorded, and pushed when a push was asked
// for); a branch switched or moved off its history, or a tree that lost
// the user's work (a file the user added is gone, or every change is back
// as committed), fails the workflow with a message that names how to get
// the work back. A repair that undoes some of the user's edits to make the
// check pass is a repair.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "journal.h"
#include "ops_error.h"
#include "result.h"
#include "snapshot.h"

namespace quarnet {

struct RepairWatch {
  Snapshot before;
  std::vector<ChangedPath> changed;  // what the user had changed
};

Result<RepairWatch, OpsError> watch_repair(const std::string& repo);

// `who` names the agent's task ("the lint repair"). The number of commits
// the agent added on top of the branch, each recorded in the journal.
Result<size_t, OpsError> check_repair(const std::string& repo, const RepairWatch& watch, const std::string& who,
                                      Journal& journal);

}  // namespace quarnet

// Pruning merged branches: the local branches whose pull request has been
// merged go, with the worktrees that have them checked out. gh is asked
// about every local branch; a branch stays, named with its reason, when
// taking it away could lose work (uncommitted changes, notes git ignores
// under scratch/, an unfinished operation, commits that no remote branch and
// not the merged pull request hold) or when it is the default branch or the one checked out where qn
// runs. The plan is made before anything changes, so a dry run shows
// exactly what a real one does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct PruneOptions {
  bool dry_run = false;  // plan only; nothing changes
};

struct PruneEntry {
  std::string branch;
  std::string worktree;  // the worktree that has it checked out; empty when none
  std::string commit;    // the branch's tip
  uint64_t number = 0;   // its merged pull request
  std::string url;
  std::string reason;  // why it stays; empty for one pruned (or, in a dry run, to prune)
};

struct PruneReport {
  std::vector<PruneEntry> pruned;  // removed, or to be removed in a dry run
  std::vector<PruneEntry> kept;    // merged, but kept: each with its reason
};

// Fails before any change when gh is missing or answers with an error
// (other than that it found no pull request).
Result<PruneReport, OpsError> prune_merged(const std::string& repo, const PruneOptions& options,
                                           Journal& journal = Journal::none());

// Whether an automatic prune is due in the repository of `repo`: enabled,
// and the last one began at least poll_interval_seconds ago (the time is
// kept in the repository's git folder, shared by its worktrees). When due,
// now becomes the last time, so that the next one waits its turn whatever
// becomes of this one.
bool claim_autoprune(const std::string& repo, const AutopruneConfig& autoprune);

}  // namespace quarnet

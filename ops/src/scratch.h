// Emptying a worktree's scratch/ folder, the working notes a branch leaves
// behind, without reaching outside it: links are removed as links, never
// followed; a folder on another file system (a mount) and a folder holding a
// git repository (a ".git") are left in place, with the reason, and the rest
// is removed around them.
#pragma once

#include <string>
#include <vector>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct LeftEntry {
  std::string path;    // relative to the worktree, e.g. "scratch/data"
  std::string reason;  // "another file system", "a git repository"
};

struct ScratchClearing {
  bool had_entries = false;     // scratch/ held anything to clear
  std::vector<LeftEntry> left;  // what was left in place
};

// Empties `worktree`/scratch (the folder itself stays). Entries go in name
// order; the first one that cannot be removed stops the clearing with its
// system error, and what was removed so far stays removed.
Result<ScratchClearing, OpsError> clear_scratch(const std::string& worktree);

}  // namespace quarnet

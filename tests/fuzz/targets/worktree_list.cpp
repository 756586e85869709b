// `git worktree list --porcelain` output read into worktree records.
#include <string>

#include "fuzz_target.h"
#include "git/queries.h"
#include "text.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(worktree_list) {
  for (const WorktreeInfo& wt : parse_worktree_list(std::string(input))) {
    fuzz::check(wt.path == trim(wt.path), "a worktree path is trimmed");
    fuzz::check(!wt.upstream, "the listing alone names no upstream");
  }
}

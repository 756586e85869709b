// The work tree's uncommitted changes: the staged and unstaged changes as
// one diff against HEAD for the prompt, and how many changes a prompt
// without them leaves out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "error.h"
#include "result.h"

namespace quarnet {

// `git diff HEAD`: the staged and unstaged changes of tracked files (on a
// branch without commits, the staged files against nothing and the unstaged
// changes against them). Nothing when there are none; untracked files are
// never in it. Fails only when git cannot be started.
Result<std::optional<std::string>, CoreError> gather_uncommitted(const std::string& root);

struct WorkTreeChanges {
  size_t changed = 0;    // tracked paths with staged or unstaged changes
  size_t untracked = 0;  // untracked files and folders git does not ignore
};

// From `git status --porcelain -z`; none when git cannot tell.
std::optional<WorkTreeChanges> work_tree_changes(const std::string& root);

}  // namespace quarnet

// The top level of the worktree that holds a folder, found by git itself, so
// that a command started in any subfolder (or in a linked worktree) works on
// the same root git does.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "result.h"

namespace quarnet {

// The absolute path of the top-level folder of the worktree holding `dir`;
// nullopt when `dir` is in no worktree (a plain folder, a bare repository,
// the inside of a .git folder). Fails only when git cannot be run.
Result<std::optional<std::string>, GitError> worktree_top_level(const std::string& dir);

}  // namespace quarnet

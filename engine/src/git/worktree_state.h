// What a worktree is in the middle of: a merge, a rebase, a cherry-pick, a
// revert or a patch series being applied, read from the files git keeps in
// the worktree's git folder while one is unfinished (MERGE_HEAD,
// rebase-merge/, rebase-apply/, CHERRY_PICK_HEAD, REVERT_HEAD, sequencer/),
// and which paths of its index are unmerged. Reading the files starts no git.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

enum class Unfinished { None, Merge, Rebase, CherryPick, Revert, Am };

// The git folder of the worktree holding `dir`: its ".git" folder, or the
// folder its ".git" file points to (a linked worktree's). Found from the
// files as git finds it; git itself is asked only when GIT_DIR is set or no
// ".git" is found.
Result<std::string, GitError> git_dir_of(const std::string& dir);

// The operation left unfinished in the worktree whose git folder is given.
Unfinished unfinished_operation(const std::string& git_dir);

// "a merge", "a rebase", ...
const char* unfinished_name(Unfinished operation);
// How the user ends it, e.g. "finish it with git rebase --continue, or
// git rebase --abort".
const char* unfinished_advice(Unfinished operation);

// The unmerged paths in a `git status --porcelain` output (one already read).
std::vector<std::string> unmerged_in_status(const std::string& porcelain);
// The unmerged paths of the index of the worktree holding `dir`.
Result<std::vector<std::string>, GitError> unmerged_paths(const std::string& dir);

}  // namespace quarnet

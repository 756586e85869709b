// The files git tracks under a folder, and those it could track.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

// The paths of the index entries under `folder`, relative to it, in git's
// order (sorted by path), as raw bytes: `git ls-files -z` run in the folder.
// Entries of every kind are listed (links, submodules, files deleted from
// the working tree); the caller decides what to read.
Result<std::vector<std::string>, GitError> tracked_files(const std::string& folder);

// The files under `folder` that git does not track and does not ignore
// (.gitignore and the like), relative to it, sorted by path:
// `git ls-files -z --others --exclude-standard` run in the folder.
Result<std::vector<std::string>, GitError> untracked_files(const std::string& folder);

}  // namespace quarnet

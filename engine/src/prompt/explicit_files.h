// Files named explicitly for a prompt: read only when they are regular,
// not lock files, not under .qn, not ignored by the root's .gitignore, and
// valid UTF-8 text without zero bytes.
#pragma once

#include <string>
#include <vector>

#include "prompt/components.h"

namespace quarnet {

// Each path is absolute or relative to `root`; "./" in front is tolerated.
// Entries that do not qualify are left out silently; a file named twice is
// kept once, at its first place.
std::vector<ContextFile> gather_explicit_files(const std::string& root, const std::vector<std::string>& paths);

}  // namespace quarnet

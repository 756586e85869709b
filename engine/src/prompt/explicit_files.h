// Files named explicitly for a prompt: read only when they are regular,
// not lock files, not under .qn, not ignored by the root's .gitignore, and
// valid UTF-8 text without zero bytes.
#pragma once

#include <string>
#include <vector>

#include "prompt/components.h"
#include "prompt/gitignore.h"

namespace quarnet {

// Why an entry gave no file.
struct SkippedPath {
  size_t index;        // into the paths
  std::string reason;  // "not found", "a folder", "ignored by .gitignore", "excluded", "binary", ...
};

// Each path is absolute or relative to `root`; "./" in front is tolerated.
// Entries that do not qualify are left out (and, when `skipped` is given,
// listed there with the reason); a file named twice is kept once, at its
// first place. A path inside the root that `exclude` matches is left out too.
std::vector<ContextFile> gather_explicit_files(const std::string& root, const std::vector<std::string>& paths,
                                               const IgnoreRules* exclude = nullptr,
                                               std::vector<SkippedPath>* skipped = nullptr);

}  // namespace quarnet

// The paths of the configuration's `context` and of qn's --file: files,
// folders and globs, expanded to the files they stand for before they are
// gathered as explicit files (prompt/explicit_files.h), ignore rules and all.
//
// A folder stands for the files git tracks under it, and a glob (a path
// holding *, ? or [) for the files git tracks that match it, with git's
// rules ("**" crosses folders, "*" does not); so new files join once they
// are added, and build output never does. A plain path is taken as it is,
// tracked or not.
//
// Entries that the repository names (its configuration's `context` and
// `summaries`) are confined to it: a file that, links resolved, lies
// outside the repository is left out. The person's own entries (qn's
// --file) may name any file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarnet {

struct ContextPath {
  std::string path;  // as explicit-file gathering takes it: absolute, or relative to the root
  size_t entry;      // the entry it came from
  bool named;        // the entry itself (not found under a folder or by a glob)
};

struct ContextExpansion {
  std::vector<ContextPath> files;  // in entry order; each folder's or glob's files in git's order
  struct Empty {
    size_t entry;
    std::string reason;
  };
  std::vector<Empty> empty;  // folders and globs that stand for no file
};

// Runs git (ls-files) once per folder and once for all globs.
ContextExpansion expand_context_paths(const std::string& root, const std::vector<std::string>& entries,
                                      bool confined);

// Whether the entry is a glob: it holds *, ? or [.
bool is_glob(const std::string& entry);

}  // namespace quarnet

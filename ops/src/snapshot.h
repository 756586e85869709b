// A picture of a worktree taken without changing it, as git objects: the
// commit and branch checked out, the index as a tree, and the files as a
// tree (tracked and untracked files, ignored ones left out except under
// scratch/, which land empties). The files are read through an index of the
// snapshot's own, so the user's index and files stay untouched.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct Snapshot {
  std::string head;                   // the commit checked out; empty on an unborn branch
  std::optional<std::string> branch;  // its short name; none when detached
  std::string index_tree;             // empty when the index holds unmerged entries
  std::string files_tree;
};

// A file of qn's own in the worktree's git folder (never in the worktree),
// removed with the object.
class PrivateFile {
 public:
  PrivateFile() = default;
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // Names the file ("qn-KIND-..." in `git_dir`), unique in this process.
  void place(const std::string& git_dir, const char* kind);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An index of the snapshot's own. Git runs given its environment read and
// write it in place of the worktree's index.
class PrivateIndex : public PrivateFile {
 public:
  // A copy of the worktree's index (none when it has none), so that what
  // git already knows of the files need not be read again.
  Status<OpsError> copy_from(const std::string& git_dir);
  std::vector<std::pair<std::string, std::string>> env() const { return {{"GIT_INDEX_FILE", path()}}; }
};

// The HEAD commit and branch of the worktree holding `dir`.
Result<Snapshot, OpsError> read_head(const std::string& dir);
// The tree of the worktree's files, written through `index` (a copy of the
// worktree's index, which it leaves matching the files).
Result<std::string, OpsError> files_tree(const std::string& dir, const PrivateIndex& index);
// The whole snapshot.
Result<Snapshot, OpsError> take_snapshot(const std::string& dir);

// A commit of `tree` (with `parents`, none empty) and `message` (read from a
// file, so any length will do), made by "qn" whatever the user's identity
// and signing settings.
Result<std::string, OpsError> commit_tree(const std::string& dir, const std::string& tree,
                                          const std::vector<std::string>& parents, const std::string& message);

struct ChangedPath {
  std::string path;
  bool added = false;  // absent from `from`
};

// The paths whose content differs between two trees (or commits).
Result<std::vector<ChangedPath>, OpsError> changed_paths(const std::string& dir, const std::string& from,
                                                         const std::string& to);

}  // namespace quarnet

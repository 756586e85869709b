// Worktree top level: git rev-parse --show-toplevel.
#include "git/worktree_root.h"

#include "git/runner.h"

namespace quarnet {

Result<std::optional<std::string>, GitError> worktree_top_level(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"rev-parse", "--show-toplevel"}));
  if (!out.success()) return std::optional<std::string>();
  // The path is printed whole, followed by one line feed; white space at its
  // ends belongs to the path.
  std::string path = out.stdout_bytes;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  if (path.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(path));
}

}  // namespace quarnet

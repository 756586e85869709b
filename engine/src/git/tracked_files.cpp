// Listing tracked files: NUL-separated, so no name is quoted or split.
#include "git/tracked_files.h"

#include "git/runner.h"

namespace quarnet {

Result<std::vector<std::string>, GitError> tracked_files(const std::string& folder) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(folder, {"ls-files", "-z"}));
  if (!out.success()) return err(GitError::command_failed("git ls-files -z", out.stderr_text()));
  std::vector<std::string> paths;
  const std::string& bytes = out.stdout_bytes;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) paths.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace quarnet

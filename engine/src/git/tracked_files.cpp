// Listing tracked files: NUL-separated, so no name is quoted or split.
#include "git/tracked_files.h"

#include "git/runner.h"
#include "text.h"

namespace quarnet {

namespace {

Result<std::vector<std::string>, GitError> ls_files(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"ls-files", "-z"});
  QN_TRY_ASSIGN(CommandOutput out, run_git(folder, args));
  if (!out.success()) return err(GitError::command_failed(join_command("git", args), out.stderr_text()));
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

}  // namespace

Result<std::vector<std::string>, GitError> tracked_files(const std::string& folder) { return ls_files(folder, {}); }

Result<std::vector<std::string>, GitError> untracked_files(const std::string& folder) {
  return ls_files(folder, {"--others", "--exclude-standard"});
}

}  // namespace quarnet

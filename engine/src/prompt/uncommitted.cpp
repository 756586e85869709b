// Uncommitted changes through git's own views of them.
#include "prompt/uncommitted.h"

#include <string_view>
#include <vector>

#include "git/runner.h"
#include "text.h"

namespace quarnet {

namespace {

// Only a failure to start git becomes an error; a git exit failure is returned as output whose
// success() the caller checks.
Result<CommandOutput, CoreError> git_in(const std::string& root, const std::vector<std::string>& args) {
  auto r = run_git(root, args);
  if (!r.ok()) return err(CoreError(CoreError::Kind::Io, r.error().io_text));
  return std::move(r).value();
}

}  // namespace

Result<std::optional<std::string>, CoreError> gather_uncommitted(const std::string& root) {
  // Succeeds only when HEAD names a commit; on a branch without commits it fails quietly.
  QN_TRY_ASSIGN(CommandOutput head, git_in(root, {"rev-parse", "--verify", "--quiet", "HEAD"}));
  std::string diff;
  if (head.success()) {
    QN_TRY_ASSIGN(CommandOutput out, git_in(root, {"diff", "HEAD"}));
    if (out.success()) diff = out.stdout_text();
  } else {
    // No commit yet: what is staged, then what changed since.
    for (std::vector<std::string> args : {std::vector<std::string>{"diff", "--cached"}, {"diff"}}) {
      QN_TRY_ASSIGN(CommandOutput out, git_in(root, args));
      if (out.success()) diff += out.stdout_text();
    }
  }
  // A diff of only whitespace, or none because git failed, is reported as no changes.
  if (is_blank(diff)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(diff));
}

std::optional<WorkTreeChanges> work_tree_changes(const std::string& root) {
  auto r = run_git(root, {"status", "--porcelain", "-z", "--untracked-files=all"});
  if (!r.ok() || !r->success()) return std::nullopt;
  WorkTreeChanges changes;
  const std::string& bytes = r->stdout_bytes;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view entry(bytes.data() + start, end - start);
    start = end + 1;
    // A valid entry has two status letters, a space and a path, so at least three bytes.
    if (entry.size() < 3) continue;
    if (entry.substr(0, 2) == "??") {
      ++changes.untracked;
    } else {
      ++changes.changed;
      // A rename or copy is followed by its source path, one more entry.
      if (entry[0] == 'R' || entry[0] == 'C') {
        size_t source_end = bytes.find('\0', start);
        start = source_end == std::string::npos ? bytes.size() : source_end + 1;
      }
    }
  }
  return changes;
}

}  // namespace quarnet

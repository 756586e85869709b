// The workflows' git and gh runs.
#include "ops_commands.h"

namespace quarnet {

namespace {

Result<CommandOutput, OpsError> as_ops(Result<CommandOutput, GitError> r) {
  if (r.ok()) return std::move(r).value();
  const GitError& e = r.error();
  // The runners fail only when the program cannot be started or waited for.
  return err(OpsError::io(e.kind == GitError::Kind::Io ? e.io_text : e.display()));
}

}  // namespace

Result<CommandOutput, OpsError> ops_git(const std::string& dir, const std::vector<std::string>& args) {
  return as_ops(run_git(dir, args));
}

Result<CommandOutput, OpsError> ops_gh(const std::string& dir, const std::vector<std::string>& args) {
  return as_ops(run_gh(dir, args));
}

}  // namespace quarnet

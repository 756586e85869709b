// The git and gh runners: thin wrappers over run_process that never
// interpret output, retry or time out.
#include "git/runner.h"

#include "text.h"

namespace quarnet {

namespace {

Result<CommandOutput, SysError> run_captured(std::vector<std::string> argv, std::string cwd) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = std::move(cwd);
  QN_TRY_ASSIGN(ProcessResult r, run_process(spec));
  return CommandOutput{r.status, std::move(r.out), std::move(r.err)};
}

// The child writes to the caller's own standard output and error.
Result<ExitStatus, GitError> run_shown(std::vector<std::string> argv, std::string cwd) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = std::move(cwd);
  spec.out = OutputMode::Inherit;
  spec.err = OutputMode::Inherit;
  auto r = run_process(spec);
  if (!r.ok()) return err(GitError(r.error()));
  return r->status;
}

Result<std::string, GitError> checked(Result<CommandOutput, GitError> r, const char* program,
                                      const std::vector<std::string>& args) {
  if (!r.ok()) return err(std::move(r).error());
  if (!r->success()) return err(GitError::command_failed(join_command(program, args), r->stderr_text()));
  return r->stdout_text();
}

}  // namespace

std::string CommandOutput::stdout_text() const { return decode_lossy(stdout_bytes); }
std::string CommandOutput::stderr_text() const { return decode_lossy(stderr_bytes); }

Result<CommandOutput, GitError> run_git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_captured(std::move(argv), "");
  if (!r.ok()) return err(GitError(r.error()));
  return std::move(r).value();
}

Result<CommandOutput, GitError> run_git_in(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_captured(std::move(argv), dir);
  if (!r.ok()) return err(GitError(r.error()));
  return std::move(r).value();
}

Result<std::string, GitError> run_git_checked(const std::string& dir, const std::vector<std::string>& args) {
  return checked(run_git(dir, args), "git", args);
}

Result<CommandOutput, GitError> run_gh(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gh"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_captured(std::move(argv), dir);
  if (!r.ok()) return err(GitError(r.error()));
  return std::move(r).value();
}

Result<std::string, GitError> run_gh_checked(const std::string& dir, const std::vector<std::string>& args) {
  return checked(run_gh(dir, args), "gh", args);
}

Result<ExitStatus, GitError> run_git_shown(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_shown(std::move(argv), "");
}

Result<ExitStatus, GitError> run_gh_shown(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_shown(std::move(argv), dir);
}

std::string CommandError::command_line() const { return join_command(program, args); }

Result<CommandOutput, CommandError> run_command(const PreparedCommand& cmd) {
  std::vector<std::string> argv = {cmd.program};
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  auto r = run_captured(std::move(argv), cmd.cwd);
  if (!r.ok()) {
    return err(CommandError{cmd.program, cmd.args, "", r.error().text(), std::nullopt});
  }
  if (!r->success()) {
    std::optional<int> code;
    if (!r->status.signaled) code = r->status.code;
    return err(CommandError{cmd.program, cmd.args, trim(r->stderr_text()), "command failed", code});
  }
  return std::move(r).value();
}

}  // namespace quarnet

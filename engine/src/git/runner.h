// The runners through which the command layer starts `git` and `gh`, and the
// workflow-level runner with its CommandError record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"
#include "result.h"

namespace quarnet {

// The captured result of a finished child process.
struct CommandOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return status.success(); }
  std::string stdout_text() const;  // decoded, invalid UTF-8 replaced
  std::string stderr_text() const;
};

// git -C <dir> <args...>, standard input from nothing, both outputs captured.
// The user's settings that would change git's output (colour, untracked
// files in status, path quoting, diff prefixes, external diff programs, ...)
// are pinned for the run through the environment, so every answer is the one
// git gives by default.
Result<CommandOutput, GitError> run_git(const std::string& dir, const std::vector<std::string>& args);
// git <args...> started in dir (no "-C"): for the callers whose contract is
// that a missing directory keeps git from starting at all.
Result<CommandOutput, GitError> run_git_in(const std::string& dir, const std::vector<std::string>& args);
// As run_git; the decoded standard output on success, else CommandFailed with
// "git " + args and the decoded standard error.
Result<std::string, GitError> run_git_checked(const std::string& dir, const std::vector<std::string>& args);
// gh <args...> with working directory dir.
Result<CommandOutput, GitError> run_gh(const std::string& dir, const std::vector<std::string>& args);
Result<std::string, GitError> run_gh_checked(const std::string& dir, const std::vector<std::string>& args);

// As run_git and run_gh, but the child writes to the caller's own standard
// output and error (nothing is captured); the exit status is the answer.
Result<ExitStatus, GitError> run_git_shown(const std::string& dir, const std::vector<std::string>& args);
Result<ExitStatus, GitError> run_gh_shown(const std::string& dir, const std::vector<std::string>& args);

// The failure record of run_command.
struct CommandError {
  std::string program;
  std::vector<std::string> args;
  std::string stderr_text;  // decoded and trimmed; empty when never started
  std::string message;      // "command failed", or the operating-system text
  std::optional<int> exit_code;

  std::string command_line() const;  // program and arguments, unquoted
};

struct PreparedCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
};

Result<CommandOutput, CommandError> run_command(const PreparedCommand& cmd);

}  // namespace quarnet

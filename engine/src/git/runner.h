// The runners through which every git and gh (and the workflows' other
// tools) start: one request record describing the child, one spawn, and one
// failure record, with five thin fronts. run_git and run_gh answer with the
// output whatever the exit; run_git_checked and run_gh_checked turn an
// unsuccessful exit into the command layer's GitError; run_command reports
// any failure as the CommandError record and leaves its reading to the
// caller.
#pragma once

#include <optional>
#include <string>
#include <utility>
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

// How the request's directory reaches the child.
enum class DirectoryUse {
  Option,            // "-C dir" before the arguments (git)
  WorkingDirectory,  // the child starts in it; a missing one keeps it from starting
};

// What becomes of the child's standard output and error. Standard input is
// connected to nothing unless the request gives it text to read.
enum class OutputUse {
  Capture,  // read into the CommandOutput
  Show,     // the caller's standard error, both streams (what the child says is
            // shown, and never mixes into the caller's result on its standard
            // output); nothing is captured
  Discard,
};

// One child to run. Every runner builds one and hands it to the same spawn.
// A git child runs with the settings the engine relies on pinned, whatever
// the user's configuration (colour, untracked files in status, path quoting,
// diff prefixes, external diff programs, ...), so every answer is the one git
// gives by default.
struct CommandRequest {
  std::string program;  // looked up on PATH
  std::vector<std::string> args;
  std::string dir;  // empty: the caller's own working directory
  DirectoryUse directory = DirectoryUse::WorkingDirectory;
  OutputUse output = OutputUse::Capture;
  // Variables set in the child's environment besides the pinned settings
  // (a git working on an index of its own: GIT_INDEX_FILE).
  std::vector<std::pair<std::string, std::string>> env = {};
  // git settings pinned for this run only, after the usual ones (the
  // workflows' pushes: push.default).
  std::vector<std::pair<std::string, std::string>> settings = {};
  // What the child reads on standard input (a commit message too long for
  // one argument); none: it reads nothing.
  std::optional<std::string> input = std::nullopt;
};

// The failure record of a run: the command, how it ended and what it said,
// or why it never ran.
struct CommandError {
  std::string program;
  std::vector<std::string> args;
  std::optional<ExitStatus> status;     // how it ended; none when it never ran
  std::string stderr_text;              // decoded as written; empty unless captured
  std::optional<SysError> system_error;  // why it could not be run or waited for

  bool ran() const { return status.has_value(); }
  // The exit code when it exited; none when killed by a signal or never run.
  std::optional<int> exit_code() const;
  // The program and its arguments joined by single spaces, unquoted, without
  // "-C" and the directory.
  std::string command_line() const;
  // The system's reason when it never ran, else the trimmed standard error.
  std::string reason() const;
};

// The command layer's reading of a failure: Io with the system's text when
// the program never ran, else CommandFailed with the command line and the
// standard error.
GitError git_error(const CommandError& e);

// How a git or gh run differs from the usual one. git is otherwise given
// "-C dir"; gh always starts in dir.
struct RunOptions {
  OutputUse output = OutputUse::Capture;
  DirectoryUse directory = DirectoryUse::Option;
  std::vector<std::pair<std::string, std::string>> env = {};
  std::vector<std::pair<std::string, std::string>> settings = {};
};

// The requests the git and gh runners make.
CommandRequest git_request(const std::string& dir, const std::vector<std::string>& args, RunOptions options = {});
CommandRequest gh_request(const std::string& dir, const std::vector<std::string>& args, RunOptions options = {});

// git -C <dir> <args...>; the output whatever the exit status. Fails (Io)
// only when git cannot be started or waited for.
Result<CommandOutput, GitError> run_git(const std::string& dir, const std::vector<std::string>& args,
                                        RunOptions options = {});
// As run_git; the decoded standard output on success, else CommandFailed
// with "git " + args and the decoded standard error.
Result<std::string, GitError> run_git_checked(const std::string& dir, const std::vector<std::string>& args,
                                              RunOptions options = {});
// gh <args...> started in dir.
Result<CommandOutput, GitError> run_gh(const std::string& dir, const std::vector<std::string>& args,
                                       RunOptions options = {});
Result<std::string, GitError> run_gh_checked(const std::string& dir, const std::vector<std::string>& args);

// Runs the request; the output on a successful exit, else the failure
// record.
Result<CommandOutput, CommandError> run_command(const CommandRequest& request);

}  // namespace quarnet

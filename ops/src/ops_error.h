// OpsError: the error value of the workflows. It wraps the lower layers'
// errors whole (git, engine, step loading), so their display texts nest.
#pragma once

#include <optional>
#include <string>

#include "error.h"

namespace quarnet {

struct OpsError {
  enum class Kind { Git, Core, Load, Io, CommandFailed, AgentFailed, Parse, LintFailed, Other };
  Kind kind = Kind::Other;
  std::optional<GitError> git;    // Git
  std::optional<CoreError> core;  // Core
  std::optional<LoadError> load;  // Load
  std::string text;     // Io: the system text; AgentFailed, Parse, Other: the text
  std::string command;  // CommandFailed: the command line
  std::string output;   // CommandFailed: what it printed (trimmed standard error)
  // Io, AgentFailed: the program that could not be run because it is not on PATH.
  std::string missing_program;
  // Why, and what to do next, beyond the display text: a command's own
  // reason, the files in conflict, the worktree that is dirty. Shown under
  // the display text by callers that can; never part of it.
  std::string detail;

  OpsError() = default;
  OpsError(const GitError& e) : kind(Kind::Git), git(e) {}
  OpsError(const CoreError& e) : kind(Kind::Core), core(e) {}
  OpsError(const LoadError& e) : kind(Kind::Load), load(e) {}
  OpsError(const SysError& e) : kind(Kind::Io), text(e.text()) {}

  static OpsError io(std::string system_text);
  static OpsError command_failed(std::string command, std::string output);
  static OpsError agent_failed(std::string text);
  static OpsError parse(std::string text);
  static OpsError lint_failed();
  static OpsError other(std::string text);
  // This error with `detail` added.
  OpsError with_detail(std::string detail_text) const;

  std::string display() const;
};

}  // namespace quarnet

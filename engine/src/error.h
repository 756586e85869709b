// The error values of the command layer (GitError), the step and direction
// loader (LoadError) and the engine (CoreError), with their display texts.
// Higher layers wrap lower errors whole, so the display texts nest.
#pragma once

#include <optional>
#include <string>

namespace quarnet {

// An operating-system error number, shown as the system's description then
// " (os error N)", e.g. "No such file or directory (os error 2)".
struct SysError {
  int code = 0;
  std::string text() const;
  static SysError last();  // from errno
};

struct GitError {
  enum class Kind { CommandFailed, Io };
  Kind kind = Kind::Io;
  std::string command;  // CommandFailed: the command text (no -C, no quoting)
  std::string stderr_text;  // CommandFailed: the child's standard error
  std::string io_text;  // Io: the operating-system error text
  std::string missing_program;  // Io: the program that is not on PATH, when that is why

  static GitError command_failed(std::string command, std::string stderr_text);
  static GitError io(std::string text);
  GitError() = default;
  GitError(const SysError& e) : kind(Kind::Io), io_text(e.text()) {}

  std::string display() const;
};

struct LoadError {
  enum class Kind {
    FlowNotFound,
    StepNotFound,
    DirectionNotFound,
    InvalidFlow,
    InvalidStep,
    InvalidDirection,
    Io
  };
  Kind kind = Kind::Io;
  std::string text;

  LoadError() = default;
  LoadError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  LoadError(const SysError& e) : kind(Kind::Io), text(e.text()) {}

  std::string display() const;
};

struct CoreError {
  enum class Kind {
    FlowNotFound,
    StepNotFound,
    InvalidFlow,
    ExecutionFailed,
    Worktree,
    Store,
    Io
  };
  Kind kind = Kind::Io;
  std::string text;
  std::optional<LoadError> cause;  // the load failure an ExecutionFailed stands for

  CoreError() = default;
  CoreError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  CoreError(const SysError& e) : kind(Kind::Io), text(e.text()) {}
  // A step that is not found keeps its variant (as would the flow variants,
  // which no loader gives); every other load failure becomes ExecutionFailed
  // carrying the load error's whole display text, and the error as its cause.
  CoreError(const LoadError& e);

  std::string display() const;
};

}  // namespace quarnet

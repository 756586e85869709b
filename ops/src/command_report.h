// How the workflows read the git and gh runs they make themselves. A run
// whose exit a workflow reads as an answer fails only when the program could
// not be run, and then as the workflows' own Io error. A change that fails
// is reported by the rule its workflow states: ignored, or with the short
// subcommand, the whole command line, or a sentence of the workflow's own.
#pragma once

#include <string>
#include <utility>

#include "git/runner.h"
#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// A run's result with a program that could not be run reported as Io; any
// other error passes whole.
template <class T>
Result<T, OpsError> started(Result<T, GitError> r) {
  if (r.ok()) return std::move(r).value();
  if (r.error().kind == GitError::Kind::Io) {
    OpsError io = OpsError::io(r.error().io_text);
    io.missing_program = r.error().missing_program;
    return err(std::move(io));
  }
  return err(OpsError(r.error()));
}

// How a workflow reports a command that failed.
struct FailureRule {
  enum class Kind {
    Ignore,       // nothing, whatever became of it
    ExitIgnored,  // an unsuccessful exit is no failure; a program that could not run is Io
    Subcommand,   // CommandFailed with the program and its subcommand ("gh pr edit") and the
                  // trimmed standard error; Io when it could not run
    CommandLine,  // CommandFailed with the whole command line and the trimmed standard error, or
                  // the system's reason when it could not run
    Sentence,     // Other with `sentence`; Io when it could not run
  };
  Kind kind = Kind::CommandLine;
  std::string sentence;

  static FailureRule ignore() { return {Kind::Ignore, ""}; }
  static FailureRule exit_ignored() { return {Kind::ExitIgnored, ""}; }
  static FailureRule subcommand() { return {Kind::Subcommand, ""}; }
  static FailureRule command_line() { return {Kind::CommandLine, ""}; }
  static FailureRule with_sentence(std::string text) { return {Kind::Sentence, std::move(text)}; }
};

// What the rule makes of a failure.
Status<OpsError> report_failure(const CommandError& failure, const FailureRule& rule);

// What the rule makes of a run's outcome (a success is none of its business).
template <class T>
Status<OpsError> report(const Result<T, CommandError>& run, const FailureRule& rule) {
  if (run.ok()) return {};
  return report_failure(run.error(), rule);
}

// The answer of a question put to gh or git; a failure ends the workflow as
// CommandFailed with the program, its subcommand and what it said ("gh pr
// view" and gh's error), or Io when it could not run.
template <class T>
Result<T, OpsError> answered(Result<T, CommandError> r) {
  if (r.ok()) return std::move(r).value();
  Status<OpsError> failure = report_failure(r.error(), FailureRule::subcommand());
  return err(std::move(failure).error());
}

// The commit `ref` names in `dir`, for the journal: empty when it names
// none, and when the journal records nothing (git is then not asked).
std::string commit_for_journal(const std::string& dir, const std::string& ref, const Journal& journal);

}  // namespace quarnet

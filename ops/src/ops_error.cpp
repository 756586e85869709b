// Display texts of the workflow errors.
#include "ops_error.h"

namespace quarnet {

namespace {

// Sets only the kind and the text, so command, output, detail and missing_program keep their empty
// defaults.
OpsError make(OpsError::Kind kind, std::string text) {
  OpsError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

OpsError OpsError::io(std::string system_text) { return make(Kind::Io, std::move(system_text)); }
OpsError OpsError::agent_failed(std::string text) { return make(Kind::AgentFailed, std::move(text)); }
OpsError OpsError::parse(std::string text) { return make(Kind::Parse, std::move(text)); }
// Carries no text, because its display is the fixed "lint failed".
OpsError OpsError::lint_failed() { return make(Kind::LintFailed, ""); }
OpsError OpsError::other(std::string text) { return make(Kind::Other, std::move(text)); }

// Leaves text empty, and display puts the output on its own line: ("git push", "rejected") shows
// as "command failed: git push\nrejected".
OpsError OpsError::command_failed(std::string command, std::string output) {
  OpsError e;
  e.kind = Kind::CommandFailed;
  e.command = std::move(command);
  e.output = std::move(output);
  return e;
}

// Returns a changed copy and leaves this error as it is.
OpsError OpsError::with_detail(std::string detail_text) const {
  OpsError e = *this;
  e.detail = std::move(detail_text);
  return e;
}

std::string OpsError::display() const {
  switch (kind) {
    // When the wrapped error is absent, only the prefix is shown.
    case Kind::Git: return "git error: " + (git ? git->display() : std::string());
    case Kind::Core: return "core error: " + (core ? core->display() : std::string());
    case Kind::Load: return "load error: " + (load ? load->display() : std::string());
    case Kind::Io: return "io error: " + text;
    case Kind::CommandFailed: return "command failed: " + command + "\n" + output;
    case Kind::AgentFailed: return "agent failed: " + text;
    case Kind::Parse: return "parse error: " + text;
    case Kind::LintFailed: return "lint failed";
    case Kind::Other: return text;
  }
  // Reached only for a kind outside the enumerators listed above.
  return text;
}

}  // namespace quarnet

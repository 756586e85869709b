// The rules by which the workflows report a failed command.
#include "command_report.h"

#include <cerrno>
#include <optional>

#include "text.h"

namespace quarnet {

namespace {

// The error the rule gives, with the program named when it is missing from
// PATH; none when the rule lets the failure pass.
std::optional<OpsError> error_of(const CommandError& e, const FailureRule& rule) {
  using Kind = FailureRule::Kind;
  if (rule.kind == Kind::Ignore) return std::nullopt;
  if (rule.kind == Kind::CommandLine) return OpsError::command_failed(e.command_line(), e.reason());
  if (!e.ran()) return OpsError::io(e.reason());
  switch (rule.kind) {
    case Kind::ExitIgnored: return std::nullopt;
    case Kind::Subcommand: {
      std::string subcommand = e.program;
      for (size_t i = 0; i < e.args.size() && i < 2; ++i) subcommand += " " + e.args[i];
      return OpsError::command_failed(subcommand, e.reason());
    }
    // The sentence is the workflow's; the command's own reason goes with it.
    case Kind::Sentence: return OpsError::other(rule.sentence).with_detail(e.reason());
    default: return std::nullopt;
  }
}

}  // namespace

Status<OpsError> report_failure(const CommandError& e, const FailureRule& rule) {
  std::optional<OpsError> error = error_of(e, rule);
  if (!error) return {};
  if (e.system_error && e.system_error->code == ENOENT) error->missing_program = e.program;
  return err(std::move(*error));
}

std::string commit_for_journal(const std::string& dir, const std::string& ref, const Journal& journal) {
  if (!journal.recording()) return "";
  auto out = run_git(dir, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  return out.ok() && out->success() ? trim(out->stdout_text()) : "";
}

}  // namespace quarnet

// The rules by which the workflows report a failed command.
#include "command_report.h"

#include "text.h"

namespace quarnet {

Status<OpsError> report_failure(const CommandError& e, const FailureRule& rule) {
  using Kind = FailureRule::Kind;
  if (rule.kind == Kind::Ignore) return {};
  if (rule.kind == Kind::CommandLine) return err(OpsError::command_failed(e.command_line(), e.reason()));
  if (!e.ran()) return err(OpsError::io(e.reason()));
  switch (rule.kind) {
    case Kind::ExitIgnored: return {};
    case Kind::Subcommand: {
      std::string subcommand = e.program;
      for (size_t i = 0; i < e.args.size() && i < 2; ++i) subcommand += " " + e.args[i];
      return err(OpsError::command_failed(subcommand, e.reason()));
    }
    case Kind::Sentence: return err(OpsError::other(rule.sentence));
    default: return {};
  }
}

std::string commit_for_journal(const std::string& dir, const std::string& ref, const Journal& journal) {
  if (!journal.recording()) return "";
  auto out = run_git(dir, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  return out.ok() && out->success() ? trim(out->stdout_text()) : "";
}

}  // namespace quarnet

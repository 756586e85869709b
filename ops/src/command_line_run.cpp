// A command whose failure shows its complete command line.
#include "command_line_run.h"

namespace quarnet {

Status<OpsError> run_with_command_line(const PreparedCommand& cmd) {
  auto r = run_command(cmd);
  if (r.ok()) return {};
  const CommandError& e = r.error();
  bool never_ran = !e.exit_code && e.message != "command failed";
  return err(OpsError::command_failed(e.command_line(), never_ran ? e.message : e.stderr_text));
}

}  // namespace quarnet

// A detached start through the one spawning primitive: a shell that starts
// the program in the background and exits at once, so the program is left
// to the system, never a child this process must reap or wait for. The
// shell's script is fixed; the program and its arguments reach it as its
// positional parameters and are expanded by "$@" as one word each, never
// read as shell text.
#include "detached.h"

#include <chrono>

#include "process.h"

namespace quarnet {

namespace {

constexpr char kBackground[] = "\"$@\" </dev/null >/dev/null 2>&1 &";

}  // namespace

Status<SysError> start_detached(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty()) return err(SysError{EINVAL});
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", kBackground, "sh"};
  spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
  spec.cwd = cwd;
  spec.in = InputMode::Null;
  spec.out = OutputMode::Null;
  spec.err = OutputMode::Null;
  // Its own group: Ctrl-C on this terminal does not reach the program.
  spec.own_group = true;
  spec.time_limit = std::chrono::seconds(5);
  QN_TRY_ASSIGN(ProcessResult result, run_process(spec));
  if (!result.status.success()) return err(SysError{ECHILD});
  return {};
}

}  // namespace quarnet

// The probe for an installed tool: does `program --version` run and succeed?
#include "commit.h"
#include "process.h"

namespace quarnet {

bool tool_available(const std::string& program) {
  ProcessSpec spec;
  spec.argv = {program, "--version"};
  spec.in = InputMode::Null;
  spec.out = OutputMode::Null;
  spec.err = OutputMode::Null;
  auto run = run_process(spec);
  return run.ok() && run->status.success();
}

}  // namespace quarnet

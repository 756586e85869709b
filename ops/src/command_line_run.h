// A command run through the workflow runner whose failure reports its
// complete command line, so that the user sees exactly what was refused.
#pragma once

#include "git/runner.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// CommandFailed with the command line and the trimmed standard error; when
// the program never ran (not installed, or an argument too long for the
// system) the system's reason takes the place of the empty standard error.
Status<OpsError> run_with_command_line(const PreparedCommand& cmd);

}  // namespace quarnet

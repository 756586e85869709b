// Running git and gh from the workflows: the command layer's runners, with a
// program that cannot be started reported as the workflows' own Io error
// (the exit status and output are left to the caller).
#pragma once

#include <string>
#include <vector>

#include "git/runner.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// git -C dir args...
Result<CommandOutput, OpsError> ops_git(const std::string& dir, const std::vector<std::string>& args);
// gh args... with dir as the working directory.
Result<CommandOutput, OpsError> ops_gh(const std::string& dir, const std::vector<std::string>& args);

}  // namespace quarnet

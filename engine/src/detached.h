// Starting a program that outlives the call: an editor, a terminal window.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

// Starts argv[0] (looked up on PATH) with the rest as its arguments, in
// `cwd`, with its standard streams on /dev/null, and returns at once: the
// program runs on by itself, in a process group of its own, and this
// process never waits for it. Fails when the start itself fails.
Status<SysError> start_detached(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace quarnet

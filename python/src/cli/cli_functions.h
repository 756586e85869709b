// The function tables of quarnet_cli._native, one per concept; the module
// body registers them all.
#pragma once

#include <vector>

#include "frame.h"

namespace quarnet::py {

// worktree_top_level, config_report
const std::vector<Function>& repository_functions();
// plan_step (its plans run with their run() method)
const std::vector<Function>& step_run_functions();

}  // namespace quarnet::py

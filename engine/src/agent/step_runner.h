// run_step: from a step name to a finished agent run in one call:
// configuration, context, prompt, launch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/launch.h"
#include "error.h"
#include "result.h"

namespace quarnet {

struct StepRequest {
  std::string step;
  std::optional<std::string> repo_root;  // absent: the current directory
  std::vector<std::string> directions;
  bool auto_run = true;  // batch agent and run mode "auto"; else interactive
  bool clipboard = false;
  std::optional<std::string> model;  // absent: the configuration's agent_model
};

Result<AgentRunResult, CoreError> run_step(const StepRequest& request);

}  // namespace quarnet

// How the workflows use the coding agent: the configured agent, run in batch
// mode in the repository with permissions skipped, and the repository context
// of a repair prompt.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// Runs `config.agent_model` on `prompt` in `repo`; its standard output. A
// launch failure is AgentFailed with the launch error's text, a non-zero exit
// AgentFailed with the agent's standard error.
Result<std::string, OpsError> run_workflow_agent(const std::string& repo, const Config& config,
                                                 const std::string& prompt);

// The formatted context of `repo` for an automatic run of `step` (or of no
// step), with the directions and context switches of `config`; a gathering
// error is Core.
Result<std::string, OpsError> repair_context(const std::string& repo, const Config& config,
                                             const std::optional<std::string>& step);

}  // namespace quarnet

// How the workflows use the coding agent: the configured agent, run in batch
// mode in the repository with the power its task needs, and the repository
// context of a repair prompt.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// What the agent of a workflow is asked for, and so the power it is given.
enum class AgentTask {
  // Only an answer (a commit message, a pull request's text): it may not act
  // at all, since its prompt carries text from others (a diff) that could
  // tell it to.
  Answer,
  // A repair of the repository's files: it acts without asking, and with
  // the browser when the configuration gives it one.
  Repair,
};

// Runs `config.agent_model` on `prompt` in `repo` for `task`; its standard
// output. A launch failure is AgentFailed with the launch error's text, a
// non-zero exit AgentFailed with the agent's standard error.
// With `live` (a Repair on a terminal), the agent's work is shown on
// standard error as it happens, rendered as qn run shows it (its value: with
// colour).
Result<std::string, OpsError> run_workflow_agent(const std::string& repo, const Config& config,
                                                 const std::string& prompt, AgentTask task,
                                                 std::optional<bool> live = std::nullopt);

// The formatted context of `repo` for an automatic run of `step` (or of no
// step), with the directions and context switches of `config`; a gathering
// error is Core.
Result<std::string, OpsError> repair_context(const std::string& repo, const Config& config,
                                             const std::optional<std::string>& step);

}  // namespace quarnet

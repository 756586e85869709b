// The workflows' agent runs and repair contexts.
#include "workflow_agent.h"

#include "agent/command.h"
#include "agent/launch.h"
#include "agent/model.h"
#include "prompt/configured_context.h"
#include "prompt/context.h"
#include "program_path.h"
#include "prompt/format.h"

namespace quarnet {

Result<std::string, OpsError> run_workflow_agent(const std::string& repo, const Config& config,
                                                 const std::string& prompt, AgentTask task, std::optional<bool> live) {
  AgentOptions options;
  if (task == AgentTask::Answer) {
    options = answer_only_options(repo);
  } else {
    options.cwd = repo;
    options.auto_run = true;
    options.skip_permissions = true;
    options.chrome = config.chrome;
    if (live) {
      options.stream = true;
      options.render = *live;
      options.show_on_stderr = true;
    }
  }
  auto run = launch_agent(config.agent_model, prompt, options);
  if (!run.ok()) {
    OpsError failed = OpsError::agent_failed(run.error().display());
    // The agent's program, named when the reason is that it is not on PATH.
    const std::string program = build_agent_command(parse_model(config.agent_model).backend, options, {})[0];
    if (!find_program(program)) failed.missing_program = program;
    return err(std::move(failed));
  }
  if (run->exit_code != 0) return err(OpsError::agent_failed(std::move(run->stderr_text)));
  return std::move(run->stdout_text);
}

Result<std::string, OpsError> repair_context(const std::string& repo, const Config& config,
                                             const std::optional<std::string>& step) {
  ContextChoices choices;
  choices.repo_root = repo;
  choices.step = step;
  choices.run_mode = "auto";
  QN_TRY_ASSIGN(PromptComponents components, gather_context(configured_context(config, choices, kRepairContextKeys)));
  return format(components);
}

}  // namespace quarnet

// The step runner.
#include "agent/step_runner.h"

#include <unistd.h>

#include <cerrno>

#include "config/config.h"
#include "prompt/context.h"
#include "prompt/format.h"

namespace quarnet {

namespace {

// The current directory, or the empty path when it cannot be determined
// (for example, it was removed); gathering then reports the problem.
std::string current_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<AgentRunResult, CoreError> run_step(const StepRequest& request) {
  const std::string root = request.repo_root ? *request.repo_root : current_directory();
  const Config config = load_config_or_default(root);
  const std::string model = request.model ? *request.model : config.agent_model;

  ContextRequest context;
  context.repo_root = root;
  context.step = request.step;
  context.directions = request.directions;
  if (request.auto_run) context.run_mode = "auto";
  context.qndocs = config.qndocs;
  context.diff_files = config.diff_files;
  context.diff = config.diff;
  context.clipboard = request.clipboard;
  context.area = config.area;
  QN_TRY_ASSIGN(PromptComponents components, gather_context(context));

  AgentOptions options;
  options.cwd = root;
  options.auto_run = request.auto_run;
  options.stream = false;
  options.skip_permissions = config.yolo;
  options.chrome = config.chrome;
  return launch_agent(model, format(components), options);
}

}  // namespace quarnet

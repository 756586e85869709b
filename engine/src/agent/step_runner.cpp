// The step runner.
#include "agent/step_runner.h"

#include <unistd.h>

#include <cerrno>

#include "agent/step_plan.h"
#include "config/config.h"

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
  StepPlanRequest plan;
  plan.repo_root = request.repo_root ? *request.repo_root : current_directory();
  plan.step = request.step;
  plan.directions = request.directions;
  plan.auto_run = request.auto_run;
  plan.clipboard = request.clipboard;
  plan.model = request.model;
  QN_TRY_ASSIGN(StepPlan planned, plan_step(plan, load_config_or_default(plan.repo_root)));
  return run_plan(planned);
}

}  // namespace quarnet

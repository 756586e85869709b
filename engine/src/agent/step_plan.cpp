// Step plans: the context the request and the configuration ask for
// (prompt/configured_context.h), gathered and formatted, and the command
// line built.
#include "agent/step_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "agent/command.h"
#include "agent/context_window.h"
#include "agent/model.h"
#include "program_path.h"
#include "prompt/clipboard.h"
#include "prompt/configured_context.h"
#include "prompt/documents.h"
#include "prompt/format.h"
#include "prompt/uncommitted.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

// Whether the step runs interactively when the request does not say: the
// configuration's `interactive` lists it, or its front matter asks for it. A
// step that cannot be loaded decides nothing here; gathering reports it.
bool interactive_by_default(const StepPlanRequest& request, const Config& config) {
  const auto& listed = config.interactive;
  if (std::find(listed.begin(), listed.end(), request.step) != listed.end()) return true;
  auto step = load_step(request.repo_root, request.step, config.skill_sources);
  return step.ok() && step->interactive == true;
}

// "docs 13000512 tokens (largest scratch/huge.md, 12999000)": the sections
// with the most tokens, the largest first, each with its largest piece.
std::string largest_sections(const std::vector<PromptSection>& sections, size_t shown) {
  struct Total {
    uint64_t tokens = 0;
    const PromptSection* largest = nullptr;
    size_t pieces = 0;
  };
  std::map<std::string, Total> totals;
  for (const PromptSection& s : sections) {
    Total& t = totals[s.section];
    t.tokens += s.tokens;
    ++t.pieces;
    if (!t.largest || s.tokens > t.largest->tokens) t.largest = &s;
  }
  std::vector<std::pair<std::string, Total>> order(totals.begin(), totals.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second.tokens > b.second.tokens; });
  std::string out;
  for (size_t i = 0; i < order.size() && i < shown; ++i) {
    const auto& [name, t] = order[i];
    if (i > 0) out += ", ";
    out += name + " " + std::to_string(t.tokens) + " tokens";
    if (t.pieces > 1) {
      out += " (largest " + t.largest->path.value_or(t.largest->label) + ", " + std::to_string(t.largest->tokens) + ")";
    }
  }
  return out;
}

// Whether the prompt fits the model; a prompt of no more bytes than the
// window holds fits without counting.
void check_window(StepPlan* plan) {
  plan->window = context_window(plan->model);
  if (plan->prompt.size() <= plan->window) return;
  PromptTokens counted = prompt_tokens(plan->prompt, plan->pieces, plan->cwd);
  plan->sections = std::move(counted.sections);
  plan->printed_tokens = counted.printed;
  uint64_t total = 0;
  for (const PromptSection& s : *plan->sections) total += s.tokens;
  plan->tokens = total;
  if (total <= plan->window) return;
  plan->too_large = "the prompt is about " + std::to_string(total) + " tokens, more than the " +
                    std::to_string(plan->window) + " that " + plan->model +
                    " takes in; its largest sections: " + largest_sections(*plan->sections, 3);
}

}  // namespace

Result<StepPlan, CoreError> plan_step(const StepPlanRequest& request, const Config& config) {
  const std::string& root = request.repo_root;
  const bool follow = request.follow_settings;
  const bool auto_run = request.auto_run ? *request.auto_run : !(follow && interactive_by_default(request, config));
  ContextChoices choices;
  choices.repo_root = root;
  choices.step = request.step;
  choices.directions = request.directions;
  if (auto_run) choices.run_mode = "auto";
  choices.wave = request.wave;
  choices.qndocs = request.qndocs;
  choices.diff = request.diff;
  choices.area = request.area;
  choices.clipboard = request.clipboard;
  if (follow) {
    choices.files = request.files;
    choices.uncommitted = request.uncommitted;
  }
  const ContextRequest context = configured_context(config, choices, follow ? kQnContextKeys : kStepRunContextKeys);
  StepPlan plan;
  {
    // The material lives on in the prompt alone; the budgets have had their
    // say while it was gathered.
    QN_TRY_ASSIGN(PromptComponents components, gather_context(context, &plan.notes));
    if (request.model) {
      plan.model = *request.model;
      plan.model_source = "--model";
    } else if (follow && components.step && components.step->model) {
      plan.model = *components.step->model;
      plan.model_source = "step";
    } else {
      plan.model = config.agent_model;
      plan.model_source = "agent_model";
    }
    plan.prompt = format(std::move(components), &plan.pieces);
    plan.omitted = std::move(components.omitted);
  }
  plan.cwd = root;
  plan.options.cwd = root;
  plan.options.auto_run = auto_run;
  plan.options.stream = auto_run && request.stream;
  if (plan.options.stream) plan.options.render = request.render;
  plan.options.skip_permissions = config.yolo;
  plan.options.chrome = config.chrome;
  auto invocation = agent_invocation(plan.model, plan.prompt, plan.options);
  if (invocation.ok()) {
    plan.command = std::move(invocation->argv);
    plan.prompt_on_stdin = invocation->prompt_on_stdin;
  } else {
    plan.start_error = invocation.error().display();
    plan.command = agent_invocation(plan.model, "", plan.options)->argv;
  }

  plan.backend = parse_model(plan.model).backend;
  plan.backend_known = is_known_backend(plan.backend);
  plan.program_found = find_program(plan.command.front()).has_value();
  plan.area = context.area;
  plan.wave = context.wave;
  std::error_code ec;
  if (plan.area) plan.area_exists = fs::exists(fs::path(root) / *plan.area, ec);
  if (plan.wave) plan.wave_folder_exists = has_wave_roadmap(root, *plan.wave);
  if (request.clipboard) plan.clipboard_reader = clipboard_reader_available();
  if (follow) {
    if (context.diff || context.diff_files || context.uncommitted) {
      if (auto changes = work_tree_changes(root)) {
        if (context.uncommitted) {
          plan.untracked_left_out = changes->untracked;
        } else {
          plan.changes_left_out = changes->changed;
        }
      }
    }
    check_window(&plan);
  }
  return plan;
}

Result<AgentRunResult, CoreError> run_plan(const StepPlan& plan) {
  if (plan.too_large) return err(CoreError(CoreError::Kind::ExecutionFailed, *plan.too_large));
  return launch_agent(plan.model, plan.prompt, plan.options);
}

}  // namespace quarnet

// What one step run will do, decided before anything starts: the settings it
// follows, the prompt, and the agent's exact command line. run_step runs its
// plan; a caller may also show a plan (its prompt, its command line) without
// running it, and what it shows is what a run would start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/launch.h"
#include "config/config.h"
#include "error.h"
#include "prompt/components.h"
#include "prompt/context.h"
#include "prompt/format.h"
#include "prompt/sections.h"
#include "result.h"

namespace quarnet {

struct StepPlanRequest {
  std::string repo_root;
  std::string step;
  std::vector<std::string> directions;
  // Batch or streaming agent and run mode "auto"; else interactive. Absent:
  // auto, or with follow_settings interactive for a step the configuration's
  // `interactive` lists or whose front matter says `interactive: true`.
  std::optional<bool> auto_run;
  bool clipboard = false;
  // Absent: the configuration's agent_model, or with follow_settings the
  // step's front matter `model` when it has one.
  std::optional<std::string> model;
  // Context switches; each absent one follows the configuration.
  std::optional<bool> qndocs;
  std::optional<bool> diff;  // the branch's changes (the keys diff and diff_files)
  std::optional<std::string> area;
  std::optional<std::string> wave;  // the configuration has no wave
  // With auto_run: show the agent's output as it comes (streaming), rendered
  // as agent events when render is set (with colours when true).
  bool stream = false;
  std::optional<bool> render;
  // What the qn command follows beyond run_step: every configuration key that
  // shapes a prompt (prompt/configured_context.h), the step's front matter
  // (model, interactive), and the check that the prompt fits its model.
  bool follow_settings = false;
  // With follow_settings: more files, folders and globs for this run, and
  // the work tree's staged and unstaged changes.
  std::vector<std::string> files;
  bool uncommitted = false;
};

struct StepPlan {
  std::string model;  // the model specification
  // Where it came from: "--model" (the request), "step" (front matter) or
  // "agent_model" (the configuration).
  std::string model_source;
  std::string prompt;
  std::vector<PromptPiece> pieces;  // where each piece of material lies in the prompt
  std::vector<Omission> omitted;    // what the budgets left out, in docs, area, diff order
  AgentOptions options;
  // Exactly what launch_agent starts: program, arguments, and the prompt as
  // the last argument, or on standard input when one argument cannot carry it.
  std::vector<std::string> command;
  bool prompt_on_stdin = false;
  // Why the agent cannot be started with this prompt (an interactive agent
  // given one too long for its command line); run_plan fails with it. The
  // prompt itself is still the plan's to show.
  std::optional<std::string> start_error;
  std::string cwd;
  // Facts worth a word before the run.
  std::string backend;
  bool backend_known = true;  // false: the claude vector stands in
  bool program_found = true;  // command[0] is on PATH
  std::optional<std::string> area, wave;
  bool area_exists = true;        // the area, when there is one, is in the repository
  bool wave_folder_exists = true;  // roadmap/<wave> is a folder, when there is a wave
  bool clipboard_reader = true;    // with clipboard: a reader program is on PATH
  GatherNotes notes;               // context entries and summaries that gave nothing
  // With follow_settings, while the prompt carries changes: how many
  // tracked files have uncommitted changes the prompt leaves out (without
  // `uncommitted`), and how many untracked files its uncommitted changes
  // leave out (with it).
  size_t changes_left_out = 0;
  size_t untracked_left_out = 0;
  // With follow_settings: the tokens the model takes in, and the material's
  // tokens once counted (only a prompt of more bytes than that can hold
  // more tokens); too_large says why the prompt cannot be run, naming its
  // largest sections, and run_plan refuses it.
  uint64_t window = 0;
  std::optional<uint64_t> tokens;
  std::optional<std::string> too_large;
  // The breakdown of the material, and the tokens of the prompt as printed
  // (its text and a line feed), when the check above counted them.
  std::optional<std::vector<PromptSection>> sections;
  std::optional<uint64_t> printed_tokens;
};

// Gathers the context and builds the command line for `config` (the
// configuration loaded for request.repo_root). Fails as gathering fails.
Result<StepPlan, CoreError> plan_step(const StepPlanRequest& request, const Config& config);

// Starts the plan's agent and waits for it; fails without starting it when
// the prompt is too large for the model.
Result<AgentRunResult, CoreError> run_plan(const StepPlan& plan);

}  // namespace quarnet

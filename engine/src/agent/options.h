// AgentOptions: how one agent run is to be made. Every caller of
// launch_agent fills one in.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quarnet {

struct AgentOptions {
  // Requested instead of the model specification's variant when present.
  std::optional<std::string> model_variant;
  // Working directory of the agent (handed to the process unchanged; codex
  // also receives it as an argument).
  std::optional<std::string> cwd;
  // A file whose contents the agent appends to its system prompt.
  std::optional<std::string> system_prompt_file;
  // true: batch or streaming run; false: interactive on the user's terminal.
  bool auto_run = true;
  // With auto_run: ask for a JSON-lines event stream and relay output line by
  // line as it arrives.
  bool stream = false;
  // Let the agent act without asking for permission.
  bool skip_permissions = false;
  // The agent only answers with text (a commit message, a summary): it is
  // given no power to act, whatever skip_permissions and chrome say. claude
  // runs without skipping permissions (so a batch run can use no tool that
  // would ask), codex in its read-only sandbox, gemini without --yolo; and
  // no browser.
  bool read_only = false;
  // Browser integration (only claude has a flag for it).
  bool chrome = false;
  // Streaming only. Absent: echo lines verbatim. Present: parse and render
  // agent events, with terminal colours when true.
  std::optional<bool> render;
  // Streaming only: show everything on the caller's standard error (an agent
  // working for a workflow, whose standard output is the caller's result).
  bool show_on_stderr = false;
};

// A batch run in `cwd` of an agent whose only task is to answer in text (a
// commit message, a pull request's text, a summary): what it reads may come
// from others and tell it to act, so it is given no power to.
inline AgentOptions answer_only_options(std::string cwd) {
  AgentOptions options;
  options.cwd = std::move(cwd);
  options.auto_run = true;
  options.read_only = true;
  return options;
}

}  // namespace quarnet

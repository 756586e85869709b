// launch_agent: the one place where coding-agent programs are started. Runs
// one agent to completion in batch, streaming or interactive mode and reports
// what it printed and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/options.h"
#include "error.h"
#include "result.h"
#include "stream/event.h"

namespace quarnet {

struct AgentRunResult {
  // Batch: the whole output, decoded (invalid UTF-8 becomes U+FFFD).
  // Streaming: every line, each followed by "\n". Interactive: empty.
  std::string stdout_text;
  std::string stderr_text;
  // The exit status; 1 when the agent was ended by a signal. A non-zero
  // status is a result for the caller to judge, not an error.
  int32_t exit_code = 0;
  // Streaming with rendering: the run's last outcome event (cost, time).
  std::optional<OutcomeEvent> outcome = std::nullopt;
};

// How one agent run starts: its command line, and the way its prompt comes in.
struct AgentInvocation {
  // Program, arguments, then the prompt when it is an argument.
  std::vector<std::string> argv;
  // Whether the prompt is written to standard input instead.
  bool prompt_on_stdin = false;
};

// Exactly what launch_agent starts for the same values; fails as it does for
// a prompt that an interactive agent cannot be given.
Result<AgentInvocation, CoreError> agent_invocation(std::string_view model, std::string_view prompt,
                                                    const AgentOptions& options);

// Parses `model` ("backend" or "backend:variant"), builds the agent's command
// line for `options`, appends `prompt` as the last argument when it is not
// empty, and runs it. A prompt longer than one argument can be
// (kMaxArgumentBytes) is written to the agent's standard input instead, which
// it then reads; an interactive run fails with ExecutionFailed for it.
//   batch (auto_run, !stream): standard input from /dev/null (or the long
//     prompt), both outputs captured whole, nothing shown;
//   streaming (auto_run, stream): standard input inherited (or the long
//     prompt; /dev/null in place of a terminal); each output line shown as
//     soon as it is whole (verbatim, or rendered as agent events when
//     options.render is set) on the caller's matching stream, and captured;
//   interactive (!auto_run): all three streams inherited, nothing captured.
// A batch or streaming agent leads a process group of its own: an interrupt
// ends it with everything it started, and the run ends when it exits,
// whatever it left running.
// Fails with CoreError::Io (the system's text) when the agent cannot be
// started or waited for.
Result<AgentRunResult, CoreError> launch_agent(std::string_view model, std::string_view prompt,
                                               const AgentOptions& options);

}  // namespace quarnet

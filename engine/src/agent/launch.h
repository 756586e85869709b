// launch_agent: the one place where coding-agent programs are started. Runs
// one agent to completion in batch, streaming or interactive mode and reports
// what it printed and how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/options.h"
#include "error.h"
#include "result.h"

namespace quarnet {

struct AgentRunResult {
  // Batch: the whole output, decoded (invalid UTF-8 becomes U+FFFD).
  // Streaming: every line, each followed by "\n". Interactive: empty.
  std::string stdout_text;
  std::string stderr_text;
  // The exit status; 1 when the agent was ended by a signal. A non-zero
  // status is a result for the caller to judge, not an error.
  int32_t exit_code = 0;
};

// Parses `model` ("backend" or "backend:variant"), builds the agent's command
// line for `options`, appends `prompt` as the last argument when it is not
// empty, and runs it. A prompt longer than one argument can be
// (kMaxArgumentBytes) is written to the agent's standard input instead, which
// it then reads; an interactive run fails with ExecutionFailed for it.
//   batch (auto_run, !stream): standard input from /dev/null (or the long
//     prompt), both outputs captured whole, nothing shown;
//   streaming (auto_run, stream): standard input inherited (or the long
//     prompt); each output line shown as soon as it is whole (verbatim, or
//     rendered as agent events when options.render is set) on the caller's
//     matching stream, and captured;
//   interactive (!auto_run): all three streams inherited, nothing captured.
// Fails with CoreError::Io (the system's text) when the agent cannot be
// started or waited for.
Result<AgentRunResult, CoreError> launch_agent(std::string_view model, std::string_view prompt,
                                               const AgentOptions& options);

}  // namespace quarnet

// The agent process runner, on top of run_process. Streaming mode splits the
// captured chunks into lines as they arrive (run_process drains both pipes
// with poll, so neither can block the agent) and shows each whole line with a
// single write from this thread, so lines of the two streams never mix. A
// batch or streaming agent leads a process group of its own, so that ending
// it ends the tools it started; an interactive one shares the terminal with
// the caller.
#include "agent/launch.h"

#include <chrono>
#include <utility>

#include "agent/command.h"
#include "agent/log.h"
#include "agent/model.h"
#include "agent/stream_relay.h"
#include "process.h"
#include "text.h"

namespace quarnet {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t ms_since(Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

void log_debug(std::string_view message, Clock::time_point since) {
  log_agent_event({AgentLogLevel::Debug, message, ms_since(since), {}, {}});
}

int32_t exit_code_of(const ExitStatus& s) { return s.signaled ? 1 : s.code; }

Result<AgentRunResult, CoreError> run_batch(ProcessSpec spec) {
  auto t1 = Clock::now();
  if (spec.in != InputMode::Feed) spec.in = InputMode::Null;
  spec.own_group = true;
  spec.out = OutputMode::Capture;
  spec.err = OutputMode::Capture;
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  log_debug("agent batch completed", t1);
  return AgentRunResult{decode_lossy(done.out), decode_lossy(done.err), exit_code_of(done.status), std::nullopt};
}

Result<AgentRunResult, CoreError> run_streaming(ProcessSpec spec, std::optional<bool> render, bool on_stderr) {
  auto t1 = Clock::now();
  StreamRelay::Show show = console_write;
  if (on_stderr) show = [](Console, std::string_view text) { console_write(Console::Err, text); };
  StreamRelay relay(
      render, [&] { log_agent_event({AgentLogLevel::Info, "agent produced first output", ms_since(t1), {}, {}}); },
      std::move(show));
  if (spec.in != InputMode::Feed) spec.in = InputMode::Inherit;
  spec.own_group = true;
  spec.out = OutputMode::Capture;
  spec.err = OutputMode::Capture;
  spec.on_output = [&](int fd, std::string_view bytes) { relay.chunk(fd, bytes); };
  spec.on_spawned = [&] { log_debug("agent spawned", t1); };
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  relay.finish();
  // A workflow goes on with lines of its own on the same stream.
  if (on_stderr) relay.end_line();
  log_debug("agent streaming completed", t1);
  return AgentRunResult{std::move(relay.captured(0)), std::move(relay.captured(1)), exit_code_of(done.status),
                        relay.outcome()};
}

Result<AgentRunResult, CoreError> run_interactive(ProcessSpec spec) {
  auto t1 = Clock::now();
  spec.in = InputMode::Inherit;
  spec.out = OutputMode::Inherit;
  spec.err = OutputMode::Inherit;
  spec.on_spawned = [&] { log_debug("agent spawned (interactive)", t1); };
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  log_debug("agent interactive completed", t1);
  return AgentRunResult{"", "", exit_code_of(done.status), std::nullopt};
}

// The program and its arguments, before the prompt.
std::vector<std::string> agent_arguments(const ModelSpec& spec, const AgentOptions& options) {
  const std::optional<std::string>& requested = options.model_variant ? options.model_variant : spec.variant;
  return build_agent_command(spec.backend, options, requested);
}

// Puts the prompt on the command line as its last argument (an empty prompt
// adds none), or answers true when it goes to standard input instead, as
// one argument cannot carry it.
Result<bool, CoreError> place_prompt(std::vector<std::string>& argv, std::string_view prompt,
                                     const AgentOptions& options) {
  // A NUL would cut an argument short; such a prompt travels like a long one.
  const bool has_nul = prompt.find('\0') != std::string_view::npos;
  if (prompt.size() <= kMaxArgumentBytes && !has_nul) {
    if (!prompt.empty()) argv.emplace_back(prompt);
    return false;
  }
  if (options.auto_run) {
    // Too long for one argument: the agents read a prompt that is not on
    // their command line from standard input.
    return true;
  }
  if (has_nul) {
    return err(CoreError(CoreError::Kind::ExecutionFailed,
                         "prompt holds a NUL character, which an interactive agent's command line cannot carry"));
  }
  // An interactive agent's standard input is the user's terminal.
  return err(CoreError(CoreError::Kind::ExecutionFailed,
                       "prompt of " + std::to_string(prompt.size()) +
                           " bytes is too long for an interactive agent's command line (at most " +
                           std::to_string(kMaxArgumentBytes) + " bytes)"));
}

}  // namespace

Result<AgentInvocation, CoreError> agent_invocation(std::string_view model, std::string_view prompt,
                                                    const AgentOptions& options) {
  AgentInvocation invocation;
  invocation.argv = agent_arguments(parse_model(model), options);
  QN_TRY_ASSIGN(invocation.prompt_on_stdin, place_prompt(invocation.argv, prompt, options));
  return invocation;
}

Result<AgentRunResult, CoreError> launch_agent(std::string_view model, std::string_view prompt,
                                               const AgentOptions& options) {
  auto t0 = Clock::now();
  ModelSpec spec = parse_model(model);
  std::vector<std::string> argv = agent_arguments(spec, options);
  if (argv.empty()) return err(CoreError(CoreError::Kind::ExecutionFailed, "Empty command"));
  log_debug("launch_agent prepared command", t0);
  log_agent_event({AgentLogLevel::Debug, "spawning agent command", std::nullopt, argv[0],
                   std::span<const std::string>(argv).subspan(1)});

  ProcessSpec process;
  process.argv = std::move(argv);
  QN_TRY_ASSIGN(const bool on_stdin, place_prompt(process.argv, prompt, options));
  if (on_stdin) {
    process.in = InputMode::Feed;
    process.input = std::string(prompt);
  }
  if (options.cwd) process.cwd = *options.cwd;
  if (spec.backend == "gemini" && options.system_prompt_file)
    process.env.emplace_back("GEMINI_SYSTEM_MD", decode_lossy(*options.system_prompt_file));

  if (!options.auto_run) return run_interactive(std::move(process));
  if (options.stream) return run_streaming(std::move(process), options.render, options.show_on_stderr);
  return run_batch(std::move(process));
}

}  // namespace quarnet

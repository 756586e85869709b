// The agent process runner, on top of run_process. Streaming mode splits the
// captured chunks into lines as they arrive (run_process drains both pipes
// with poll, so neither can block the agent) and shows each whole line with a
// single write from this thread, so lines of the two streams never mix.
#include "agent/launch.h"

#include <chrono>
#include <utility>

#include "agent/command.h"
#include "agent/line_splitter.h"
#include "agent/log.h"
#include "agent/model.h"
#include "process.h"
#include "stream/console.h"
#include "stream/event.h"
#include "stream/render.h"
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

// The lines of one streaming run: shown as they complete, and captured.
class StreamRelay {
 public:
  StreamRelay(std::optional<bool> render, Clock::time_point start)
      : render_(render), start_(start) {}

  void chunk(int fd, std::string_view bytes) {
    int i = fd == 2 ? 1 : 0;
    splitters_[i].feed(bytes, [&](std::string_view line) { this->line(i, line); });
  }

  // The last lines of streams that did not end with a line feed.
  void finish() {
    for (int i : {0, 1}) splitters_[i].finish([&](std::string_view line) { this->line(i, line); });
  }

  std::string& captured(int i) { return captured_[i]; }

 private:
  void line(int i, std::string_view raw) {
    if (first_) {
      first_ = false;
      log_agent_event({AgentLogLevel::Info, "agent produced first output", ms_since(start_), {}, {}});
    }
    // A line that is not UTF-8 is kept, with U+FFFD for the bad bytes.
    std::string& sink = captured_[i];
    size_t begin = sink.size();
    sink += decode_lossy(raw);
    sink += '\n';
    std::string_view shown = std::string_view(sink).substr(begin);
    show(i == 0 ? Console::Out : Console::Err, shown);
  }

  void show(Console stream, std::string_view line_with_lf) {
    if (!render_) {
      console_write(stream, line_with_lf);
      return;
    }
    ParseResult parsed = parse_stream_line(line_with_lf.substr(0, line_with_lf.size() - 1));
    if (parsed.kind == ParseResult::Kind::NotEvent) {
      console_write(stream, line_with_lf);
    } else if (stream == Console::Out) {
      for (const AgentEvent& e : parsed.events) render_event(e, *render_);
    }
  }

  std::optional<bool> render_;
  Clock::time_point start_;
  bool first_ = true;
  LineSplitter splitters_[2];
  std::string captured_[2];
};

Result<AgentRunResult, CoreError> run_batch(ProcessSpec spec) {
  auto t1 = Clock::now();
  if (spec.in != StreamMode::Feed) spec.in = StreamMode::Null;
  spec.out = StreamMode::Capture;
  spec.err = StreamMode::Capture;
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  log_debug("agent batch completed", t1);
  return AgentRunResult{decode_lossy(done.out), decode_lossy(done.err), exit_code_of(done.status)};
}

Result<AgentRunResult, CoreError> run_streaming(ProcessSpec spec, std::optional<bool> render) {
  auto t1 = Clock::now();
  StreamRelay relay(render, t1);
  if (spec.in != StreamMode::Feed) spec.in = StreamMode::Inherit;
  spec.out = StreamMode::Capture;
  spec.err = StreamMode::Capture;
  spec.on_output = [&](int fd, std::string_view bytes) { relay.chunk(fd, bytes); };
  spec.on_spawned = [&] { log_debug("agent spawned", t1); };
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  relay.finish();
  log_debug("agent streaming completed", t1);
  return AgentRunResult{std::move(relay.captured(0)), std::move(relay.captured(1)),
                        exit_code_of(done.status)};
}

Result<AgentRunResult, CoreError> run_interactive(ProcessSpec spec) {
  auto t1 = Clock::now();
  spec.in = StreamMode::Inherit;
  spec.out = StreamMode::Inherit;
  spec.err = StreamMode::Inherit;
  spec.on_spawned = [&] { log_debug("agent spawned (interactive)", t1); };
  QN_TRY_ASSIGN(ProcessResult done, run_process(spec));
  log_debug("agent interactive completed", t1);
  return AgentRunResult{"", "", exit_code_of(done.status)};
}

}  // namespace

Result<AgentRunResult, CoreError> launch_agent(std::string_view model, std::string_view prompt,
                                               const AgentOptions& options) {
  auto t0 = Clock::now();
  ModelSpec spec = parse_model(model);
  const std::optional<std::string>& requested = options.model_variant ? options.model_variant : spec.variant;
  std::vector<std::string> argv = build_agent_command(spec.backend, options, requested);
  if (argv.empty()) return err(CoreError(CoreError::Kind::ExecutionFailed, "Empty command"));
  log_debug("launch_agent prepared command", t0);
  log_agent_event({AgentLogLevel::Debug, "spawning agent command", std::nullopt, argv[0],
                   std::span<const std::string>(argv).subspan(1)});

  ProcessSpec process;
  process.argv = std::move(argv);
  if (prompt.size() <= kMaxArgumentBytes) {
    if (!prompt.empty()) process.argv.emplace_back(prompt);
  } else if (options.auto_run) {
    // Too long for one argument: the agents read a prompt that is not on
    // their command line from standard input.
    process.in = StreamMode::Feed;
    process.input = prompt;
  } else {
    // An interactive agent's standard input is the user's terminal.
    return err(CoreError(CoreError::Kind::ExecutionFailed,
                         "prompt of " + std::to_string(prompt.size()) +
                             " bytes is too long for an interactive agent's command line (at most " +
                             std::to_string(kMaxArgumentBytes) + " bytes)"));
  }
  if (options.cwd) process.cwd = *options.cwd;
  if (spec.backend == "gemini" && options.system_prompt_file)
    process.env.emplace_back("GEMINI_SYSTEM_MD", decode_lossy(*options.system_prompt_file));

  if (!options.auto_run) return run_interactive(std::move(process));
  if (options.stream) return run_streaming(std::move(process), options.render);
  return run_batch(std::move(process));
}

}  // namespace quarnet

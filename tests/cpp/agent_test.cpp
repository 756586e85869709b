// Agent command lines and runs that Python cannot reach: the system-prompt
// file (no Python entry point passes one) and rendered streaming. The agents
// are small sh stand-ins first on PATH that record how they were started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/command.h"
#include "agent/launch.h"
#include "agent/line_splitter.h"
#include "agent/model.h"
#include "log/log.h"
#include "test_support.h"
#include "text.h"

namespace quarnet {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

AgentOptions batch() { return AgentOptions{}; }

TEST(AgentCommand, SystemPromptFileReachesEachProgramItsOwnWay) {
  AgentOptions o = batch();
  o.system_prompt_file = "/home/u/extra.md";
  EXPECT_EQ(build_agent_command("claude", o, "opus"),
            (Args{"claude", "--model", "opus", "--append-system-prompt-file", "/home/u/extra.md", "--print",
                  "--dangerously-skip-permissions"}));
  o.cwd = "/r";
  EXPECT_EQ(build_agent_command("codex", o, "o3"),
            (Args{"codex", "exec", "-c", "model_instructions_file=\"/home/u/extra.md\"", "-c", "model=\"o3\"", "-C",
                  "/r", "--sandbox", "workspace-write", "--full-auto"}));
  // gemini takes it from the environment (see the launch test below).
  EXPECT_EQ(build_agent_command("gemini", o, "2.5-pro"), (Args{"gemini", "-m", "2.5-pro"}));
}

TEST(AgentCommand, CodexTomlValuesCannotEndTheirString) {
  AgentOptions o = batch();
  o.system_prompt_file = R"(/tmp/a"b\c.md)";
  Args a = build_agent_command("codex", o, R"(o3" sandbox_mode="danger-full-access)");
  ASSERT_GE(a.size(), 6u);
  EXPECT_EQ(a[3], R"(model_instructions_file="/tmp/a\"b\\c.md")");
  EXPECT_EQ(a[5], R"(model="o3\" sandbox_mode=\"danger-full-access")");
  EXPECT_EQ(toml_string_body("o4-mini"), "o4-mini");
}

TEST(AgentCommand, PathsThatAreNotUtf8AreRenderedLossily) {
  AgentOptions o = batch();
  o.system_prompt_file = "/tmp/\xff.md";
  o.cwd = "/r/\xfe";
  Args codex = build_agent_command("codex", o, std::nullopt);
  EXPECT_EQ(codex[3], "model_instructions_file=\"/tmp/\xEF\xBF\xBD.md\"");
  EXPECT_EQ(codex[5], "/r/\xEF\xBF\xBD");
  Args claude = build_agent_command("claude", o, std::nullopt);
  EXPECT_EQ(claude[2], "/tmp/\xEF\xBF\xBD.md");
}

TEST(AgentLines, SplitsAtEveryChunkBoundary) {
  const std::string input = "one\r\ntwo\n\nthree\r\rfour\nlast\r";
  const Args want{"one", "two", "", "three\r\rfour", "last\r"};
  for (size_t step : {1u, 2u, 3u, 5u, 64u}) {
    LineSplitter s;
    Args got;
    auto take = [&](std::string_view l) { got.emplace_back(l); };
    for (size_t i = 0; i < input.size(); i += step) s.feed(std::string_view(input).substr(i, step), take);
    s.finish(take);
    EXPECT_EQ(got, want) << "chunk size " << step;
  }
}

// A temporary directory whose bin/ is first on PATH while the test runs.
class AgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "work");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // An agent program that records its arguments (one per line), working
  // directory and GEMINI_SYSTEM_MD, then runs `body`.
  void agent(const std::string& name, const std::string& body) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream f(p);
    f << "#!/bin/sh\n"
      << "rec=" << dir_.string() << "\n"
      << "printf '%s\\n' \"$@\" > \"$rec/args\"\n"
      << "pwd > \"$rec/cwd\"\n"
      << "printf '%s' \"${GEMINI_SYSTEM_MD-unset}\" > \"$rec/gemini_system_md\"\n"
      << body << "\n";
    f.close();
    chmod(p.c_str(), 0755);
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  std::string read(const std::string& name) {
    std::ifstream f(dir_ / name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  testing::TempDir tmp_;
  fs::path dir_{tmp_.path()};
  std::string old_path_;
};

TEST_F(AgentRun, GeminiSystemPromptFileGoesThroughTheEnvironment) {
  agent("gemini", "echo done");
  agent("claude", "echo done");
  AgentOptions o = batch();
  o.system_prompt_file = (dir_ / "sys.md").string();
  o.cwd = (dir_ / "work").string();

  auto r = launch_agent("gemini:2.5-flash", "hello", o);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->stdout_text, "done\n");
  EXPECT_EQ(read("gemini_system_md"), *o.system_prompt_file);
  EXPECT_EQ(read("args"), "-m\n2.5-flash\nhello\n");
  EXPECT_EQ(read("cwd"), (dir_ / "work").string() + "\n");

  // Only for a backend spelled exactly "gemini"; claude gets an argument.
  ASSERT_TRUE(launch_agent("claude", "hello", o).ok());
  EXPECT_EQ(read("gemini_system_md"), "unset");
  EXPECT_EQ(read("args"), "--model\nopus\n--append-system-prompt-file\n" + *o.system_prompt_file +
                              "\n--print\n--dangerously-skip-permissions\nhello\n");
}

// Runs `model` in rendered streaming mode and returns what reached
// descriptors 1 and 2.
struct Seen {
  AgentRunResult result;
  std::string out, err;
};

Seen run_rendered(const std::string& model, bool colour) {
  AgentOptions o = batch();
  o.stream = true;
  o.render = colour;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto r = launch_agent(model, "go", o);
  Seen seen;
  seen.out = ::testing::internal::GetCapturedStdout();
  seen.err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok()) << r.error().display();
  if (r.ok()) seen.result = std::move(r).value();
  return seen;
}

TEST_F(AgentRun, RenderedStreamShowsEventsAndCapturesLinesVerbatim) {
  write("events.out",
        "{\"type\":\"thread.started\",\"thread_id\":\"t\"}\r\n"
        "{\"type\":\"item.started\",\"item\":{\"type\":\"command_execution\",\"command\":\"make test\"}}\n"
        "warming up\n"
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Done.\"}}\n"
        "{\"type\":\"turn.completed\",\"usage\":{}}");
  write("events.err",
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"hidden\"}}\n"
        "{\"type\":\"turn.started\"}\n"
        "2025-01-01 WARN codex: slow network\n");
  agent("codex", "cat \"$rec/events.out\"; cat \"$rec/events.err\" >&2; exit 3");

  Seen plain = run_rendered("codex", false);
  EXPECT_EQ(plain.result.exit_code, 3);
  // The agent's last text does not end its line: the outcome line after it
  // ends it first.
  EXPECT_EQ(plain.out, "warming up\nDone.\n");
  // Standard error shows only its lines that are not events. The last
  // standard-output line has no line feed, so it completes only when the
  // agent's output ends, after the standard-error lines.
  EXPECT_EQ(plain.err, "-> Bash  make test\n2025-01-01 WARN codex: slow network\nok\n");
  EXPECT_EQ(plain.result.stdout_text,
            "{\"type\":\"thread.started\",\"thread_id\":\"t\"}\n"
            "{\"type\":\"item.started\",\"item\":{\"type\":\"command_execution\",\"command\":\"make test\"}}\n"
            "warming up\n"
            "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Done.\"}}\n"
            "{\"type\":\"turn.completed\",\"usage\":{}}\n");
  EXPECT_EQ(plain.result.stderr_text, read("events.err"));
  EXPECT_EQ(read("args"), "exec\n--json\n--sandbox\nworkspace-write\n--full-auto\ngo\n");

  Seen colour = run_rendered("codex", true);
  EXPECT_EQ(colour.out, "warming up\nDone.\n");
  EXPECT_EQ(colour.err,
            "\x1b[90m-> Bash  make test\x1b[0m\n2025-01-01 WARN codex: slow network\n\x1b[32mok\x1b[0m\n");
}

TEST_F(AgentRun, RenderedStreamOfClaudeAndGemini) {
  write("claude.out",
        "{\"type\":\"system\",\"subtype\":\"init\"}\n"
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Reading. \"},"
        "{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{\"file_path\":\"a.c\"}}]}}\n"
        "{\"type\":\"result\",\"subtype\":\"success\",\"total_cost_usd\":0.1234,\"duration_ms\":65000}\n");
  agent("claude", "cat \"$rec/claude.out\"");
  Seen c = run_rendered("claude", false);
  EXPECT_EQ(c.out, "Reading. \n");
  EXPECT_EQ(c.err, "-> Read  a.c\nok (0.12 USD, 1m5s)\n");

  write("gemini.out",
        "{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"Hi\"}\n"
        "{\"type\":\"result\",\"status\":\"error\"}\n");
  agent("gemini", "cat \"$rec/gemini.out\"");
  Seen g = run_rendered("gemini", false);
  EXPECT_EQ(g.out, "Hi\n");
  EXPECT_EQ(g.err, "failed\n");
  EXPECT_EQ(read("args"), "-m\n2.5-pro\n--output-format\nstream-json\ngo\n");
}

}  // namespace
}  // namespace quarnet

namespace quarnet {
namespace {

// Agent progress events as a sink sees them: "<level> <message>", with the
// program and arguments of the spawn event.
std::vector<std::string> g_agent_events;

void capture_agent_event(const log::Event& e) {
  std::string line = std::string(log::level_name(e.level)) + " " + std::string(e.message);
  for (const log::Field& f : e.fields) {
    if (auto* t = std::get_if<std::string_view>(&f.value)) line += " " + std::string(f.key) + "=" + std::string(*t);
    if (auto* a = std::get_if<std::span<const std::string>>(&f.value)) line += " args=" + std::to_string(a->size());
  }
  EXPECT_EQ(e.target, "quarnet_engine::agent");
  g_agent_events.push_back(std::move(line));
}

TEST_F(AgentRun, ProgressEventsOfEachMode) {
  agent("claude", "echo out");
  struct Case {
    bool auto_run, stream;
    int args;  // the command line's arguments, before the prompt
    std::vector<std::string> tail;  // after "launch_agent prepared command" and the spawn line
  } cases[] = {
      {true, false, 4, {"debug agent batch completed"}},
      {true, true, 7, {"debug agent spawned", "info agent produced first output", "debug agent streaming completed"}},
      {false, false, 2, {"debug agent spawned (interactive)", "debug agent interactive completed"}},
  };
  for (const Case& c : cases) {
    AgentOptions o;
    o.auto_run = c.auto_run;
    o.stream = c.stream;
    g_agent_events.clear();
    log::Sink before = log::set_sink(capture_agent_event);
    ::testing::internal::CaptureStdout();
    auto r = launch_agent("claude", "go", o);
    ::testing::internal::GetCapturedStdout();
    log::set_sink(before);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> want = {"debug launch_agent prepared command",
                                     "debug spawning agent command program=claude args=" +
                                         std::to_string(c.args)};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(g_agent_events, want);
  }
}

}  // namespace
}  // namespace quarnet

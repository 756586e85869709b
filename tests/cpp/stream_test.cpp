// Parsing and rendering of agent event streams, over event lines as the three
// agent programs print them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "agent/stream_relay.h"
#include "stream/event.h"
#include "stream/render.h"
#include "text.h"

namespace quarnet {
namespace {

using Kind = ParseResult::Kind;

// How a line parses, and what the streaming relay shows for it when the
// agent prints it on standard output.
struct Shown {
  Kind kind;
  std::string out;
  std::string err;
};

Shown show(std::string_view line, bool colour = false) {
  Shown s{parse_stream_line(line).kind, "", ""};
  StreamRelay relay(colour, {}, [&](Console c, std::string_view text) { (c == Console::Out ? s.out : s.err) += text; });
  relay.chunk(1, std::string(line) + "\n");
  relay.finish();
  return s;
}

struct LineCase {
  const char* label;
  const char* line;
  Kind kind;
  const char* out;
  const char* err;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class StreamLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(StreamLineTest, ShowsWhatTheEventMeans) {
  const LineCase& c = GetParam();
  Shown s = show(c.line);
  EXPECT_EQ(s.kind, c.kind);
  EXPECT_EQ(s.out, c.out);
  EXPECT_EQ(s.err, c.err);
}

// Not events: passed through verbatim on standard output.
const LineCase kNotEvents[] = {
    {"plain_text", "Reading the repository...", Kind::NotEvent, "Reading the repository...\n", ""},
    {"empty_line", "", Kind::NotEvent, "\n", ""},
    {"json_array", R"([{"type":"result"}])", Kind::NotEvent, "[{\"type\":\"result\"}]\n", ""},
    {"bare_number", "42", Kind::NotEvent, "42\n", ""},
    {"no_type", R"({"kind":"result"})", Kind::NotEvent, "{\"kind\":\"result\"}\n", ""},
    {"type_not_string", R"({"type":5})", Kind::NotEvent, "{\"type\":5}\n", ""},
    {"unknown_type", R"({"type":"stream_event","event":{}})", Kind::NotEvent,
     "{\"type\":\"stream_event\",\"event\":{}}\n", ""},
    {"type_case_matters", R"({"type":"Result"})", Kind::NotEvent, "{\"type\":\"Result\"}\n", ""},
    {"json_then_text", R"({"type":"turn.completed"} and more)", Kind::NotEvent,
     "{\"type\":\"turn.completed\"} and more\n", ""},
    {"two_json_values", R"({"type":"turn.completed"}{"type":"turn.failed"})", Kind::NotEvent,
     "{\"type\":\"turn.completed\"}{\"type\":\"turn.failed\"}\n", ""},
    {"broken_json", R"({"type":"assistant","message":)", Kind::NotEvent,
     "{\"type\":\"assistant\",\"message\":\n", ""},
};
INSTANTIATE_TEST_SUITE_P(StreamNotEvents, StreamLineTest, testing::ValuesIn(kNotEvents),
                         [](const auto& i) { return std::string(i.param.label); });

// Known kinds that show nothing, from all three programs.
const LineCase kIgnored[] = {
    {"claude_system_init",
     R"({"type":"system","subtype":"init","cwd":"/r","session_id":"5f1","tools":["Bash","Read"],"model":"claude-opus-4"})",
     Kind::Ignored, "", ""},
    {"claude_user_tool_result",
     R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"ok"}]}})",
     Kind::Ignored, "", ""},
    {"gemini_init", R"({"type":"init","timestamp":"2025-01-01T00:00:00Z","session_id":"s1","model":"gemini-2.5-pro"})",
     Kind::Ignored, "", ""},
    {"gemini_error", R"({"type":"error","severity":"warning","message":"Loop detected"})", Kind::Ignored, "", ""},
    {"gemini_tool_result", R"({"type":"tool_result","tool_id":"t1","status":"success","output":"x"})",
     Kind::Ignored, "", ""},
    {"codex_thread_started", R"({"type":"thread.started","thread_id":"0199"})", Kind::Ignored, "", ""},
    {"codex_turn_started", R"({"type":"turn.started"})", Kind::Ignored, "", ""},
    {"codex_item_updated",
     R"({"type":"item.updated","item":{"id":"item_3","type":"todo_list","items":[{"text":"a","completed":false}]}})",
     Kind::Ignored, "", ""},
    {"surrounding_whitespace", " \t{\"type\":\"turn.started\"}\r\t ", Kind::Ignored, "", ""},
};
INSTANTIATE_TEST_SUITE_P(StreamIgnored, StreamLineTest, testing::ValuesIn(kIgnored),
                         [](const auto& i) { return std::string(i.param.label); });

// claude --output-format stream-json.
const LineCase kClaude[] = {
    {"text",
     R"({"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"I'll read the file first."}]},"session_id":"5f1"})",
     Kind::Events, "I'll read the file first.", ""},
    {"read", R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Read","input":{"file_path":"/r/src/main.c"}}]}})",
     Kind::Events, "", "-> Read  /r/src/main.c\n"},
    {"edit", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"a.c","old_string":"x","new_string":"y"}}]}})",
     Kind::Events, "", "-> Edit  a.c\n"},
    {"write", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"b.md","content":"# B"}}]}})",
     Kind::Events, "", "-> Write  b.md\n"},
    {"bash_description_not_shortened",
     R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"make","description":"Build everything in the repository, then run the whole test suite once"}}]}})",
     Kind::Events, "", "-> Bash  Build everything in the repository, then run the whole test suite once\n"},
    {"bash_long_command_shortened",
     R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}}]}})",
     Kind::Events, "", "-> Bash  012345678901234567890123456789012345678901234567890123456789...\n"},
    {"bash_description_not_string",
     R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"ls -la","description":7}}]}})",
     Kind::Events, "", "-> Bash  ls -la\n"},
    {"grep_with_path", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Grep","input":{"pattern":"TODO","path":"src"}}]}})",
     Kind::Events, "", "-> Grep  TODO  src\n"},
    {"grep_without_path", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Grep","input":{"pattern":"TODO","path":3}}]}})",
     Kind::Events, "", "-> Grep  TODO\n"},
    {"glob", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Glob","input":{"pattern":"**/*.h"}}]}})",
     Kind::Events, "", "-> Glob  **/*.h\n"},
    {"task", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Task","input":{"description":"Survey tests","prompt":"..."}}]}})",
     Kind::Events, "", "-> Task  Survey tests\n"},
    {"web_fetch", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebFetch","input":{"url":"https://example.org/a","prompt":"p"}}]}})",
     Kind::Events, "", "-> WebFetch  https://example.org/a\n"},
    {"web_search", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":"poll vs select"}}]}})",
     Kind::Events, "", "-> WebSearch  poll vs select\n"},
    {"other_tool_no_detail", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[]}}]}})",
     Kind::Events, "", "-> TodoWrite\n"},
    {"tool_without_name", R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"file_path":"x"}}]}})",
     Kind::Events, "", "-> unknown\n"},
    {"detail_member_not_string", R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"file_path":["x"]}}]}})",
     Kind::Events, "", "-> Read\n"},
    {"mixed_content_in_order",
     R"({"type":"assistant","message":{"content":[{"type":"text","text":"One. "},{"type":"thinking","thinking":"hmm"},{"type":"tool_use","name":"Glob","input":{"pattern":"*"}},{"type":"text","text":""},{"type":"text","text":"Two."}]}})",
     // The tool use starts on a line of its own: the text before it ends its line.
     Kind::Events, "One. \nTwo.", "-> Glob  *\n"},
    {"only_empty_text", R"({"type":"assistant","message":{"content":[{"type":"text","text":""}]}})", Kind::Ignored, "", ""},
    {"content_not_array", R"({"type":"assistant","message":{"content":"hello"}})", Kind::Ignored, "", ""},
    {"no_message", R"({"type":"assistant"})", Kind::Ignored, "", ""},
    {"result_success",
     R"({"type":"result","subtype":"success","is_error":false,"duration_ms":65000,"duration_api_ms":60000,"num_turns":4,"result":"Done","total_cost_usd":0.5})",
     Kind::Events, "", "ok (0.50 USD, 1m5s)\n"},
    {"result_error", R"({"type":"result","subtype":"error","total_cost_usd":0.5,"duration_ms":1000})", Kind::Events, "",
     "failed\n"},
    {"result_subtype_not_string_beats_status", R"({"type":"result","subtype":1,"status":"error"})", Kind::Events,
     "", "ok\n"},
    {"result_status_when_no_subtype", R"({"type":"result","status":"error"})", Kind::Events, "", "failed\n"},
    {"result_nothing", R"({"type":"result","subtype":"success"})", Kind::Events, "", "ok\n"},
    {"result_cost_usd_fallback", R"({"type":"result","cost_usd":0.1234})", Kind::Events, "", "ok (0.12 USD)\n"},
    {"result_total_cost_not_number_hides_cost", R"({"type":"result","total_cost_usd":"0.5","cost_usd":0.3})",
     Kind::Events, "", "ok\n"},
    {"result_duration_secs_preferred", R"({"type":"result","duration_secs":75.4,"duration_ms":1000})", Kind::Events,
     "", "ok (1m15s)\n"},
    {"result_duration_ms_not_number_falls_through",
     R"({"type":"result","duration_secs":null,"duration_ms":"9","stats":{"duration_ms":3600000}})", Kind::Events, "",
     "ok (60m0s)\n"},
};
INSTANTIATE_TEST_SUITE_P(StreamClaude, StreamLineTest, testing::ValuesIn(kClaude),
                         [](const auto& i) { return std::string(i.param.label); });

// gemini --output-format stream-json.
const LineCase kGemini[] = {
    {"assistant_message", R"({"type":"message","timestamp":"t","role":"assistant","content":"Looking now.","delta":true})",
     Kind::Events, "Looking now.", ""},
    {"user_message", R"({"type":"message","role":"user","content":"Fix the build"})", Kind::Ignored, "", ""},
    {"empty_message", R"({"type":"message","role":"assistant","content":""})", Kind::Ignored, "", ""},
    {"read_file", R"({"type":"tool_use","tool_name":"read_file","tool_id":"t1","parameters":{"file_path":"a.txt"}})",
     Kind::Events, "", "-> read_file  a.txt\n"},
    {"edit", R"({"type":"tool_use","tool_name":"edit","parameters":{"file_path":"b.py","old_string":"a"}})",
     Kind::Events, "", "-> edit  b.py\n"},
    {"write_file", R"({"type":"tool_use","tool_name":"write_file","parameters":{"file_path":"c.md"}})", Kind::Events,
     "", "-> write_file  c.md\n"},
    {"web_fetch", R"({"type":"tool_use","tool_name":"web_fetch","parameters":{"url":"https://example.org"}})",
     Kind::Events, "", "-> web_fetch  https://example.org\n"},
    {"google_web_search", R"({"type":"tool_use","tool_name":"google_web_search","parameters":{"query":"utf-8 bom"}})",
     Kind::Events, "", "-> google_web_search  utf-8 bom\n"},
    {"read_many_files", R"({"type":"tool_use","tool_name":"read_many_files","parameters":{"paths":["a","b"]}})",
     Kind::Events, "", "-> read_many_files  multiple files\n"},
    {"shell_description",
     R"({"type":"tool_use","tool_name":"run_shell_command","parameters":{"command":"ls","description":"List the files of the top directory of the repository, sorted by name"}})",
     Kind::Events, "", "-> run_shell_command  List the files of the top directory of the repository, sorte...\n"},
    {"shell_command", R"({"type":"tool_use","tool_name":"run_shell_command","parameters":{"command":"git status"}})",
     Kind::Events, "", "-> run_shell_command  git status\n"},
    {"shell_description_not_string",
     R"({"type":"tool_use","tool_name":"run_shell_command","parameters":{"command":"ls","description":null}})",
     Kind::Events, "", "-> run_shell_command\n"},
    {"other_tool", R"({"type":"tool_use","tool_name":"glob","parameters":{"pattern":"*"}})", Kind::Events, "",
     "-> glob\n"},
    {"no_parameters", R"({"type":"tool_use","tool_name":"read_file"})", Kind::Events, "", "-> read_file\n"},
    {"tool_name_missing", R"({"type":"tool_use","parameters":{"file_path":"a"}})", Kind::Ignored, "", ""},
    {"result_stats", R"({"type":"result","status":"success","stats":{"total_tokens":1200,"duration_ms":2400}})",
     Kind::Events, "", "ok (2s)\n"},
    {"result_error", R"({"type":"result","status":"error","error":{"message":"quota"}})", Kind::Events, "",
     "failed\n"},
};
INSTANTIATE_TEST_SUITE_P(StreamGemini, StreamLineTest, testing::ValuesIn(kGemini),
                         [](const auto& i) { return std::string(i.param.label); });

// codex exec --json.
const LineCase kCodex[] = {
    {"command_started",
     R"({"type":"item.started","item":{"id":"item_1","type":"command_execution","command":"bash -lc ls","aggregated_output":"","status":"in_progress"}})",
     Kind::Events, "", "-> Bash  bash -lc ls\n"},
    {"command_started_long",
     R"({"type":"item.started","item":{"type":"command_execution","command":"bash -lc 'rg --files | xargs wc -l | sort -n | tail -n 20 > /tmp/biggest-files.txt'"}})",
     Kind::Events, "", "-> Bash  bash -lc 'rg --files | xargs wc -l | sort -n | tail -n 20 > ...\n"},
    {"command_started_no_command", R"({"type":"item.started","item":{"type":"command_execution"}})", Kind::Events, "",
     "-> Bash\n"},
    {"command_completed",
     R"({"type":"item.completed","item":{"id":"item_1","type":"command_execution","command":"bash -lc ls","aggregated_output":"a\nb\n","exit_code":0,"status":"completed"}})",
     Kind::Ignored, "", ""},
    {"agent_message", R"({"type":"item.completed","item":{"id":"item_2","type":"agent_message","text":"All tests pass."}})",
     Kind::Events, "All tests pass.", ""},
    {"agent_message_started", R"({"type":"item.started","item":{"type":"agent_message","text":"early"}})",
     Kind::Ignored, "", ""},
    {"agent_message_empty", R"({"type":"item.completed","item":{"type":"agent_message","text":""}})", Kind::Ignored,
     "", ""},
    {"reasoning", R"({"type":"item.completed","item":{"type":"reasoning","text":"**Planning**"}})", Kind::Ignored, "",
     ""},
    {"file_change_five_paths",
     R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a.c","kind":"update"},{"path":"b.c","kind":"add"},{"kind":"delete"},{"path":"c.c","kind":"update"},{"path":"d.c"},{"path":"e.c"}],"status":"completed"}})",
     Kind::Events, "", "-> Edit  a.c, b.c, c.c\n"},
    {"file_change_started", R"({"type":"item.started","item":{"type":"file_change","changes":[{"path":"a.c"}]}})",
     Kind::Ignored, "", ""},
    {"file_change_changes_not_array", R"({"type":"item.completed","item":{"type":"file_change","changes":{}}})",
     Kind::Ignored, "", ""},
    {"mcp_tool_call", R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"docs","tool":"search","status":"in_progress"}})",
     Kind::Events, "", "-> search  docs\n"},
    {"mcp_tool_call_bare", R"({"type":"item.started","item":{"type":"mcp_tool_call"}})", Kind::Events, "",
     "-> unknown\n"},
    {"mcp_tool_call_completed", R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":"search"}})",
     Kind::Ignored, "", ""},
    {"item_missing", R"({"type":"item.completed"})", Kind::Ignored, "", ""},
    {"turn_completed", R"({"type":"turn.completed","usage":{"input_tokens":24763,"cached_input_tokens":24448,"output_tokens":122}})",
     Kind::Events, "", "ok\n"},
    {"turn_failed", R"({"type":"turn.failed","error":{"message":"stream disconnected"}})", Kind::Events, "",
     "failed\n"},
};
INSTANTIATE_TEST_SUITE_P(StreamCodex, StreamLineTest, testing::ValuesIn(kCodex),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(StreamRender, ColourWrapsToolAndOutcomeLinesButNotText) {
  EXPECT_EQ(show(R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"file_path":"a"}}]}})", true).err,
            "\x1b[90m-> Read  a\x1b[0m\n");
  EXPECT_EQ(show(R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite"}]}})", true).err,
            "\x1b[90m-> TodoWrite\x1b[0m\n");
  EXPECT_EQ(show(R"({"type":"result","total_cost_usd":1,"duration_secs":3})", true).err,
            "\x1b[32mok (1.00 USD, 3s)\x1b[0m\n");
  EXPECT_EQ(show(R"({"type":"turn.failed"})", true).err, "\x1b[31mfailed\x1b[0m\n");
  Shown text = show(R"({"type":"message","role":"assistant","content":"plain"})", true);
  EXPECT_EQ(text.out, "plain");
  EXPECT_EQ(text.err, "");
}

TEST(StreamRender, ConsecutiveTextEventsRunTogether) {
  std::string out;
  for (const char* piece : {"Hel", "lo, ", "world"}) {
    std::string line = std::string(R"({"type":"message","role":"assistant","content":")") + piece + "\"}";
    out += show(line).out;
  }
  EXPECT_EQ(out, "Hello, world");
}

TEST(StreamRender, FailedOutcomeNeverShowsCostOrDuration) {
  OutcomeEvent o{0.75, 30, true};
  EXPECT_EQ(format_event(o, false).text, "failed\n");
}

TEST(StreamRender, DurationFormat) {
  struct Case {
    double secs;
    const char* shown;
  };
  const Case cases[] = {
      {0, "0s"},       {0.49, "0s"},   {0.5, "1s"},       {59.4, "59s"},
      {59.5, "1m0s"},  {75.4, "1m15s"}, {3600, "60m0s"},  {-3, "0s"},
      {-0.5, "0s"},    {std::nan(""), "0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.secs), c.shown) << c.secs;
  // Absurd values must not overflow into undefined behaviour.
  EXPECT_FALSE(format_duration(1e300).empty());
  EXPECT_FALSE(format_duration(std::numeric_limits<double>::infinity()).empty());
}

TEST(StreamRender, CostFormatHasItsUnitAndABoundedWidth) {
  struct Case {
    double usd;
    const char* shown;
  };
  const Case cases[] = {
      {0, "0.00 USD"},           {0.1234, "0.12 USD"},    {999999.994, "999999.99 USD"},
      {1234567.0, "1.23e+06 USD"}, {1e300, "1e+300 USD"}, {-1, "? USD"},
      {std::nan(""), "? USD"},   {std::numeric_limits<double>::infinity(), "? USD"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_cost(c.usd), c.shown) << c.usd;
  OutcomeEvent spent{1e300, 75.4, true};
  EXPECT_EQ(format_spent(spent), "1e+300 USD, 1m15s");
  EXPECT_EQ(format_spent(OutcomeEvent{}), "");
}

TEST(StreamShorten, CutsAtSixtyBytesOnACharacterBoundary) {
  std::string sixty(60, 'x');
  EXPECT_EQ(shorten(sixty), sixty);
  EXPECT_EQ(shorten(sixty + "y"), sixty + "...");
  // A two-byte character across byte 60 is left out whole, never split.
  std::string across = std::string(59, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(shorten(across), std::string(59, 'x') + "...");
  // Four-byte characters only: every cut position lands on a boundary.
  std::string emoji;
  for (int i = 0; i < 20; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string cut = shorten(emoji);
  EXPECT_EQ(cut, emoji.substr(0, 60) + "...");
  EXPECT_EQ(decode_lossy(cut), cut);
  // Continuation bytes only (not reachable from JSON): no failure.
  EXPECT_EQ(shorten(std::string(70, '\x80')), "...");
}

TEST(StreamParse, MultiByteTextInLongShellCommandStaysValid) {
  std::string cmd;
  for (int i = 0; i < 40; ++i) cmd += "\xC3\xA9";  // 80 bytes of é
  Shown s = show(R"({"type":"item.started","item":{"type":"command_execution","command":")" + cmd + "\"}}");
  EXPECT_EQ(s.err, "-> Bash  " + cmd.substr(0, 60) + "...\n");
}

TEST(StreamParse, DeeplyNestedLineIsHandled) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_stream_line(deep).kind, Kind::NotEvent);
  std::string deep_event = R"({"type":"turn.completed","usage":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  EXPECT_EQ(parse_stream_line(deep_event).kind, Kind::Events);
}

}  // namespace
}  // namespace quarnet

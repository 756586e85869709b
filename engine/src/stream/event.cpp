// One parser for the event kinds of all three agent programs: claude's and
// gemini's stream-json and codex's --json item events.
#include "stream/event.h"

#include <nlohmann/json.hpp>

namespace quarnet {

namespace {

using json = nlohmann::json;

// The most bytes shorten keeps before adding "...", less any backing up to a character boundary.
constexpr size_t kShortenLimit = 60;

// Null unless obj is an object holding that key, so any JSON value, arrays and strings included,
// can be probed without type checks.
const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// The pointer refers into obj and is null when the member is missing or not a string;
// string_or_empty turns that null into an empty string.
const std::string* string_member(const json& obj, const char* name) {
  const json* m = member(obj, name);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string string_or_empty(const json& obj, const char* name) {
  const std::string* s = string_member(obj, name);
  return s ? *s : std::string();
}

std::optional<double> number_member(const json& obj, const char* name) {
  const json* m = member(obj, name);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

ParseResult ignored() { return ParseResult{ParseResult::Kind::Ignored, {}}; }

// An empty list becomes Ignored, so an Events result always holds at least one event.
ParseResult events(std::vector<AgentEvent> list) {
  if (list.empty()) return ignored();
  return ParseResult{ParseResult::Kind::Events, std::move(list)};
}

ParseResult one(AgentEvent e) {
  std::vector<AgentEvent> list;
  list.push_back(std::move(e));
  return events(std::move(list));
}

// claude and gemini report the end of a run with "result".
OutcomeEvent result_outcome(const json& ev) {
  OutcomeEvent o;
  // subtype is read first and status only when subtype is absent; only the exact string "error"
  // marks the run failed.
  const json* state = member(ev, "subtype");
  if (!state) state = member(ev, "status");
  o.failed = state && state->is_string() && state->get_ref<const std::string&>() == "error";

  // total_cost_usd is read first and cost_usd only when it is absent; a non-number leaves the cost
  // unknown.
  const json* cost = member(ev, "total_cost_usd");
  if (!cost) cost = member(ev, "cost_usd");
  if (cost && cost->is_number()) o.cost_usd = cost->get<double>();

  // Seconds are taken in this order: duration_secs, then duration_ms, then stats.duration_ms; a
  // duration_ms of 75000 gives 75 seconds.
  if (auto secs = number_member(ev, "duration_secs")) {
    o.duration_secs = *secs;
  } else if (auto ms = number_member(ev, "duration_ms")) {
    o.duration_secs = *ms / 1000;
  } else if (const json* stats = member(ev, "stats")) {
    if (auto stats_ms = number_member(*stats, "duration_ms")) o.duration_secs = *stats_ms / 1000;
  }
  return o;
}

// gemini: {"type":"message","role":"assistant","content":"..."}
ParseResult gemini_message(const json& ev) {
  const std::string* role = string_member(ev, "role");
  const std::string* content = string_member(ev, "content");
  // User messages and empty assistant content show nothing, which keeps TextEvent's text
  // non-empty.
  if (!role || *role != "assistant" || !content || content->empty()) return ignored();
  return one(TextEvent{*content});
}

std::string gemini_tool_detail(const std::string& tool, const json& params) {
  if (tool == "edit" || tool == "read_file" || tool == "write_file")
    return string_or_empty(params, "file_path");
  if (tool == "web_fetch") return string_or_empty(params, "url");
  if (tool == "google_web_search") return string_or_empty(params, "query");
  if (tool == "read_many_files") return "multiple files";
  if (tool == "run_shell_command") {
    // The presence of a description key picks it over command; the chosen value is shortened.
    const char* key = member(params, "description") ? "description" : "command";
    return shorten(string_or_empty(params, key));
  }
  // Tools not named above get an empty detail, so only the tool name is shown.
  return "";
}

// gemini: {"type":"tool_use","tool_name":"...","parameters":{...}}
ParseResult gemini_tool_use(const json& ev) {
  const std::string* tool = string_member(ev, "tool_name");
  if (!tool) return ignored();
  const json* params = member(ev, "parameters");
  std::string detail = params ? gemini_tool_detail(*tool, *params) : "";
  return one(ToolUseEvent{*tool, std::move(detail)});
}

std::string claude_tool_detail(const std::string& tool, const json& input) {
  if (tool == "Read" || tool == "Edit" || tool == "Write") return string_or_empty(input, "file_path");
  if (tool == "Bash") {
    // Unlike the command, a description is shown whole, without shortening.
    if (const std::string* d = string_member(input, "description")) return *d;
    return shorten(string_or_empty(input, "command"));
  }
  if (tool == "Grep") {
    std::string d = string_or_empty(input, "pattern");
    if (const std::string* path = string_member(input, "path")) d += "  " + *path;
    return d;
  }
  if (tool == "Glob") return string_or_empty(input, "pattern");
  if (tool == "Task") return string_or_empty(input, "description");
  if (tool == "WebFetch") return string_or_empty(input, "url");
  if (tool == "WebSearch") return string_or_empty(input, "query");
  return "";
}

// claude: {"type":"assistant","message":{"content":[{"type":"text",...},
// {"type":"tool_use","name":...,"input":{...}}]}}
ParseResult claude_assistant(const json& ev) {
  const json* message = member(ev, "message");
  const json* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_array()) return ignored();
  std::vector<AgentEvent> out;
  // Text blocks and tool uses become events in their order within the message; blocks of other
  // types, or without a string type, are skipped.
  for (const json& item : *content) {
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    if (*type == "text") {
      const std::string* text = string_member(item, "text");
      if (text && !text->empty()) out.push_back(TextEvent{*text});
    } else if (*type == "tool_use") {
      const std::string* name = string_member(item, "name");
      // A tool use without a string name still shows, as "unknown".
      std::string tool = name ? *name : "unknown";
      const json* input = member(item, "input");
      std::string detail = input ? claude_tool_detail(tool, *input) : "";
      out.push_back(ToolUseEvent{std::move(tool), std::move(detail)});
    }
  }
  return events(std::move(out));
}

// codex: {"type":"item.started"|"item.completed","item":{"type":...}}
ParseResult codex_item(const json& ev, bool completed) {
  const json* item = member(ev, "item");
  if (!item) return ignored();
  const std::string* type = string_member(*item, "type");
  if (!type) return ignored();

  if (*type == "file_change" && completed) {
    const json* changes = member(*item, "changes");
    if (!changes || !changes->is_array()) return ignored();
    std::string paths;
    // The post-increment puts ", " before every path but the first, and the loop stops at three,
    // so five changes list only a, b, c; with no string paths the detail is empty.
    int shown = 0;
    for (const json& change : *changes) {
      const std::string* path = string_member(change, "path");
      if (!path) continue;
      if (shown++) paths += ", ";
      paths += *path;
      if (shown == 3) break;
    }
    return one(ToolUseEvent{"Edit", std::move(paths)});
  }
  if (*type == "agent_message" && completed) {
    const std::string* text = string_member(*item, "text");
    if (!text || text->empty()) return ignored();
    return one(TextEvent{*text});
  }
  // Tool calls and commands are shown when they start, messages and file changes when they
  // complete, so each item yields at most one event.
  if (*type == "mcp_tool_call" && !completed) {
    const std::string* tool = string_member(*item, "tool");
    return one(ToolUseEvent{tool ? *tool : "unknown", string_or_empty(*item, "server")});
  }
  if (*type == "command_execution" && !completed) {
    return one(ToolUseEvent{"Bash", shorten(string_or_empty(*item, "command"))});
  }
  return ignored();
}

}  // namespace

std::string shorten(std::string_view text) {
  if (text.size() <= kShortenLimit) return std::string(text);
  // text[cut] is the first byte dropped; while it is a continuation byte its character started
  // earlier, so the cut moves back to the lead byte. A 70-byte text whose byte 60 continues a
  // two-byte character keeps 59 bytes plus "...".
  size_t cut = kShortenLimit;
  // Never split a character: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

ParseResult parse_stream_line(std::string_view line) {
  const json ev = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  // Malformed JSON (with exceptions off it comes back discarded instead of throwing), a
  // non-object, a missing or non-string type, or a type no branch knows all give the default
  // NotEvent, so the line is shown verbatim.
  if (ev.is_discarded()) return {};
  const std::string* type = string_member(ev, "type");
  if (!type) return {};
  const std::string& t = *type;

  if (t == "user" || t == "init" || t == "error" || t == "system" || t == "turn.started" ||
      t == "item.updated" || t == "thread.started" || t == "tool_result")
    return ignored();
  if (t == "result") return one(result_outcome(ev));
  if (t == "message") return gemini_message(ev);
  if (t == "tool_use") return gemini_tool_use(ev);
  if (t == "assistant") return claude_assistant(ev);
  if (t == "item.started") return codex_item(ev, false);
  if (t == "item.completed") return codex_item(ev, true);
  // turn.completed gives an outcome with neither cost nor duration, which renders as a plain "ok".
  if (t == "turn.completed") return one(OutcomeEvent{});
  if (t == "turn.failed") return one(OutcomeEvent{std::nullopt, std::nullopt, true});
  return {};
}

}  // namespace quarnet

// Parsing of the JSON-lines event streams of the three agent programs into a
// few displayable events: assistant text, one tool use, the end of a turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnet {

struct TextEvent {
  std::string text;  // never empty
};

struct ToolUseEvent {
  std::string name;
  std::string detail;  // may be empty
};

struct OutcomeEvent {
  std::optional<double> cost_usd;
  std::optional<double> duration_secs;
  bool failed = false;
};

using AgentEvent = std::variant<TextEvent, ToolUseEvent, OutcomeEvent>;

struct ParseResult {
  enum class Kind {
    NotEvent,  // not a JSON object with a known string "type": show verbatim
    Ignored,   // a known event that shows nothing
    Events,    // one or more events, in order
  };
  Kind kind = Kind::NotEvent;
  std::vector<AgentEvent> events;
};

// Parses one output line (without its line feed). Never fails.
ParseResult parse_stream_line(std::string_view line);

// `text` cut to at most 60 bytes at a character boundary, with "..." added
// when anything was cut.
std::string shorten(std::string_view text);

}  // namespace quarnet

// Terse terminal lines for agent events: assistant text as it arrives, one
// grey line per tool use, a green "ok" or red "failed" at the end of a turn.
#pragma once

#include <string>

#include "stream/console.h"
#include "stream/event.h"

namespace quarnet {

struct RenderedEvent {
  Console stream;
  std::string text;  // exactly what is written, line feed included
};

// What is shown for `event`, and where: text on standard output, the rest
// on standard error.
RenderedEvent format_event(const AgentEvent& event, bool colour);

// "1m15s"-style duration: rounded to whole seconds (halves away from zero;
// negative or not-a-number values count as 0).
std::string format_duration(double seconds);

}  // namespace quarnet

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

// "0.12 USD": two decimals and the unit; a value of a million or more with
// three significant digits, a negative or non-finite one as "? USD".
std::string format_cost(double usd);

// What a run spent, as the "ok (...)" line shows it: "0.12 USD, 1m15s", or
// either alone, or "" when neither is known.
std::string format_spent(const OutcomeEvent& outcome);

// "1m15s"-style duration: rounded to whole seconds (halves away from zero;
// negative or not-a-number values count as 0).
std::string format_duration(double seconds);

}  // namespace quarnet

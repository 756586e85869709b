// Agent output lines: each parsed into events and every event formatted for
// the terminal; the shortened form of the line itself.
#include <variant>

#include "fuzz_target.h"
#include "stream/event.h"
#include "stream/render.h"
#include "text.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(stream_event) {
  ParseResult r = parse_stream_line(input);
  fuzz::check((r.kind == ParseResult::Kind::Events) == !r.events.empty(),
              "events come exactly with the Events kind");
  for (const AgentEvent& ev : r.events) {
    if (const auto* t = std::get_if<TextEvent>(&ev)) fuzz::check(!t->text.empty(), "a text event is never empty");
    (void)format_event(ev, true);
    (void)format_event(ev, false);
  }
  std::string s = shorten(input);
  fuzz::check(s.size() <= 63, "a shortened text has at most 60 bytes and \"...\"");
  if (input.size() <= 60) fuzz::check(s == input, "a short text stays as it is");
  if (is_valid_utf8(input)) fuzz::check(is_valid_utf8(s), "shortening cuts at a character boundary");
}

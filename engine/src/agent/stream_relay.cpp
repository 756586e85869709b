// The streaming relay: lines from chunks, shown and kept.
#include "agent/stream_relay.h"

#include <utility>
#include <variant>

#include "stream/event.h"
#include "stream/render.h"
#include "text.h"

namespace quarnet {

StreamRelay::StreamRelay(std::optional<bool> render, std::function<void()> on_first_line, Show show)
    : render_(render), on_first_line_(std::move(on_first_line)), show_(std::move(show)) {}

void StreamRelay::chunk(int fd, std::string_view bytes) {
  int i = fd == 2 ? 1 : 0;
  splitters_[i].feed(bytes, [&](std::string_view l) { line(i, l); });
}

void StreamRelay::finish() {
  for (int i : {0, 1}) splitters_[i].finish([&](std::string_view l) { line(i, l); });
}

void StreamRelay::show(Console stream, std::string_view text, bool continues) {
  if (open_line_ && !continues) {
    show_(*open_line_, "\n");
    open_line_.reset();
  }
  if (text.empty()) return;
  show_(stream, text);
  if (text.back() == '\n') {
    open_line_.reset();
  } else {
    open_line_ = stream;
  }
}

void StreamRelay::line(int i, std::string_view raw) {
  if (first_) {
    first_ = false;
    if (on_first_line_) on_first_line_();
  }
  // A line that is not UTF-8 is kept, with U+FFFD for the bad bytes.
  std::string& sink = captured_[i];
  size_t begin = sink.size();
  sink += decode_lossy(raw);
  sink += '\n';
  show_line(i == 0 ? Console::Out : Console::Err, std::string_view(sink).substr(begin));
}

void StreamRelay::show_line(Console stream, std::string_view line_with_lf) {
  if (!render_) {
    show_(stream, line_with_lf);
    return;
  }
  ParseResult parsed = parse_stream_line(line_with_lf.substr(0, line_with_lf.size() - 1));
  if (parsed.kind == ParseResult::Kind::NotEvent) {
    show(stream, line_with_lf);
  } else if (stream == Console::Out) {
    for (const AgentEvent& e : parsed.events) {
      RenderedEvent r = format_event(e, *render_);
      const bool text = std::holds_alternative<TextEvent>(e);
      if (const auto* o = std::get_if<OutcomeEvent>(&e)) outcome_ = *o;
      show(r.stream, r.text, text && open_line_ == r.stream);
    }
  }
}

}  // namespace quarnet

// The lines of one streaming agent run: cut from the output chunks as they
// arrive, each shown as soon as it is whole (verbatim, or as the agent
// events it carries) and kept for the run's result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/line_splitter.h"
#include "stream/console.h"
#include "stream/event.h"

namespace quarnet {

class StreamRelay {
 public:
  // Where a shown piece of text goes; the terminal unless told otherwise.
  using Show = std::function<void(Console, std::string_view)>;

  // `render` absent: every line is shown verbatim on its own stream. Present
  // (its value: with colour): a standard-output line that is an agent event
  // is shown as the event's terse rendering, a standard-error line that is
  // one is not shown; other lines are shown verbatim. The agent's text need
  // not end its line; whatever is shown after it (a tool use, the outcome,
  // another line) then starts on a line of its own.
  explicit StreamRelay(std::optional<bool> render, std::function<void()> on_first_line = {},
                       Show show = console_write);

  // A chunk of standard output (fd 1) or standard error (fd 2).
  void chunk(int fd, std::string_view bytes);
  // The last lines of streams that did not end with a line feed.
  void finish();
  // Ends the line that shown text left open, if any (before the caller
  // shows lines of its own after the run).
  void end_line() { show(Console::Out, "", false); }

  // Every line of standard output (0) or standard error (1), decoded
  // (invalid UTF-8 becomes U+FFFD), each followed by "\n".
  std::string& captured(int i) { return captured_[i]; }
  // The last outcome event shown, when the run is rendered and had one.
  const std::optional<OutcomeEvent>& outcome() const { return outcome_; }

 private:
  void line(int i, std::string_view raw);
  void show_line(Console stream, std::string_view line_with_lf);
  // Shows `text`, first ending the line that shown text left open unless
  // `continues` (more of the agent's text).
  void show(Console stream, std::string_view text, bool continues = false);

  std::optional<bool> render_;
  std::function<void()> on_first_line_;
  Show show_;
  bool first_ = true;
  std::optional<Console> open_line_;
  std::optional<OutcomeEvent> outcome_;  // where shown text ended without a line feed
  LineSplitter splitters_[2];
  std::string captured_[2];
};

}  // namespace quarnet

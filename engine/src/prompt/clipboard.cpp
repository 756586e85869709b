// The clipboard readers, tried in order. pbpaste, when it can be started,
// is the only one asked; otherwise each desktop reader is tried in turn
// until one prints text (on a machine with both Wayland and X11 tools, the
// one that cannot reach its display server fails and the next is asked).
// A reader that does not answer within a few seconds is ended, and there is
// no clipboard.
#include "prompt/clipboard.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "process.h"
#include "text.h"

namespace quarnet {

namespace {

enum class Outcome { NotStarted, NoText, Text, NoAnswer };

constexpr std::chrono::seconds kReaderTimeLimit{5};

Outcome run_reader(const std::vector<std::string>& argv, std::string* text) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.in = InputMode::Null;
  spec.out = OutputMode::Capture;
  spec.err = OutputMode::Capture;
  spec.time_limit = kReaderTimeLimit;
  auto r = run_process(spec);
  if (!r.ok()) return r.error().code == ETIMEDOUT ? Outcome::NoAnswer : Outcome::NotStarted;
  if (!r->status.success()) return Outcome::NoText;
  std::string decoded = decode_lossy(r->out);
  if (is_blank(decoded)) return Outcome::NoText;
  *text = std::move(decoded);
  return Outcome::Text;
}

}  // namespace

std::optional<std::string> read_clipboard() {
  std::string text;
  Outcome mac = run_reader({"pbpaste"}, &text);
  if (mac == Outcome::Text) return text;
  if (mac == Outcome::NoText || mac == Outcome::NoAnswer) return std::nullopt;

  const std::vector<std::vector<std::string>> desktop = {
      {"wl-paste", "--no-newline"},
      {"xclip", "-selection", "clipboard", "-o"},
      {"xsel", "--clipboard", "--output"},
  };
  for (const auto& argv : desktop) {
    Outcome o = run_reader(argv, &text);
    if (o == Outcome::Text) return text;
    if (o == Outcome::NoAnswer) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quarnet

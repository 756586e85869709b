// The clipboard writers, tried in the readers' order. pbcopy, when it can be
// started, is the only one asked; otherwise each desktop writer is tried in
// turn until one succeeds (on a machine with both Wayland and X11 tools, the
// one that cannot reach its display server fails and the next is asked).
// The desktop writers stay behind in the background to serve the clipboard,
// holding on to any pipe they were given, so their output goes to the null
// device and only their exit status is read. A writer that does not finish
// within a few seconds is ended and counts as failed.
#include "prompt/clipboard_writer.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "process.h"

namespace quarnet {

namespace {

constexpr std::chrono::seconds kWriterTimeLimit{5};

enum class Outcome { NotStarted, Failed, Copied };

Outcome run_writer(const std::vector<std::string>& argv, std::string_view text, std::string* why) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.in = InputMode::Feed;
  spec.input = std::string(text);
  spec.out = OutputMode::Null;
  spec.err = OutputMode::Null;
  spec.time_limit = kWriterTimeLimit;
  auto r = run_process(spec);
  if (!r.ok()) {
    const int code = r.error().code;
    if (code == ETIMEDOUT) *why = argv[0] + " did not finish within " + std::to_string(kWriterTimeLimit.count()) + " s";
    else if (code == EINTR) *why = "interrupted";
    else return Outcome::NotStarted;
    return Outcome::Failed;
  }
  if (r->status.success()) return Outcome::Copied;
  *why = argv[0] + (r->status.signaled ? " was ended by signal " + std::to_string(r->status.signal)
                                       : " failed with exit status " + std::to_string(r->status.code));
  return Outcome::Failed;
}

}  // namespace

Result<std::string, std::string> write_clipboard(std::string_view text) {
  std::string why;
  Outcome mac = run_writer({"pbcopy"}, text, &why);
  if (mac == Outcome::Copied) return std::string("pbcopy");
  if (mac == Outcome::Failed) return err(why);

  const std::vector<std::vector<std::string>> desktop = {
      {"wl-copy"},
      {"xclip", "-selection", "clipboard", "-in"},
      {"xsel", "--clipboard", "--input"},
  };
  for (const auto& argv : desktop) {
    Outcome o = run_writer(argv, text, &why);
    if (o == Outcome::Copied) return argv[0];
  }
  if (why.empty()) return err(std::string("no clipboard writer found (pbcopy, wl-copy, xclip or xsel)"));
  return err(why);
}

}  // namespace quarnet

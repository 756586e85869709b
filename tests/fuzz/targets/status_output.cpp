// Output of git as the repository queries read it (status, branch names,
// revisions): decoded as UTF-8 with replacements, then trimmed or tested for
// blankness, or split into lines. There is no status parser beyond the
// blankness test of the clean-tree query.
#include <string>

#include "fuzz_target.h"
#include "text.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(status_output) {
  std::string text = decode_lossy(input);
  fuzz::check(is_valid_utf8(text), "decoded output is valid UTF-8");
  if (is_valid_utf8(input)) fuzz::check(text == input, "valid UTF-8 decodes to itself");
  std::string trimmed = trim(text);
  fuzz::check(trim(trimmed) == trimmed, "trimming twice changes nothing");
  fuzz::check(is_blank(text) == trimmed.empty(), "blank exactly when nothing is left after trimming");
  fuzz::check(is_valid_utf8(trimmed), "trimming keeps whole characters");
  // Undecoded bytes, as a caller holding raw output would pass them.
  std::string_view raw = trim_view(input);
  fuzz::check(raw.data() >= input.data() && raw.data() + raw.size() <= input.data() + input.size(),
              "trimming gives a part of the text");
  fuzz::check(trim_view(raw) == raw, "trimming raw bytes twice changes nothing");
  for (const std::string& line : split_lines(text))
    fuzz::check(line.find('\n') == std::string::npos, "a line holds no line feed");
}

// How many tokens each agent's model takes in: its context window, from a
// table per backend and variant. A prompt larger than its model's window
// cannot be run; qn names its largest sections instead of starting the agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet {

struct ContextWindow {
  std::string backend;
  std::string variant;  // a prefix of the variant; "" for every other variant (or none)
  uint64_t tokens;
};

// The table, most specific entries first within each backend.
const std::vector<ContextWindow>& context_windows();

// The window of a model specification ("claude:opus", "codex", ...): the
// entry of its backend whose variant is the longest prefix of the requested
// variant. A backend without a vector of its own runs as claude, so it has
// claude's window.
uint64_t context_window(std::string_view model);

}  // namespace quarnet

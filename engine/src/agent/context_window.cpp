// The context-window table. Each figure is what the model takes in (input
// tokens) as its maker publishes it; counts are compared as the engine
// counts (cl100k_base), close enough to each maker's own for this check.
#include "agent/context_window.h"

#include "agent/command.h"
#include "agent/model.h"
#include "text.h"

namespace quarnet {

const std::vector<ContextWindow>& context_windows() {
  static const std::vector<ContextWindow> kTable = {
      {"claude", "sonnet[1m]", 1000000},
      {"claude", "", 200000},  // opus, sonnet, haiku
      {"codex", "gpt-4.1", 1047576},
      {"codex", "gpt-4o", 128000},
      {"codex", "o3", 200000},
      {"codex", "o4-mini", 200000},
      {"codex", "", 272000},  // gpt-5 and gpt-5-codex, the program's default
      {"gemini", "", 1048576},  // 2.5-pro, 2.5-flash
  };
  return kTable;
}

uint64_t context_window(std::string_view model) {
  ModelSpec spec = parse_model(model);
  std::string backend = is_known_backend(spec.backend) ? spec.backend : "claude";
  const std::string variant = spec.variant.value_or("");
  const ContextWindow* best = nullptr;
  for (const ContextWindow& w : context_windows()) {
    if (w.backend != backend || !starts_with(variant, w.variant)) continue;
    if (!best || w.variant.size() > best->variant.size()) best = &w;
  }
  return best ? best->tokens : 200000;
}

}  // namespace quarnet

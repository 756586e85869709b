// Model specifications: "backend" or "backend:variant", naming which agent
// program runs and which model it is asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnet {

struct ModelSpec {
  std::string backend;  // before the first colon; never validated
  // After the first colon, verbatim (may be empty, may hold colons); without
  // a colon, the backend's default variant if it has one.
  std::optional<std::string> variant;
};

// Splits at the first colon. Without one, "claude" defaults to "opus" and
// "gemini" to "2.5-pro"; every other backend has no default. Never fails.
ModelSpec parse_model(std::string_view spec);

}  // namespace quarnet

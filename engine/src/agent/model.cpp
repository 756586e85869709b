// Parsing of model specifications.
#include "agent/model.h"

namespace quarnet {

ModelSpec parse_model(std::string_view spec) {
  ModelSpec m;
  size_t colon = spec.find(':');
  if (colon != std::string_view::npos) {
    m.backend = std::string(spec.substr(0, colon));
    m.variant = std::string(spec.substr(colon + 1));
    return m;
  }
  m.backend = std::string(spec);
  if (spec == "claude") m.variant = "opus";
  if (spec == "gemini") m.variant = "2.5-pro";
  return m;
}

}  // namespace quarnet

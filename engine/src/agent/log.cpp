// Agent progress events, forwarded to the structured-logging facade under
// the target "quarnet_engine::agent".
#include "agent/log.h"

#include <vector>

#include "log/log.h"

namespace quarnet {

void log_agent_event(const AgentLogEvent& event) {
  if (!log::enabled()) return;
  std::vector<log::Field> fields;
  if (event.elapsed_ms) fields.push_back({"elapsed_ms", *event.elapsed_ms});
  if (!event.program.empty()) {
    fields.push_back({"program", event.program});
    fields.push_back({"args", event.args});
  }
  log::emit(log::Event{"quarnet_engine::agent",
                       event.level == AgentLogLevel::Info ? log::Level::Info : log::Level::Debug,
                       event.message, fields});
}

}  // namespace quarnet

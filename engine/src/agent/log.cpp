// The hook for agent progress events. TODO(logging): forward to the engine's
// structured-logging facade once it exists; for now every event is dropped.
#include "agent/log.h"

namespace quarnet {

void log_agent_event(const AgentLogEvent&) {}

}  // namespace quarnet

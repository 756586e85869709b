// Progress events of agent runs, under the target "quarnet_engine::agent".
// log_agent_event forwards them to the structured-logging facade (log/log.h);
// with no sink installed they are dropped, and no behaviour
// depends on them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnet {

enum class AgentLogLevel { Debug, Info };

struct AgentLogEvent {
  AgentLogLevel level = AgentLogLevel::Debug;
  std::string_view message;
  std::optional<uint64_t> elapsed_ms;
  // "spawning agent command" only: the program and its arguments.
  std::string_view program;
  std::span<const std::string> args;
};

void log_agent_event(const AgentLogEvent& event);

}  // namespace quarnet

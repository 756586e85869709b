// The process-wide sink of the logging facade.
#include "log/log.h"

namespace quarnet::log {

namespace detail {
std::atomic<Sink> g_sink{nullptr};
}

Sink set_sink(Sink sink) { return detail::g_sink.exchange(sink, std::memory_order_acq_rel); }

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "debug";
}

}  // namespace quarnet::log

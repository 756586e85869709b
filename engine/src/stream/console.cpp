// Whole writes to descriptors 1 and 2.
#include "stream/console.h"

#include <unistd.h>

#include <cerrno>

namespace quarnet {

// An interrupted write is retried; any other error drops the rest of the text silently.
void console_write(Console stream, std::string_view text) {
  int fd = stream == Console::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write leaves the remainder to be sent on the next pass.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quarnet

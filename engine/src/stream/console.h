// The caller's standard output and standard error, written through their
// descriptors directly: each write goes out whole at once, with no buffering
// in between, so a line shown is a line on the terminal.
#pragma once

#include <string_view>

namespace quarnet {

enum class Console { Out, Err };

// Writes all of `text`. A failed write (a closed terminal or pipe) is
// dropped: showing output never fails an agent run.
void console_write(Console stream, std::string_view text);

}  // namespace quarnet

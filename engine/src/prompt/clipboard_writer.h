// Putting text on the desktop clipboard through the platform's writer
// program: pbcopy where it exists, else wl-copy, xclip or xsel.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace quarnet {

// The text, on standard input of the first writer that takes it. Answers the
// writer's name, or why nothing was copied: no writer could be started, or
// the writers that started failed.
Result<std::string, std::string> write_clipboard(std::string_view text);

}  // namespace quarnet

// Reading the desktop clipboard as text through the platform's reader
// program: pbpaste where it exists, else wl-paste, xclip or xsel.
#pragma once

#include <optional>
#include <string>

namespace quarnet {

// The clipboard text, untrimmed, with invalid UTF-8 replaced. A reader that
// is missing, fails or prints only white space gives nothing; this is never
// an error.
std::optional<std::string> read_clipboard();

// Whether one of the reader programs is on PATH, so that read_clipboard
// has something to ask.
bool clipboard_reader_available();

}  // namespace quarnet

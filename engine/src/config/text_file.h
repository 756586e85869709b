// Reading a configuration, step or direction file whole as UTF-8 text. These
// files may come from a repository cloned from anyone, so only regular files
// up to a fixed size are read: a link to a device or a pipe fails instead of
// blocking or reading without end.
#pragma once

#include <cstddef>
#include <string>

#include "result.h"

namespace quarnet {

// Far above any real configuration or step text, low enough that a hostile
// file cannot make the YAML tree take a large amount of memory.
inline constexpr size_t kMaxTextFileBytes = 1u << 20;

// The file's bytes, or an error text: the operating system's text (for
// example "Is a directory (os error 21)" or "File too large (os error 27)"),
// "not a regular file", or "file is not valid UTF-8".
Result<std::string, std::string> read_text_file(const std::string& path,
                                                size_t max_bytes = kMaxTextFileBytes);

}  // namespace quarnet

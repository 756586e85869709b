// Reading a file whole. Files may come from a repository cloned from anyone,
// so only regular files (links followed) are read, opened without blocking:
// a link to a device such as /dev/zero, or a pipe, fails at once instead of
// reading without end or waiting for a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"
#include "unique_fd.h"

namespace quarnet {

// Far above any real configuration or step text, low enough that a hostile
// file cannot make the YAML tree take a large amount of memory.
inline constexpr size_t kMaxTextFileBytes = 1u << 20;

// Opens a file for reading as read_regular_file does (a regular file,
// links followed, without blocking), or the error text.
Result<UniqueFd, std::string> open_regular_file(const std::string& path);

// The file's bytes, or an error text: the operating system's text (for
// example "Is a directory (os error 21)" or "File too large (os error 27)")
// or "not a regular file".
Result<std::string, std::string> read_regular_file(const std::string& path, size_t max_bytes = SIZE_MAX);

// As read_regular_file, with "file is not valid UTF-8" for other bytes.
Result<std::string, std::string> read_text_file(const std::string& path,
                                                size_t max_bytes = kMaxTextFileBytes);

}  // namespace quarnet

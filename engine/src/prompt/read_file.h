// Reading a gathered file whole. Only regular files are read (links are
// followed): a link in a cloned repository to a device such as /dev/zero, or
// a pipe, is skipped instead of reading without end or blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnet {

// The file's bytes; nothing when it is not a regular file or cannot be read.
std::optional<std::string> read_file_bytes(const std::string& path);

// As read_file_bytes, and nothing when the bytes are not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quarnet

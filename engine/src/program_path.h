// Where a program named without a slash is found: the search the spawning
// primitive makes, done ahead of time so that a missing program can be
// named before anything is started.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnet {

// The first executable regular file `name` in the folders of PATH (an empty
// entry is the current folder; no PATH: the system's default search path).
// A name holding a slash is itself the path, when it is executable.
std::optional<std::string> find_program(std::string_view name);

}  // namespace quarnet

// The user's home directory, where the home configuration file and the home
// step folders live.
#pragma once

#include <optional>
#include <string>

namespace quarnet {

// HOME when it is set and not empty, else the home directory of the current
// user's account record; nullopt when neither is available.
std::optional<std::string> home_directory();

}  // namespace quarnet

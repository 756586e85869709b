// One configuration file: where each of the two is, and what reading one
// gives. Shared by the loader and by the report of where settings came from.
#pragma once

#include <optional>
#include <string>

#include "config/yaml_tree.h"
#include "result.h"

namespace quarnet {

// <repo_root>/.qn/config.yaml
std::string repo_config_path(const std::string& repo_root);

// No value when the file cannot be stat'ed (missing, or a folder on the way
// cannot be searched) or holds only white space; otherwise its YAML value,
// or an error text: the operating system's for an unreadable file, "YAML
// parse error in <path>: <message>" for a syntax error.
Result<std::optional<YamlNode>, std::string> load_config_file(const std::string& path);

}  // namespace quarnet

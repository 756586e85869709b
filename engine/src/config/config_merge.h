// How the home configuration and the repository configuration combine.
#pragma once

#include <string_view>

#include "config/yaml_tree.h"

namespace quarnet {

// The repository value wins unless both values are mappings. Two mappings
// merge one level deep in the repository file's order: for the list keys
// "context", "exclude", "skill_sources" and "summaries", two sequences are
// concatenated (home items first) and the entry moves to the end; every other
// repository entry replaces the home entry of the same key or is added. Keys
// written with a tag compare by the value inside the tag.
YamlNode merge_config_values(YamlNode home, YamlNode repo);

// Whether `key` is one of the four list keys whose sequences concatenate.
bool is_concatenated_key(const YamlNode& key);

// Whether `key` (a top-level key) may be set by the home file only: whether
// agents act without asking ("yolo") is the user's decision, and a
// repository, which may come from anyone, cannot make it.
bool is_home_only_key(std::string_view key);

// Removes from a repository file's value (when it is a mapping) the keys only the home file
// may set, so that the rest of the file applies without them; true when it
// held one.
bool drop_home_only_keys(YamlNode& repo);

}  // namespace quarnet

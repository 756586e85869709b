// The configuration schema: turns a YAML value into the Config record with
// every key's type, default and required-ness.
#pragma once

#include <string>

#include "config/config.h"
#include "config/yaml_tree.h"
#include "result.h"

namespace quarnet {

// The record a (merged) YAML value describes, or a message naming the key
// and the problem, e.g. "yolo: invalid type: string \"yes\", expected a
// boolean" or "skill_sources[0]: missing field `prefix`". Keys the schema
// does not name are ignored; tags are looked through.
Result<Config, std::string> config_from_yaml(const YamlNode& root);

// The record as a YAML mapping of every key in declaration order, nested
// records as mappings of all their keys, absent values as null; reading it
// back with config_from_yaml gives the same record.
YamlNode config_to_yaml(const Config& config);

}  // namespace quarnet

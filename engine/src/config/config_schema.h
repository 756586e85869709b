// The configuration schema: turns a YAML value into the Config record with
// every key's type, default and required-ness.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/yaml_tree.h"
#include "result.h"

namespace quarnet {

// Why a value does not fit the schema: a message naming the key and the
// problem, e.g. "yolo: invalid type: string \"yes\", expected a boolean" or
// "skill_sources[0]: missing field `prefix`", and the line of the value at
// fault (0 when the value was not read from a text).
struct SchemaError {
  std::string message;
  size_t line = 0;
};

// The record a (merged) YAML value describes. Keys the schema does not name
// are ignored; tags are looked through.
Result<Config, SchemaError> read_config(const YamlNode& root);
// The same, failing with the message alone.
Result<Config, std::string> config_from_yaml(const YamlNode& root);

// A key the schema does not name, at any depth ("budgets.dcos",
// "summaries[1].tokns"), with its line and the closest key of the same
// record when one is near enough to be a likely misspelling.
struct UnknownKey {
  std::string key;
  std::string value;  // one line of YAML flow text
  size_t line = 0;
  std::optional<std::string> suggestion;
};
std::vector<UnknownKey> unknown_config_keys(const YamlNode& root);

// The record as a YAML mapping of every key in declaration order, nested
// records as mappings of all their keys, absent values as null; reading it
// back with config_from_yaml gives the same record.
YamlNode config_to_yaml(const Config& config);

}  // namespace quarnet

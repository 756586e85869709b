// Where the settings in effect come from: the two configuration files, what
// became of each, and each key's value with the file that gave it. The
// loader itself stays silent about a rejected file; this report is how a
// person at the terminal learns about it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace quarnet {

enum class ConfigSource { Default, Home, Repository, Both };
std::string_view config_source_name(ConfigSource source);  // "default", "home", "repository", "both"

struct ConfigFileReport {
  enum class Status {
    Missing,   // cannot be stat'ed
    Blank,     // empty or white space only
    Used,      // its value is part of the configuration
    Ignored,   // read, but its value plays no part (reason says why)
    Rejected,  // it makes the whole configuration fall back to the defaults
  };
  std::string path;
  Status status = Status::Missing;
  // Ignored, Rejected. A rejection names the line and the key at fault:
  // "line 3: yolo: invalid type: ..." (or "YAML parse error: ... at line 3
  // column 1", "line 1: invalid type: ...").
  std::string reason;
};
std::string_view config_file_status_name(ConfigFileReport::Status status);

struct ConfigValueReport {
  std::string key;
  std::string value;  // one line of YAML flow text
  ConfigSource source = ConfigSource::Default;
};

// A key the schema does not name, at any depth ("budgets.dcos"), with the
// line it is on in the file it came from, and the closest schema key when it
// looks like a misspelling of one (never, for the repository file, a key only
// the home file may set).
struct UnknownKeyReport : ConfigValueReport {
  size_t line = 0;
  std::optional<std::string> suggestion;
};

struct ConfigReport {
  ConfigFileReport home;
  ConfigFileReport repository;
  // Every key of the record in declaration order, with the value in effect:
  // the record load_config_or_default gives for the same files.
  std::vector<ConfigValueReport> values;
  // Keys the files set that the schema does not name (and so ignores).
  std::vector<UnknownKeyReport> unknown;
  // Whether the repository file sets a key only the home file may set
  // ("yolo"), which is ignored.
  bool repository_sets_home_only_key = false;
  Config config;

  // Whether one of the files made the configuration fall back to the defaults.
  bool rejected() const;
};

ConfigReport explain_config(const std::string& repo_root);

// What a person should hear about the configuration, one line each: the file
// that was rejected (its path, then the line and key at fault), and every
// unknown key that looks like a misspelling of a known one (its file, line
// and the key meant). Empty when all is well.
std::vector<std::string> config_problems(const ConfigReport& report);

}  // namespace quarnet

// The settings record read from `.qn/config.yaml` in the home directory and
// in the repository, and the two ways of loading it. Every consumer calls
// load_config_or_default, which always returns a complete record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace quarnet {

struct IdeConfig {
  bool warp = true;
  bool cursor = true;
  std::optional<std::string> workspace;
  bool operator==(const IdeConfig&) const = default;
};

struct SummaryConfig {
  std::string path;  // required
  std::optional<uint64_t> tokens;
  std::string model = "gemini";
  bool operator==(const SummaryConfig&) const = default;
};

struct SkillSourceConfig {  // all three keys required
  std::string name;
  std::string prefix;
  std::string path;
  bool operator==(const SkillSourceConfig&) const = default;
};

inline constexpr const char* kDefaultBranchNameSchema = "{user}.{name}.{timestamp}.{words}";

struct BranchNameConfig {
  std::string schema = kDefaultBranchNameSchema;  // written `schema` or `schema_`
  bool operator==(const BranchNameConfig&) const = default;
};

// The members hold the values for an absent `autoprune` key; a YAML boolean
// or mapping gives 60 seconds unless the mapping says otherwise.
struct AutopruneConfig {
  bool enabled = false;
  uint64_t poll_interval_seconds = 0;
  bool operator==(const AutopruneConfig&) const = default;
};

// Zero when `budgets` is absent; a `budgets` mapping defaults its keys to
// 50000, 30000 and 20000.
struct BudgetConfig {
  uint64_t area = 0;
  uint64_t docs = 0;
  uint64_t diff = 0;
  bool operator==(const BudgetConfig&) const = default;
};

// A default-constructed Config is the record of an empty configuration.
struct Config {
  std::string agent_model = "claude:opus";
  bool yolo = false;
  bool chrome = false;
  bool push = false;
  bool pr = false;
  std::string land = "gh";
  std::vector<std::string> context;
  std::vector<std::string> exclude;
  IdeConfig ide;
  std::vector<std::string> interactive;
  bool include_quarnet_doc = true;
  bool qndocs = true;
  bool diff = false;
  bool diff_files = true;
  bool paste = false;
  std::optional<std::vector<std::string>> direction;
  std::optional<std::string> area;
  std::vector<SummaryConfig> summaries;
  uint64_t summary_tokens = 10000;
  std::vector<SkillSourceConfig> skill_sources;
  std::optional<BranchNameConfig> branch_names;
  std::optional<std::string> lint_check;
  AutopruneConfig autoprune;
  BudgetConfig budgets;
  bool operator==(const Config&) const = default;
};

// Reads and merges `<home>/.qn/config.yaml` and `<repo_root>/.qn/config.yaml`.
// No value (nullopt) when neither file gives one; otherwise the record, or an
// error text: "YAML parse error in <path>: <message>", "Config validation
// error: <message>", or the operating system's text for an unreadable file.
Result<std::optional<Config>, std::string> load_config(const std::string& repo_root);

// load_config, with the default record in place of no value or an error.
Config load_config_or_default(const std::string& repo_root);

// Where the home file is looked for: the home directory joined with
// ".qn/config.yaml", or that relative path when there is no home directory.
std::string home_config_path();

}  // namespace quarnet

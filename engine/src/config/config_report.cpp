// The configuration report: reads the two files the way the loader does,
// follows the same merge, and when the merged value fails the schema, finds
// the file whose entry fails it on its own.
#include "config/config_report.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "config/config_file.h"
#include "config/config_merge.h"
#include "config/config_schema.h"
#include "text.h"

namespace quarnet {

namespace {

using Kind = YamlNode::Kind;
using FileStatus = ConfigFileReport::Status;

struct FileRead {
  ConfigFileReport report;
  std::optional<YamlNode> value;
};

FileRead read_file(const std::string& path) {
  FileRead f;
  f.report.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return f;
  auto r = load_config_file(path);
  if (!r.ok()) {
    f.report.status = FileStatus::Rejected;
    // The path is the report's own; the reason is what is wrong inside.
    std::string reason = std::move(r).error();
    const std::string prefix = "YAML parse error in " + path + ": ";
    if (starts_with(reason, prefix)) reason = "YAML parse error: " + reason.substr(prefix.size());
    f.report.reason = std::move(reason);
  } else if (!r.value()) {
    f.report.status = FileStatus::Blank;
  } else {
    f.report.status = FileStatus::Used;
    f.value = std::move(*r.value());
  }
  return f;
}

void ignore(FileRead& f, std::string reason) {
  if (f.report.status != FileStatus::Used) return;
  f.report.status = FileStatus::Ignored;
  f.report.reason = std::move(reason);
}

// A mapping of the one entry.
YamlNode single(const YamlNode& key, const YamlNode& value) {
  YamlNode m = YamlNode::mapping();
  m.entries.push_back({key, value});
  return m;
}

// The validation problem of the one entry, when it fails on its own.
std::optional<SchemaError> entry_problem(const YamlNode& key, const YamlNode& value) {
  auto r = read_config(single(key, value));
  if (r.ok()) return std::nullopt;
  return std::move(r).error();
}

std::string describe(const SchemaError& e) {
  return e.line ? "line " + std::to_string(e.line) + ": " + e.message : e.message;
}

// The mapping of a file that took part in a merge of two mappings.
const YamlNode* mapping_of(const FileRead& f) {
  if (!f.value || !f.value->untagged().is(Kind::Mapping)) return nullptr;
  return &f.value->untagged();
}

ConfigSource source_of(const std::string& key, const YamlNode* home, const YamlNode* repo) {
  const YamlNode* h = home ? home->find(key) : nullptr;
  const YamlNode* r = repo ? repo->find(key) : nullptr;
  if (h && r && is_concatenated_key(YamlNode::of_string(key)) && h->untagged().is(Kind::Sequence) &&
      r->untagged().is(Kind::Sequence))
    return ConfigSource::Both;
  if (r) return ConfigSource::Repository;
  if (h) return ConfigSource::Home;
  return ConfigSource::Default;
}

// Marks the file to blame for a merged value that failed the schema with
// `message`: the file whose own value of the first failing key fails, so
// that the reason names what is wrong in that file.
void blame(FileRead& home, FileRead& repo, const YamlNode* home_map, const YamlNode* repo_map,
           const YamlNode& merged, SchemaError problem) {
  // A merged value that is not a mapping came whole from one file: the
  // repository's when both had one.
  FileRead* culprit = repo.value ? &repo : &home;
  if (merged.untagged().is(Kind::Mapping)) {
    for (const YamlEntry& e : merged.untagged().entries) {
      std::optional<SchemaError> entry = entry_problem(e.key, e.value);
      if (!entry) continue;
      problem = *entry;
      const std::string key = e.key.untagged().text;
      for (auto [file, map] : {std::pair{&home, home_map}, std::pair{&repo, repo_map}}) {
        const YamlNode* own = map && e.key.untagged().is(Kind::String) ? map->find(key) : nullptr;
        if (!own) continue;
        culprit = file;
        if (std::optional<SchemaError> own_problem = entry_problem(e.key, *own)) {
          problem = *own_problem;
          break;
        }
      }
      break;
    }
  }
  culprit->report.status = FileStatus::Rejected;
  culprit->report.reason = describe(problem);
}

std::vector<ConfigValueReport> values_of(const Config& config, const YamlNode* home, const YamlNode* repo) {
  std::vector<ConfigValueReport> out;
  for (const YamlEntry& e : config_to_yaml(config).entries) {
    out.push_back({e.key.text, e.value.flow_text(), source_of(e.key.text, home, repo)});
  }
  return out;
}

}  // namespace

std::string_view config_source_name(ConfigSource source) {
  switch (source) {
    case ConfigSource::Default: return "default";
    case ConfigSource::Home: return "home";
    case ConfigSource::Repository: return "repository";
    case ConfigSource::Both: return "both";
  }
  return "default";
}

std::string_view config_file_status_name(ConfigFileReport::Status status) {
  switch (status) {
    case FileStatus::Missing: return "missing";
    case FileStatus::Blank: return "blank";
    case FileStatus::Used: return "used";
    case FileStatus::Ignored: return "ignored";
    case FileStatus::Rejected: return "rejected";
  }
  return "missing";
}

bool ConfigReport::rejected() const {
  return home.status == FileStatus::Rejected || repository.status == FileStatus::Rejected;
}

ConfigReport explain_config(const std::string& repo_root) {
  ConfigReport report;
  FileRead home = read_file(home_config_path());
  FileRead repo;
  repo.report.path = repo_config_path(repo_root);
  if (home.report.status == FileStatus::Rejected) {
    // The loader stops at the home file's error.
    repo.report.status = FileStatus::Ignored;
    repo.report.reason = "not read, because the home file was rejected";
  } else {
    repo = read_file(repo.report.path);
    if (repo.value) report.repository_sets_home_only_key = drop_home_only_keys(*repo.value);
    if (repo.report.status == FileStatus::Rejected) ignore(home, "the repository file was rejected");
  }

  const YamlNode* home_map = nullptr;
  const YamlNode* repo_map = nullptr;
  if (!report.rejected() && (home.value || repo.value)) {
    YamlNode merged;
    if (home.value && repo.value) {
      home_map = mapping_of(home);
      repo_map = mapping_of(repo);
      if (!home_map || !repo_map) {
        // The repository value is taken whole.
        ignore(home, home_map ? "the repository file is not a mapping" : "not a mapping of settings");
        home_map = nullptr;
      }
      merged = merge_config_values(*home.value, *repo.value);
    } else {
      (home.value ? home_map : repo_map) = mapping_of(home.value ? home : repo);
      merged = home.value ? *home.value : *repo.value;
    }
    auto config = read_config(merged);
    if (config.ok()) {
      report.config = std::move(config).value();
      for (UnknownKey& u : unknown_config_keys(merged)) {
        UnknownKeyReport row;
        row.key = u.key;
        row.value = std::move(u.value);
        // A nested key comes from the file that gave its top-level key.
        row.source = source_of(u.key.substr(0, u.key.find_first_of(".[")), home_map, repo_map);
        row.line = u.line;
        // The repository file cannot set a home-only key: pointing it there
        // would only lead to a setting that is ignored.
        if (!(row.source == ConfigSource::Repository && u.suggestion && is_home_only_key(*u.suggestion)))
          row.suggestion = std::move(u.suggestion);
        report.unknown.push_back(std::move(row));
      }
    } else {
      blame(home, repo, home_map, repo_map, merged, std::move(config).error());
      ignore(home, "the repository file was rejected");
      ignore(repo, "the home file was rejected");
    }
  }
  report.home = std::move(home.report);
  report.repository = std::move(repo.report);
  if (report.rejected()) {
    report.config = Config{};
    home_map = repo_map = nullptr;
    report.unknown.clear();
  }
  report.values = values_of(report.config, home_map, repo_map);
  return report;
}

}  // namespace quarnet

namespace quarnet {

std::vector<std::string> config_problems(const ConfigReport& report) {
  std::vector<std::string> out;
  for (const ConfigFileReport* f : {&report.home, &report.repository}) {
    if (f->status != ConfigFileReport::Status::Rejected) continue;
    std::string reason = f->reason;
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    out.push_back(f->path + " is rejected, so every setting is its default: " + reason);
  }
  for (const UnknownKeyReport& u : report.unknown) {
    if (!u.suggestion) continue;
    const std::string& path = u.source == ConfigSource::Home ? report.home.path : report.repository.path;
    std::string where = u.line ? path + " line " + std::to_string(u.line) : path;
    out.push_back(where + ": unknown key " + u.key + " is ignored (did you mean " + *u.suggestion + "?)");
  }
  return out;
}

}  // namespace quarnet

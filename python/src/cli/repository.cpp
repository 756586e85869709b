// What the qn command asks about the repository it works in: the top level
// of the worktree around a folder, where each setting in effect comes from,
// and what is wrong with the configuration files.
#include "config/config_report.h"
#include "git/worktree_root.h"
#include "native.h"

namespace quarnet::py {

namespace {

struct DirCall {
  std::string dir;
};

PyObject* top_level_py(DirCall& c) { return finish(worktree_top_level(c.dir)); }

// The report laid out flat for Python: one list per column.
struct ConfigView {
  std::string home_path, home_status, home_reason;
  std::string repository_path, repository_status, repository_reason;
  std::vector<std::string> keys, values, sources;
  std::vector<std::string> unknown_keys, unknown_values, unknown_sources;
  std::vector<std::string> unknown_suggestions;  // "" when nothing is close
  bool repository_yolo_ignored = false;
};

template <class Row>
void add_rows(const std::vector<Row>& rows, std::vector<std::string>* keys,
              std::vector<std::string>* values, std::vector<std::string>* sources) {
  for (const ConfigValueReport& row : rows) {
    keys->push_back(row.key);
    values->push_back(row.value);
    sources->emplace_back(config_source_name(row.source));
  }
}

const ClassDef<ConfigView> kConfigView = {
    "ConfigReport",
    {attr("home_path", &ConfigView::home_path), attr("home_status", &ConfigView::home_status),
     attr("home_reason", &ConfigView::home_reason), attr("repository_path", &ConfigView::repository_path),
     attr("repository_status", &ConfigView::repository_status),
     attr("repository_reason", &ConfigView::repository_reason), attr("keys", &ConfigView::keys),
     attr("values", &ConfigView::values), attr("sources", &ConfigView::sources),
     attr("unknown_keys", &ConfigView::unknown_keys), attr("unknown_values", &ConfigView::unknown_values),
     attr("unknown_sources", &ConfigView::unknown_sources),
     attr("unknown_suggestions", &ConfigView::unknown_suggestions),
     attr("repository_yolo_ignored", &ConfigView::repository_yolo_ignored)}};

struct RootCall {
  std::string repo_root;
};

PyObject* config_report_py(RootCall& c) {
  ConfigReport r = explain_config(c.repo_root);
  ConfigView v;
  v.home_path = r.home.path;
  v.home_status = config_file_status_name(r.home.status);
  v.home_reason = r.home.reason;
  v.repository_path = r.repository.path;
  v.repository_status = config_file_status_name(r.repository.status);
  v.repository_reason = r.repository.reason;
  add_rows(r.values, &v.keys, &v.values, &v.sources);
  add_rows(r.unknown, &v.unknown_keys, &v.unknown_values, &v.unknown_sources);
  for (const UnknownKeyReport& u : r.unknown) v.unknown_suggestions.push_back(u.suggestion.value_or(""));
  v.repository_yolo_ignored = r.repository_sets_home_only_key;
  return make_instance(kConfigView, std::move(v));
}

PyObject* config_problems_py(RootCall& c) { return to_py(config_problems(explain_config(c.repo_root))); }

const Table kTable = {{class_of(kConfigView)},
                      {
                          def("worktree_top_level", top_level_py, {path("dir", &DirCall::dir)}),
                          def("config_report", config_report_py, {path("repo_root", &RootCall::repo_root)}),
                          def("config_problems", config_problems_py, {path("repo_root", &RootCall::repo_root)}),
                      }};

}  // namespace

const Table& repository_table() { return kTable; }

}  // namespace quarnet::py

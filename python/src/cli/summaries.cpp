// Private bindings of the configured summaries: the state of each (fresh,
// stale, empty) with its text, and writing one anew with its agent.
#include "agent/summaries.h"
#include "config/config.h"
#include "native.h"

namespace quarnet::py {

namespace {

const ClassDef<SummaryStatus> kStatus = {
    "SummaryStatus",
    {attr("path", &SummaryStatus::path), attr("model", &SummaryStatus::model), attr("tokens", &SummaryStatus::tokens),
     attr("state", &SummaryStatus::state), attr("summary", &SummaryStatus::summary)}};

struct RepoCall {
  std::string repo_root;
};

PyObject* status_py(RepoCall& c) {
  return instances(kStatus, without_interpreter_lock(
                                [&] { return summary_status(c.repo_root, load_config_or_default(c.repo_root)); }));
}

struct RefreshCall {
  std::string repo_root, path;
  bool force = false;
};

PyObject* refresh_py(RefreshCall& c) {
  // Reading and counting the files touch no Python object.
  return finish(without_interpreter_lock(
      [&] { return refresh_summary(c.repo_root, load_config_or_default(c.repo_root), c.path, c.force); }));
}

const Table kTable = {
    {class_of(kStatus)},
    {
        def("summary_status", status_py, {path("repo_root", &RepoCall::repo_root)}),
        def("refresh_summary", refresh_py,
            {path("repo_root", &RefreshCall::repo_root), arg("path", &RefreshCall::path),
             arg("force", &RefreshCall::force, false)}),
    }};

}  // namespace

const Table& summaries_table() { return kTable; }

}  // namespace quarnet::py

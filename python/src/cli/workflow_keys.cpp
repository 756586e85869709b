// What qn does around its workflows, as the configuration asks: the
// settings that choose what a run publishes and how a branch lands, the
// worktree opened in the editor and terminal, and the automatic prune's
// turn.
#include "config/config.h"
#include "git/queries.h"
#include "ide.h"
#include "native.h"
#include "prune.h"

namespace quarnet::py {

namespace {

struct Keys {
  bool push = false;
  bool pr = false;
  std::string land;
  bool on_default_branch = false;  // the worktree has the default branch checked out
};

const ClassDef<Keys> kKeys = {
    "WorkflowKeys",
    {attr("push", &Keys::push), attr("pr", &Keys::pr), attr("land", &Keys::land),
     attr("on_default_branch", &Keys::on_default_branch)}};

const ClassDef<IdeLaunch> kLaunch = {
    "IdeLaunch",
    {attr("program", &IdeLaunch::program), attr("argv", &IdeLaunch::argv), attr("note", &IdeLaunch::note)}};

struct RootCall {
  std::string repo_root;
};

PyObject* keys_py(RootCall& c) {
  Config config = load_config_or_default(c.repo_root);
  Keys keys{config.push, config.pr, config.land, false};
  auto branch = current_branch(c.repo_root);
  auto default_name = default_branch(main_repo_root_or_dir(c.repo_root));
  keys.on_default_branch = branch.ok() && *branch && default_name.ok() && **branch == *default_name;
  return make_instance(kKeys, std::move(keys));
}

PyObject* open_in_ide_py(RootCall& c) { return instances(kLaunch, open_in_ide(c.repo_root)); }

PyObject* claim_autoprune_py(RootCall& c) {
  return to_py(claim_autoprune(c.repo_root, load_config_or_default(c.repo_root).autoprune));
}

const Table kTable = {{class_of(kKeys), class_of(kLaunch)},
                      {
                          def("workflow_keys", keys_py, {path("repo_root", &RootCall::repo_root)}),
                          def("open_in_ide", open_in_ide_py, {path("repo_root", &RootCall::repo_root)}),
                          def("claim_autoprune", claim_autoprune_py, {path("repo_root", &RootCall::repo_root)}),
                      }};

}  // namespace

const Table& workflow_keys_table() { return kTable; }

}  // namespace quarnet::py

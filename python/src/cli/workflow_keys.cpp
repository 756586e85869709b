// What qn does around its workflows, as the configuration asks: the
// settings that choose what a run publishes and how a branch lands, the
// worktree opened in the editor and terminal, and the automatic prune's
// turn.
#include "config/config.h"
#include "ide.h"
#include "native.h"
#include "prune.h"

namespace quarnet::py {

namespace {

struct Keys {
  bool push = false;
  bool pr = false;
  std::string land;
};

const ClassDef<Keys> kKeys = {
    "WorkflowKeys",
    {attr("push", &Keys::push), attr("pr", &Keys::pr), attr("land", &Keys::land)}};

const ClassDef<IdeLaunch> kLaunch = {
    "IdeLaunch",
    {attr("program", &IdeLaunch::program), attr("argv", &IdeLaunch::argv), attr("note", &IdeLaunch::note)}};

struct RootCall {
  std::string repo_root;
};

PyObject* keys_py(RootCall& c) {
  Config config = load_config_or_default(c.repo_root);
  return make_instance(kKeys, Keys{config.push, config.pr, config.land});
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

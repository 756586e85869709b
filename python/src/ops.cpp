// Bindings of the `ops` submodule: the workflow result classes and the
// workflow functions.
#include "bindings.h"
#include "workflow_calls.h"

namespace quarnet::py {

namespace {

// The records behind the two classes whose workflows answer a plain value.
struct NextResult {
  std::string new_branch;
};
struct RebaseOutcome {
  bool success = true;
};

const ClassDef<PrResult> kPrResult = {
    "PyPrResult",
    {attr("url", &PrResult::url), attr("created", &PrResult::created), attr("updated", &PrResult::updated)}};
const ClassDef<OpsLandResult> kLandResult = {"PyLandResult", {attr("merged", &OpsLandResult::merged)}};
const ClassDef<NextResult> kNextResult = {"PyNextResult", {attr("new_branch", &NextResult::new_branch)}};
const ClassDef<RebaseOutcome> kRebaseResult = {"PyRebaseResult", {attr("success", &RebaseOutcome::success)}};

PyObject* commit_workflow_py(CommitCall& c) { return finish(commit_workflow(c.repo, c)); }

PyObject* rebase_with_recovery_py(RebaseCall& c) {
  return finish(rebase_with_recovery(c.repo, c.onto, c.push),
                [](bool success) { return make_instance(kRebaseResult, RebaseOutcome{success}); });
}

PyObject* create_or_update_pr_py(PrCall& c) {
  return finish(create_or_update_pr(c.repo, c.refresh, c.lint), instance_of(kPrResult));
}

PyObject* land_py(LandCall& c) { return finish(land_branch(c.repo, c), instance_of(kLandResult)); }

PyObject* next_branch_py(NextCall& c) {
  return finish(next_branch(c.repo, c),
                [](std::string name) { return make_instance(kNextResult, NextResult{std::move(name)}); });
}

PyObject* abandon_branch_py(AbandonCall& c) { return finish(abandon_branch(c.repo, c)); }

const Table kOpsTable = {
    {class_of(kPrResult), class_of(kLandResult), class_of(kNextResult), class_of(kRebaseResult)},
    {
        commit_def("py_commit_workflow", commit_workflow_py),
        pr_def("py_create_or_update_pr", create_or_update_pr_py),
        land_def("py_land", land_py),
        next_def("py_next_branch", next_branch_py),
        rebase_def("py_rebase_with_recovery", rebase_with_recovery_py),
        abandon_def("py_abandon_branch", abandon_branch_py),
    }};

}  // namespace

const Table& ops_table() { return kOpsTable; }

}  // namespace quarnet::py

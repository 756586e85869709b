// Bindings of the `ops` submodule: the workflow result classes and the
// workflow functions.
#include "bindings.h"
#include "workflows.h"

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

struct AbandonCall {
  std::string repo;
  std::optional<std::string> branch;
  bool force = false;
};

PyObject* abandon_branch_py(AbandonCall& c) { return finish(abandon_branch(c.repo, {c.branch, c.force})); }

const std::vector<Function> kOpsFunctions = {
    def("py_abandon_branch", abandon_branch_py,
        {path("repo", &AbandonCall::repo), arg("branch", &AbandonCall::branch),
         arg("force", &AbandonCall::force, false)}),
};

}  // namespace

bool add_ops_module(PyObject* top) {
  PyObject* ops = PyModule_New("ops");
  if (!ops) return false;
  bool ok = add_class(ops, kPrResult) && add_class(ops, kLandResult) && add_class(ops, kNextResult) &&
            add_class(ops, kRebaseResult) && add_functions(ops, kOpsFunctions);
  if (!ok) {
    Py_DECREF(ops);
    return false;
  }
  return attach(top, "ops", ops);
}

}  // namespace quarnet::py

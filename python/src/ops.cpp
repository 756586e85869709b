// Bindings of the `ops` submodule: the workflow result classes and the
// workflow functions.
#include "bindings.h"

namespace quarnet::py {

namespace {

const ClassDef kPrResult = {"PyPrResult", {"url", "created", "updated"}};
const ClassDef kLandResult = {"PyLandResult", {"merged"}};
const ClassDef kNextResult = {"PyNextResult", {"new_branch"}};
const ClassDef kRebaseResult = {"PyRebaseResult", {"success"}};

const std::vector<Function> kOpsFunctions = {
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

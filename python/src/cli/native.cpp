// quarnet_cli._native: the engine functions the qn command needs beyond the
// public quarnet module, bound with the same table-driven frame. Nothing here
// is part of the public module's contract.
#include "frame.h"
#include "native.h"

namespace quarnet::py {
namespace {

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quarnet::py

PyMODINIT_FUNC PyInit__native(void) {
  using namespace quarnet::py;
  PyObject* module = PyModule_Create(&kModule);
  if (!module) return nullptr;
  for (const Table* table : {&catalog_table(), &tokens_table(), &output_table(), &repository_table(),
                             &step_run_table(), &summaries_table(), &workflows_table(),
                             &workflow_keys_table(), &stack_table(), &abandon_plan_table()}) {
    if (!add_table(module, *table)) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  return module;
}

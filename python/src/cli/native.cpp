// quarnet_cli._native: the engine functions the qn command needs beyond the
// public quarnet module, bound with the same table-driven frame. Nothing here
// is part of the public module's contract.
#include "frame.h"
#include "records.h"

namespace quarnet::py {
namespace {

// One entry per function, as in the public module's binding files; some
// files contribute their entries as a part of their own.
std::vector<Function> cli_functions() {
  std::vector<Function> table = {
  };
  for (auto part : {catalog_functions, tokens_functions, output_functions, repository_functions,
                    step_run_functions}) {
    for (Function& f : part()) table.push_back(std::move(f));
  }
  return table;
}

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quarnet::py

PyMODINIT_FUNC PyInit__native(void) {
  PyObject* module = PyModule_Create(&quarnet::py::kModule);
  if (!module) return nullptr;
  // The function objects point into the table: it lives for the process.
  static const std::vector<quarnet::py::Function> functions = quarnet::py::cli_functions();
  if (!quarnet::py::add_functions(module, functions)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

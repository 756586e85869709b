// quarnet_cli._native: the engine functions the qn command needs beyond the
// public quarnet module, bound with the same table-driven frame. Nothing here
// is part of the public module's contract.
#include "frame.h"

namespace quarnet::py {
namespace {

// One entry per function, as in the public module's binding files.
const std::vector<Function> kCliFunctions = {
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quarnet::py

PyMODINIT_FUNC PyInit__native(void) {
  PyObject* module = PyModule_Create(&quarnet::py::kModule);
  if (!module) return nullptr;
  if (!quarnet::py::add_functions(module, quarnet::py::kCliFunctions)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

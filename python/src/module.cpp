// PyInit_quarnet: builds the module tree (engine, engine.git, ops) once per
// process.
#include "bindings.h"
#include "frame.h"

namespace {

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "quarnet",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool g_initialised = false;

}  // namespace

PyMODINIT_FUNC PyInit_quarnet(void) {
  if (g_initialised) {
    PyErr_SetString(PyExc_ImportError,
                    "quarnet may be initialised only once per interpreter process");
    return nullptr;
  }
  PyObject* top = PyModule_Create(&kModule);
  if (!top) return nullptr;
  if (!quarnet::py::add_engine_module(top) || !quarnet::py::add_ops_module(top)) {
    Py_DECREF(top);
    return nullptr;
  }
  g_initialised = true;
  return top;
}

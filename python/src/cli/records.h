// Helpers of the private module's bindings: lists of result instances, a
// result attribute computed by a function of the record, and running engine
// work with the interpreter lock released.
#pragma once

#include <utility>
#include <vector>

#include "frame.h"
#include "prompt/components.h"

namespace quarnet::py {

// A new list holding one instance of `def` per record, in order.
template <class T>
PyObject* instances(const ClassDef<T>& def, std::vector<T> records) {
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  for (T& record : records) {
    PyObject* item = make_instance(def, std::move(record));
    if (!item || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

// A read-only attribute whose value is `get(record)` converted (or, when
// `get` returns a PyObject*, that object).
template <class T, class F>
AttrDef computed(const char* name, F get) {
  return {name, [get](const void* record) -> PyObject* {
            auto value = get(*static_cast<const T*>(record));
            if constexpr (std::is_same_v<decltype(value), PyObject*>) {
              return value;
            } else {
              return to_py(value);
            }
          }};
}

// Runs `work` with the interpreter lock released, so that other Python
// threads run meanwhile and the work may use every core. The work must touch
// no Python object and start no child process (a wait for a child runs
// Python's signal handlers, which need the lock). The lock is taken back
// before anything is returned or thrown.
template <class F>
auto without_interpreter_lock(F&& work) {
  struct Relock {
    PyThreadState* state;
    ~Relock() { PyEval_RestoreThread(state); }
  } relock{PyEval_SaveThread()};
  return work();
}

// The table parts of the private module, one per file.
std::vector<Function> catalog_functions();  // steps and directions
std::vector<Function> tokens_functions();   // counting files and folders
std::vector<Function> output_functions();   // clipboard
std::vector<Function> repository_functions();  // worktree top level, configuration report
std::vector<Function> step_run_functions();    // step plans (run with their run() method)

// The pieces of a prompt's material, each with its size, as a list of
// PromptSection instances.
PyObject* prompt_section_list(const PromptComponents& components);

}  // namespace quarnet::py

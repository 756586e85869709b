// The two binding files: each builds its submodule tree and attaches it to
// the top module.
#pragma once

#include "frame.h"

namespace quarnet::py {

bool add_engine_module(PyObject* top);  // engine and engine.git
bool add_ops_module(PyObject* top);     // ops

}  // namespace quarnet::py

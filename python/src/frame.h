// The shared frame of every Python-visible function and class: table-driven
// registration, argument binding and conversion with Python's own wording,
// read-only result classes, and the mapping of engine errors to exceptions.
// This is the only code (with the binding files) that touches Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "result.h"

namespace quarnet::py {

// ---- Functions -----------------------------------------------------------

enum class ArgKind { Str, OptStr, Bool, OptStrList };

struct Param {
  const char* name;
  ArgKind kind;
  bool required;
  const char* default_str;  // Str with a default
  bool default_bool;        // Bool default
};

inline Param req_str(const char* name) { return {name, ArgKind::Str, true, nullptr, false}; }
inline Param str_or(const char* name, const char* def) { return {name, ArgKind::Str, false, def, false}; }
inline Param opt_str(const char* name) { return {name, ArgKind::OptStr, false, nullptr, false}; }
inline Param flag(const char* name, bool def) { return {name, ArgKind::Bool, false, nullptr, def}; }
inline Param opt_list(const char* name) { return {name, ArgKind::OptStrList, false, nullptr, false}; }

// The converted arguments of one call, in parameter order.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::vector<std::string>>;
  explicit Args(std::vector<Value> v) : values_(std::move(v)) {}
  const std::string& str(size_t i) const { return std::get<std::string>(values_[i]); }
  std::optional<std::string> opt_str(size_t i) const;
  bool flag(size_t i) const { return std::get<bool>(values_[i]); }
  std::optional<std::vector<std::string>> opt_list(size_t i) const;

 private:
  std::vector<Value> values_;
};

struct Function {
  const char* name;
  const char* signature;  // the text signature, e.g. "py_git_is_clean(repo)"
  std::vector<Param> params;
  PyObject* (*impl)(const Args&);
};

// ---- Result classes ------------------------------------------------------

// One stored attribute value of a result record.
using Value = std::variant<std::monostate, std::string, bool, int64_t, uint64_t,
                           std::vector<std::string>>;

struct Record {
  std::vector<Value> fields;        // in attribute order
  std::shared_ptr<const void> payload;  // a whole engine record, for methods
};

struct ClassDef {
  const char* name;
  std::vector<const char*> attributes;
  PyMethodDef* methods = nullptr;  // null-terminated, or null
};

// The record behind an instance of a result class (for methods).
const Record& record_of(PyObject* self);

// Creates an instance of the class `def` (its type is created on first use
// and cached for the process) holding `record`. New reference or NULL.
PyObject* make_instance(const ClassDef& def, Record record);

// ---- Modules -------------------------------------------------------------

// Attaches `obj` (stealing the reference) to `module` under `name` and
// appends the name to the module's __all__. Returns false with an exception
// set on failure.
bool attach(PyObject* module, const char* name, PyObject* obj);
bool add_class(PyObject* module, const ClassDef& def);
bool add_functions(PyObject* module, const std::vector<Function>& functions);

// ---- Results and errors --------------------------------------------------

// Raises the internal-fault exception (derived from BaseException, so an
// `except Exception` does not swallow it) with the message; returns NULL.
PyObject* raise_internal_fault(const char* message);

// Runs `body` (returning a new reference or NULL) so that no C++ exception
// unwinds into the interpreter: an escaped exception is an internal fault.
// Every function call goes through it; class methods use it directly.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("internal fault");
  }
}

PyObject* to_py(const std::string& s);
PyObject* to_py(const std::optional<std::string>& s);
PyObject* to_py(bool b);
PyObject* to_py(const std::vector<std::string>& items);
PyObject* to_py(const std::optional<std::vector<std::string>>& items);
PyObject* none();

// Raises RuntimeError with the text; returns NULL.
PyObject* raise_runtime(const std::string& text);

// Converts a finished engine result: the value through `convert`, an error
// (anything with display()) to RuntimeError.
template <class T, class E, class F>
PyObject* finish(Result<T, E>&& r, F&& convert) {
  if (!r.ok()) return raise_runtime(r.error().display());
  return convert(std::move(r).value());
}

template <class E>
PyObject* finish(Status<E>&& r) {
  if (!r.ok()) return raise_runtime(r.error().display());
  return none();
}

}  // namespace quarnet::py

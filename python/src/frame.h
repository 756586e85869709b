// The shared frame of both extension modules (the public `quarnet` and qn's
// private `quarnet_cli._native`): table-driven registration, argument
// binding and conversion with Python's own wording, read-only result
// classes, and the mapping of engine errors to exceptions. This is the only
// code (with the binding files) that touches Python objects.
//
// Each binding file describes its part of a module as a Table: its result
// classes and its functions. A function is one table entry: its name, its
// implementation and its parameters, each bound by name into a member of the
// implementation's request record. The text signature is derived from the
// same entry.
//
//   struct PushCall { std::string worktree; bool force_with_lease = false; };
//   PyObject* push_py(PushCall& c) { return finish(push(c.worktree, c.force_with_lease)); }
//   def("py_git_push", push_py, {path("worktree", &PushCall::worktree),
//                                arg("force_with_lease", &PushCall::force_with_lease, false)})
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "interrupts.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet::py {

// ---- Functions -----------------------------------------------------------

enum class ArgKind { Str, OptStr, Bool, OptBool, StrList, Data };

// What a text argument may hold. Text that becomes a path, a name or a
// command-line argument never holds NUL (it would silently cut the text);
// a path is never empty (it would silently mean the current folder).
enum class TextRule { Any, NoNul, Path };

// The UTF-8 encoding of a str handed over as data, read in place for the
// length of the call (the text of a token count can be many megabytes); a
// short text is encoded into the record itself, and a long one that is not
// ASCII a slice at a time as it is read, so that it is never encoded whole.
struct Utf8Text {
  static constexpr size_t kInline = 256;
  static constexpr Py_ssize_t kSlice = 16384;  // characters
  PyObject* bytes = nullptr;   // owned; holds the encoding (an ASCII str is its own)
  PyObject* sliced = nullptr;  // owned; the str when it is encoded in slices
  std::string_view view;       // the whole encoding, unless sliced
  char inline_text[kInline];
  Utf8Text() = default;
  // Copies share the encoding (made while the interpreter lock is held).
  Utf8Text(const Utf8Text& o) : bytes(o.bytes), sliced(o.sliced), view(o.view) {
    Py_XINCREF(bytes);
    Py_XINCREF(sliced);
    if (o.view.data() == o.inline_text) {
      std::memcpy(inline_text, o.inline_text, o.view.size());
      view = std::string_view(inline_text, o.view.size());
    }
  }
  Utf8Text& operator=(const Utf8Text& o) {
    if (this != &o) {
      this->~Utf8Text();
      new (this) Utf8Text(o);
    }
    return *this;
  }
  ~Utf8Text() {
    Py_XDECREF(bytes);
    Py_XDECREF(sliced);
  }
  // Hands the encoding to fn in order, whole or a slice at a time; false
  // with the encoding error set when a slice cannot be encoded.
  bool each_part(const std::function<void(std::string_view)>& fn) const;
};

// A converted argument, or a parameter's default (monostate: None).
using ArgValue = std::variant<std::monostate, std::string, bool, std::vector<std::string>, Utf8Text>;

struct ParamDef {
  const char* name;
  ArgKind kind;
  TextRule rule;
  bool required;
  ArgValue default_value;
  // Stores the converted value (or the default) into the request record.
  std::function<void(void* request, ArgValue&& value)> store;
};

// A parameter of a function whose request record is R.
template <class R>
struct Param {
  ParamDef def;
};

namespace detail {

template <class R, class M>
std::function<void(void*, ArgValue&&)> store_into(M R::*member) {
  return [member](void* request, ArgValue&& value) {
    M& slot = static_cast<R*>(request)->*member;
    if constexpr (std::is_same_v<M, std::optional<std::string>> || std::is_same_v<M, std::optional<bool>> ||
                  std::is_same_v<M, std::optional<std::vector<std::string>>>) {
      using Inner = typename M::value_type;
      if (auto* v = std::get_if<Inner>(&value)) slot = std::move(*v);
      else slot.reset();
    } else if constexpr (std::is_same_v<M, const Utf8Text*>) {
      // The encoding stays with the call's values, alive until it returns.
      slot = &std::get<Utf8Text>(value);
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      if (auto* v = std::get_if<M>(&value)) slot = std::move(*v);
      else slot.clear();  // None: an empty list
    } else {
      slot = std::get<M>(std::move(value));
    }
  };
}

}  // namespace detail

// A required str that is a name or an argument (no NUL).
template <class R>
Param<R> arg(const char* name, std::string R::*m) {
  return {{name, ArgKind::Str, TextRule::NoNul, true, {}, detail::store_into(m)}};
}
// A str with a default, e.g. main_branch="main".
template <class R>
Param<R> arg(const char* name, std::string R::*m, const char* def) {
  return {{name, ArgKind::Str, TextRule::NoNul, false, std::string(def), detail::store_into(m)}};
}
// A str or None, default None.
template <class R>
Param<R> arg(const char* name, std::optional<std::string> R::*m) {
  return {{name, ArgKind::OptStr, TextRule::NoNul, false, {}, detail::store_into(m)}};
}
// A bool with its default.
template <class R>
Param<R> arg(const char* name, bool R::*m, bool def) {
  return {{name, ArgKind::Bool, TextRule::Any, false, def, detail::store_into(m)}};
}
// A bool or None, default None (absent).
template <class R>
Param<R> arg(const char* name, std::optional<bool> R::*m) {
  return {{name, ArgKind::OptBool, TextRule::Any, false, {}, detail::store_into(m)}};
}
// A list of str or None, default None (an empty list in a plain vector).
template <class R, class L>
Param<R> arg(const char* name, L R::*m)
  requires(std::is_same_v<L, std::vector<std::string>> || std::is_same_v<L, std::optional<std::vector<std::string>>>)
{
  return {{name, ArgKind::StrList, TextRule::NoNul, false, {}, detail::store_into(m)}};
}
// A required path, or a path or None.
template <class R>
Param<R> path(const char* name, std::string R::*m) {
  Param<R> p = arg(name, m);
  p.def.rule = TextRule::Path;
  return p;
}
template <class R>
Param<R> path(const char* name, std::optional<std::string> R::*m) {
  Param<R> p = arg(name, m);
  p.def.rule = TextRule::Path;
  return p;
}
// A required str that may hold anything (a text handed over as data).
template <class R>
Param<R> text(const char* name, std::string R::*m) {
  Param<R> p = arg(name, m);
  p.def.rule = TextRule::Any;
  return p;
}

// A required str handed over as data and read in place: the member points
// to its UTF-8 encoding, valid while the call runs.
template <class R>
Param<R> text(const char* name, const Utf8Text* R::*m) {
  return {{name, ArgKind::Data, TextRule::Any, true, {}, detail::store_into(m)}};
}

struct Function {
  const char* name;
  std::vector<ParamDef> params;
  // Builds the request from the values (defaults filled in) and runs.
  std::function<PyObject*(std::vector<ArgValue>&)> call;

  // e.g. "py_git_land(worktree, strategy, main_branch=\"main\")"
  std::string signature() const;
};

template <class R>
Function def(const char* name, PyObject* (*impl)(R&), std::initializer_list<Param<R>> params) {
  Function f{name, {}, {}};
  for (const Param<R>& p : params) f.params.push_back(p.def);
  f.call = [impl, params = f.params](std::vector<ArgValue>& values) {
    R request{};
    for (size_t i = 0; i < params.size(); ++i) params[i].store(&request, std::move(values[i]));
    return impl(request);
  };
  return f;
}

// ---- Conversions ---------------------------------------------------------

PyObject* to_py(const std::string& s);
PyObject* to_py(bool b);
PyObject* to_py(int32_t i);
PyObject* to_py(int64_t i);
PyObject* to_py(uint64_t u);
PyObject* to_py(double d);
PyObject* to_py(const std::vector<std::string>& items);
PyObject* none();

// Absent values become None.
template <class T>
PyObject* to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}

// ---- Result classes ------------------------------------------------------

struct AttrDef {
  const char* name;
  std::function<PyObject*(const void* record)> get;
};

// The type-erased description behind a ClassDef; type objects are created
// from it on first use and cached for the process.
struct ClassSpec {
  const char* name;
  std::vector<AttrDef> attributes;
  PyMethodDef* methods = nullptr;  // null-terminated, or null
};

// A read-only attribute of a result class, read from member `m` of the
// engine record T that each instance holds.
template <class T, class M>
AttrDef attr(const char* name, M T::*m) {
  return {name, [m](const void* record) { return to_py(static_cast<const T*>(record)->*m); }};
}

// One result class: its name, its attributes in order (each a member of the
// engine record T) and its methods.
template <class T>
struct ClassDef {
  ClassSpec spec;
  ClassDef(const char* name, std::initializer_list<AttrDef> attributes, PyMethodDef* methods = nullptr)
      : spec{name, attributes, methods} {}
};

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

PyObject* make_instance_of(const ClassSpec& spec, std::shared_ptr<const void> record);

// A new instance of the class holding `record`. New reference or NULL.
template <class T>
PyObject* make_instance(const ClassDef<T>& def, T record) {
  return make_instance_of(def.spec, std::make_shared<const T>(std::move(record)));
}

// The conversion of a record into a new instance of the class.
template <class T>
auto instance_of(const ClassDef<T>& def) {
  return [&def](T value) { return make_instance(def, std::move(value)); };
}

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

// The record an instance holds, for methods; NULL with TypeError set when
// `self` holds none (an instance made behind the frame's back).
const void* record_of(PyObject* self);
template <class T>
const T* record_as(PyObject* self) {
  return static_cast<const T*>(record_of(self));
}

// ---- Modules -------------------------------------------------------------

// One binding file's part of a module: its result classes, then its
// functions, each in the order the module's __all__ lists them. A table
// lives for the process: the function objects point into it.
struct Table {
  std::vector<const ClassSpec*> classes;
  std::vector<Function> functions;
};

template <class T>
const ClassSpec* class_of(const ClassDef<T>& def) {
  return &def.spec;
}

// Attaches `obj` (stealing the reference) to `module` under `name` and
// appends the name to the module's __all__. Returns false with an exception
// set on failure.
bool attach(PyObject* module, const char* name, PyObject* obj);
// Adds the table's classes and functions to the module, and installs the
// engine's interrupt check (interrupts.h) for its calls.
bool add_table(PyObject* module, const Table& table);

// ---- Calls ---------------------------------------------------------------

// Runs `work` with the interpreter lock released (interrupts.h), so that
// other Python threads run meanwhile and the work may use every core. The
// work must touch no Python object; memory a Python object of the call owns
// (a str handed over as data) may be read, since the call keeps the object.
// The lock is taken back before anything is returned or thrown. A wait for
// a child releases the lock by itself.
template <class F>
auto without_interpreter_lock(F&& work) {
  LockReleased released;
  return work();
}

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

// What a RuntimeError carries besides its message (the error's display
// text), as attributes a caller may read: `stderr`, the failed command's own
// standard error, so that a caller can show why a command failed; and
// `not_found`, the kind ("step" or "direction") and the name of a text that
// was not found, so that a caller can suggest close names. Each is None when
// the error has none.
struct ErrorDetails {
  std::optional<std::string> stderr_text;
  std::optional<std::pair<std::string, std::string>> not_found;
};

// The details of an error value (of its innermost failed command, of the
// load failure it wraps).
ErrorDetails details_of(const GitError& e);
ErrorDetails details_of(const LoadError& e);
ErrorDetails details_of(const CoreError& e);
ErrorDetails details_of(const OpsError& e);
template <class E>
ErrorDetails details_of(const E&) {
  return {};
}

// Raises RuntimeError with the text and the details; returns NULL.
PyObject* raise_runtime(const std::string& text, const ErrorDetails& details = {});

template <class E>
PyObject* raise_error(const E& e) {
  return raise_runtime(e.display(), details_of(e));
}

// Converts a finished engine result: the value through `convert` (to_py by
// default), an error (anything with display()) to RuntimeError.
template <class T, class E, class F>
PyObject* finish(Result<T, E>&& r, F&& convert) {
  if (!r.ok()) return raise_error(r.error());
  return convert(std::move(r).value());
}

template <class T, class E>
PyObject* finish(Result<T, E>&& r) {
  return finish(std::move(r), [](T v) { return to_py(v); });
}

template <class E>
PyObject* finish(Status<E>&& r) {
  if (!r.ok()) return raise_error(r.error());
  return none();
}

}  // namespace quarnet::py

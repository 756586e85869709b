// Argument binding and conversion, result classes, module attachment, the
// call trampoline shared by every Python-visible function, and the mapping
// of engine errors to exceptions.
#include "frame.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>

#include "interrupts.h"
#include "text.h"

namespace quarnet::py {

namespace {

// A reference that is released on scope exit.
struct Ref {
  PyObject* p;
  explicit Ref(PyObject* o = nullptr) : p(o) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(p); }
  PyObject* release() {
    PyObject* o = p;
    p = nullptr;
    return o;
  }
  explicit operator bool() const { return p != nullptr; }
};

std::string type_name(PyObject* o) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Ref utf8(PyUnicode_AsUTF8String(name.p));
  if (!utf8) {
    PyErr_Clear();
    return "object";
  }
  return PyBytes_AsString(utf8.p);
}

// The UTF-8 text of a str; false (with the encoding error set) when it
// cannot be encoded, e.g. a lone surrogate.
bool utf8_of(PyObject* s, std::string* out) {
  Ref bytes(PyUnicode_AsUTF8String(s));
  if (!bytes) return false;
  char* data;
  Py_ssize_t len;
  if (PyBytes_AsStringAndSize(bytes.p, &data, &len) != 0) return false;
  out->assign(data, static_cast<size_t>(len));
  return true;
}

PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewException("quarnet.InternalError", PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_type_error(const std::string& msg) { PyErr_SetString(PyExc_TypeError, msg.c_str()); }

// A str's UTF-8 encoding, kept as the bytes object that holds it.
// PyUnicode_AsUTF8AndSize joined the stable ABI in Python 3.10; on those
// versions an ASCII str's UTF-8 text is its own storage, read with no copy.
// Looked up at run time, so that the module still loads on 3.8 and 3.9.
using AsUtf8AndSize = const char* (*)(PyObject*, Py_ssize_t*);
AsUtf8AndSize utf8_in_place() {
  static const AsUtf8AndSize fn = []() -> AsUtf8AndSize {
    int major = 0, minor = 0;
    if (std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor) != 2 || major * 100 + minor < 310) return nullptr;
    return reinterpret_cast<AsUtf8AndSize>(dlsym(RTLD_DEFAULT, "PyUnicode_AsUTF8AndSize"));
  }();
  return fn;
}

// Whether a str is all ASCII (the interpreter knows without a scan); asked
// of str itself, whatever a subclass says.
bool is_ascii(PyObject* s) {
  static PyObject* const method = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "isascii");
  Ref answer(method ? PyObject_CallFunctionObjArgs(method, s, nullptr) : nullptr);
  if (!answer) {
    PyErr_Clear();
    return false;
  }
  return answer.p == Py_True;
}

// Encodes a short str as UTF-8 into out->inline_text, through a copy of
// its characters; false (nothing set) when it is too long, or holds a
// surrogate, which only the interpreter's encoder reports as it should.
bool encode_short(PyObject* o, Utf8Text* out) {
  constexpr Py_ssize_t kChars = Utf8Text::kInline / 4;
  if constexpr (sizeof(wchar_t) != 4) return false;
  const Py_ssize_t n = PyUnicode_GetLength(o);
  if (n < 0) {
    PyErr_Clear();
    return false;
  }
  if (n > kChars) return false;
  wchar_t wide[kChars];
  if (PyUnicode_AsWideChar(o, wide, kChars) != n) {
    PyErr_Clear();
    return false;
  }
  char* d = out->inline_text;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint32_t>(wide[i]);
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *d++ = static_cast<char>(0xC0 | (c >> 6));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      *d++ = static_cast<char>(0xE0 | (c >> 12));
      *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *d++ = static_cast<char>(0xF0 | (c >> 18));
      *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out->view = std::string_view(out->inline_text, static_cast<size_t>(d - out->inline_text));
  return true;
}

// The UTF-8 encoding of a str, in place when it is ASCII (on Python 3.10
// and later), else in a bytes object of its own: asked in place, the
// interpreter would keep the encoding with the str.
bool encode_whole(PyObject* o, PyObject** holder, std::string_view* view) {
  if (AsUtf8AndSize in_place = utf8_in_place(); in_place && is_ascii(o)) {
    Py_ssize_t len = 0;
    if (const char* data = in_place(o, &len)) {
      Py_INCREF(o);
      *holder = o;
      *view = std::string_view(data, static_cast<size_t>(len));
      return true;
    }
    PyErr_Clear();
  }
  *holder = PyUnicode_AsUTF8String(o);
  if (!*holder) return false;
  char* data;
  Py_ssize_t len;
  if (PyBytes_AsStringAndSize(*holder, &data, &len) != 0) return false;
  *view = std::string_view(data, static_cast<size_t>(len));
  return true;
}

bool convert_data(PyObject* o, Utf8Text* out) {
  if (!PyUnicode_Check(o)) {
    raise_type_error("expected str, got '" + type_name(o) + "'");
    return false;
  }
  if (encode_short(o, out)) return true;
  const Py_ssize_t chars = PyUnicode_GetLength(o);
  if (chars < 0) return false;
  if (chars > Utf8Text::kSlice && !is_ascii(o)) {
    // Encoded a slice at a time when read (see Utf8Text::each_part).
    Py_INCREF(o);
    out->sliced = o;
    return true;
  }
  return encode_whole(o, &out->bytes, &out->view);
}


bool convert_str(PyObject* o, std::string* out) {
  if (!PyUnicode_Check(o)) {
    raise_type_error("expected str, got '" + type_name(o) + "'");
    return false;
  }
  return utf8_of(o, out);
}

// Accepts True and False, and NumPy's boolean scalar through its truth value.
bool convert_bool(PyObject* o, bool* out) {
  if (o == Py_True || o == Py_False) {
    *out = o == Py_True;
    return true;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  Ref module(PyObject_GetAttrString(type, "__module__"));
  if (!module) PyErr_Clear();
  std::string mod;
  if (module && PyUnicode_Check(module.p) && !utf8_of(module.p, &mod)) PyErr_Clear();
  std::string name = type_name(o);
  if (mod == "numpy" && (name == "bool_" || name == "bool")) {
    int truth = PyObject_IsTrue(o);
    if (truth < 0) return false;
    *out = truth != 0;
    return true;
  }
  raise_type_error("expected bool, got '" + name + "'");
  return false;
}

bool convert_list(PyObject* o, std::vector<std::string>* out) {
  // A str is a sequence of str, but never meant as a list of names.
  if (PyUnicode_Check(o)) {
    raise_type_error("Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(o)) {
    raise_type_error("expected a sequence of str, got '" + type_name(o) + "'");
    return false;
  }
  Ref it(PyObject_GetIter(o));
  if (!it) return false;
  while (PyObject* item = PyIter_Next(it.p)) {
    Ref hold(item);
    if (!PyUnicode_Check(item)) {
      raise_type_error("expected a sequence of str, found an item of type '" + type_name(item) + "'");
      return false;
    }
    std::string s;
    if (!utf8_of(item, &s)) return false;
    out->push_back(std::move(s));
  }
  return !PyErr_Occurred();
}

// Wraps a conversion TypeError as "argument '<name>': <message>", with the
// original attached as the cause; other errors pass unchanged.
void prefix_conversion_error(const char* param) {
  PyObject* cls = PyExc_TypeError;
  if (!PyErr_ExceptionMatches(cls)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  Ref msg(value ? PyObject_Str(value) : nullptr);
  std::string text;
  if (!msg || !utf8_of(msg.p, &text)) {
    PyErr_Clear();
    text = "invalid value";
  }
  Ref new_msg(PyUnicode_FromString(("argument '" + std::string(param) + "': " + text).c_str()));
  Ref new_exc(new_msg ? PyObject_CallFunctionObjArgs(cls, new_msg.p, nullptr) : nullptr);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  if (!new_exc) {
    Py_XDECREF(value);
    return;
  }
  if (value) PyException_SetCause(new_exc.p, value);  // steals value
  PyErr_SetObject(cls, new_exc.p);
}

// A new tuple of the two texts.
PyObject* pair_to_py(const std::pair<std::string, std::string>& texts) {
  Ref first(to_py(texts.first));
  Ref second(first ? to_py(texts.second) : nullptr);
  PyObject* pair = second ? PyTuple_New(2) : nullptr;
  if (!pair) return nullptr;
  PyTuple_SetItem(pair, 0, first.release());
  PyTuple_SetItem(pair, 1, second.release());
  return pair;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += "'" + names[i] + "'";
  }
  return out;
}

// Checks a converted text against its parameter's rule; false with a
// ValueError naming the parameter when it breaks it.
bool check_text(const ParamDef& p, const std::string& s) {
  const char* fault = nullptr;
  if (p.rule != TextRule::Any && s.find('\0') != std::string::npos) fault = "embedded null character";
  else if (p.rule == TextRule::Path && s.empty()) fault = "empty path";
  if (!fault) return true;
  PyErr_SetString(PyExc_ValueError, ("argument '" + std::string(p.name) + "': " + fault).c_str());
  return false;
}

// Binds and converts into `values`; false with a TypeError (or a
// conversion's own error) set on failure.
bool bind(const Function& f, PyObject* args, PyObject* kwargs, std::vector<ArgValue>& values) {
  const size_t n = f.params.size();
  size_t required = 0;
  for (const auto& p : f.params) required += p.required ? 1 : 0;
  // Argument slots: on the stack for the usual few parameters.
  constexpr size_t kFew = 16;
  PyObject* few[kFew] = {};
  std::vector<PyObject*> many(n > kFew ? n : 0, nullptr);
  PyObject** slots = n > kFew ? many.data() : few;
  auto fname = [&] { return std::string(f.name) + "()"; };

  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs < 0) return false;
  if (static_cast<size_t>(nargs) > n) {
    std::string takes = required == n ? std::to_string(n)
                                      : "from " + std::to_string(required) + " to " + std::to_string(n);
    std::string noun = (required == n && n == 1) ? " positional argument" : " positional arguments";
    raise_type_error(fname() + " takes " + takes + noun + " but " + std::to_string(nargs) +
                     (nargs == 1 ? " was" : " were") + " given");
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GetItem(args, i);

  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        raise_type_error(fname() + " keywords must be strings");
        return false;
      }
      size_t idx = n;
      for (size_t i = 0; i < n && idx == n; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, f.params[i].name) == 0) idx = i;
      }
      if (PyErr_Occurred()) return false;
      if (idx == n) {
        std::string k;
        if (!utf8_of(key, &k)) return false;
        raise_type_error(fname() + " got an unexpected keyword argument '" + k + "'");
        return false;
      }
      if (slots[idx]) {
        raise_type_error(fname() + " got multiple values for argument '" + f.params[idx].name + "'");
        return false;
      }
      slots[idx] = value;
    }
  }

  std::vector<std::string> missing;
  for (size_t i = 0; i < n; ++i) {
    if (f.params[i].required && !slots[i]) missing.push_back(f.params[i].name);
  }
  if (!missing.empty()) {
    raise_type_error(fname() + " missing " + std::to_string(missing.size()) + " required positional argument" +
                     (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
    return false;
  }

  values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const ParamDef& p = f.params[i];
    PyObject* o = slots[i];
    values[i] = p.default_value;
    if (!o || (o == Py_None && (p.kind == ArgKind::OptStr || p.kind == ArgKind::OptBool ||
                                p.kind == ArgKind::StrList)))
      continue;
    switch (p.kind) {
      case ArgKind::Str:
      case ArgKind::OptStr: {
        std::string s;
        if (!convert_str(o, &s)) break;
        if (!check_text(p, s)) return false;
        values[i] = std::move(s);
        continue;
      }
      case ArgKind::Data: {
        Utf8Text& text = values[i].emplace<Utf8Text>();
        if (!convert_data(o, &text)) break;
        continue;
      }
      case ArgKind::Bool:
      case ArgKind::OptBool: {
        bool b = false;
        if (!convert_bool(o, &b)) break;
        values[i] = b;
        continue;
      }
      case ArgKind::StrList: {
        std::vector<std::string> items;
        if (!convert_list(o, &items)) break;
        for (const std::string& item : items) {
          if (!check_text(p, item)) return false;
        }
        values[i] = std::move(items);
        continue;
      }
    }
    // Only a failed conversion reaches here.
    prefix_conversion_error(p.name);
    return false;
  }
  return true;
}

// The one C entry point of every function; `self` is a capsule holding the
// Function description.
PyObject* trampoline(PyObject* self, PyObject* args, PyObject* kwargs) {
  return engine_call([&]() -> PyObject* {
    auto* f = static_cast<const Function*>(PyCapsule_GetPointer(self, "quarnet.function"));
    if (!f) return nullptr;
    std::vector<ArgValue> values;
    if (!bind(*f, args, kwargs, values)) return nullptr;
    return f->call(values);
  });
}

// ---- Result classes ----

struct Instance {
  PyObject_HEAD
  std::shared_ptr<const void>* record;
};

const void* checked_record(PyObject* self) {
  auto* record = reinterpret_cast<Instance*>(self)->record;
  if (!record || !*record) {
    PyErr_Format(PyExc_TypeError, "'%s' object holds no result", type_name(self).c_str());
    return nullptr;
  }
  return record->get();
}

PyObject* get_attribute(PyObject* self, void* closure) {
  return guarded([&]() -> PyObject* {
    const void* record = checked_record(self);
    if (!record) return nullptr;
    return static_cast<const AttrDef*>(closure)->get(record);
  });
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

void dealloc_instance(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  delete reinterpret_cast<Instance*>(self)->record;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(tp));
}

// Classes are immutable (no attribute, __new__ included, can be replaced
// from Python) on interpreters that know the flag: 3.10 and later.
unsigned long immutable_type_flag() {
  int major = 0, minor = 0;
  if (std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor) != 2) return 0;
  return (major > 3 || (major == 3 && minor >= 10)) ? (1UL << 8) : 0;
}

// Type objects, created on first use and kept for the process.
PyTypeObject* type_for(const ClassSpec& def) {
  static std::map<const ClassSpec*, PyTypeObject*> types;
  static std::deque<std::vector<PyGetSetDef>> getsets;
  auto it = types.find(&def);
  if (it != types.end()) return it->second;

  auto& gs = getsets.emplace_back();
  for (const AttrDef& a : def.attributes) {
    gs.push_back({a.name, get_attribute, nullptr, nullptr, const_cast<AttrDef*>(&a)});
  }
  gs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance)},
      {Py_tp_getset, gs.data()},
  };
  if (def.methods) slots.push_back({Py_tp_methods, def.methods});
  slots.push_back({0, nullptr});
  // The classes belong to no module of their own: the "builtins." prefix
  // gives them the same __module__ a built-in type has, with no warning.
  static std::deque<std::string> names;
  const std::string& full_name = names.emplace_back(std::string("builtins.") + def.name);
  PyType_Spec spec = {full_name.c_str(), static_cast<int>(sizeof(Instance)), 0,
                      static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | immutable_type_flag()), slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) return nullptr;
  types[&def] = reinterpret_cast<PyTypeObject*>(type);
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

bool Utf8Text::each_part(const std::function<void(std::string_view)>& fn) const {
  if (!sliced) {
    fn(view);
    return true;
  }
  const Py_ssize_t chars = PyUnicode_GetLength(sliced);
  if (chars < 0) return false;
  for (Py_ssize_t i = 0; i < chars; i += kSlice) {
    Ref slice(PyUnicode_Substring(sliced, i, std::min<Py_ssize_t>(chars, i + kSlice)));
    PyObject* holder = nullptr;
    std::string_view part;
    if (!slice || !encode_whole(slice.p, &holder, &part)) {
      // The encoding error of the whole text, which tells where in it the
      // character that cannot be encoded is.
      PyErr_Clear();
      Ref whole(PyUnicode_AsUTF8String(sliced));
      if (!whole) return false;
      PyErr_SetString(PyExc_RuntimeError, "a str that encodes whole failed to encode in slices");
      return false;
    }
    Ref hold(holder);
    fn(part);
  }
  return true;
}

std::string Function::signature() const {
  std::string out = std::string(name) + "(";
  for (size_t i = 0; i < params.size(); ++i) {
    const ParamDef& p = params[i];
    if (i > 0) out += ", ";
    out += p.name;
    if (p.required) continue;
    if (auto* b = std::get_if<bool>(&p.default_value)) out += *b ? "=True" : "=False";
    else if (auto* s = std::get_if<std::string>(&p.default_value)) out += "=\"" + *s + "\"";
    else out += "=None";
  }
  return out + ")";
}

const void* record_of(PyObject* self) { return checked_record(self); }

PyObject* make_instance_of(const ClassSpec& spec, std::shared_ptr<const void> record) {
  PyTypeObject* tp = type_for(spec);
  if (!tp) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* obj = alloc(tp, 0);
  if (!obj) return nullptr;
  reinterpret_cast<Instance*>(obj)->record = new std::shared_ptr<const void>(std::move(record));
  return obj;
}

bool attach(PyObject* module, const char* name, PyObject* obj) {
  if (!obj) return false;
  Ref hold(obj);
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all.p = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all.p) != 0) return false;
  }
  Ref key(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.p, key.p) != 0) return false;
  return PyObject_SetAttr(module, key.p, obj) == 0;
}

bool add_table(PyObject* module, const Table& table) {
  install_interrupt_check();
  for (const ClassSpec* spec : table.classes) {
    PyTypeObject* tp = type_for(*spec);
    if (!tp) return false;
    Py_INCREF(reinterpret_cast<PyObject*>(tp));
    if (!attach(module, spec->name, reinterpret_cast<PyObject*>(tp))) return false;
  }
  // Method definitions must outlive the function objects: keep them for the
  // life of the process.
  static std::deque<PyMethodDef> defs;
  static std::deque<std::string> docs;
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (const Function& f : table.functions) {
    const std::string& doc = docs.emplace_back(f.signature() + "\n--\n\n");
    PyMethodDef& def = defs.emplace_back();
    def.ml_name = f.name;
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline));
    def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    def.ml_doc = doc.c_str();
    Ref capsule(PyCapsule_New(const_cast<Function*>(&f), "quarnet.function", nullptr));
    if (!capsule) return false;
    if (!attach(module, f.name, PyCFunction_NewEx(&def, capsule.p, module_name.p))) return false;
  }
  return true;
}

PyObject* to_py(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* to_py(bool b) {
  PyObject* o = b ? Py_True : Py_False;
  Py_INCREF(o);
  return o;
}

PyObject* to_py(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* s = to_py(items[i]);
    if (!s) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), s);
  }
  return list;
}

PyObject* to_py(int32_t i) { return PyLong_FromLong(i); }
PyObject* to_py(int64_t i) { return PyLong_FromLongLong(i); }
PyObject* to_py(uint64_t u) { return PyLong_FromUnsignedLongLong(u); }
PyObject* to_py(double d) { return PyFloat_FromDouble(d); }

PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

PyObject* raise_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  if (type) PyErr_SetString(type, message);
  return nullptr;
}

ErrorDetails details_of(const GitError& e) {
  if (!e.missing_program.empty()) return {std::nullopt, std::pair{"program", e.missing_program}};
  if (e.kind != GitError::Kind::CommandFailed || is_blank(e.stderr_text)) return {};
  return {e.stderr_text, std::nullopt};
}

ErrorDetails details_of(const LoadError& e) {
  if (e.kind == LoadError::Kind::StepNotFound) return {std::nullopt, std::pair{"step", e.text}};
  if (e.kind == LoadError::Kind::DirectionNotFound) return {std::nullopt, std::pair{"direction", e.text}};
  return {};
}

ErrorDetails details_of(const CoreError& e) {
  if (e.kind == CoreError::Kind::StepNotFound) return {std::nullopt, std::pair{"step", e.text}};
  if (e.cause) return details_of(*e.cause);
  return {};
}

ErrorDetails details_of(const OpsError& e) {
  if (!e.missing_program.empty()) return {std::nullopt, std::pair{"program", e.missing_program}};
  if (!is_blank(e.detail)) return {e.detail, std::nullopt};
  if (e.git) return details_of(*e.git);
  if (e.core) return details_of(*e.core);
  if (e.load) return details_of(*e.load);
  if (e.kind == OpsError::Kind::CommandFailed && !is_blank(e.output)) return {e.output, std::nullopt};
  return {};
}

PyObject* raise_runtime(const std::string& text, const ErrorDetails& details) {
  Ref msg(to_py(text));
  if (!msg) return nullptr;
  Ref exc(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, msg.p, nullptr));
  if (!exc) return nullptr;
  Ref stderr_text(details.stderr_text ? to_py(*details.stderr_text) : none());
  if (!stderr_text || PyObject_SetAttrString(exc.p, "stderr", stderr_text.p) != 0) return nullptr;
  Ref not_found(details.not_found ? pair_to_py(*details.not_found) : none());
  if (!not_found || PyObject_SetAttrString(exc.p, "not_found", not_found.p) != 0) return nullptr;
  PyErr_SetObject(PyExc_RuntimeError, exc.p);
  return nullptr;
}

}  // namespace quarnet::py

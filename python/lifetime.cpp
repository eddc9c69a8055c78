#include "python/lifetime.h"

#include <algorithm>
#include <string>
#include <vector>

namespace corvane {

namespace {

// The class whose call (`Cls(...)`) is running on this thread: a Python
// subclass's instances are made through our __new__ attribute, and only
// inside such a call may that make one (the class call then checks that
// __init__ ran).
thread_local PyTypeObject* g_class_call = nullptr;
PyTypeObject* g_metaclass = nullptr;
ternaryfunc g_metaclass_call = nullptr;
ClassCallPath g_class_call_path = nullptr;

PyObject* MarkedClassCall(PyObject* type, PyObject* args, PyObject* kwargs) {
  PyTypeObject* saved = g_class_call;
  g_class_call = reinterpret_cast<PyTypeObject*>(type);
  PyObject* made = g_class_call_path != nullptr ? g_class_call_path(type, args, kwargs, g_metaclass_call)
                                                : g_metaclass_call(type, args, kwargs);
  g_class_call = saved;
  return made;
}

PyObject* BareNew(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* cls = PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0) : nullptr;
  if (cls == nullptr || !PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "__new__() needs a class as its first argument");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  const py::detail::type_info* info = py::detail::get_type_info(type);
  if (info != nullptr && info->type != type && g_class_call == type) {
    // A Python subclass being called: the class call checks that __init__
    // ran, so hand over to the bound class's own tp_new.
    g_class_call = nullptr;
    PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_Size(args));
    if (rest == nullptr) return nullptr;
    PyObject* made = info->type->tp_new(type, rest, kwargs);
    Py_DECREF(rest);
    return made;
  }
  PyErr_Format(PyExc_TypeError, "%s objects are made by calling the class, not by __new__ alone", type->tp_name);
  return nullptr;
}

// pybind11 hands a method an object's value storage lazily, allocating raw
// memory through this hook when the value was never constructed. Every way to
// such an object that __new__ does not stop (a subclass __init__ that keeps
// self and then fails or skips the base __init__; a subclass with a metaclass
// of its own) ends up here, so this refuses the use instead of handing out
// that memory.
void* RefuseUnconstructedValue(std::size_t) {
  throw py::type_error("this object was never initialised: its __init__ did not run to the end");
}

PyMethodDef kBareNewDef = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(BareNew)),
                           METH_VARARGS | METH_KEYWORDS, nullptr};

// Freeing an object frees the objects it keeps alive (pybind11's patients)
// from inside its own deallocation, so a long chain of views, each keeping
// the one it was made from alive (`v = v[:]` or `v = +v` in a loop), was
// freed by one nested call per link and overflowed the C stack. Past
// kDeepestFree nested frees, an object's patients are taken from it before
// it is freed and let go by the outermost free, once its own work is done;
// each object is still freed completely and at once, and every patient stays
// a live object until it is let go.
constexpr int kDeepestFree = 256;
destructor g_object_dealloc = nullptr;  // pybind11's own, shared by the bound classes
thread_local int g_free_depth = 0;
thread_local std::vector<PyObject*> g_let_go_later;

void ChainSafeDealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (g_free_depth >= kDeepestFree && inst->has_patients) {
    std::vector<PyObject*> patients;
    py::detail::with_internals([&](py::detail::internals& internals) {
      const auto pos = internals.patients.find(self);
      if (pos == internals.patients.end()) return;
      patients = std::move(pos->second);
      internals.patients.erase(pos);
    });
    inst->has_patients = false;
    try {
      g_let_go_later.insert(g_let_go_later.end(), patients.begin(), patients.end());
    } catch (...) {
      for (PyObject* p : patients) Py_DECREF(p);  // no room to wait: let go now
    }
  }
  ++g_free_depth;
  g_object_dealloc(self);
  --g_free_depth;
  if (g_free_depth == 0 && !g_let_go_later.empty()) {
    ++g_free_depth;  // the frees set off here leave the list to this loop
    while (!g_let_go_later.empty()) {
      PyObject* p = g_let_go_later.back();
      g_let_go_later.pop_back();
      Py_DECREF(p);
    }
    --g_free_depth;
  }
}

void FreeChainsFlat(PyTypeObject* tp) {
  if (g_object_dealloc == nullptr) g_object_dealloc = tp->tp_dealloc;
  if (tp->tp_dealloc == g_object_dealloc) tp->tp_dealloc = ChainSafeDealloc;
}

}  // namespace

void RefuseUnconstructed(py::handle type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
  py::detail::type_info* info = py::detail::get_type_info(tp);
  if (info == nullptr || info->type != tp) return;  // not a bound class itself
  if (info->operator_new == &RefuseUnconstructedValue) return;  // already done
  info->operator_new = &RefuseUnconstructedValue;
  FreeChainsFlat(tp);
  PyTypeObject* meta = Py_TYPE(tp);
  if (g_metaclass == nullptr) {
    g_metaclass = meta;
    g_metaclass_call = meta->tp_call;
    meta->tp_call = MarkedClassCall;
  }
  if (meta != g_metaclass) return;  // a class with a metaclass of its own keeps its behaviour
  py::object fn = py::reinterpret_steal<py::object>(PyCFunction_New(&kBareNewDef, type.ptr()));
  if (!fn) throw py::error_already_set();
  py::object as_static = py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr()));
  if (!as_static) throw py::error_already_set();
  // Stored in the type's dictionary directly, so that tp_new stays pybind11's
  // own and `Cls(...)` keeps working; only the attribute lookup sees this.
  if (PyDict_SetItemString(tp->tp_dict, "__new__", as_static.ptr()) != 0) throw py::error_already_set();
  PyType_Modified(tp);
}

void SetClassCallPath(ClassCallPath path) { g_class_call_path = path; }

void RefuseBareNew(py::module_ scope) {
  for (auto item : scope.attr("__dict__").cast<py::dict>()) {
    py::handle value = item.second;
    if (PyType_Check(value.ptr())) {
      RefuseUnconstructed(value);
    } else if (PyModule_Check(value.ptr())) {
      py::module_ sub = py::reinterpret_borrow<py::module_>(value);
      // Only our own submodules.
      std::string name = py::str(sub.attr("__name__"));
      std::string parent = py::str(scope.attr("__name__"));
      if (name.rfind(parent + ".", 0) == 0) RefuseBareNew(sub);
    }
  }
}

void KeepAliveOnce(py::handle nurse, py::handle patient) {
  bool kept = false;
  py::detail::with_internals([&](py::detail::internals& internals) {
    const auto it = internals.patients.find(nurse.ptr());
    kept = it != internals.patients.end() &&
           std::find(it->second.begin(), it->second.end(), patient.ptr()) != it->second.end();
  });
  if (!kept) py::detail::keep_alive_impl(nurse, patient);
}

}  // namespace corvane

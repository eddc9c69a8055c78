#include "python/lifetime.h"

#include <string>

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

}  // namespace

void RefuseUnconstructed(py::handle type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
  py::detail::type_info* info = py::detail::get_type_info(tp);
  if (info == nullptr || info->type != tp) return;  // not a bound class itself
  if (info->operator_new == &RefuseUnconstructedValue) return;  // already done
  info->operator_new = &RefuseUnconstructedValue;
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

}  // namespace corvane

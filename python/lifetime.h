// Object lifetime helpers shared by the binding areas.
#pragma once

#include <typeinfo>

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

// Makes the bound class `type` refuse objects whose C++ value was never
// constructed: `type.__new__(type)` alone raises TypeError, and so does every
// method called on an object whose __init__ did not run to the end (a Python
// subclass's __new__ called alone, or a subclass __init__ that kept `self` and
// then failed). Does nothing for other types; doing it twice is harmless.
// It also makes the class's objects free long chains of objects kept alive
// by each other without one nested call per link (see ChainSafeDealloc), and
// guards the class's __init__: called again on an object that has its value
// it does nothing, and called again on an object while its __init__ runs it
// raises TypeError (see InitGuard).
void RefuseUnconstructed(py::handle type);

// Keeps `owner` alive for as long as `view` lives. Called from inside a
// function body rather than through the keep_alive<0, 1> call policy, which
// crashes this pybind11 release when a call's arguments do not load. The
// view's class gets RefuseUnconstructed too: views such as the iterators of
// py::make_iterator have classes made on first use, after module start-up.
inline py::object KeepAlive(py::object view, py::handle owner) {
  RefuseUnconstructed(py::type::handle_of(view));
  py::detail::keep_alive_impl(view, owner);
  return view;
}

// Keeps `patient` alive for as long as `nurse` lives, unless `nurse` keeps
// it already: an object handed out again (an existing wrapper of the same
// C++ value) gains no second entry each time it is handed out.
void KeepAliveOnce(py::handle nurse, py::handle patient);

// The Python object of T's registered class that already refers to
// *address (a new reference), or none when there is none.
template <class T>
py::object ExistingWrapper(const T* address) {
  const auto* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr) return py::object();
  return py::reinterpret_steal<py::object>(
      py::detail::find_registered_python_instance(const_cast<T*>(address), info));
}

// The object `self` as the bound C++ type T, or TypeError when it is not one.
template <class T>
T& SelfAs(py::handle self, const char* method) {
  if (!py::isinstance<T>(self)) {
    throw py::type_error(std::string(method) + "(): incompatible function arguments");
  }
  return self.cast<T&>();
}

// RefuseUnconstructed for every class registered under `scope`: pybind11
// would otherwise hand the methods of an object made by `Cls.__new__(Cls)`
// alone (or by copy.copy, which goes through it) storage that was never
// constructed. Construction through `Cls(...)` does not look the attribute up
// and is unaffected; a Python subclass's call is marked (through the
// metaclass) so that our __new__ makes its instance, and the class call then
// checks that __init__ ran.
void RefuseBareNew(py::module_ scope);

// A faster way to answer some class calls `Cls(args)`: given the class, the
// arguments and the ordinary call (which it makes itself when it does not
// answer), returns what the ordinary call would. Set once at start-up.
using ClassCallPath = PyObject* (*)(PyObject* type, PyObject* args, PyObject* kwargs, ternaryfunc ordinary);
void SetClassCallPath(ClassCallPath path);

}  // namespace corvane

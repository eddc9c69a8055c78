// Object lifetime helpers shared by the binding areas.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

// Keeps `owner` alive for as long as `view` lives. Called from inside a
// function body rather than through the keep_alive<0, 1> call policy, which
// crashes this pybind11 release when a call's arguments do not load.
inline py::object KeepAlive(py::object view, py::handle owner) {
  py::detail::keep_alive_impl(view, owner);
  return view;
}

// The object `self` as the bound C++ type T, or TypeError when it is not one.
template <class T>
T& SelfAs(py::handle self, const char* method) {
  if (!py::isinstance<T>(self)) {
    throw py::type_error(std::string(method) + "(): incompatible function arguments");
  }
  return self.cast<T&>();
}

// Makes `Cls.__new__(Cls)` (without `__init__`) and everything built on it,
// such as copy.copy, raise TypeError for every class registered under
// `scope`, and for Python subclasses of them: pybind11 would otherwise hand
// such an object's methods storage that was never constructed. Construction
// through `Cls(...)` does not look the attribute up and is unaffected; a
// subclass's call is marked (through the metaclass) so that our __new__ makes
// its instance, and the class call then checks that __init__ ran.
void RefuseBareNew(py::module_ scope);

}  // namespace corvane

// Class objects made before their members.
//
// pybind11 writes a function's signature when the function is defined, naming
// each argument and result by the Python class registered for its C++ type at
// that moment, and by the C++ type's own spelling when none is registered yet.
// The module entry therefore makes every class object first (each area's
// Declare step, see areas.h) and defines members afterwards; an area fetches
// its class objects with ClassOf. A client area, whose classes no other area's
// signatures name, makes all of its class objects at its own start, before
// any of its members.
//
// SelfObject<T> is the Python object itself, for members that tie what they
// hand out to it: it loads only objects of T's class (or a subclass) and is
// shown in signatures as that class, where a plain py::object shows "object".
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

// The class object of T, which its area's Declare step made.
template <class T, class... Options>
py::class_<T, Options...> ClassOf() {
  return py::reinterpret_borrow<py::class_<T, Options...>>(py::type::of<T>());
}

template <class T>
struct SelfObject {
  py::object object;
};

}  // namespace corvane

namespace pybind11::detail {

template <class T>
struct type_caster<corvane::SelfObject<T>> {
  PYBIND11_TYPE_CASTER(corvane::SelfObject<T>, make_caster<T>::name);

  bool load(handle src, bool) {
    if (!src || !isinstance<T>(src)) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
  // Returned, it is the object itself (a new reference).
  static handle cast(const corvane::SelfObject<T>& self, return_value_policy, handle) {
    return self.object.inc_ref();
  }
};

}  // namespace pybind11::detail

// Argument types of the array bindings whose loading rules are behaviour
// (see python/py_args.h for the polynomial ones they build on):
//
// - IntegerArg<T>: an integer parameter (start indices of the generators): a
//   Python int or bool, or an object with __index__, in T's range (in the
//   converting pass also int()); never a float, never an object of one of the
//   module's classes (a one-element array has __index__ too).
// - PolyListArg<P>: "List[P]": a sequence of P objects, read by length and
//   position. str, bytes and the module's own objects (the array and view
//   classes take their own overloads) never load.
// - SubscriptsArg: "str": the subscripts of einsum, a str (its UTF-8 text) or
//   bytes (its bytes).
// - IndexArg<T>: "int": an integer argument of the indexing and shape methods
//   (indices, axes, shifts, offsets, extents): a Python int or bool or an
//   object with __index__, in T's range, in both passes; never a float or
//   another number that only converts (numpy float32), never one of the
//   module's objects.

#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/array_keys.h"
#include "python/py_args.h"

namespace corvane {

template <class T>
struct IntegerArg {
  T value{};
};

template <class P>
struct PolyListArg {
  std::vector<py::object> owners;  // keep the items alive while they are read
  std::vector<const P*> items;
  // Copies of the items, taken as they are read, of a sequence whose own
  // code runs while it is read (a subclass of list or tuple, any other
  // sequence): that code may change an item read before. The items of an
  // exact list or tuple are read where they are, as no code runs meanwhile.
  std::vector<P> copies;
};

struct SubscriptsArg {
  std::string text;
};

template <class T>
struct IndexArg {
  T value{};
};


}  // namespace corvane

namespace pybind11::detail {

template <class T>
struct type_caster<corvane::IntegerArg<T>> {
  PYBIND11_TYPE_CASTER(corvane::IntegerArg<T>, const_name("int"));

  bool load(handle src, bool convert) {
    if (!src || PyFloat_Check(src.ptr())) return false;
    if (corvane::IsModuleObject(src.ptr())) return false;
    make_caster<T> conv;
    if (!conv.load(src, convert)) return false;
    value.value = cast_op<T>(conv);
    return true;
  }
};

template <class P>
struct type_caster<corvane::PolyListArg<P>> {
  PYBIND11_TYPE_CASTER(corvane::PolyListArg<P>, const_name("List[") + make_caster<P>::name + const_name("]"));

  bool load(handle src, bool) {
    PyObject* o = src.ptr();
    if (!o || PySequence_Check(o) == 0 || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) {
      return false;
    }
    if (corvane::IsModuleObject(o)) return false;
    if (corvane::IsUnsizedSequence(o)) return false;
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw error_already_set();
    auto* type = reinterpret_cast<PyTypeObject*>(type::handle_of<P>().ptr());
    const bool in_place = PyList_CheckExact(o) || PyTuple_CheckExact(o);
    value.owners.clear();
    value.items.clear();
    value.copies.clear();
    corvane::ReserveStatedLength(value.owners, n);
    value.items.reserve(value.owners.capacity());
    for (Py_ssize_t i = 0; i < n; ++i) {
      object item = reinterpret_steal<object>(PySequence_GetItem(o, i));
      if (!item) throw error_already_set();
      if (!PyObject_TypeCheck(item.ptr(), type)) return false;
      make_caster<P> inner;
      if (!inner.load(item, false)) return false;
      if (in_place) {
        value.items.push_back(&cast_op<const P&>(inner));
        value.owners.push_back(std::move(item));
      } else {
        value.copies.push_back(cast_op<const P&>(inner));
      }
    }
    for (const P& copy : value.copies) value.items.push_back(&copy);
    return true;
  }
};

template <class T>
struct type_caster<corvane::IndexArg<T>> {
  PYBIND11_TYPE_CASTER(corvane::IndexArg<T>, const_name("int"));

  bool load(handle src, bool) {
    object v = corvane::IndexValue(src);
    if (!v) return false;
    make_caster<T> conv;
    if (!conv.load(v, false)) return false;
    value.value = cast_op<T>(conv);
    return true;
  }
};

template <>
struct type_caster<corvane::SubscriptsArg> {
  PYBIND11_TYPE_CASTER(corvane::SubscriptsArg, const_name("str"));

  bool load(handle src, bool) {
    if (!src) return false;
    if (PyUnicode_Check(src.ptr())) {
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(src.ptr(), &n);
      if (s == nullptr) {
        PyErr_Clear();
        return false;
      }
      value.text.assign(s, static_cast<std::size_t>(n));
      return true;
    }
    if (PyBytes_Check(src.ptr())) {
      value.text.assign(PyBytes_AS_STRING(src.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr())));
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail

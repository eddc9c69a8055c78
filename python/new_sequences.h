// New tuples and lists of n empty places, or the interpreter's own error: a
// length that no memory holds (a sequence may claim any) is a MemoryError.
// The binding library's tuple(n) and list(n) take such a failure for a fault
// of their own, which ends the process where its assertions are compiled in.
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

namespace corvane {

inline pybind11::tuple NewTuple(Py_ssize_t n) {
  PyObject* t = PyTuple_New(n);
  if (t == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::tuple>(t);
}

inline pybind11::list NewList(Py_ssize_t n) {
  PyObject* l = PyList_New(n);
  if (l == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::list>(l);
}

}  // namespace corvane

// Sequences read as they were given.
//
// Converting an item of a Python sequence may run Python code (an
// __index__, __float__ or __bool__), and that code may change the very
// sequence being read: read in place, the result would mix its old and new
// items, or stop short or run long. Readers that convert items take them
// all first, into a tuple that nothing can change.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/new_sequences.h"
#include "python/number_casters.h"

namespace corvane {

// Whether `o` passes the sequence test but is no sequence: a numpy array of
// no dimension has no length, it is the number it holds.
inline bool IsUnsizedSequence(PyObject* o) {
  return !PyTuple_Check(o) && !PyList_Check(o) && NumpyNoDimensionKind(o) != 0;
}

// Whether FrozenSequence reads `o` as a sequence: text, bytes and numpy's
// arrays of no dimension pass the sequence test but are values.
inline bool IsSequenceOfItems(PyObject* o) {
  return PySequence_Check(o) != 0 && !PyUnicode_Check(o) && !PyBytes_Check(o) && !IsUnsizedSequence(o);
}

// `seq`'s items, by length and position, in a tuple (a tuple as it is);
// with `levels` above 1 the items that are sequences are read so as well,
// to that depth. Text, bytes and anything that is not a sequence come back
// as they are, for the caller to take or refuse as it would have; so does a
// numpy array of no dimension.
inline pybind11::object FrozenSequence(pybind11::handle seq, int levels = 1) {
  namespace py = pybind11;
  PyObject* o = seq.ptr();
  if (levels <= 0 || !IsSequenceOfItems(o)) {
    return py::reinterpret_borrow<py::object>(seq);
  }
  py::tuple items;
  if (PyTuple_Check(o)) {
    items = py::reinterpret_borrow<py::tuple>(seq);
  } else if (PyList_CheckExact(o)) {  // the same read, at once
    items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(o));
    if (!items) throw py::error_already_set();
  } else {
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::error_already_set();
    items = NewTuple(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_GetItem(o, i);
      if (item == nullptr) throw py::error_already_set();
      PyTuple_SET_ITEM(items.ptr(), i, item);
    }
  }
  if (levels == 1) return items;
  py::tuple frozen = NewTuple(static_cast<Py_ssize_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) frozen[i] = FrozenSequence(items[i], levels - 1);
  return frozen;
}

// Whether the binding library's list conversion can read `frozen` (what
// FrozenSequence gave for `levels`) down to that depth: no numpy array of no
// dimension stands where a sequence is read (asked for its length, it would
// raise), and with `sequences_only` only sequences do, each read into a tuple.
inline bool FrozenReadable(pybind11::handle frozen, int levels, bool sequences_only) {
  if (levels <= 0) return true;
  if (!PyTuple_Check(frozen.ptr())) return !sequences_only && !IsUnsizedSequence(frozen.ptr());
  if (levels == 1) return true;
  for (pybind11::handle item : pybind11::reinterpret_borrow<pybind11::tuple>(frozen)) {
    if (!FrozenReadable(item, levels - 1, sequences_only)) return false;
  }
  return true;
}

// A std::vector argument read from a FrozenSequence: loaded by the binding
// library's own list conversion, from a copy. Shown in signatures as the
// vector. With kSequencesOnly, every level must be a sequence: the list
// conversion also takes a set, a generator or a dictionary's view, whose
// order is none that the caller wrote (a setting per qubit, per chain or per
// schedule point would take hash order).
template <class Vec, bool kSequencesOnly = false>
struct SequenceArg {
  Vec value;
};

// How many levels of sequences a value of type T is read from: a list of
// numbers 1, a list of lists or of pairs 2.
template <class T>
struct SequenceLevels : std::integral_constant<int, 0> {};
template <class T, class Alloc>
struct SequenceLevels<std::vector<T, Alloc>> : std::integral_constant<int, 1 + SequenceLevels<T>::value> {};
template <class A, class B>
struct SequenceLevels<std::pair<A, B>> : std::integral_constant<int, 1> {};

}  // namespace corvane

namespace pybind11::detail {

template <class Vec, bool kSequencesOnly>
struct type_caster<corvane::SequenceArg<Vec, kSequencesOnly>> {
  using Arg = corvane::SequenceArg<Vec, kSequencesOnly>;
  PYBIND11_TYPE_CASTER(Arg, make_caster<Vec>::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    object frozen = corvane::FrozenSequence(src, corvane::SequenceLevels<Vec>::value);
    if (!corvane::FrozenReadable(frozen, corvane::SequenceLevels<Vec>::value, kSequencesOnly)) return false;
    make_caster<Vec> inner;
    if (!inner.load(frozen, convert)) return false;
    value.value = cast_op<Vec&&>(std::move(inner));
    return true;
  }
};

}  // namespace pybind11::detail

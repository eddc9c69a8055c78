// Slices of the module's sequences, read as Python's list reads them.
#pragma once

#include <Python.h>

#include <cstddef>

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

// The items slice `s` selects from `seq` (anything with size()): the bounds
// are converted first, and only then fitted to the sequence's size, because
// a bound's __index__ may run code that changes the sequence. The step may
// be negative: start + k * step wraps around in std::size_t as it should.
struct SliceSpan {
  std::size_t start = 0, step = 0, length = 0;
};

template <class Seq>
SliceSpan SliceOf(const py::slice& s, const Seq& seq) {
  Py_ssize_t start = 0, stop = 0, step = 0;
  if (PySlice_Unpack(s.ptr(), &start, &stop, &step) != 0) throw py::error_already_set();
  const Py_ssize_t length = PySlice_AdjustIndices(static_cast<Py_ssize_t>(seq.size()), &start, &stop, step);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(step), static_cast<std::size_t>(length)};
}

}  // namespace corvane

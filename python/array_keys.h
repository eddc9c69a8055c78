// Index keys of the array classes read from Python, for liborv::ResolveKey.
//
// Integer items (and slice members) are Python ints, bools and objects with
// __index__, in the signed 32-bit range; a float, numpy float32, a string or
// an object of one of the module's classes (a one-element array has
// __index__) never is. An item that does not convert is kept as invalid and
// refused in key order ("Invalid index/slice").
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/array_layout.h"

namespace corvane {

namespace py = pybind11;

// The value of an integer argument (int, bool or __index__; never a float,
// never one of the module's objects) as a Python int, or a null object.
py::object IndexValue(py::handle item);

// The items of a tuple key, or the single item of any other key.
liborv::KeyItems ReadTupleKey(py::handle tuple);
liborv::KeyItems ReadSingleKey(py::handle key);

// Item assignment of an array-like value allows no more key items than the
// target has dimensions (None and Ellipsis count), and no non-tuple key on a
// target without dimension: std::out_of_range "the number of arguments
// exceeds the dimension of array".
void CheckArrayLikeKey(std::size_t key_items, bool is_tuple, std::size_t ndim);

}  // namespace corvane

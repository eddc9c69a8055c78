// Numpy results of the array area: a vector of values becomes a new
// C-contiguous numpy array of a shape without being copied; a capsule that
// owns the vector is the array's base and frees it with the array.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"

namespace corvane {

namespace py = pybind11;

// A numpy array of element type T (double, int or bool) as a result:
// signatures name it numpy.ndarray[numpy.float64], numpy.ndarray[numpy.int32]
// or numpy.ndarray[bool] while the header stays free of numpy.
template <class T>
struct NumpyResult {
  py::object array;
};

// A new numpy array of the shape over the values (float64 or int32).
template <class T>
NumpyResult<T> MakeNumpyArray(std::vector<T>&& values, const liborv::ArrayShape& shape);

// A new numpy bool array of the shape over the bytes (0 or 1).
NumpyResult<bool> MakeNumpyBoolArray(std::vector<unsigned char>&& values, const liborv::ArrayShape& shape);

// A new numpy object array of the shape whose k-th item in row-major order is
// make(k), for k below the shape's element count. It holds None until then,
// so that a failure part way leaves a valid array.
py::object MakeNumpyObjectArray(const liborv::ArrayShape& shape, const std::function<py::object(std::size_t)>& make);

}  // namespace corvane

namespace pybind11::detail {

template <class T>
struct type_caster<corvane::NumpyResult<T>> {
  using Result = corvane::NumpyResult<T>;
  static constexpr auto kName =
      const_name<std::is_same_v<T, bool>>(const_name("numpy.ndarray[bool]"),
                                          const_name("numpy.ndarray[numpy.") +
                                              const_name<std::is_same_v<T, int>>(const_name("int32"),
                                                                                 const_name("float64")) +
                                              const_name("]"));
  PYBIND11_TYPE_CASTER(Result, kName);
  bool load(handle, bool) { return false; }
  static handle cast(const corvane::NumpyResult<T>& r, return_value_policy, handle) {
    return r.array.inc_ref();
  }
};

}  // namespace pybind11::detail

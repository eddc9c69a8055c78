#include "python/array_numpy.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <pybind11/numpy.h>

namespace corvane {

namespace {

// The numpy array of element type Shown over the vector's buffer, which a
// capsule owns from here on (Stored has Shown's size and representation).
template <class Shown, class Stored>
NumpyResult<Shown> Wrap(std::vector<Stored>&& values, const liborv::ArrayShape& shape) {
  static_assert(sizeof(Shown) == sizeof(Stored));
  auto owned = std::make_unique<std::vector<Stored>>(std::move(values));
  auto* data = reinterpret_cast<Shown*>(owned->data());
  py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<Stored>*>(p); });
  owned.release();  // the capsule owns it now
  // The row-major byte strides, given rather than left to the binding
  // library, whose own product of the extents would overflow for a shape
  // past 63 bits (one of no elements: an extent of 0 after large ones).
  std::vector<py::ssize_t> extents(shape.size());
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t step = sizeof(Shown);
  for (std::size_t a = shape.size(); a-- > 0;) {
    strides[a] = step;
    if (shape[a] > static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max()) ||
        __builtin_mul_overflow(step, static_cast<py::ssize_t>(shape[a]), &step)) {
      throw std::invalid_argument("array is too big");
    }
    extents[a] = static_cast<py::ssize_t>(shape[a]);
  }
  return NumpyResult<Shown>{py::array_t<Shown>(extents, strides, data, owner)};
}

}  // namespace

template <class T>
NumpyResult<T> MakeNumpyArray(std::vector<T>&& values, const liborv::ArrayShape& shape) {
  return Wrap<T>(std::move(values), shape);
}

NumpyResult<bool> MakeNumpyBoolArray(std::vector<unsigned char>&& values, const liborv::ArrayShape& shape) {
  return Wrap<bool>(std::move(values), shape);
}

py::object MakeNumpyObjectArray(const liborv::ArrayShape& shape, const std::function<py::object(std::size_t)>& make) {
  py::array out(py::dtype("O"), std::vector<py::ssize_t>(shape.begin(), shape.end()));
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  const std::size_t n = static_cast<std::size_t>(out.size());
  // numpy leaves a new object array's slots empty (null): each gets None
  // first.
  for (std::size_t k = 0; k < n; ++k) {
    Py_XDECREF(slots[k]);
    slots[k] = py::none().release().ptr();
  }
  for (std::size_t k = 0; k < n; ++k) {
    py::object item = make(k);
    PyObject* before = slots[k];
    slots[k] = item.release().ptr();
    Py_DECREF(before);
  }
  return out;
}

template NumpyResult<double> MakeNumpyArray(std::vector<double>&&, const liborv::ArrayShape&);
template NumpyResult<int> MakeNumpyArray(std::vector<int>&&, const liborv::ArrayShape&);

}  // namespace corvane

#include "python/array_numpy.h"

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
  std::vector<py::ssize_t> extents(shape.begin(), shape.end());
  return NumpyResult<Shown>{py::array_t<Shown>(extents, data, owner)};
}

}  // namespace

template <class T>
NumpyResult<T> MakeNumpyArray(std::vector<T>&& values, const liborv::ArrayShape& shape) {
  return Wrap<T>(std::move(values), shape);
}

NumpyResult<bool> MakeNumpyBoolArray(std::vector<unsigned char>&& values, const liborv::ArrayShape& shape) {
  return Wrap<bool>(std::move(values), shape);
}

template NumpyResult<double> MakeNumpyArray(std::vector<double>&&, const liborv::ArrayShape&);
template NumpyResult<int> MakeNumpyArray(std::vector<int>&&, const liborv::ArrayShape&);

}  // namespace corvane

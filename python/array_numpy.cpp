#include "python/array_numpy.h"

#include <pybind11/numpy.h>

namespace corvane {

template <class T>
NumpyResult<T> MakeNumpyArray(std::vector<T>&& values, const liborv::ArrayShape& shape) {
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  T* data = owned->data();
  py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owned.release();  // the capsule owns it now
  std::vector<py::ssize_t> extents(shape.begin(), shape.end());
  return NumpyResult<T>{py::array_t<T>(extents, data, owner)};
}

template NumpyResult<double> MakeNumpyArray(std::vector<double>&&, const liborv::ArrayShape&);
template NumpyResult<int> MakeNumpyArray(std::vector<int>&&, const liborv::ArrayShape&);

}  // namespace corvane

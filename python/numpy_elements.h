// The numbers of a numpy array of one of the element types read in place,
// shared by the conversions into polynomial arrays and into number arrays.
#pragma once

#include <Python.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

namespace corvane {

namespace py = pybind11;

template <class T, class F>
void ForEachNumpyElement(const py::array& a, F&& f) {
  const std::size_t nd = static_cast<std::size_t>(a.ndim());
  const char* base = static_cast<const char*>(a.data());
  auto load = [](const char* p) {
    if constexpr (std::is_same_v<T, bool>) {
      // numpy reads any byte but 0 as true (a byte buffer viewed as bool),
      // and a C++ bool holding another byte than 0 or 1 would come out as it.
      unsigned char byte;
      std::memcpy(&byte, p, 1);
      return byte != 0;
    } else {
      T v;
      std::memcpy(&v, p, sizeof(T));  // numpy arrays need not be aligned
      return v;
    }
  };
  if (nd == 0) {
    f(load(base));
    return;
  }
  for (std::size_t k = 0; k < nd; ++k) {
    if (a.shape(static_cast<py::ssize_t>(k)) == 0) return;
  }
  std::vector<py::ssize_t> idx(nd, 0);
  const py::ssize_t inner = a.shape(static_cast<py::ssize_t>(nd - 1));
  const py::ssize_t inner_stride = a.strides(static_cast<py::ssize_t>(nd - 1));
  py::ssize_t off = 0;
  for (;;) {
    py::ssize_t o = off;
    for (py::ssize_t i = 0; i < inner; ++i, o += inner_stride) f(load(base + o));
    std::size_t k = nd - 1;
    for (;;) {
      if (k == 0) return;
      --k;
      const auto kk = static_cast<py::ssize_t>(k);
      if (++idx[k] < a.shape(kk)) {
        off += a.strides(kk);
        break;
      }
      off -= a.strides(kk) * (a.shape(kk) - 1);
      idx[k] = 0;
    }
  }
}

// Calls f(T{}, array) for the numpy element type of `obj` among the eleven,
// in their order; false when it is none of them. An array of one of them in
// the other byte order (a '>i4' array read from a file) is read through its
// copy in the machine's order: it holds the same numbers.
template <class F>
bool WithNumpyType(py::handle obj, F&& f) {
  if (!py::isinstance<py::array>(obj)) return false;
  py::array arr = py::reinterpret_borrow<py::array>(obj);
  const char order = arr.dtype().byteorder();
  if (order == '<' || order == '>') arr = arr.attr("astype")(arr.dtype().attr("newbyteorder")("="));
  bool done = false;
  auto test = [&](auto tag) {
    using T = decltype(tag);
    if (!done && py::array_t<T>::check_(arr)) {
      done = true;
      f(tag, arr);
    }
  };
  test(double{});
  test(std::int64_t{});
  test(float{});
  test(std::uint64_t{});
  test(bool{});
  test(std::int8_t{});
  test(std::int16_t{});
  test(std::int32_t{});
  test(std::uint8_t{});
  test(std::uint16_t{});
  test(std::uint32_t{});
  return done;
}

// An element of an integer or bool numpy array as a 32-bit integer; one out
// of range raises OverflowError.
template <class T>
int NumpyInt(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? 1 : 0;
  } else {
    const bool fits = std::is_signed_v<T> ? static_cast<long long>(v) >= INT_MIN && static_cast<long long>(v) <= INT_MAX
                                          : static_cast<unsigned long long>(v) <= static_cast<unsigned long long>(INT_MAX);
    if (!fits) throw std::overflow_error("a number array element does not fit in a 32-bit integer coefficient");
    return static_cast<int>(v);
  }
}

}  // namespace corvane

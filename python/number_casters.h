// The module's conversions of Python numbers to C++ integers and reals,
// in place of the binding library's own for every parameter and cast.
//
// The library's integer conversion refuses a Python float (and numpy's
// float64, a float subclass) but, in its converting pass, truncates any
// other number through int(): numpy's float32, float16 and longdouble
// scalars, a numpy array of no dimension holding a real, numpy's complex
// numbers, Decimal, Fraction. A float32 of 2.5 then multiplied a matrix by 2,
// a divisor of 0.5 divided by zero, a coefficient 1.5 compared equal to 1
// and a bound 2.5 became 2, where the same value as a Python float is
// refused or taken as a real. Here a number with a real value but no
// integer index is never an integer, whatever its class: it goes to the real
// overloads, as a Python float does. An object with only an integer
// conversion (__int__) still converts in the second pass, truncated.
//
// The library's real conversion takes numpy's complex numbers (a subclass of
// Python's complex, which it refuses) through their __float__, which drops
// the imaginary part with only a warning; here every complex is refused.
//
// Every unit of the module sees these before its first conversion (the
// build includes this header ahead of each unit's own code), so that one
// definition of each conversion holds in the whole module.
#pragma once

#include <limits>
#include <optional>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace corvane {

// Whether `o` converts to a real: a complex (whose real part would be all
// that is left of it), or an object with a float conversion. Asked of an
// object whose integer index has failed, it tells a real number that is no
// integer from an object that has only an integer conversion.
inline bool HasRealConversion(PyObject* o) {
  if (PyComplex_Check(o)) return true;
  const PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  return nb != nullptr && nb->nb_float != nullptr;
}

// The value of a number that is real but no integer and no Python float
// (numpy's float32 or float16, a numpy array of no dimension holding a
// real); nullopt for anything else, an integer, a complex or a sequence
// included. An error other than the failed index passes through.
inline std::optional<double> RealNotIntegerValue(PyObject* o) {
  if (PyFloat_Check(o) || PyLong_Check(o) || PyComplex_Check(o) || !HasRealConversion(o)) return std::nullopt;
  if (PyIndex_Check(o)) {
    PyObject* index = PyNumber_Index(o);
    if (index != nullptr) {
      Py_DECREF(index);
      return std::nullopt;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw pybind11::error_already_set();
    PyErr_Clear();
  }
  const double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) throw pybind11::error_already_set();
  return d;
}

}  // namespace corvane

namespace pybind11::detail {

template <class T>
class CorvaneIntCaster {
 public:
  bool load(handle src, bool convert) {
    if (!src) return false;
    object index;
    PyObject* o = src.ptr();
    if (!PyLong_Check(o)) {
      if (PyFloat_Check(o) || (!convert && !PyIndex_Check(o))) return false;
      index = reinterpret_steal<object>(PyNumber_Index(o));
      if (!index) {
        PyErr_Clear();
        // In the converting pass an object with only an integer conversion
        // is truncated by it; a real number is no integer.
        if (!convert || PyNumber_Check(o) == 0 || corvane::HasRealConversion(o)) return false;
        index = reinterpret_steal<object>(PyNumber_Long(o));
        if (!index) {
          PyErr_Clear();
          return false;
        }
      }
      o = index.ptr();
    }
    if constexpr (std::is_signed_v<T>) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (overflow != 0) return false;
      if constexpr (sizeof(T) < sizeof(long long)) {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
      }
      value = static_cast<T>(v);
    } else {
      const unsigned long long v = PyLong_AsUnsignedLongLong(o);
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if constexpr (sizeof(T) < sizeof(unsigned long long)) {
        if (v > std::numeric_limits<T>::max()) return false;
      }
      value = static_cast<T>(v);
    }
    return true;
  }

  static handle cast(T v, return_value_policy, handle) {
    if constexpr (std::is_signed_v<T>) {
      return PyLong_FromLongLong(static_cast<long long>(v));
    } else {
      return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    }
  }

  PYBIND11_TYPE_CASTER(T, io_name("typing.SupportsInt | typing.SupportsIndex", "int"));
};

template <class T>
class CorvaneRealCaster {
 public:
  bool load(handle src, bool convert) {
    if (!src) return false;
    PyObject* o = src.ptr();
    if (!convert && !PyFloat_Check(o) && !PyLong_Check(o)) return false;
    if (PyComplex_Check(o)) return false;
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    value = static_cast<T>(d);
    return true;
  }

  static handle cast(T v, return_value_policy, handle) { return PyFloat_FromDouble(static_cast<double>(v)); }

  PYBIND11_TYPE_CASTER(T, io_name("typing.SupportsFloat | typing.SupportsIndex", "float"));
};

#define CORVANE_INT_CASTER(T) \
  template <>                 \
  class type_caster<T> : public CorvaneIntCaster<T> {};
CORVANE_INT_CASTER(signed char)
CORVANE_INT_CASTER(unsigned char)
CORVANE_INT_CASTER(short)
CORVANE_INT_CASTER(unsigned short)
CORVANE_INT_CASTER(int)
CORVANE_INT_CASTER(unsigned int)
CORVANE_INT_CASTER(long)
CORVANE_INT_CASTER(unsigned long)
CORVANE_INT_CASTER(long long)
CORVANE_INT_CASTER(unsigned long long)
#undef CORVANE_INT_CASTER

template <>
class type_caster<double> : public CorvaneRealCaster<double> {};
template <>
class type_caster<float> : public CorvaneRealCaster<float> {};

}  // namespace pybind11::detail

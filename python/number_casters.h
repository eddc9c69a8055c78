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
// numpy's bool stays an integer (0 or 1), as Python's is, though it has a
// float conversion and no index (the index of older numpy, which warns of
// its removal, is not used). An integer index is read in the first pass into
// every integer type (the library read it into unsigned types only in the
// second): a numpy integer is a size or an index at once.
//
// The library's real conversion takes numpy's complex numbers through their
// __float__, which drops the imaginary part with only a warning (Python's
// own complex it refuses); here every complex is refused.
//
// Every unit of the module sees these before its first conversion (the
// build includes this header ahead of each unit's own code), so that one
// definition of each conversion holds in the whole module.
#pragma once

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace corvane {

// After a failed conversion while overloads are tried: an ordinary error
// (no such conversion, a value out of range, the object's own refusal, such
// as a polynomial's __float__ when it is not constant) means "does not
// convert" and is cleared, so that the next overload is tried; but a
// KeyboardInterrupt (Ctrl-C while the object's own conversion code ran), a
// MemoryError or any other error that is no Exception passes through, as
// it would from the interpreter's own conversions. So does a RecursionError:
// the next overload would run out of stack the same way, and a conversion
// that calls back into the module (an __index__ that decodes) would be tried
// again for every overload at every level, some 3^depth times.
inline bool MustPassThrough(PyObject* error_type) {
  return !PyErr_GivenExceptionMatches(error_type, PyExc_Exception) ||
         PyErr_GivenExceptionMatches(error_type, PyExc_MemoryError) ||
         PyErr_GivenExceptionMatches(error_type, PyExc_RecursionError);
}

inline void ClearFailedConversion() {
  if (MustPassThrough(PyErr_Occurred())) throw pybind11::error_already_set();
  PyErr_Clear();
}

// The binding layer's cast error in its documented text, as RuntimeError.
[[noreturn]] inline void ThrowCastError() {
  throw pybind11::cast_error("Unable to cast Python instance to C++ type (compile in debug mode for details)");
}

// Whether `o` is a numpy array, of numpy's class or a subclass (a masked
// array, a user's view class), told by the class names in its order of
// bases, so that numpy need not be imported.
inline bool IsNumpyArray(PyObject* o) {
  static constexpr const char* kArray = "numpy.ndarray";
  if (std::strcmp(Py_TYPE(o)->tp_name, kArray) == 0) return true;
  // numpy's own classes are static; a subclass of its array class made in
  // Python is a heap class. A numpy integer is told at once.
  if (!PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HEAPTYPE)) return false;
  PyObject* mro = Py_TYPE(o)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
    if (std::strcmp(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_name, kArray) == 0) return true;
  }
  return false;
}

// The element kind of a numpy array of no dimension ('b', 'U', 'O', ...), or
// 0 for anything else, an array with a dimension included. Read without
// raising, but for an interrupt or a lack of memory in a subclass's own code
// for the attributes read, which passes through.
inline char NumpyNoDimensionKind(PyObject* o) {
  if (!IsNumpyArray(o)) return 0;
  PyObject* ndim = PyObject_GetAttrString(o, "ndim");
  const long dims = ndim != nullptr ? PyLong_AsLong(ndim) : -1;
  Py_XDECREF(ndim);
  PyObject* dtype = dims == 0 ? PyObject_GetAttrString(o, "dtype") : nullptr;
  PyObject* kind = dtype != nullptr ? PyObject_GetAttrString(dtype, "kind") : nullptr;
  Py_XDECREF(dtype);
  char k = 0;
  if (kind != nullptr && PyUnicode_Check(kind) && PyUnicode_GetLength(kind) == 1) {
    const Py_UCS4 c = PyUnicode_ReadChar(kind, 0);
    if (c < 128) k = static_cast<char>(c);
  }
  Py_XDECREF(kind);
  if (PyErr_Occurred()) ClearFailedConversion();
  return k;
}

// Whether `o` is numpy's bool, a scalar (its type's name, as the binding
// library's own bool conversion tells it) or an array of no dimension: an
// integer (0 or 1), read through its integer conversion.
inline bool IsNumpyBool(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) return true;
  return NumpyNoDimensionKind(o) == 'b';
}

// Whether `o` is a numpy array of no dimension holding text: of a text type,
// or of objects holding text (or such an array, to a few levels). Its float
// conversion parses the text, so np.array('2.5') would read as 2.5; text is
// no number, as a str is none.
inline bool IsNumpyText(PyObject* o, int levels = 8) {
  const char kind = NumpyNoDimensionKind(o);
  if (kind == 'U' || kind == 'S') return true;
  if (kind != 'O' || levels == 0) return false;
  PyObject* empty = PyTuple_New(0);
  PyObject* item = empty != nullptr ? PyObject_GetItem(o, empty) : nullptr;
  Py_XDECREF(empty);
  const bool text =
      item != nullptr && (PyUnicode_Check(item) || PyBytes_Check(item) || IsNumpyText(item, levels - 1));
  Py_XDECREF(item);
  if (PyErr_Occurred()) ClearFailedConversion();
  return text;
}

// `module`.`name`, looked up on first use and held in `slot` for the
// interpreter's life (never released: a release at exit would come after it
// has gone); null, with the error set, when the lookup fails, which is tried
// again on the next use. Not a function-local static made by the lookup:
// the import may let the interpreter lock go, and a second thread would
// then wait for the static's guard while holding the lock the first needs.
inline PyObject* HeldModuleAttribute(PyObject*& slot, const char* module, const char* name) {
  if (slot == nullptr) {
    PyObject* m = PyImport_ImportModule(module);
    PyObject* found = m != nullptr ? PyObject_GetAttrString(m, name) : nullptr;
    Py_XDECREF(m);
    if (found == nullptr) return nullptr;
    if (slot == nullptr) {
      slot = found;
    } else {
      Py_DECREF(found);  // another thread held it first, while the lock was let go
    }
  }
  return slot;
}

// Whether `o` is a complex number: Python's, or any that declares itself one
// and no real (numpy's complex64, complex128 and clongdouble; only the
// second is a subclass of Python's).
inline bool IsComplexNumber(PyObject* o) {
  if (PyComplex_Check(o)) return true;
  if (PyFloat_Check(o) || PyLong_Check(o)) return false;
  static PyObject* complex_slot = nullptr;
  static PyObject* real_slot = nullptr;
  PyObject* const complex_class = HeldModuleAttribute(complex_slot, "numbers", "Complex");
  PyObject* const real_class = complex_class != nullptr ? HeldModuleAttribute(real_slot, "numbers", "Real") : nullptr;
  if (real_class == nullptr) {
    ClearFailedConversion();
    return false;
  }
  const int is_complex = PyObject_IsInstance(o, complex_class);
  const int is_real = is_complex == 1 ? PyObject_IsInstance(o, real_class) : 0;
  if (is_complex < 0 || is_real < 0) ClearFailedConversion();
  return is_complex == 1 && is_real == 0;
}

// Whether `o` has a float conversion that the real readers refuse: a
// complex number's (it would keep the real part) or that of text in a numpy
// array (it would parse the text).
inline bool IsNoRealNumber(PyObject* o) { return IsComplexNumber(o) || IsNumpyText(o); }

// Whether `o` has a float conversion and is no numpy bool.
inline bool HasFloatConversion(PyObject* o) {
  const PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  return nb != nullptr && nb->nb_float != nullptr && !IsNumpyBool(o);
}

// Whether `o` converts to a real: a complex (whose real part would be all
// that is left of it), or an object with a float conversion that is no
// numpy bool. Asked of an object whose integer index has failed, it tells a
// real number that is no integer from an object that has only an integer
// conversion.
inline bool HasRealConversion(PyObject* o) { return HasFloatConversion(o) || IsComplexNumber(o); }

// Whether `o` is an object of a class bound through the binding library
// (the module's own classes; those are heap classes, so a number of a static
// class, such as a numpy integer, is told without the registry).
inline bool IsModuleObject(PyObject* o) {
  return PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HEAPTYPE) &&
         !pybind11::detail::all_type_info(Py_TYPE(o)).empty();
}

// Whether the integer `index` of a number `o` is its value: a real constant
// of 2.5 has the index 2 (its int() truncates), and read as an integer it
// would make an exponent of 2.5 square, a divisor of 0.5 divide by zero and
// 3 compare equal to an Ising 3.5, where the number itself is refused or
// taken as a real. A failed float conversion is left set.
inline bool IndexIsValue(PyObject* o, PyObject* index) {
  const double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) return false;
  const double i = PyLong_AsDouble(index);
  if (i == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an index beyond a double is no value of a real
    return false;
  }
  return i == d;
}

// Whether `o` is an object of the module's own classes that the integer
// conversion refuses: one whose integer index fails (no constant, no
// number, out of range; the conversion would refuse it all the same) or is
// not its value. A constant whose value is an integer (any constant of the
// integer classes, a real 2.0) is that integer.
inline bool IsModuleNonInteger(PyObject* o) {
  if (!IsModuleObject(o)) return false;
  PyObject* index = PyNumber_Index(o);
  const bool exact = index != nullptr && IndexIsValue(o, index);
  Py_XDECREF(index);
  if (PyErr_Occurred()) ClearFailedConversion();
  return !exact;
}

// The last class whose objects were found to be integers read through
// their integer index as they are: a static class (static classes live as
// long as the interpreter, so the address stays that class's) with an
// integer index, other than numpy's array class (whose objects differ) and
// numpy's bool. A numpy integer offered again is then read at once, without
// the tests for the module's own objects and for a numpy bool that every
// other object passes through.
inline PyTypeObject* g_plain_index_class = nullptr;

inline bool IsPlainIndexClass(PyTypeObject* type) { return type == g_plain_index_class; }

// Notes the class of `o`, an object found to be no numpy bool, when it is
// such a class.
inline void NotePlainIndexClass(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && PyIndex_Check(o) && !IsNumpyArray(o)) {
    g_plain_index_class = type;
  }
}

// The value of a number that is real but no integer and no Python float
// (numpy's float32 or float16, a numpy array of no dimension holding a
// real); nullopt for anything else: an integer, a numpy bool, a complex, a
// sequence with a length. An integer index's own error passes through; a
// float conversion that fails is no real number (the term reading after it
// names the value as one it cannot cast), unless it is an interrupt or a
// lack of memory.
inline std::optional<double> RealNotIntegerValue(PyObject* o) {
  // Most objects that reach here (term tuples) have no float conversion. The
  // module's own objects (a polynomial of the other variable kind) are no
  // numbers, whatever conversions they have: the term reading refuses them.
  if (PyFloat_Check(o) || PyLong_Check(o) || !HasFloatConversion(o) || IsNoRealNumber(o)) return std::nullopt;
  if (IsModuleObject(o)) return std::nullopt;
  if (PySequence_Check(o) != 0) {
    if (PySequence_Size(o) >= 0) return std::nullopt;
    ClearFailedConversion();
  }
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
  if (d == -1.0 && PyErr_Occurred()) {
    ClearFailedConversion();
    return std::nullopt;
  }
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
      // A numpy bool is read through its integer conversion: older numpy
      // gives it an integer index that warns of its removal (an error where
      // warnings are errors), newer numpy none.
      bool numpy_bool = false;
      if (!corvane::IsPlainIndexClass(Py_TYPE(o))) {
        if (PyFloat_Check(o) || corvane::IsModuleNonInteger(o)) return false;
        numpy_bool = corvane::IsNumpyBool(o);
        if (!numpy_bool) corvane::NotePlainIndexClass(o);
      }
      if (PyIndex_Check(o) && !numpy_bool) {
        index = reinterpret_steal<object>(PyNumber_Index(o));
        if (!index) corvane::ClearFailedConversion();
      }
      if (!index) {
        // In the converting pass an object with only an integer conversion
        // is truncated by it; a real number is no integer. A numpy bool is
        // the integer that a Python bool is, so the pass without conversion
        // takes it too.
        if (convert ? PyNumber_Check(o) == 0 || corvane::HasRealConversion(o) : !numpy_bool) {
          return false;
        }
        index = reinterpret_steal<object>(PyNumber_Long(o));
        if (!index) {
          corvane::ClearFailedConversion();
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
    if (corvane::IsNoRealNumber(o)) return false;
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
      corvane::ClearFailedConversion();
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

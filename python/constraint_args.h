// Argument types of the constraint bindings whose loading rules are part of
// the behaviour (see also python/py_args.h for FloatArg and IntArg):
//
// - LabelArg: "str": a str (stored as UTF-8) or bytes (stored as they are).
//   Bytes must be valid UTF-8 and a str must encode to it: otherwise the call
//   fails with the interpreter's UnicodeDecodeError or UnicodeEncodeError at
//   once, so that no constraint is made with a label it could never print.
// - OptArg<FloatArg>, OptArg<IntArg>: "Optional[float]", "Optional[int]":
//   None (the default of an absent argument) or the number as the inner type
//   loads it.
// - IterableArg: "Iterable": any iterable object except str, bytes and
//   bytearray, whose items would be characters or numbers, never terms. The
//   caller walks it with Next(); nothing is read while the overload is chosen.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "python/forced_unwind.h"
#include "python/py_args.h"
#include "python/text_arg.h"

namespace corvane {

namespace py = pybind11;

struct LabelArg {
  std::string value;
};

template <class Inner>
struct OptArg {
  std::optional<decltype(Inner::value)> value;
};

struct IterableArg {
  py::object iterator;
  // The next item, or an empty object at the end; a Python error raised by
  // the iteration propagates.
  py::object Next() { return NextItem(iterator); }
};

}  // namespace corvane

namespace pybind11::detail {

template <>
struct type_caster<corvane::LabelArg> {
  PYBIND11_TYPE_CASTER(corvane::LabelArg, const_name("str"));

  bool load(handle src, bool) {
    if (!src) return false;
    if (PyUnicode_Check(src.ptr())) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
      if (data == nullptr) throw error_already_set();
      value.value.assign(data, static_cast<std::size_t>(size));
      return true;
    }
    if (PyBytes_Check(src.ptr())) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(src.ptr(), &data, &size) != 0) throw error_already_set();
      corvane::RequireUtf8(data, size);
      value.value.assign(data, static_cast<std::size_t>(size));
      return true;
    }
    return false;
  }
};

template <class Inner>
struct type_caster<corvane::OptArg<Inner>> {
  PYBIND11_TYPE_CASTER(corvane::OptArg<Inner>, const_name("Optional[") + make_caster<Inner>::name + const_name("]"));

  bool load(handle src, bool convert) {
    if (!src) return false;
    if (src.is_none()) {
      value.value.reset();
      return true;
    }
    make_caster<Inner> inner;
    if (!inner.load(src, convert)) return false;
    value.value = cast_op<Inner&>(inner).value;
    return true;
  }
};

template <>
struct type_caster<corvane::IterableArg> {
  PYBIND11_TYPE_CASTER(corvane::IterableArg, const_name("Iterable"));

  bool load(handle src, bool) {
    if (!src || PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) {
      return false;
    }
    PyObject* it = PyObject_GetIter(src.ptr());
    if (it == nullptr) {
      corvane::ClearFailedConversion();  // an __iter__ that raises something else: its error
      return false;
    }
    value.iterator = reinterpret_steal<object>(it);
    return true;
  }
};

}  // namespace pybind11::detail

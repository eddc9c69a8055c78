// Text a caller hands in to be stored and later read back as a str (a
// constraint's label, a client's address, token or file name):
//
// - TextArg: "str": what the binding library loads as a std::string (a str as
//   its UTF-8 form, bytes or a bytearray as their raw bytes), except that raw
//   bytes must be UTF-8 text. Bytes that are not fail at once with the
//   interpreter's UnicodeDecodeError: stored, they would make every later
//   read of the value raise instead, and the value they replaced would be
//   gone.
// - RequireUtf8: that check alone, for loaders with rules of their own.
#pragma once

#include <Python.h>

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace corvane {

struct TextArg {
  std::string value;
};

// Raises the interpreter's UnicodeDecodeError unless `size` bytes at `data`
// are UTF-8 text. The error carries the bytes it was given (its `object`, and
// so its args and repr), and the text may be a token or a password: the
// error raised holds every byte but the undecodable ones as '*', so that its
// message, position and reason stay those of the text.
inline void RequireUtf8(const char* data, Py_ssize_t size) {
  PyObject* decoded = PyUnicode_DecodeUTF8(data, size, "strict");
  if (decoded != nullptr) {
    Py_DECREF(decoded);
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw pybind11::error_already_set();
  pybind11::error_already_set original;
  Py_ssize_t start = 0;
  Py_ssize_t end = 0;
  PyObject* reason = PyUnicodeDecodeError_GetReason(original.value().ptr());
  if (reason == nullptr || PyUnicodeDecodeError_GetStart(original.value().ptr(), &start) != 0 ||
      PyUnicodeDecodeError_GetEnd(original.value().ptr(), &end) != 0) {
    Py_XDECREF(reason);
    throw pybind11::error_already_set();
  }
  const pybind11::object reason_text = pybind11::reinterpret_steal<pybind11::object>(reason);
  const char* reason_utf8 = PyUnicode_AsUTF8(reason_text.ptr());
  if (reason_utf8 == nullptr) throw pybind11::error_already_set();
  std::string masked(static_cast<std::size_t>(size), '*');
  for (Py_ssize_t k = start; k < end && k < size; ++k) masked[static_cast<std::size_t>(k)] = data[k];
  PyObject* error = PyUnicodeDecodeError_Create("utf-8", masked.data(), size, start, end, reason_utf8);
  if (error == nullptr) throw pybind11::error_already_set();
  PyErr_SetObject(PyExc_UnicodeDecodeError, error);
  Py_DECREF(error);
  throw pybind11::error_already_set();
}

}  // namespace corvane

namespace pybind11::detail {

template <>
struct type_caster<corvane::TextArg> {
  PYBIND11_TYPE_CASTER(corvane::TextArg, const_name("str"));

  bool load(handle src, bool convert) {
    make_caster<std::string> text;
    if (!text.load(src, convert)) return false;
    value.value = std::move(static_cast<std::string&>(text));
    if (!PyUnicode_Check(src.ptr()))
      corvane::RequireUtf8(value.value.data(), static_cast<Py_ssize_t>(value.value.size()));
    return true;
  }
};

}  // namespace pybind11::detail

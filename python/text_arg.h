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
// are UTF-8 text.
inline void RequireUtf8(const char* data, Py_ssize_t size) {
  PyObject* decoded = PyUnicode_DecodeUTF8(data, size, "strict");
  if (decoded == nullptr) throw pybind11::error_already_set();
  Py_DECREF(decoded);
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

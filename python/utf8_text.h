// The UTF-8 bytes of a Python text, with the error handler named:
// "surrogatepass" keeps a lone surrogate as its three bytes (texts that hold
// bytes Python could not decode), "surrogateescape" gives those bytes back.
// The encoding's error (UnicodeEncodeError) is thrown as the Python error.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

namespace corvane {

inline std::string Utf8Of(pybind11::handle text, const char* errors = "surrogatepass") {
  const auto bytes =
      pybind11::reinterpret_steal<pybind11::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", errors));
  if (!bytes) throw pybind11::error_already_set();
  return {PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

}  // namespace corvane

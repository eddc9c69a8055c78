// An attribute that may be missing, looked up alike on every Python version.
#pragma once

#include <Python.h>

namespace corvane {

// 1 and a new reference when found, 0 and nullptr when it is not, -1 on any
// other error. Python 3.13 made this public under a new name and took the old
// private one out of its headers.
inline int LookupOptionalAttr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(obj, name, result);
#else
  return _PyObject_LookupAttr(obj, name, result);
#endif
}

}  // namespace corvane

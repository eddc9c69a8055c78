// The interpreter check made before the module is created: the module only
// runs under the Python release (major.minor) it was compiled for.
#pragma once

#include <cstring>
#include <string>

namespace corvane {

// True when `runtime` (the interpreter's version text, "3.11.7 (main, ...)")
// begins with `compiled` ("3.11") and the next character is not a digit, so
// that 3.11.7 matches 3.11 but 3.110 does not.
inline bool PythonVersionMatches(const char* compiled, const char* runtime) {
  const std::size_t n = std::strlen(compiled);
  if (std::strncmp(runtime, compiled, n) != 0) return false;
  const char next = runtime[n];
  return !(next >= '0' && next <= '9');
}

inline std::string PythonVersionMismatchMessage(const char* compiled, const char* runtime) {
  return std::string("Python version mismatch: module was compiled for Python ") + compiled +
         ", but the interpreter version is incompatible: " + runtime + ".";
}

}  // namespace corvane

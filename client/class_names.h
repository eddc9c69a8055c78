// The Python class names of the client areas are built from the C++ names of
// the records they show: a client's prefix followed by the last component of
// a nested record's name ("GurobiClient" + "Parameters").
#pragma once

#include <string>

namespace liborv::utility {

// The text after the last "::" of a qualified name; the whole name when it has
// none, the empty text when it ends in "::".
inline std::string UnqualifiedName(const std::string& name) {
  const auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace liborv::utility

// Docstrings of the matrix classes and of convert_to_matrix.
//
// The texts are rendered once at import from templates shared by the four
// classes (numbered placeholders filled with per-class values) and handed to
// the registration one member at a time. The registry hands out each key once:
// the first overload of a member asks for its text, later requests for the
// same key get the empty text, and the docstring sits on exactly one overload.
#pragma once

#include <string>
#include <type_traits>

#include "python/docstrings.h"

namespace corvane::matrix_docs {

// The class docstrings and the member docstrings of the four matrix classes,
// each under the key of its member and class (MakeKey).
liborv::DocstringRegistry MakeClassDocstrings();
// The docstring of convert_to_matrix, under its bare name.
liborv::DocstringRegistry MakeFunctionDocstrings();

// The key of a member of one class: the name followed by the variable kind's
// and the coefficient type's texts, e.g. "size" "liborv::Ising" "int".
std::string MakeKey(const std::string& name, bool binary, bool integer);

// The text for a member of the class of Kind and T: the stored text on the
// first request, "no docstring" for a member without one, the empty text on
// every later request.
template <class Kind, class T>
const char* MemberDocstring(liborv::DocstringRegistry& registry, const std::string& name) {
  return liborv::GetDocstring(registry, MakeKey(name, Kind::kIsBinary, std::is_same_v<T, int>));
}

}  // namespace corvane::matrix_docs

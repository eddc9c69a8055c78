// Docstrings of the matrix classes and of convert_to_matrix.
//
// The texts are rendered once at import from templates shared by the four
// classes (numbered placeholders filled with per-class values) and handed to
// the registration one member at a time. A table hands out each key once: the
// first overload of a member asks for its text, so later requests for the same
// key get the empty text and the docstring sits on exactly one overload.
#pragma once

#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "core/term_key.h"

namespace corvane::matrix_docs {

struct DocstringTable {
  std::unordered_set<std::string> served;
  std::unordered_map<std::string, std::string> texts;
};

// The class docstrings and the member docstrings of the four matrix classes.
DocstringTable MakeClassTable();
// The docstring of convert_to_matrix, under its bare name.
DocstringTable MakeFunctionTable();

// The key of a member of one class: the name followed by the variable kind's
// and the coefficient type's texts, e.g. "size" "liborv::Ising" "int".
std::string MakeKey(const std::string& name, bool binary, bool integer);

// The text for a member of one class: the first request of a key gets the
// stored text (falling back to the name with the kind alone, then to the bare
// name, then to "no docstring"); every later request gets the empty text. The
// pointer stays valid while the table lives.
const char* Lookup(DocstringTable& table, const std::string& name, bool binary, bool integer);
// The same for a module function stored under its bare name.
const char* LookupFunction(DocstringTable& table, const std::string& name);

template <class Kind, class T>
const char* GetDocstring(DocstringTable& table, const std::string& name) {
  return Lookup(table, name, Kind::kIsBinary, std::is_same_v<T, int>);
}

}  // namespace corvane::matrix_docs

// Docstrings of the matrix classes and of convert_to_matrix.
//
// The texts are rendered once at import from templates shared by the four
// classes (numbered placeholders filled with per-class values) and handed to
// the registration one member at a time. The registry hands out each key once:
// the first overload of a member asks for its text, later requests for the
// same key get the empty text, and the docstring sits on exactly one overload.
#pragma once

#include "python/docstrings.h"

namespace corvane::matrix_docs {

// The class docstrings and the member docstrings of the four matrix classes,
// each under liborv::MakeDocstringKey of its class's kind and coefficient
// type; read them with liborv::GetDocstring<Kind, T>.
liborv::DocstringRegistry MakeClassDocstrings();
// The docstring of convert_to_matrix, under its bare name.
liborv::DocstringRegistry MakeFunctionDocstrings();

}  // namespace corvane::matrix_docs

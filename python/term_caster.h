// Python values read as polynomial terms and term maps.
//
// A term value is a number (the constant term), (c,), (i, c), ((i, j, ...), c)
// or (i, j, ..., c); any sequence serves as well as a tuple, except str and
// bytes, which are never taken apart (a text is no term and no index list).
// A dict maps an int index or a tuple of indices (() for the constant) to a
// coefficient. The walk has a fixed depth: a term value, then at most one
// nested index sequence whose items are indices, never descended into.
//
// Two forms of every conversion:
// - fixed (C = int or double): the coefficient is converted to C;
// - variant (C = VariantCoef): the coefficient type follows the Python value,
//   int for a Python int (bool included), double for anything else, so that
//   an operation can keep integer results integer.
//
// Failures, as Python sees them:
// - an empty sequence as a term value, or a dict key that is neither an int
//   nor a tuple: ValueError with an empty message (std::invalid_argument);
// - an index that is no unsigned 32-bit integer: the binding library's cast
//   error (RuntimeError);
// - a coefficient that does not convert: RuntimeError "Unable to cast Python
//   object to Poly term";
// - a Python error raised while the value is read (by an index object's
//   __index__ too): that error, unchanged.
#pragma once

#include <utility>
#include <variant>

#include <pybind11/pybind11.h>

#include "core/poly.h"

namespace liborv {

namespace py = pybind11;

// Tag for the variant form of the casters.
struct VariantCoef {};

template <class Kind, class C>
using PyTerm = std::pair<TermKey<Kind>, C>;

// One term whose coefficient type follows the Python value: alternative 0 is
// the integer term, alternative 1 the real term.
template <class Kind>
using TermVariant = std::variant<PyTerm<Kind, int>, PyTerm<Kind, double>>;

// One polynomial whose coefficient type follows the Python values:
// alternative 0 has int coefficients, alternative 1 double ones.
template <class Kind>
using PolyVariant = std::variant<Poly<Kind, int>, Poly<Kind, double>>;

// An unsigned 32-bit variable index; the binding library's cast error otherwise.
Index CastIndex(py::handle h);

// A term value read as one term.
template <class Kind, class C>
struct TermCaster {
  using Result = std::conditional_t<std::is_same_v<C, VariantCoef>, TermVariant<Kind>, PyTerm<Kind, C>>;
  static Result Cast(py::handle value);
};

// One dict item (key, coefficient) read as one term.
template <class Kind, class C>
struct TermKeyCaster {
  using Result = typename TermCaster<Kind, C>::Result;
  static Result Cast(py::handle key, py::handle coefficient);
};

// The sum of a dict's terms: integer exactly when every coefficient is a
// Python int. Carries the default symbol of its kind.
template <class Kind>
PolyVariant<Kind> DictToTermMap(const py::dict& d);

// The sum of a dict's terms with every coefficient converted to C.
template <class Kind, class C>
Poly<Kind, C> DictToPoly(const py::dict& d);

// Adds the terms of a dict (fixed form) into p in the dict's order.
template <class Kind, class C>
void AddDictTerms(Poly<Kind, C>& p, const py::dict& d);

// The polynomial of a constructor's arguments (dicts and term values) in
// their order, terms whose keys meet summed across them.
template <class Kind, class C>
Poly<Kind, C> ArgsToPoly(const py::args& args);

}  // namespace liborv

// The polynomial or model a binding receives from Python, shared instead of
// copied.
#pragma once

#include "core/poly_ops.h"

namespace corvane {

// A polynomial that reads the long entries of `poly` where the caller's
// polynomial holds them until either is changed (liborv::ShareForReading):
// what a model made from the caller's polynomial keeps of it. The argument
// is a Python object's value or a converted temporary, never a const
// object; sharing changes how it holds its terms, not what it holds.
template <class P>
P ShareCallerPoly(const P& poly) {
  return liborv::ShareForReading(const_cast<P&>(poly));
}

// The same for a model: a copy that reads the long polynomials of `model`
// where the caller's model holds them until either is changed.
template <class Model>
Model ShareCallerModel(const Model& model) {
  return Model(const_cast<Model&>(model), typename Model::Shares{});
}

// The same for a constraint term held by a list: a copy whose constraint
// reads the long polynomials of `term`'s (its penalty, once read, is often
// the longest) where the caller's term holds them until either is changed.
// A list of n items of one term read n copies of its penalty.
template <class Term>
Term ShareCallerTerm(const Term& term) {
  using Constraint = typename Term::ConstraintType;
  return Term(Constraint(const_cast<Constraint&>(term.first), typename Constraint::Shares{}), term.second);
}

}  // namespace corvane

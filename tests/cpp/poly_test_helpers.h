// Polynomials written out in a test: shared by the constraint, client and
// solver tests.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/poly.h"

namespace corvane_test {

// The polynomial with the given terms ({indices}, coefficient), added in order.
template <class P>
P Make(std::initializer_list<std::pair<std::vector<liborv::Index>, typename P::coef_type>> terms) {
  P p;
  for (const auto& [indices, c] : terms) p.AddTerm(typename P::Key(indices), c);
  return p;
}

// Sum of the single variables with the given indices.
template <class P>
P Vars(std::initializer_list<liborv::Index> indices) {
  P p;
  for (liborv::Index i : indices) p.AddVariable(i);
  return p;
}

}  // namespace corvane_test

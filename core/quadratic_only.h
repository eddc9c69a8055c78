// Consumers that take terms of degree 2 at most: their errors for a term of
// a higher degree, and the change to binary variables made for them.
#pragma once

#include <stdexcept>

#include "core/poly.h"

namespace liborv {

// The matrix forms, and the clients that write a matrix or a text of one.
[[noreturn]] inline void ThrowNotQuadraticEquation() {
  throw std::invalid_argument("argument poly must be quadratic equation");
}

// The service clients that send the terms one by one, and Gurobi.
[[noreturn]] inline void ThrowPolyNotQuadratic() { throw std::out_of_range("Poly must be quadratic"); }

// ToBinary(p, true) for such a consumer. The change keeps the highest degree
// and a term of degree k expands into 2^k terms (degree 24: 16M), so a
// degree above 2 is refused before any is made, by `refuse`, which throws the
// consumer's own error for that term.
template <class C, class Refuse>
Poly<Binary, C> QuadraticToBinary(const Poly<Ising, C>& p, Refuse&& refuse) {
  if (p.Degree() > 2) refuse();
  return ToBinary(p, true);
}

}  // namespace liborv

// Consumers that take terms of degree 2 at most: their errors for a term of
// a higher degree, and the changes between binary and Ising variables made
// for them.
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

// ToIsing(p, true) for such a consumer, likewise. A binary term whose pieces
// all fall under the zero rule leaves nothing, so the degree asked is that of
// the result (IsingDegree), not of p.
template <class C, class Refuse>
Poly<Ising, double> QuadraticToIsing(const Poly<Binary, C>& p, Refuse&& refuse) {
  if (IsingDegree(p) > 2) refuse();
  return ToIsing(p, true);
}

}  // namespace liborv

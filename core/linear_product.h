// The product of two polynomials of degree at most one without a hash lookup
// per pair of terms.
//
// Squares of linear forms are the penalties of every equality and one-hot
// constraint. A product of two linear terms is fixed by the pair of their
// variables, so the pairs are summed in a dense table indexed by the variables'
// positions, and only the distinct product terms go into the result's hash map.
//
// The result is the one the general product gives, term for term: the pairs
// are visited in the same order, coefficients are multiplied and summed with
// the same (checked) operations in the same order, a sum that falls under the
// zero rule is erased the way the term map erases (the last term takes its
// place), so even the order of the terms and the last bits of real sums agree.
#pragma once

#include <optional>

#include "core/poly.h"

namespace liborv {

// p * q when both have degree at most one and the dense table stays small
// next to the work of the product; std::nullopt otherwise (the caller then
// runs the general product).
template <class Kind, class C>
std::optional<Poly<Kind, C>> MultiplyLinear(const Poly<Kind, C>& p, const Poly<Kind, C>& q);

}  // namespace liborv

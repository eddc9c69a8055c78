// Element-wise comparison of polynomial arrays and views under numpy
// broadcasting, through the broadcast kernel of the element-wise operations
// (array_eval_kernel.h) with one byte per result.
#pragma once

#include <vector>

#include "core/poly_array.h"

namespace liborv {

// Whether each element of the broadcast of a and b is equal (negate: unequal)
// as Poly::Equals tells, row-major in the broadcast shape, which `shape`
// receives. A number operand (int or double) compares with each element's
// value as a real (Poly::EqualsNumber), so an integer kind is never equal to
// 2.5; a polynomial of the twin kind compares exactly across coefficient
// types. Shapes that do not broadcast raise std::runtime_error before any
// element is read.
//
// Instances: O is the kind's polynomial, its twin's, int or double.
template <class Kind, class C, class O>
std::vector<unsigned char> BroadcastEqual(const ConstAccess<Kind, C>& a, const StridedAccess<const O>& b, bool negate,
                                          ArrayShape& shape);

}  // namespace liborv

// Reductions of polynomial arrays and views: the whole-element folds (sum,
// pair sum, product, union, symmetric difference) and sums along axes.
//
// Every fold is written once over a forward cursor and runs over three kinds
// of sequence: an array's contiguous storage, a view walked in row-major order
// of its own shape (read in place through its strides), and a list of
// polynomials. The accumulator is one new polynomial with the kind's default
// symbol, updated in place.
#pragma once

#include <vector>

#include "core/poly_array.h"

namespace liborv {

// The fold of the elements of an array or view in row-major order of its
// shape (a 0-d access: its one element).
template <class Kind, class C>
Poly<Kind, C> FoldElements(PolyFold fold, const ConstAccess<Kind, C>& a);

// numpy's sum over the listed axes, as given (a negative axis counts from the
// end). Checked before anything is built, std::runtime_error: every axis in
// [-ndim, ndim) ("Axis <axis as given> out of bounds for reduction."), then
// strictly increasing once normalised ("Reducing axes should be sorted and
// should not contain duplicates"). The result has the shape without the
// listed axes (no dimension when none remains):
// - no axis listed: a copy of every element;
// - every axis listed: the sum of all elements (FoldElements);
// - every axis up to the last listed one of extent 1: plain copies, which
//   keep their own symbols;
// - otherwise new sums with the default symbol. When every axis after the
//   last listed one has extent 1, the elements are summed in runs (the
//   trailing adjacent listed axes), each run from zero and then added to its
//   result element; otherwise element by element in row-major order. The
//   grouping decides which real partial sums fall within 1e-10 of zero.
template <class Kind, class C>
PolyArray<Kind, C> SumAlongAxes(const ConstAccess<Kind, C>& a, const std::vector<int>& axes);

}  // namespace liborv

// Element work on arrays and views that goes beyond reading: filling,
// assignment with broadcasting, rolling, and reading constants out. Written
// once over a StridedAccess and compiled once per kind (poly_array_ops.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/array_layout.h"
#include "core/poly_array.h"

namespace liborv {

template <class Kind, class C>
using MutableAccess = StridedAccess<Poly<Kind, C>>;

// Every element of the region becomes a copy of `value`, which is copied
// first, so it may be one of the region's own elements.
template <class Kind, class C>
void FillElements(const MutableAccess<Kind, C>& region, const Poly<Kind, C>& value);

// Assigns `value` to the region with numpy's broadcasting (BroadcastLayout).
// A value of one element (any shape) fills the region. Any other value is
// checked first, then copied in the region's shape into a temporary whose
// elements are moved into the region: a value that overlaps the region
// gives what an unrelated equal value gives, and a failure (a broadcast
// error, exhausted memory) leaves the region unchanged.
template <class Kind, class C>
void AssignBroadcast(const MutableAccess<Kind, C>& region, const ConstAccess<Kind, C>& value);

// A new array of the same shape with the elements, taken in row-major order,
// moved `shift` places forward cyclically (negative: backward; reduced
// modulo the element count). No dimension or no element: a plain copy.
template <class Kind, class C>
PolyArray<Kind, C> RollFlat(const ConstAccess<Kind, C>& a, std::int64_t shift);

// The same along one axis (a valid axis, see RollAxis): the shift reduced
// modulo the axis length; every other axis keeps its order.
template <class Kind, class C>
PolyArray<Kind, C> RollAlong(const ConstAccess<Kind, C>& a, std::int64_t shift, std::size_t axis);

// The number of every element in row-major order into out (a.size()
// values); an element that is not a constant raises std::bad_cast.
template <class Kind, class C>
void ConstantsInto(const ConstAccess<Kind, C>& a, C* out);

}  // namespace liborv

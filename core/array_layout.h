// Where the elements of an array or view lie in their buffer, and the rules
// that make new layouts from old ones without touching an element: index keys
// (numpy's basic indexing), transposition, diagonals, reshaping, the axis of
// roll and broadcasting a value onto a region. Views, item access, item
// assignment and the element-wise operators all go through these, so a key
// or a broadcast means the same everywhere.
//
// Errors are the standard exceptions the binding layer translates, with
// numpy's wording: std::out_of_range (IndexError), std::invalid_argument
// (ValueError), std::runtime_error (RuntimeError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/poly_array.h"

namespace liborv {

// The elements of an array or view as positions in a buffer: element
// (i0, ..., in-1) lies at offset + i0 * strides[0] + ... (in elements).
struct StridedLayout {
  ArrayShape shape;
  ArrayStrides strides;
  std::ptrdiff_t offset = 0;

  std::size_t size() const { return ShapeSize(shape); }
};

// The layout of an array or view (an array starts at 0).
template <class Kind, class C>
StridedLayout LayoutOf(const PolyArray<Kind, C>& a) {
  return {a.shape(), a.strides(), 0};
}
template <class Kind, class C, int L>
StridedLayout LayoutOf(const PolyArrayView<Kind, C, L>& v) {
  return {v.shape(), v.strides(), v.offset()};
}

// The access to the elements a layout places in a buffer.
template <class P>
StridedAccess<P> AccessAt(P* buffer_data, const StridedLayout& l) {
  return {buffer_data + l.offset, l.shape, l.strides};
}

// ---- index keys ------------------------------------------------------------------------------

// One item of an index key as the caller gave it. Items that did not convert
// are kept (kInvalid, or a slice member kBad) and refused when the walk
// reaches them, so that errors come in key order.
struct KeyItem {
  enum Type : unsigned char { kIndex, kSlice, kNewAxis, kEllipsis, kInvalid };
  enum Member : unsigned char { kOpen, kValue, kBad };
  Type type = kInvalid;
  std::int64_t index = 0;                          // kIndex
  Member member[3] = {kOpen, kOpen, kOpen};        // kSlice: start, stop, step
  std::int64_t value[3] = {0, 0, 0};

  static KeyItem Index(std::int64_t i) {
    KeyItem k;
    k.type = kIndex;
    k.index = i;
    return k;
  }
  static KeyItem Of(Type t) {
    KeyItem k;
    k.type = t;
    return k;
  }
};

// The items of one key; most keys have few.
using KeyItems = boost::container::small_vector<KeyItem, 4>;

// A key resolved against a shape and its strides. When every axis took an
// integer (`element`), only `offset` is set: the element's position relative
// to the target's first element. Otherwise `layout` is the selected region,
// its offset relative to the target's first element as well.
struct ResolvedKey {
  bool element = false;
  std::size_t consumed = 0;  // key items that took an axis (all but None and Ellipsis)
  StridedLayout layout;
};

// numpy's basic indexing: integers (negative count once from the end) take
// and drop their axis, slices keep it with the positions slice.indices(n)
// gives, None inserts an axis of extent 1 and stride 0, one Ellipsis stands
// for the axes the other items leave; axes after the last item stay whole.
// Errors, in this order: a second Ellipsis, more axis-taking items than axes
// ("too many indices for array: ..."), then item by item: an item or slice
// member that did not convert ("Invalid index/slice"), a step of 0, an index
// outside its axis ("index i is out of bounds for axis a with size n").
// Lengths are compared in full width. With `region_always` a key whose
// integers take every axis still gives a region (of no dimension).
ResolvedKey ResolveKey(const KeyItems& items, const ArrayShape& shape, const ArrayStrides& strides,
                       bool region_always = false);

// The integer-argument form of indexing (one to three indices on the leading
// axes): too many indices raise with the text prefixed by "IndexError: ".
ResolvedKey ResolveIndices(const std::int64_t* indices, std::size_t count, const ArrayShape& shape,
                           const ArrayStrides& strides);

// ---- layouts of the shape methods -------------------------------------------------------------

// The axes reversed.
StridedLayout ReversedAxes(const StridedLayout& l);
// The axes permuted: result axis k is source axis perm[k]. A permutation of
// another length: "Permutation does not have the same size as shape"; an axis
// outside 0..n-1 or named twice: "Permutation contains wrong axis".
StridedLayout PermutedAxes(const StridedLayout& l, const std::vector<int>& perm);

// The diagonal of axes axis1 and axis2 as numpy's diagonal reads it: the
// other axes in order, then the diagonal (the index along axis2 exceeds that
// along axis1 by `offset`; an offset past an axis gives an empty diagonal).
// Under two dimensions, an axis not below ndim, or axis1 == axis2 raise
// std::invalid_argument.
StridedLayout DiagonalLayout(const StridedLayout& l, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2);

// The extents a reshape of `count` elements asks for: at most one -1, which
// is inferred. An empty request means no dimension (one element). Several
// negative entries, one below -1, -1 beside 0 or a product that does not
// divide the count raise "Negative axis size cannot be inferred. Shape
// mismatch."; another element count raises "Cannot reshape with incorrect
// number of elements. Do you mean to resize?" (std::runtime_error). The
// product is exact: one past 64 bits never matches.
ArrayShape ReshapedExtents(const std::vector<int>& requested, std::size_t count);

// The axis of roll among `ndim` axes (negative counts from the end); outside:
// std::runtime_error "axis is no within shape dimension.".
std::size_t RollAxis(int axis, std::size_t ndim);

// ---- broadcasting ---------------------------------------------------------------------------------

// The layout that reads a value of `value` layout in the shape of a region
// (numpy's rule, one way): the value's extents align with the region's last
// ones; an equal extent is kept, a value extent 1 repeats (stride 0), the
// region's leading extra axes repeat the whole value. A region extent 1
// takes only a value extent 1. Errors (std::runtime_error), before anything
// is read: more value dimensions than region dimensions ("Broadcast shape has
// fewer elements than original expression."), any other pair of extents
// ("Incompatible dimension of arrays, compile in DEBUG for more info").
StridedLayout BroadcastLayout(const StridedLayout& value, const ArrayShape& region);

// The shape two operands broadcast to (numpy's rule, both ways): extents
// aligned at the end, missing leading ones counted as 1; equal extents stay,
// an extent 1 takes the other (0 included). Any other pair raises
// std::runtime_error "Incompatible dimension of arrays, compile in DEBUG for
// more info". Each operand then reads in that shape through BroadcastLayout.
ArrayShape BroadcastShape(const ArrayShape& a, const ArrayShape& b);

}  // namespace liborv

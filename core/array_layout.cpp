/*
 * Turns index keys, axis permutations, diagonals, reshapes and broadcasts into shapes, strides and
 * offsets, without reading or moving an element. Key resolution runs in two passes: the first
 * counts the axes a key consumes, the second walks items and axes together and adds up the offset.
 * Arithmetic on positions and strides is done in the wide type and narrowed only when a layout is
 * stored. Requests that do not fit raise an exception before a layout is returned. The functions
 * share no state.
 */
#include "core/array_layout.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace liborv {

namespace {

// Positions and offsets are worked out in 128 bits: an axis may be as long
// as the largest signed 64-bit value (in an array without elements), and the
// products of positions and strides of such axes must not overflow. Results
// that address an element always fit 64 bits.
using Wide = __int128;

// Widening an unsigned extent before any arithmetic lets it be mixed with negative indices and
// steps without wrapping.
Wide W(std::size_t n) { return static_cast<Wide>(n); }

[[noreturn]] void TooMany(std::size_t ndim, std::size_t count, const char* prefix) {
  throw std::out_of_range(std::string(prefix) + "too many indices for array: array is " + std::to_string(ndim) +
                          "-dimensional, but " + std::to_string(count) + " were indexed");
}

[[noreturn]] void InvalidKey() { throw std::invalid_argument("Invalid index/slice"); }

// The first position, the count and the step of a slice on an axis of n
// positions, as Python's slice.indices(n) and len(range(...)) give them.
struct SliceRange {
  // With count 0, start may lie just outside the axis (at -1 or n), so it must not be turned into
  // an address then.
  Wide start = 0;
  Wide count = 0;
  Wide step = 1;
};

SliceRange ResolveSlice(const KeyItem& item, std::size_t n_axis) {
  // Members are checked as start, stop, step, so an unusable member is reported ahead of a zero
  // step. The divisions below rely on the step being nonzero.
  for (int k = 0; k < 3; ++k) {
    if (item.member[k] == KeyItem::kBad) InvalidKey();
    if (k == 2 && item.member[2] == KeyItem::kValue && item.value[2] == 0) {
      throw std::invalid_argument("slice step cannot be zero");
    }
  }
  const Wide n = W(n_axis);
  SliceRange r;
  r.step = item.member[2] == KeyItem::kValue ? item.value[2] : 1;
  // Going backwards, the bounds shift down by one so that a stop of -1 can mean "past position 0".
  // For n = 5 and step -2 with open ends, start is 4, stop is -1 and count is (4 + 1 - 1) / 2 + 1
  // = 3: positions 4, 2, 0.
  const Wide lower = r.step > 0 ? 0 : -1;
  const Wide upper = r.step > 0 ? n : n - 1;
  // A missing member takes the open end. A given one counts from the end when negative and is then
  // clamped, so out-of-range slice bounds shorten the slice instead of raising.
  auto bound = [&](int k, Wide open) {
    if (item.member[k] != KeyItem::kValue) return open;
    Wide v = item.value[k];
    if (v < 0) {
      v += n;
      if (v < lower) v = lower;
    } else if (v > upper) {
      v = upper;
    }
    return v;
  };
  r.start = bound(0, r.step > 0 ? lower : upper);
  const Wide stop = bound(1, r.step > 0 ? upper : lower);
  if (r.step > 0) {
    r.count = stop > r.start ? (stop - r.start - 1) / r.step + 1 : 0;
  } else {
    r.count = r.start > stop ? (r.start - stop - 1) / (-r.step) + 1 : 0;
  }
  return r;
}

// An index normalised into its axis, or the out-of-bounds error.
Wide NormaliseIndex(std::int64_t i, std::size_t axis, std::size_t n_axis) {
  // On an axis of size 4, -1 becomes 3, while -5 and 4 both raise. The message quotes the index as
  // it was given, before the size is added.
  Wide v = i;
  if (v < 0) v += W(n_axis);
  if (v < 0 || v >= W(n_axis)) {
    throw std::out_of_range("index " + std::to_string(i) + " is out of bounds for axis " + std::to_string(axis) +
                            " with size " + std::to_string(n_axis));
  }
  return v;
}

// A stride computed in full width. Past 64 signed bits only in a view
// without elements (the strides of an array that has some are bounded by its
// storage), where it addresses nothing: it is stored as 0 rather than
// wrapped.
std::ptrdiff_t StoredStride(Wide stride) {
  const bool fits = stride >= std::numeric_limits<std::ptrdiff_t>::min() &&
                    stride <= std::numeric_limits<std::ptrdiff_t>::max();
  return fits ? static_cast<std::ptrdiff_t>(stride) : 0;
}

// A layout without elements never addresses one: its offset is kept at 0 so
// that no position outside the buffer is ever formed from it.
void ClearOffsetIfEmpty(StridedLayout& l) {
  if (l.size() == 0) l.offset = 0;
}

// The offset starts from 0, so it is relative to the element the given strides start from.
// Malformed keys surface in a fixed order: a second ellipsis, then too many indices, then errors
// of single items from left to right.
ResolvedKey Resolve(const KeyItems& items, const ArrayShape& shape, const ArrayStrides& strides,
                    const char* too_many_prefix, bool region_always) {
  const std::size_t d = shape.size();
  std::size_t consumed = 0;
  bool ellipsis = false;
  for (const KeyItem& item : items) {
    if (item.type == KeyItem::kEllipsis) {
      if (ellipsis) throw std::out_of_range("an index can only have a single ellipsis ('...')");
      ellipsis = true;
    } else if (item.type != KeyItem::kNewAxis) {
      ++consumed;
    }
  }
  // This must precede the second pass: it keeps the axis counter below d for items that read an
  // axis, and d - consumed from wrapping below zero.
  if (consumed > d) TooMany(d, consumed, too_many_prefix);

  std::size_t ints = 0;
  for (const KeyItem& item : items) ints += item.type == KeyItem::kIndex;
  ResolvedKey r;
  r.consumed = consumed;
  // Only a key with an integer for each axis names a single element. The caller can still ask for
  // a region, which then has no axes left from those integers.
  r.element = ints == d && !region_always;
  StridedLayout& out = r.layout;
  if (!r.element) {
    out.shape.reserve(d + items.size());
    out.strides.reserve(d + items.size());
  }
  Wide offset = 0;
  std::size_t a = 0;
  // An integer index never calls this, which is how its axis disappears from the result. For a
  // single element nothing is recorded and only the offset matters.
  auto keep = [&](Wide extent, Wide stride) {
    if (r.element) return;
    out.shape.push_back(static_cast<std::size_t>(extent));
    out.strides.push_back(StoredStride(stride));
  };
  for (const KeyItem& item : items) {
    switch (item.type) {
      case KeyItem::kEllipsis:
        // The ellipsis stands for the axes no other item consumes, possibly none. With 4 axes and
        // 2 consumed it keeps 2 of them unchanged.
        for (std::size_t e = 0; e < d - consumed; ++e, ++a) keep(W(shape[a]), strides[a]);
        break;
      case KeyItem::kNewAxis:
        keep(1, 0);
        break;
      case KeyItem::kSlice: {
        const SliceRange s = ResolveSlice(item, shape[a]);
        // An empty slice adds nothing, because its start may be outside the axis.
        if (s.count > 0) offset += s.start * strides[a];
        keep(s.count, s.step * strides[a]);
        ++a;
        break;
      }
      case KeyItem::kIndex:
        offset += NormaliseIndex(item.index, a, shape[a]) * strides[a];
        ++a;
        break;
      case KeyItem::kInvalid:
        InvalidKey();
    }
  }
  // Axes the key does not reach are kept whole, as if it ended in an ellipsis.
  for (; a < d; ++a) keep(W(shape[a]), strides[a]);
  out.offset = static_cast<std::ptrdiff_t>(offset);
  if (!r.element) ClearOffsetIfEmpty(out);
  return r;
}

[[noreturn]] void ShapeMismatch() {
  throw std::runtime_error("Negative axis size cannot be inferred. Shape mismatch.");
}

[[noreturn]] void BroadcastFewer() {
  throw std::runtime_error("Broadcast shape has fewer elements than original expression.");
}
[[noreturn]] void BroadcastIncompatible() {
  throw std::runtime_error("Incompatible dimension of arrays, compile in DEBUG for more info");
}

}  // namespace

ResolvedKey ResolveKey(const KeyItems& items, const ArrayShape& shape, const ArrayStrides& strides,
                       bool region_always) {
  return Resolve(items, shape, strides, "", region_always);
}

ResolvedKey ResolveIndices(const std::int64_t* indices, std::size_t count, const ArrayShape& shape,
                           const ArrayStrides& strides) {
  // The same test is repeated in the resolver, but here it raises before any key item is built.
  if (count > shape.size()) TooMany(shape.size(), count, "IndexError: ");
  KeyItems items;
  for (std::size_t k = 0; k < count; ++k) items.push_back(KeyItem::Index(indices[k]));
  return Resolve(items, shape, strides, "IndexError: ", false);
}

StridedLayout ReversedAxes(const StridedLayout& l) {
  StridedLayout r{ArrayShape(l.shape.rbegin(), l.shape.rend()), ArrayStrides(l.strides.rbegin(), l.strides.rend()),
                  l.offset};
  return r;
}

// Equal length together with the check for repeats guarantees that perm names each axis exactly
// once. Entry k of perm is the source axis that becomes axis k; negative axes are refused.
StridedLayout PermutedAxes(const StridedLayout& l, const std::vector<int>& perm) {
  const std::size_t n = l.shape.size();
  if (perm.size() != n) throw std::runtime_error("Permutation does not have the same size as shape");
  std::vector<bool> seen(n, false);
  StridedLayout r;
  r.offset = l.offset;
  r.shape.reserve(n);
  r.strides.reserve(n);
  for (int axis : perm) {
    // An axis named twice would address positions outside the source.
    if (axis < 0 || static_cast<std::size_t>(axis) >= n || seen[static_cast<std::size_t>(axis)]) {
      throw std::runtime_error("Permutation contains wrong axis");
    }
    seen[static_cast<std::size_t>(axis)] = true;
    r.shape.push_back(l.shape[static_cast<std::size_t>(axis)]);
    r.strides.push_back(l.strides[static_cast<std::size_t>(axis)]);
  }
  return r;
}

StridedLayout DiagonalLayout(const StridedLayout& l, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2) {
  const std::size_t d = l.shape.size();
  if (d < 2) throw std::invalid_argument("diag requires an array of at least two dimensions");
  for (std::uint64_t axis : {axis1, axis2}) {
    if (axis >= d) {
      throw std::invalid_argument("axis " + std::to_string(axis) + " is out of bounds for array of dimension " +
                                  std::to_string(d));
    }
  }
  if (axis1 == axis2) throw std::invalid_argument("axis1 and axis2 cannot be the same");
  const Wide len1 = W(l.shape[axis1]);
  const Wide len2 = W(l.shape[axis2]);
  const Wide o = offset;
  // A positive offset skips columns of axis2, a negative one rows of axis1. For extents 3 and 4
  // with strides 4 and 1, offset 1 gives length min(3, 3) = 3, start 1 and stride 5: elements 1,
  // 6, 11. Offset -1 gives length min(2, 4) = 2 from element 4: 4 and 9.
  Wide length = o >= 0 ? std::min(len1, len2 - o) : std::min(len1 + o, len2);
  if (length < 0) length = 0;
  StridedLayout r;
  for (std::size_t k = 0; k < d; ++k) {
    if (k == axis1 || k == axis2) continue;
    r.shape.push_back(l.shape[k]);
    r.strides.push_back(l.strides[k]);
  }
  // The diagonal becomes the last axis, after the remaining axes in their old order. One step
  // along it moves along both source axes, hence the summed stride.
  r.shape.push_back(static_cast<std::size_t>(length));
  r.strides.push_back(StoredStride(Wide{l.strides[axis1]} + l.strides[axis2]));
  Wide start = l.offset;
  if (length > 0) start += o >= 0 ? o * l.strides[axis2] : -o * l.strides[axis1];
  r.offset = static_cast<std::ptrdiff_t>(start);
  ClearOffsetIfEmpty(r);
  return r;
}

// For 12 elements, (3, -1) has product 3 and yields (3, 4), while (5, -1) raises because 12 % 5 is
// not 0. An empty request is a shape without axes and fits exactly one element.
ArrayShape ReshapedExtents(const std::vector<int>& requested, std::size_t count) {
  if (requested.empty()) {
    if (count != 1) throw std::runtime_error("Cannot reshape with incorrect number of elements. Do you mean to resize?");
    return {};
  }
  std::size_t negatives = 0;
  std::size_t inferred = 0;
  bool zero = false;
  // The product of the given extents (the -1 left out), exact; `huge` once it
  // passes every element count.
  unsigned __int128 product = 1;
  bool huge = false;
  for (std::size_t k = 0; k < requested.size(); ++k) {
    const int e = requested[k];
    if (e < -1) ShapeMismatch();
    if (e == -1) {
      ++negatives;
      inferred = k;
      continue;
    }
    if (e == 0) zero = true;
    // Multiplying stops once the product passes 64 bits, so the 128-bit value itself cannot
    // overflow however many extents follow.
    if (!huge) {
      product *= static_cast<unsigned>(e);
      if (product > static_cast<unsigned __int128>(~std::uint64_t{0})) huge = true;
    }
  }
  if (negatives > 1 || (negatives == 1 && zero)) ShapeMismatch();
  // A zero extent makes the whole product 0 even if the other extents had already set huge.
  if (zero) {
    product = 0;
    huge = false;
  }
  // A -1 converts to a meaningless large extent here and is overwritten below.
  ArrayShape out(requested.begin(), requested.end());
  // A product past every count divides only the count 0.
  const bool divides = huge ? count == 0 : product == 0 || count % static_cast<std::uint64_t>(product) == 0;
  if (!divides) ShapeMismatch();
  if (negatives == 1) {
    // The product is nonzero here, since a zero extent beside a -1 has already raised.
    out[inferred] = huge ? 0 : count / static_cast<std::size_t>(product);
    return out;
  }
  if (huge || static_cast<std::uint64_t>(product) != count) {
    throw std::runtime_error("Cannot reshape with incorrect number of elements. Do you mean to resize?");
  }
  return out;
}

// With 3 axes, -1 becomes 2; with none, each axis raises.
std::size_t RollAxis(int axis, std::size_t ndim) {
  const Wide d = W(ndim);
  Wide a = axis;
  if (a < 0) a += d;
  if (a < 0 || a >= d) throw std::runtime_error("axis is no within shape dimension.");
  return static_cast<std::size_t>(a);
}

// Axes are matched from the last one backwards. Value shape (3, 1) on region (2, 3, 4) keeps the
// stride of the 3 and gets stride 0 on the other two axes, so the same elements are read again
// along them.
StridedLayout BroadcastLayout(const StridedLayout& value, const ArrayShape& region) {
  const std::size_t m = value.shape.size();
  const std::size_t n = region.size();
  if (m > n) BroadcastFewer();
  StridedLayout r;
  r.shape = region;
  r.strides.assign(n, 0);
  r.offset = value.offset;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t ve = value.shape[m - 1 - k];
    const std::size_t re = region[n - 1 - k];
    if (ve == re) {
      r.strides[n - 1 - k] = value.strides[m - 1 - k];
    } else if (ve != 1) {  // a value extent 1 repeats; a region extent 1 takes nothing else
      BroadcastIncompatible();
    }
  }
  return r;
}

// Unlike the layout above, either side may stretch: (3, 1) and (4) give (3, 4). Missing leading
// axes count as 1. An extent of 0 pairs with 0 or 1 and stays 0, and raises against anything else.
ArrayShape BroadcastShape(const ArrayShape& a, const ArrayShape& b) {
  const std::size_t d = std::max(a.size(), b.size());
  ArrayShape out(d, 1);
  for (std::size_t k = 0; k < d; ++k) {
    const std::size_t ea = k < d - a.size() ? 1 : a[k - (d - a.size())];
    const std::size_t eb = k < d - b.size() ? 1 : b[k - (d - b.size())];
    if (ea == eb || eb == 1) {
      out[k] = ea;
    } else if (ea == 1) {
      out[k] = eb;
    } else {
      BroadcastIncompatible();
    }
  }
  return out;
}

}  // namespace liborv

// Polynomial arrays: n-dimensional, row-major arrays of one polynomial kind
// and strided views into them.
//
// Storage model:
// - PolyArray owns a shared, contiguous, row-major buffer of polynomials and a
//   shape. Copying an array copies every element into a new buffer; moving
//   moves the buffer.
// - PolyArrayView<Kind, C, L> holds a share of some array's buffer, an offset
//   and signed strides (in elements). A view of a view composes onto the same
//   buffer; L (1 to 3) only tells how deeply the view is nested, so that each
//   level can be its own Python class.
// - Work that keeps an array's shape writes into its buffer, so views see it.
//   An operation that gives an array another shape gives it a new buffer:
//   views taken before keep the old buffer alive and stay valid.
//
// Every element loop reads arrays and views through one StridedAccess (first
// element, shape, strides), so each operation is written once and compiled
// once per kind in poly_array.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/poly.h"

namespace liborv {

using ArrayShape = std::vector<std::size_t>;
using ArrayStrides = std::vector<std::ptrdiff_t>;

// Number of elements of a shape (1 for no dimension). A product beyond 64 bits
// raises std::invalid_argument "array is too big".
std::size_t ShapeSize(const ArrayShape& shape);

// Row-major strides in elements; an axis of extent 1 reports the stride 0
// (its index is always 0, so the stride is never used to move).
ArrayStrides RowMajorStrides(const ArrayShape& shape);
// The same into `out`, reusing its room.
void RowMajorStridesInto(const ArrayShape& shape, ArrayStrides& out);

// Raises std::bad_alloc before a buffer of n polynomials is requested that no
// vector can hold (std::vector would raise length_error, which reads as a
// bad argument instead of exhausted memory).
void CheckElementCount(std::size_t n, std::size_t element_size);

// The one way element loops see an array or a view: the element at index
// (0, ..., 0), the extents and the signed strides in elements. P is a
// polynomial type, const for reading.
template <class P>
struct StridedAccess {
  P* first = nullptr;
  ArrayShape shape;
  ArrayStrides strides;

  std::size_t size() const { return ShapeSize(shape); }
  std::size_t ndim() const { return shape.size(); }

  // Calls f(element) for every element in row-major order of the shape (the
  // last index fastest).
  template <class F>
  void ForEach(F&& f) const {
    if (shape.empty()) {
      f(*first);
      return;
    }
    std::vector<std::size_t> idx(shape.size(), 0);
    ForEachWith(idx, f);
  }

  // ForEach with `idx` (ndim() zeros) as its position, so that it allocates
  // nothing: for moves into the view that must not stop part-way.
  template <class F>
  void ForEachWith(std::vector<std::size_t>& idx, F&& f) const {
    const std::size_t d = shape.size();
    if (d == 0) {
      f(*first);
      return;
    }
    for (std::size_t e : shape) {
      if (e == 0) return;
    }
    const std::size_t inner = shape[d - 1];
    const std::ptrdiff_t inner_stride = strides[d - 1];
    std::ptrdiff_t off = 0;
    for (;;) {
      std::ptrdiff_t o = off;
      for (std::size_t i = 0; i < inner; ++i, o += inner_stride) f(first[o]);
      std::size_t a = d - 1;
      for (;;) {
        if (a == 0) return;
        --a;
        if (++idx[a] < shape[a]) {
          off += strides[a];
          break;
        }
        off -= strides[a] * static_cast<std::ptrdiff_t>(shape[a] - 1);
        idx[a] = 0;
      }
    }
  }
};

template <class Kind, class C>
using ConstAccess = StridedAccess<const Poly<Kind, C>>;

template <class Kind, class C>
class PolyArray {
 public:
  using P = Poly<Kind, C>;
  using Buffer = std::vector<P>;

  // No dimension, one empty polynomial.
  PolyArray();
  // The shape, every element the empty polynomial with the kind's default
  // symbol ("array is too big" past 64 bits, MemoryError past memory).
  explicit PolyArray(ArrayShape shape);
  // Takes the elements in row-major order; their count must be the shape's.
  PolyArray(ArrayShape shape, Buffer elements);

  PolyArray(const PolyArray& o);
  PolyArray& operator=(const PolyArray& o);
  // A moved-from array is empty (shape (0,)), never without a buffer.
  // Makes the source's new state (an empty 1-d array) first, so that with no
  // memory for it nothing has moved (std::bad_alloc).
  PolyArray(PolyArray&& o);
  PolyArray& operator=(PolyArray&& o) noexcept;

  const ArrayShape& shape() const { return shape_; }
  std::size_t ndim() const { return shape_.size(); }
  std::size_t size() const { return buf_->size(); }
  ArrayStrides strides() const { return RowMajorStrides(shape_); }
  P* data() { return buf_->data(); }
  const P* data() const { return buf_->data(); }
  P& operator[](std::size_t k) { return (*buf_)[k]; }
  const P& operator[](std::size_t k) const { return (*buf_)[k]; }

  // The buffer, to share with views and element references.
  const std::shared_ptr<Buffer>& buffer() const { return buf_; }

  StridedAccess<P> Access() { return {data(), shape_, strides()}; }
  ConstAccess<Kind, C> Access() const { return Read(); }
  ConstAccess<Kind, C> Read() const { return {data(), shape_, strides()}; }

  // Same elements in another shape of the same element count; the buffer
  // (and so every view of it) is kept.
  void SetShape(ArrayShape shape);

 private:
  std::shared_ptr<Buffer> buf_;
  ArrayShape shape_;
};

template <class Kind, class C, int L>
class PolyArrayView {
  static_assert(L >= 1 && L <= 3, "views nest three levels deep");

 public:
  using P = Poly<Kind, C>;
  using Buffer = std::vector<P>;
  static constexpr int kLevel = L;

  PolyArrayView(std::shared_ptr<Buffer> buffer, std::ptrdiff_t offset, ArrayShape shape, ArrayStrides strides)
      : buf_(std::move(buffer)), offset_(offset), shape_(std::move(shape)), strides_(std::move(strides)) {}

  // The whole of an array, in its shape.
  explicit PolyArrayView(const PolyArray<Kind, C>& a) : PolyArrayView(a.buffer(), 0, a.shape(), a.strides()) {}
  // The whole of a shallower view, one level deeper, over the same buffer.
  template <int M, class = std::enable_if_t<M + 1 == L>>
  explicit PolyArrayView(const PolyArrayView<Kind, C, M>& v)
      : PolyArrayView(v.buffer(), v.offset(), v.shape(), v.strides()) {}

  const std::shared_ptr<Buffer>& buffer() const { return buf_; }
  std::ptrdiff_t offset() const { return offset_; }
  const ArrayShape& shape() const { return shape_; }
  const ArrayStrides& strides() const { return strides_; }
  std::size_t ndim() const { return shape_.size(); }
  std::size_t size() const { return ShapeSize(shape_); }

  // Views write through: the access is mutable even on a const view object.
  StridedAccess<P> Access() const { return {buf_->data() + offset_, shape_, strides_}; }
  ConstAccess<Kind, C> Read() const { return {buf_->data() + offset_, shape_, strides_}; }

 private:
  std::shared_ptr<Buffer> buf_;
  std::ptrdiff_t offset_;
  ArrayShape shape_;
  ArrayStrides strides_;
};

// ---- operations over an access, one instance per kind -----------------------------------

// A new array of the access's shape holding copies of its elements.
template <class Kind, class C>
PolyArray<Kind, C> CopyToArray(const ConstAccess<Kind, C>& a);

// The same elements with real coefficients (each keeps its symbol).
template <class Kind>
PolyArray<Kind, double> ToRealArray(const ConstAccess<Kind, int>& a);

// The single element of an access holding exactly one (no dimension, or
// extents whose product is 1); std::bad_cast otherwise.
template <class Kind, class C>
const Poly<Kind, C>& SingleElement(const ConstAccess<Kind, C>& a);

// The text of an array: nested brackets, one level per axis, elements padded
// to a common width, long rows wrapped at 75 columns, arrays of more than
// 1000 elements summarised to three items at each end of every axis longer
// than six.
template <class Kind, class C>
std::string ArrayToString(const ConstAccess<Kind, C>& a);

// The value of every element with the given variable values, into out
// (a.size() values, row-major). Integer kinds raise std::overflow_error
// instead of wrapping.
template <class Kind, class C>
void EvaluateInto(const ConstAccess<Kind, C>& a, const std::unordered_map<Index, int>& values, int default_value,
                  C* out);
template <class Kind, class C>
void EvaluateInto(const ConstAccess<Kind, C>& a, const std::vector<int>& values, int default_value, C* out);

// Every element with the variables of the map fixed to their values.
template <class Kind, class C>
PolyArray<Kind, C> ReplaceElements(const ConstAccess<Kind, C>& a, const std::unordered_map<Index, int>& values);

// Einstein summation: the subscripts ("ij,jk->ik") over the operands, a new
// array (no dimension when the output keeps no label). Errors are
// std::invalid_argument with numpy's wording.
template <class Kind, class C>
PolyArray<Kind, C> Einsum(const std::string& subscripts, const std::vector<ConstAccess<Kind, C>>& operands);

// Folds of a list of polynomials, each from a new accumulator with the kind's
// default symbol: the sum, the sum of products of all pairs i < j, the
// product (from 1), and for the binary kinds the union a + (1 - a) b and the
// symmetric difference a + b - 2ab (from 0). The same folds over arrays and
// views are in core/array_reduce.h, which defines them all once.
enum class PolyFold { kSum, kPairSum, kProduct, kUnion, kSymmetricDifference };
template <class Kind, class C>
Poly<Kind, C> FoldPolys(PolyFold fold, const std::vector<const Poly<Kind, C>*>& items);

// ---- symbol generators ------------------------------------------------------------------

// Hands out variables numbered from a start, one polynomial each (a single
// variable, coefficient 1). Indices are 32-bit: past 4294967295 nothing more
// is handed out (std::overflow_error) and the counter stays where it was.
template <class Kind, class C>
class SymbolGenerator2 {
 public:
  static constexpr std::uint64_t kIndexEnd = std::uint64_t(1) << 32;

  explicit SymbolGenerator2(std::uint64_t start = 0) : next_(start) {}

  Poly<Kind, C> Scalar();
  // The next variables in row-major order, in a new array of the shape.
  PolyArray<Kind, C> Array(const ArrayShape& shape);
  std::uint64_t next() const { return next_; }

 private:
  std::uint64_t next_;
};

// ---- shape of nested sequences ----------------------------------------------------------

// Follows a depth-first walk of nested sequences and tells whether they form
// a regular n-dimensional block: every sequence at one depth has the same
// length, and every leaf sits at the same depth, below all sequences. The
// walk reports a sequence when it has counted its items and a leaf when it
// meets one; a ragged nesting raises std::invalid_argument in numpy's words
// ("... inhomogeneous shape after N dimensions ...").
class NestedShape {
 public:
  // A sequence at `depth` (the walked object itself is at depth 0) is about
  // to be walked.
  void Enter(std::size_t depth);
  // It held `count` items.
  void Leave(std::size_t depth, std::size_t count);
  // A leaf found as an item of a sequence at depth - 1.
  void Leaf(std::size_t depth);
  // A sequence or block without elements whose leaves would sit at `depth`:
  // the leaves and sequences met elsewhere must agree with it as with a
  // leaf (an empty block beside a deeper or shallower one is ragged).
  void End(std::size_t depth) { Leaf(depth); }
  // The shape of the whole walk.
  ArrayShape Shape() const;

 private:
  [[noreturn]] static void Ragged(std::size_t depth);
  std::vector<std::size_t> extents_;
  std::vector<bool> known_;
  std::ptrdiff_t leaf_depth_ = -1;
};

#define LIBORV_POLY_ARRAY_EXTERN(K, C)            \
  extern template class PolyArray<K, C>;          \
  extern template class PolyArrayView<K, C, 1>;   \
  extern template class PolyArrayView<K, C, 2>;   \
  extern template class PolyArrayView<K, C, 3>;   \
  extern template class SymbolGenerator2<K, C>;
LIBORV_POLY_ARRAY_EXTERN(Binary, double)
LIBORV_POLY_ARRAY_EXTERN(Binary, int)
LIBORV_POLY_ARRAY_EXTERN(Ising, double)
LIBORV_POLY_ARRAY_EXTERN(Ising, int)
#undef LIBORV_POLY_ARRAY_EXTERN

}  // namespace liborv

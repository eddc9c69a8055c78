/*
 * Fills, assigns, rolls and reads out polynomial arrays through strided accesses, so contiguous
 * arrays and views share one code path. Writes finish their polynomial copies before the first
 * element of the region changes, then walk the region in row-major order. Rolls first list the
 * source elements by address, which turns any stride pattern into a flat index, and copy them in
 * rotated order into a new buffer.
 */
#include "core/poly_array_ops.h"

#include <utility>
#include <vector>

namespace liborv {

namespace {

// The elements of an access in row-major order, by address.
template <class Kind, class C>
std::vector<const Poly<Kind, C>*> ElementsInOrder(const ConstAccess<Kind, C>& a) {
  // The pointers lead into the source's buffer, so they hold only while that buffer lives and
  // keeps its size.
  std::vector<const Poly<Kind, C>*> out;
  out.reserve(a.size());
  a.ForEach([&](const Poly<Kind, C>& p) { out.push_back(&p); });
  return out;
}

// Needs n > 0. C++'s remainder keeps the sign of the shift, so m is added and the remainder taken
// again: with n = 5, -1 gives 4, and -5 gives 0 rather than 5.
std::size_t ReducedShift(std::int64_t shift, std::size_t n) {
  const auto m = static_cast<std::int64_t>(n);
  return static_cast<std::size_t>(((shift % m) + m) % m);
}

}  // namespace

template <class Kind, class C>
void FillElements(const MutableAccess<Kind, C>& region, const Poly<Kind, C>& value) {
  const std::size_t n = region.size();
  if (n == 0) return;
  // A constant or one term with a short key is copied without allocating:
  // nothing can fail once the first element changes.
  if (value.terms.size() == 0 ||
      (value.terms.size() == 1 && value.terms.begin()->first.size() <= IndexVector::kInline)) {
    // The local copy keeps the source intact when value is itself an element being overwritten.
    const Poly<Kind, C> v = value;
    region.ForEach([&](Poly<Kind, C>& e) { e = v; });
    return;
  }
  // Otherwise every copy is made before any element changes (value may be
  // one of them): a copy that runs out of memory leaves the region as it was.
  typename PolyArray<Kind, C>::Buffer copies;
  copies.reserve(n);
  for (std::size_t i = 0; i < n; ++i) copies.push_back(value);
  Poly<Kind, C>* next = copies.data();
  region.ForEach([&](Poly<Kind, C>& e) { e = std::move(*next++); });
}

template <class Kind, class C>
void AssignBroadcast(const MutableAccess<Kind, C>& region, const ConstAccess<Kind, C>& value) {
  if (value.size() == 1) {
    FillElements(region, *value.first);
    return;
  }
  const StridedLayout spread = BroadcastLayout({value.shape, value.strides, 0}, region.shape);
  // The temporary has the region's shape, so its flat order matches the walk below: shape (3,)
  // spread over (2, 3) gives a b c a b c.
  PolyArray<Kind, C> temp = CopyToArray(ConstAccess<Kind, C>{value.first, spread.shape, spread.strides});
  Poly<Kind, C>* next = temp.data();
  region.ForEach([&](Poly<Kind, C>& e) { e = std::move(*next++); });
}

template <class Kind, class C>
PolyArray<Kind, C> RollFlat(const ConstAccess<Kind, C>& a, std::int64_t shift) {
  const std::size_t n = a.size();
  if (n == 0 || a.ndim() == 0) return CopyToArray(a);
  const auto items = ElementsInOrder(a);
  const std::size_t s = ReducedShift(shift, n);
  typename PolyArray<Kind, C>::Buffer out;
  out.reserve(n);
  // Adding n before subtracting s keeps the unsigned index from wrapping. With n = 5 and s = 4,
  // place 0 takes item 1.
  for (std::size_t i = 0; i < n; ++i) out.push_back(*items[(i + n - s) % n]);
  return PolyArray<Kind, C>(a.shape, std::move(out));
}

template <class Kind, class C>
PolyArray<Kind, C> RollAlong(const ConstAccess<Kind, C>& a, std::int64_t shift, std::size_t axis) {
  const std::size_t n = a.size();
  if (n == 0) return CopyToArray(a);
  const std::size_t len = a.shape[axis];
  std::size_t inner = 1;
  for (std::size_t k = axis + 1; k < a.ndim(); ++k) inner *= a.shape[k];
  // One block is a full turn of the axis. For shape (2, 3) and axis 0, inner is 3 and block 6; a
  // shift of 1 starts reading at item 3, so the second row comes first.
  const std::size_t block = len * inner;
  const auto items = ElementsInOrder(a);
  const std::size_t s = ReducedShift(shift, len);
  typename PolyArray<Kind, C>::Buffer out;
  out.reserve(n);
  for (std::size_t start = 0; start < n; start += block) {
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t from = start + ((i + len - s) % len) * inner;
      for (std::size_t r = 0; r < inner; ++r) out.push_back(*items[from + r]);
    }
  }
  return PolyArray<Kind, C>(a.shape, std::move(out));
}

template <class Kind, class C>
void ConstantsInto(const ConstAccess<Kind, C>& a, C* out) {
  // If an element raises, the numbers before it are already in out.
  a.ForEach([&](const Poly<Kind, C>& p) { *out++ = p.ToScalar(); });
}

// The templates are defined only in this source file, so a kind missing from the list below fails
// at link time.
#define LIBORV_POLY_ARRAY_OPS(K, C)                                                          \
  template void FillElements(const MutableAccess<K, C>&, const Poly<K, C>&);                \
  template void AssignBroadcast(const MutableAccess<K, C>&, const ConstAccess<K, C>&);      \
  template PolyArray<K, C> RollFlat(const ConstAccess<K, C>&, std::int64_t);                \
  template PolyArray<K, C> RollAlong(const ConstAccess<K, C>&, std::int64_t, std::size_t);  \
  template void ConstantsInto(const ConstAccess<K, C>&, C*);
LIBORV_POLY_ARRAY_OPS(Binary, double)
LIBORV_POLY_ARRAY_OPS(Binary, int)
LIBORV_POLY_ARRAY_OPS(Ising, double)
LIBORV_POLY_ARRAY_OPS(Ising, int)
#undef LIBORV_POLY_ARRAY_OPS

}  // namespace liborv

#include "core/array_reduce.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/key_bounds.h"
#include "core/poly_ops.h"
#include "core/wide_poly.h"

namespace liborv {

namespace {

// The forward cursors the folds run over; each has * and prefix ++ (a ++
// past the last element is allowed and never read from).

// A list of polynomials given by pointers.
template <class P>
struct ListCursor {
  const P* const* at;
  const P& operator*() const { return **at; }
  ListCursor& operator++() {
    ++at;
    return *this;
  }
};

// The elements of a strided access in row-major order of its shape.
template <class P>
class RowMajorCursor {
 public:
  explicit RowMajorCursor(const StridedAccess<P>& a) : a_(&a), idx_(a.ndim(), 0) {}
  P& operator*() const { return a_->first[off_]; }
  RowMajorCursor& operator++() {
    for (std::size_t k = idx_.size(); k-- > 0;) {
      off_ += a_->strides[k];
      if (++idx_[k] < a_->shape[k]) return *this;
      off_ -= a_->strides[k] * static_cast<std::ptrdiff_t>(a_->shape[k]);
      idx_[k] = 0;
    }
    return *this;
  }

 private:
  const StridedAccess<P>* a_;
  std::vector<std::size_t> idx_;
  std::ptrdiff_t off_ = 0;
};

// The one body of every whole-element fold, over n elements from `first`.
template <class Kind, class C, class It>
Poly<Kind, C> FoldRange(PolyFold fold, It first, std::size_t n) {
  using P = Poly<Kind, C>;
  P acc;
  switch (fold) {
    case PolyFold::kSum: {
      // As sum_poly: room for all the terms (up to kMaxSumRoom) and the
      // elements whose keys meet none of the sum's appended without lookups
      // (ApartSum, the same result as adding each in turn); a sum that ends
      // far smaller than its room is compacted.
      std::size_t room = 0;
      It count = first;
      for (std::size_t i = 0; i < n && room < kMaxSumRoom; ++i, ++count) room += (*count).terms.size();
      room = std::min(room, kMaxSumRoom);
      acc.terms.ReserveEntries(room);
      ApartSum<P> sum(acc);
      ExactSteps<P> exact(acc);
      for (std::size_t i = 0; i < n; ++i, ++first) exact.Add(*first, [&sum](const P& q) { sum.Add(q); });
      exact.Finish();
      if (acc.terms.size() < room / 4) acc = CopyForReading(acc);
      break;
    }
    case PolyFold::kPairSum: {
      ExactSteps<P> exact(acc);
      for (std::size_t i = 0; i + 1 < n; ++i, ++first) {
        It inner = first;
        ++inner;
        for (std::size_t j = i + 1; j < n; ++j, ++inner) exact.AddProduct(*first, *inner);
      }
      exact.Finish();
      break;
    }
    case PolyFold::kProduct: {
      acc.AddConstant(1);
      ExactSteps<P> exact(acc);
      for (std::size_t i = 0; i < n; ++i, ++first) exact.Step(MultiplyStep<P>{*first});
      exact.Finish();
      break;
    }
    case PolyFold::kUnion:
    case PolyFold::kSymmetricDifference:
      if constexpr (Kind::kIsBinary) {
        ExactSteps<P> exact(acc);
        for (std::size_t i = 0; i < n; ++i, ++first) {
          if (fold == PolyFold::kUnion) {
            exact.Step(OrStep<P>{*first});
          } else {
            exact.Step(XorStep<P>{*first});
          }
        }
        exact.Finish();
      } else {
        throw std::invalid_argument("union and symmetric_difference take binary polynomials");
      }
      break;
  }
  return acc;
}

// Whether the elements lie contiguous in row-major order (an axis of extent 1
// may have any stride).
template <class P>
bool IsRowMajor(const StridedAccess<P>& a) {
  std::ptrdiff_t step = 1;
  for (std::size_t k = a.ndim(); k-- > 0;) {
    if (a.shape[k] == 1) continue;
    if (a.strides[k] != step) return false;
    step *= static_cast<std::ptrdiff_t>(a.shape[k]);
  }
  return true;
}

[[noreturn]] void AxisOutOfBounds(int axis) {
  throw std::runtime_error("Axis " + std::to_string(axis) + " out of bounds for reduction.");
}

// The axes normalised, after the checks of SumAlongAxes.
std::vector<std::size_t> CheckedAxes(const std::vector<int>& axes, std::size_t ndim) {
  const auto n = static_cast<long long>(ndim);
  std::vector<std::size_t> out;
  out.reserve(axes.size());
  for (int axis : axes) {
    if (axis < -n || axis >= n) AxisOutOfBounds(axis);
    out.push_back(static_cast<std::size_t>(axis < 0 ? axis + n : axis));
  }
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i] <= out[i - 1]) throw std::runtime_error("Reducing axes should be sorted and should not contain duplicates");
  }
  return out;
}

// The additions of an axis sum: into a polynomial, or into wide sums.
template <class Kind, class C>
void AddInto(Poly<Kind, C>& r, const Poly<Kind, C>& x) {
  r.AddPoly(x);
}
template <class Kind>
void AddInto(WidePoly<Kind>& r, const Poly<Kind, int>& x) {
  r.AddAll(x);
}
// A run's partial sum into its result element (moved there when that is
// still empty).
template <class Kind, class C>
void AddRunInto(Poly<Kind, C>& r, Poly<Kind, C>& partial) {
  if (r.empty()) {
    r = std::move(partial);
  } else {
    r.AddPoly(partial);
  }
}
template <class Kind>
void AddRunInto(WidePoly<Kind>& r, WidePoly<Kind>& partial) {
  r.AddAll(partial);
}

}  // namespace

template <class Kind, class C>
Poly<Kind, C> FoldPolys(PolyFold fold, const std::vector<const Poly<Kind, C>*>& items) {
  return FoldRange<Kind, C>(fold, ListCursor<Poly<Kind, C>>{items.data()}, items.size());
}

template <class Kind, class C>
Poly<Kind, C> FoldElements(PolyFold fold, const ConstAccess<Kind, C>& a) {
  using P = Poly<Kind, C>;
  const std::size_t n = a.size();
  if (IsRowMajor(a)) return FoldRange<Kind, C>(fold, a.first, n);
  return FoldRange<Kind, C>(fold, RowMajorCursor<const P>(a), n);
}

template <class Kind, class C>
PolyArray<Kind, C> SumAlongAxes(const ConstAccess<Kind, C>& a, const std::vector<int>& given) {
  using P = Poly<Kind, C>;
  const std::size_t d = a.ndim();
  const std::vector<std::size_t> axes = CheckedAxes(given, d);
  if (axes.empty()) return CopyToArray(a);

  std::vector<bool> listed(d, false);
  for (std::size_t k : axes) listed[k] = true;
  ArrayShape shape;
  for (std::size_t k = 0; k < d; ++k) {
    if (!listed[k]) shape.push_back(a.shape[k]);
  }
  if (axes.size() == d) return PolyArray<Kind, C>(shape, {FoldElements(PolyFold::kSum, a)});

  const std::size_t last = axes.back();
  bool leading_ones = true;
  for (std::size_t k = 0; k <= last; ++k) leading_ones = leading_ones && a.shape[k] == 1;
  if (leading_ones) {
    // Each result element stands for one element: a plain copy.
    PolyArray<Kind, C> copy = CopyToArray(a);
    copy.SetShape(std::move(shape));
    return copy;
  }

  PolyArray<Kind, C> out(shape);  // zeros with the default symbol
  const std::size_t n = a.size();
  if (n == 0) return out;

  // Where each input axis moves in the result (0 along a listed axis).
  ArrayStrides rs(d, 0);
  {
    const ArrayStrides kept = RowMajorStrides(shape);
    for (std::size_t k = 0, r = 0; k < d; ++k) {
      if (!listed[k]) rs[k] = kept[r++];
    }
  }
  // The run: the trailing adjacent listed axes, when every axis after the
  // last listed one has extent 1 (their elements are then consecutive).
  std::size_t run = 1;
  bool trailing_ones = true;
  for (std::size_t k = last + 1; k < d; ++k) trailing_ones = trailing_ones && a.shape[k] == 1;
  if (trailing_ones) {
    for (std::size_t k = last + 1; k-- > 0 && listed[k];) run *= a.shape[k];
  }

  // The elements summed in row-major order into their result elements
  // (polynomials, or for an integer sum that overflowed, wide sums). Into
  // polynomials, the elements of a run, or without runs those of each result
  // element, are listed in that order and summed by the fold of a whole sum
  // (the same result as adding each in turn): added one by one, every
  // addition looked its terms up in a result that kept growing, many times
  // the cost of the fold, which appends terms that meet none of the sum's.
  const std::size_t per_result = n / out.size();
  const auto sum_into = [&](auto* res) {
    using A = std::remove_pointer_t<decltype(res)>;
    constexpr bool kListed = std::is_same_v<A, P>;
    std::vector<std::size_t> idx(d, 0);
    std::ptrdiff_t in = 0;
    std::ptrdiff_t at = 0;
    A partial;
    std::size_t counted = 0;
    std::vector<const P*> listed_items;  // a run's elements, or every result element's in turn
    std::vector<std::size_t> filled;     // without runs: how many of each result element's are listed
    if constexpr (kListed) {
      listed_items.resize(run == 1 ? n : run);
      if (run == 1) filled.assign(out.size(), 0);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (run == 1) {
        if constexpr (kListed) {
          const auto e = static_cast<std::size_t>(at);
          listed_items[e * per_result + filled[e]++] = &a.first[in];
        } else {
          AddInto(res[at], a.first[in]);
        }
      } else {
        if constexpr (kListed) {
          listed_items[counted] = &a.first[in];
        } else {
          AddInto(partial, a.first[in]);
        }
        if (++counted == run) {
          // Within a run only listed axes move, so `at` is the run's element.
          if constexpr (kListed) partial = FoldRange<Kind, C>(PolyFold::kSum, ListCursor<P>{listed_items.data()}, run);
          AddRunInto(res[at], partial);
          partial = A();
          counted = 0;
        }
      }
      for (std::size_t k = d; k-- > 0;) {
        in += a.strides[k];
        at += rs[k];
        if (++idx[k] < a.shape[k]) break;
        in -= a.strides[k] * static_cast<std::ptrdiff_t>(a.shape[k]);
        at -= rs[k] * static_cast<std::ptrdiff_t>(a.shape[k]);
        idx[k] = 0;
      }
    }
    if constexpr (kListed) {
      if (run == 1) {
        for (std::size_t e = 0; e < out.size(); ++e) {
          res[e] = FoldRange<Kind, C>(PolyFold::kSum, ListCursor<P>{listed_items.data() + e * per_result}, per_result);
        }
      }
    }
  };
  ExactIfOverflow<P>([&] { sum_into(out.data()); },
                     [&](auto wide) {
                       // Made again in wide sums: only a result element that
                       // does not fit raises. (out is the caller's only when
                       // it is returned.)
                       std::vector<typename decltype(wide)::type> sums(out.size());
                       sum_into(sums.data());
                       for (std::size_t i = 0; i < sums.size(); ++i) sums[i].NarrowInto(out.data()[i]);
                     });
  return out;
}

#define LIBORV_ARRAY_REDUCE_INSTANCES(K, C)                                                 \
  template Poly<K, C> FoldPolys(PolyFold, const std::vector<const Poly<K, C>*>&);           \
  template Poly<K, C> FoldElements(PolyFold, const ConstAccess<K, C>&);                     \
  template PolyArray<K, C> SumAlongAxes(const ConstAccess<K, C>&, const std::vector<int>&);
LIBORV_ARRAY_REDUCE_INSTANCES(Binary, double)
LIBORV_ARRAY_REDUCE_INSTANCES(Binary, int)
LIBORV_ARRAY_REDUCE_INSTANCES(Ising, double)
LIBORV_ARRAY_REDUCE_INSTANCES(Ising, int)
#undef LIBORV_ARRAY_REDUCE_INSTANCES

}  // namespace liborv

// Out-of-line polynomial operations, instantiated for the four kinds.
#include "core/poly_ops.h"
#include "core/wide_poly.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace liborv {

// ---- sums and differences ------------------------------------------------------

template <class Kind, class C>
Poly<Kind, C> Negated(const Poly<Kind, C>& p) {
  Poly<Kind, C> r(p);
  r.Negate();
  return r;
}

template <class Kind, class C>
bool AllFinite(const Poly<Kind, C>& p) {
  if constexpr (!kIsIntCoef<C>) {
    for (const auto& [k, c] : p.terms) {
      if (!std::isfinite(c)) return false;
    }
  }
  return true;
}

template <class Kind, class C>
Poly<Kind, C> Difference(const Poly<Kind, C>& p, const Poly<Kind, C>& q) {
  // The negated q with p's terms added into it: q's terms first, in q's
  // order, then p's other keys in p's order (term order shows in asdict,
  // iteration and the numbering of a model's variables). Only p's keys that
  // q holds are looked up, in q, and where each of them sits in the result
  // is followed as sums that vanish move the last entry into their place:
  // the rest are appended without a lookup, so that a large p minus a small
  // q costs about what copying p costs.
  Poly<Kind, C> r;
  r.symbol = q.symbol;
  // p - p is zero, unless a coefficient is infinite or NaN: its difference
  // with itself is NaN, as with an equal copy of p.
  if (&p == &q && AllFinite(p)) return r;
  if constexpr (kIsIntCoef<C>) {
    // Exact: every coefficient of the result is checked first, then the
    // negation and the sums run in wrapping 32-bit arithmetic, so that a
    // -INT_MIN met on the way (which does not fit) still ends in the exact
    // coefficient whenever the result fits.
    for (const auto& [k, c] : q.terms) {
      const auto it = p.terms.find(k);
      CheckedNarrow((it == p.terms.end() ? 0 : std::int64_t(it->second)) - std::int64_t(c));
    }
  }
  // Where q's j-th key sits in r, and which of q's keys sits at each of the
  // first q.size() places of r (kNone: one of p's keys moved there).
  // Both tables live on the stack for a short q (element-wise differences
  // of arrays are mostly of short polynomials).
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  constexpr std::size_t kOnStack = 16;
  const std::size_t nq = q.terms.size();
  std::uint32_t on_stack[2 * kOnStack];
  std::vector<std::uint32_t> on_heap;
  std::uint32_t* at = on_stack;
  if (nq > kOnStack) {
    on_heap.resize(2 * nq);
    at = on_heap.data();
  }
  std::uint32_t* key_at = at + nq;
  for (std::size_t j = 0; j < nq; ++j) at[j] = key_at[j] = static_cast<std::uint32_t>(j);
  const auto q_first = q.terms.begin();
  // Room for the result before any sum vanishes, taken once: exact for a
  // short p (its keys are looked up in q once more here), so that a result
  // of one term needs no heap block (an element minus an element over the
  // same variable); q's and p's sizes together for a long p.
  std::size_t room = nq + p.terms.size();
  if (p.terms.size() <= kOnStack) {
    room = nq;
    for (const auto& kv : p.terms) room += q.terms.find(kv.first) == q.terms.end() ? 1 : 0;
  }
  r.terms.ReserveEntries(room);
  for (const auto& [k, c] : q.terms) {
    if constexpr (kIsIntCoef<C>) {
      r.AppendDistinct(k, static_cast<int>(0u - static_cast<std::uint32_t>(c)));
    } else {
      r.AppendDistinct(k, -c);
    }
  }
  for (const auto& [k, c] : p.terms) {
    const auto qi = q.terms.find(k);
    if (qi == q.terms.end()) {
      r.AppendDistinct(k, c);  // distinct from q's keys and from each other
      continue;
    }
    const std::uint32_t place = at[static_cast<std::size_t>(qi - q_first)];
    const auto it = r.terms.begin() + place;
    C sum;
    if constexpr (kIsIntCoef<C>) {
      sum = static_cast<int>(static_cast<std::uint32_t>(it->second) + static_cast<std::uint32_t>(c));
    } else {
      sum = it->second + c;
    }
    if (!IsZero(sum)) {
      it.value() = sum;
      continue;
    }
    // The last entry takes the freed place (if it is one of q's keys, its
    // place changes), and the last place is free. q's keys only ever move
    // into places of q's keys, so they stay among the first q.size().
    const std::size_t last = r.terms.size() - 1;
    const std::uint32_t moved = last < nq ? key_at[last] : kNone;
    if (place != last) {
      key_at[place] = moved;
      if (moved != kNone) at[moved] = place;
    }
    if (last < nq) key_at[last] = kNone;
    r.terms.erase(it);
  }
  return r;
}

template <class Kind, class C>
Poly<Kind, C> ReverseDifference(Poly<Kind, C> a, const Poly<Kind, C>& p) {
  a.SubtractPoly(p);
  a.symbol = p.symbol;
  return a;
}

template <class Kind, class C>
Poly<Kind, C> ConstantMinus(C c, const Poly<Kind, C>& p) {
  Poly<Kind, C> a;
  a.AddConstant(c);
  return Difference(a, p);  // -p, then c: p's terms first
}

template <class Kind, class A, class B>
Poly<Kind, double> AddMixed(const Poly<Kind, A>& p, const Poly<Kind, B>& q) {
  Poly<Kind, double> r;
  r.terms.ReserveEntries(p.terms.size() + q.terms.size());
  for (const auto& [k, c] : p.terms) r.AppendDistinct(k, static_cast<double>(c));  // as Add
  r.AddPoly(q);
  return r;
}

template <class Kind, class A, class B>
Poly<Kind, double> SubtractMixed(const Poly<Kind, A>& p, const Poly<Kind, B>& q) {
  if constexpr (std::is_same_v<B, double>) {
    // As between polynomials of one kind: the negated q, then p added.
    Poly<Kind, double> r(q);
    r.Negate();
    r.terms.reserve(p.terms.size() + q.terms.size());
    r.AddPoly(p);
    return r;
  } else {
    Poly<Kind, double> r;
    r.terms.ReserveEntries(p.terms.size() + q.terms.size());
    for (const auto& [k, c] : p.terms) r.AppendDistinct(k, static_cast<double>(c));  // as Add
    for (const auto& [k, c] : q.terms) r.AddTerm(k, -static_cast<double>(c));
    return r;
  }
}

namespace {

// The key copied, or moved in when given as an rvalue, only on insertion.
template <class Kind, class C, class K>
void SubtractTermWith(Poly<Kind, C>& p, K&& k, C c) {
  if constexpr (std::is_same_v<C, int>) {
    if (c == 0) return;
    auto it = p.terms.find(k);
    const std::int64_t current = it == p.terms.end() ? 0 : it->second;
    const int v = CheckedNarrow(current - static_cast<std::int64_t>(c));
    if (it == p.terms.end()) {
      p.terms.emplace(std::forward<K>(k), v);
    } else if (v == 0) {
      p.terms.erase(it);
    } else {
      it.value() = v;
    }
  } else {
    p.AddTerm(std::forward<K>(k), -c);
  }
}

}  // namespace

template <class Kind, class C>
void SubtractTerm(Poly<Kind, C>& p, const TermKey<Kind>& k, C c) {
  SubtractTermWith(p, k, c);
}

template <class Kind, class C>
void SubtractTerm(Poly<Kind, C>& p, TermKey<Kind>&& k, C c) {
  SubtractTermWith(p, std::move(k), c);
}

// ---- products ----------------------------------------------------------------------

template <class Kind, class C, class D>
Poly<Kind, CommonCoef<C, D>> MultiplyByTerm(const Poly<Kind, C>& p, const TermKey<Kind>& k, D c) {
  using R = CommonCoef<C, D>;
  Poly<Kind, R> r;
  r.terms.reserve(p.terms.size());
  // Keys may meet (x x = x): their sums, and each term's own product, go on
  // in wide sums past 32 bits.
  ExactSteps<Poly<Kind, R>> sum(r);
  using E = typename ExactSteps<Poly<Kind, R>>::Exact;
  for (const auto& [kp, cp] : p.terms) sum.AddExactTerm(MultiplyTermKeys(kp, k), static_cast<E>(cp) * static_cast<E>(c));
  sum.Finish();
  return r;
}

// ---- change of variables -----------------------------------------------------------

template <class Kind, class C>
Poly<Kind, C> ChangeVariables(const Poly<Kind, C>& p, const std::unordered_map<Index, Index>& map) {
  return ChangeVariablesWith(p, [&](Index i) {
    auto it = map.find(i);
    return it == map.end() ? i : it->second;
  });
}

template <class Kind, class C>
Poly<Kind, C> ChangeVariables(const Poly<Kind, C>& p, const std::vector<Index>& list) {
  // Checked up front so that a short list is reported before any work, and
  // the renaming below never reads past the list.
  std::size_t degree = 0;
  for (const auto& kv : p.terms) {
    if (!kv.first.empty() && kv.first.back() >= list.size()) throw std::out_of_range("list size is too small");
    degree = std::max(degree, kv.first.size());
  }
  // A list without repeated items renames distinct keys to distinct keys of
  // the same length (nothing to normalise or merge): the terms are appended
  // in order, the index is left to the first lookup.
  std::vector<Index> items(list);
  std::sort(items.begin(), items.end());
  if (std::adjacent_find(items.begin(), items.end()) != items.end()) {
    return ChangeVariablesWith(p, [&](Index i) { return list[i]; });
  }
  Poly<Kind, C> r;
  if (degree <= IndexVector::kInline) {
    // Short keys (the common case) are held inline, so they are made without
    // allocating: every entry is written in place.
    using Entry = std::pair<TermKey<Kind>, C>;
    r.terms.AssignInPlace(p.terms.size(), [&](Entry* out) noexcept {
      static_assert(IndexVector::kInline == 3);
      for (const auto& [k, c] : p.terms) {
        // Renamed and sorted in registers (sorted through an array on the
        // stack, the loads of the pair just stored stalled on every term).
        const std::size_t d = k.indices.size();
        Index i0 = d > 0 ? list[k.indices[0]] : 0;
        Index i1 = d > 1 ? list[k.indices[1]] : 0;
        Index i2 = d > 2 ? list[k.indices[2]] : 0;
        if (d > 1 && i1 < i0) std::swap(i0, i1);
        if (d > 2) {
          if (i2 < i1) std::swap(i1, i2);
          if (i1 < i0) std::swap(i0, i1);
        }
        ConstructShortEntry<Kind, C>(out++, c, d, i0, i1, i2);
      }
    });
    return r;
  }
  r.terms.reserve(p.terms.size());
  for (const auto& [k, c] : p.terms) {
    r.terms.AppendUniqueBuilt(
        [&](TermKey<Kind>& key) {
          auto& idx = key.indices;
          idx.reserve(k.indices.size());
          for (Index i : k.indices) idx.push_back(list[i]);
          TermKey<Kind>::SortIndices(idx.begin(), idx.end());
        },
        c);
  }
  return r;
}

// ---- folds over variable indices -------------------------------------------------------

IndexRange IndexRange::Make(std::int32_t start, std::int32_t stop, std::int32_t step) {
  if (step == 0) throw std::invalid_argument("range step must not be zero");
  IndexRange r;
  r.first = start;
  r.step = step;
  const std::int64_t span = step > 0 ? std::int64_t(stop) - start : std::int64_t(start) - stop;
  const std::int64_t magnitude = step > 0 ? std::int64_t(step) : -std::int64_t(step);
  r.count = span <= 0 ? 0 : static_cast<std::size_t>((span + magnitude - 1) / magnitude);
  return r;
}

template <class Kind, class C, class Source>
Poly<Kind, C> SumOfVariables(const Source& s) {
  Poly<Kind, C> r;
  for (std::size_t k = 0; k < s.size(); ++k) r.AddTerm(TermKey<Kind>{s[k]}, C(1));
  return r;
}

template <class Kind, class C, class Source>
Poly<Kind, C> PairSumOfVariables(const Source& s) {
  Poly<Kind, C> r;
  const std::size_t n = s.size();
  for (std::size_t a = 0; a + 1 < n; ++a) {
    const TermKey<Kind> ka{s[a]};
    for (std::size_t b = a + 1; b < n; ++b) r.AddTerm(MultiplyTermKeys(ka, TermKey<Kind>{s[b]}), C(1));
  }
  return r;
}

template <class Kind, class C, class Source>
Poly<Kind, C> ProductOfVariables(const Source& s) {
  // The one term's key is made from all the indices at once: multiplying the
  // variables in one at a time copied the growing key at every step, so that
  // n variables took time n squared.
  std::vector<Index> all;
  all.reserve(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) all.push_back(s[k]);
  Poly<Kind, C> r;
  r.AddTerm(TermKey<Kind>(all.begin(), all.end()), C(1));
  return r;
}

template <class Kind, class C, class Source>
Poly<Kind, C> XorOfVariables(const Source& s) {
  Poly<Kind, C> r;
  for (std::size_t k = 0; k < s.size(); ++k) r.XorAssign(TermKey<Kind>{s[k]});
  return r;
}

template <class Kind, class C, class Source>
Poly<Kind, C> OrOfVariables(const Source& s) {
  Poly<Kind, C> r;
  for (std::size_t k = 0; k < s.size(); ++k) r.OrAssign(TermKey<Kind>{s[k]});
  return r;
}

// ---- instantiations ----------------------------------------------------------------------

#define CORVANE_POLY_OPS_KIND(K, C)                                                                  \
  template Poly<K, C> Negated(const Poly<K, C>&);                                                    \
  template Poly<K, C> Difference(const Poly<K, C>&, const Poly<K, C>&);                              \
  template Poly<K, C> ReverseDifference(Poly<K, C>, const Poly<K, C>&);                              \
  template Poly<K, C> ConstantMinus(C, const Poly<K, C>&);                                           \
  template void SubtractTerm(Poly<K, C>&, const TermKey<K>&, C);                                     \
  template void SubtractTerm(Poly<K, C>&, TermKey<K>&&, C);                                          \
  template Poly<K, CommonCoef<C, int>> MultiplyByTerm(const Poly<K, C>&, const TermKey<K>&, int);    \
  template Poly<K, double> MultiplyByTerm(const Poly<K, C>&, const TermKey<K>&, double);             \
  template Poly<K, C> ChangeVariables(const Poly<K, C>&, const std::unordered_map<Index, Index>&);   \
  template Poly<K, C> ChangeVariables(const Poly<K, C>&, const std::vector<Index>&);                 \
  template Poly<K, C> SumOfVariables<K, C, IndexRange>(const IndexRange&);                           \
  template Poly<K, C> SumOfVariables<K, C, std::vector<Index>>(const std::vector<Index>&);           \
  template Poly<K, C> PairSumOfVariables<K, C, IndexRange>(const IndexRange&);                       \
  template Poly<K, C> PairSumOfVariables<K, C, std::vector<Index>>(const std::vector<Index>&);       \
  template Poly<K, C> ProductOfVariables<K, C, IndexRange>(const IndexRange&);                       \
  template Poly<K, C> ProductOfVariables<K, C, std::vector<Index>>(const std::vector<Index>&);

#define CORVANE_POLY_OPS_MIXED(K)                                                       \
  template Poly<K, double> AddMixed(const Poly<K, int>&, const Poly<K, double>&);       \
  template Poly<K, double> AddMixed(const Poly<K, double>&, const Poly<K, int>&);       \
  template Poly<K, double> SubtractMixed(const Poly<K, int>&, const Poly<K, double>&);  \
  template Poly<K, double> SubtractMixed(const Poly<K, double>&, const Poly<K, int>&);

#define CORVANE_POLY_OPS_BINARY(C)                                                                           \
  template Poly<Binary, C> XorOfVariables<Binary, C, IndexRange>(const IndexRange&);                         \
  template Poly<Binary, C> XorOfVariables<Binary, C, std::vector<Index>>(const std::vector<Index>&);         \
  template Poly<Binary, C> OrOfVariables<Binary, C, IndexRange>(const IndexRange&);                          \
  template Poly<Binary, C> OrOfVariables<Binary, C, std::vector<Index>>(const std::vector<Index>&);

CORVANE_POLY_OPS_KIND(Binary, double)
CORVANE_POLY_OPS_KIND(Binary, int)
CORVANE_POLY_OPS_KIND(Ising, double)
CORVANE_POLY_OPS_KIND(Ising, int)
CORVANE_POLY_OPS_MIXED(Binary)
CORVANE_POLY_OPS_MIXED(Ising)
CORVANE_POLY_OPS_BINARY(double)
CORVANE_POLY_OPS_BINARY(int)

#undef CORVANE_POLY_OPS_KIND
#undef CORVANE_POLY_OPS_MIXED
#undef CORVANE_POLY_OPS_BINARY

}  // namespace liborv

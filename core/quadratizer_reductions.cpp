// The reduction routines behind Quadratizer::Quadratize: the two rules for a
// binary term (Ishikawa's rule for a positive coefficient, the one-variable
// rule of Kolmogorov-Zabih and Freedman-Drineas for a negative one), the
// methods built on them, the pair-substitution methods, and the reduction of
// an Ising term.
//
// Every rule keeps the one property the callers rely on: for each assignment
// of the term's variables, the least value of what it adds, taken over its new
// variables, is the term's value. New variables come from Quadratizer::NewIndex
// and serve one term only (the substitution methods share a substituted pair
// through the quadratizer's map, with a penalty that forces the new variable
// to equal the product of the pair).
//
// The routines work from the term key and the first new index alone; they keep
// no buffer of their own, so nothing is shared between two quadratizations.
//
// Integer coefficients are computed exactly: the terms' coefficients and
// their sums are made wide once they leave 32 bits (ExactSteps), and
// only a coefficient of the result that does not fit raises
// std::overflow_error instead of wrapping.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/quadratizer.h"
#include "core/wide_poly.h"

namespace liborv {

namespace {

// A coefficient of a reduced term before it is summed: 64 bits for the
// integer kind, so that a term whose own coefficient leaves 32 bits may
// still meet others that bring its sum back.
template <class C>
using Exact = typename ExactSteps<Poly<Binary, C>>::Exact;

// The terms of one reduction are summed into a polynomial in the order they
// come, through ExactSteps: for the integer kind a sum or a term that leaves
// 32 bits goes on in wide sums from there (the new variables are drawn once,
// so the reduction cannot simply be made again), and Finish narrows, so that
// only a coefficient of the result that does not fit raises.
template <class Kind, class C>
using ReducedTerms = ExactSteps<Poly<Kind, C>>;

// factor * a; integer products are exact in 64 bits or raise.
template <class C>
Exact<C> Times(std::int64_t factor, C a) {
  if constexpr (std::is_same_v<C, int>) {
    return CheckedMul64(factor, static_cast<std::int64_t>(a));
  } else {
    return static_cast<double>(factor) * a;
  }
}

// m * f for a coefficient already in its exact type.
template <class C>
Exact<C> Multiple(std::int64_t m, Exact<C> f) {
  if constexpr (std::is_same_v<C, int>) {
    return CheckedMul64(m, f);
  } else {
    return static_cast<double>(m) * f;
  }
}

// factor * |a|, |INT_MIN| included.
template <class C>
Exact<C> TimesMagnitude(std::int64_t factor, C a) {
  if constexpr (std::is_same_v<C, int>) {
    const std::int64_t magnitude = a < 0 ? -static_cast<std::int64_t>(a) : static_cast<std::int64_t>(a);
    return CheckedMul64(factor, magnitude);
  } else {
    return static_cast<double>(factor) * std::fabs(a);
  }
}

// The key of the product of two variables under the kind's rule. The
// reductions only ever pair distinct indices; the rule matters only when a
// caller breaks the precondition that new indices lie above every variable.
template <class Kind>
TermKey<Kind> PairKey(Index a, Index b) {
  if (a < b) return TermKey<Kind>::FromNormalized(IndexVector{a, b});
  if (b < a) return TermKey<Kind>::FromNormalized(IndexVector{b, a});
  return TermKey<Kind>{a, b};
}

template <class Kind>
TermKey<Kind> SingleKey(Index a) {
  return TermKey<Kind>::FromNormalized(IndexVector{a});
}

// Takes `count` new indices; they are consecutive, the first is returned.
Index TakeIndices(Quadratizer& q, std::size_t count) {
  const Index first = q.next_index_;
  for (std::size_t i = 0; i < count; ++i) q.NewIndex();
  return first;
}

template <class Kind, class C>
void AddAllPairs(const TermKey<Kind>& key, Exact<C> coef, ReducedTerms<Kind, C>& out) {
  const std::size_t d = key.size();
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t j = i + 1; j < d; ++j) out.AddExactTerm(PairKey<Kind>(key[i], key[j]), coef);
  }
}

// ---- binary term rules -------------------------------------------------------------------

// a x_1...x_d = a (S2 + min_w sum_i w_i (c_i (2i - S1) - 1)) for a > 0, with S1
// the number of variables at 1, S2 the number of pairs at 1, k = floor((d-1)/2)
// new variables and c_i = 1 for the last one of an odd degree, 2 otherwise.
template <class C>
void PositiveRule(const TermKey<Binary>& key, C coef, ReducedTerms<Binary, C>& out, Quadratizer& q) {
  const std::size_t d = key.size();
  if (d <= 2) {
    out.AddExactTerm(key, coef);
    return;
  }
  const std::size_t k = (d - 1) / 2;
  const Index first = TakeIndices(q, k);
  const auto alone = [&](std::size_t i) {
    const std::int64_t c = (d % 2 == 1 && i == k) ? 1 : 2;
    out.AddExactTerm(SingleKey<Binary>(first + static_cast<Index>(i - 1)),
                     Times<C>(2 * c * static_cast<std::int64_t>(i) - 1, coef));
  };
  const auto mixed = [&](std::size_t i) {
    const std::int64_t c = (d % 2 == 1 && i == k) ? 1 : 2;
    const Index w = first + static_cast<Index>(i - 1);
    const Exact<C> m = Times<C>(-c, coef);
    for (Index x : key) out.AddExactTerm(PairKey<Binary>(x, w), m);
  };
  // The same terms in two orders, which show in the result's term order:
  // up to degree 6 every w_i, then each w_i's products, then the pairs; from
  // degree 7 the pairs, then each w_i followed by its products.
  if (d <= 6) {
    for (std::size_t i = 1; i <= k; ++i) alone(i);
    for (std::size_t i = 1; i <= k; ++i) mixed(i);
    AddAllPairs<Binary, C>(key, coef, out);
  } else {
    AddAllPairs<Binary, C>(key, coef, out);
    for (std::size_t i = 1; i <= k; ++i) {
      alone(i);
      mixed(i);
    }
  }
}

// a x_1...x_d = min_w a w (S1 - (d - 1)) for a < 0.
template <class C>
void NegativeRule(const TermKey<Binary>& key, C coef, ReducedTerms<Binary, C>& out, Quadratizer& q) {
  const std::size_t d = key.size();
  if (d <= 2) {
    out.AddExactTerm(key, coef);
    return;
  }
  const Index w = q.NewIndex();
  out.AddExactTerm(SingleKey<Binary>(w), Times<C>(-static_cast<std::int64_t>(d - 1), coef));
  for (Index x : key) out.AddExactTerm(PairKey<Binary>(x, w), coef);
}

// For every pair of the bounds, x_i x_j - 2 x_i w - 2 x_j w + 3 w scaled by
// max(upper, -lower) times the substitution multiplier (the integer kind:
// truncated, at least 1 for a positive weight).
template <class C>
void SubstitutionPenalties(const Quadratizer::SubstitutionMap& map, const Quadratizer::SubstitutionBounds<C>& bounds,
                           ReducedTerms<Binary, C>& result) {
  if (bounds.empty()) return;
  const double multiplier = SubstitutionMultiplier();
  for (const auto& [pair, range] : bounds) {
    const Index w = map.at(pair);
    const auto [i, j] = pair;
    Exact<C> factor;
    if constexpr (std::is_same_v<C, int>) {
      const std::int64_t weight = std::max(range.second, CheckedMul64(-1, range.first));
      if (weight == 0) continue;
      const double scaled = std::trunc(static_cast<double>(weight) * multiplier);
      // Converted only below 2^63; its multiples below are checked.
      if (!(scaled < 9223372036854775808.0)) ThrowIntOverflow();
      factor = static_cast<std::int64_t>(scaled);
      if (factor == 0) factor = 1;
    } else {
      factor = std::max(range.second, -range.first) * multiplier;
      if (IsZero(factor)) continue;
    }
    result.AddExactTerm(PairKey<Binary>(i, j), factor);
    result.AddExactTerm(PairKey<Binary>(i, w), Multiple<C>(-2, factor));
    result.AddExactTerm(PairKey<Binary>(j, w), Multiple<C>(-2, factor));
    result.AddExactTerm(SingleKey<Binary>(w), Multiple<C>(3, factor));
  }
}

// ---- Ising terms ----------------------------------------------------------------------------

// With A = |a| and k new variables w_j, the added terms are
//   K A + L A sum s_i + A sum_{i<j} s_i s_j + sum_j A (M_j) w_j - 2A sum_j w_j sum_i s_i,
// where case E (the term is lowest at an even number of +1s: d odd and a > 0,
// or d even and a < 0) has k = floor(d/2), and case O (all others) has
// k = floor((d-1)/2); K, L and M_j as below. The least value over w is the
// term's value for every assignment of s.
template <class C>
void IsingRule(const TermKey<Ising>& key, C coef, ReducedTerms<Ising, C>& out, Quadratizer& q) {
  const std::size_t d = key.size();
  if (d <= 2) {
    out.AddExactTerm(key, coef);
    return;
  }
  const bool case_e = (d % 2 == 1) == (coef > 0);
  const std::int64_t dd = static_cast<std::int64_t>(d);
  const std::int64_t k = case_e ? dd / 2 : (dd - 1) / 2;
  const std::int64_t constant = case_e ? dd * (dd + 1) / 2 - 2 * k * (dd - 2) + 4 * k * (k - 1) - 1
                                       : dd * (dd - 3) / 2 + 1 - 2 * k * (dd - 4) + 4 * k * (k - 1);
  const std::int64_t linear = case_e ? dd - 2 * k : dd - 2 - 2 * k;
  const Index first = TakeIndices(q, static_cast<std::size_t>(k));

  const Exact<C> linear_coef = TimesMagnitude<C>(linear, coef);
  const Exact<C> pair_coef = TimesMagnitude<C>(1, coef);
  const Exact<C> mixed_coef = TimesMagnitude<C>(-2, coef);
  const auto alone = [&](std::int64_t j) {
    const std::int64_t factor = case_e ? 8 * j - 4 - 2 * dd : 8 * j - 2 * dd;
    out.AddExactTerm(SingleKey<Ising>(first + static_cast<Index>(j - 1)), TimesMagnitude<C>(factor, coef));
  };
  const auto mixed = [&](std::int64_t j) {
    const Index w = first + static_cast<Index>(j - 1);
    for (Index s : key) out.AddExactTerm(PairKey<Ising>(s, w), mixed_coef);
  };
  out.AddExactTerm(TermKey<Ising>(), TimesMagnitude<C>(constant, coef));
  // The same terms in two orders, which show in the result's term order:
  // up to degree 6 the constant, every w_j, every s_i, each w_j's products,
  // then the pairs; from degree 7 the constant, each s_i followed by its
  // pairs with the later variables, then each w_j followed by its products.
  if (d <= 6) {
    for (std::int64_t j = 1; j <= k; ++j) alone(j);
    for (Index s : key) out.AddExactTerm(SingleKey<Ising>(s), linear_coef);
    for (std::int64_t j = 1; j <= k; ++j) mixed(j);
    AddAllPairs<Ising, C>(key, pair_coef, out);
  } else {
    for (std::size_t i = 0; i < d; ++i) {
      out.AddExactTerm(SingleKey<Ising>(key[i]), linear_coef);
      for (std::size_t j = i + 1; j < d; ++j) out.AddExactTerm(PairKey<Ising>(key[i], key[j]), pair_coef);
    }
    for (std::int64_t j = 1; j <= k; ++j) {
      alone(j);
      mixed(j);
    }
  }
}

}  // namespace

// ---- the routines ------------------------------------------------------------------------

template <class C>
void Quadratizer::ReducePositiveTerm(const TermKey<Binary>& key, C coef, Poly<Binary, C>& out, Quadratizer& q) {
  ReducedTerms<Binary, C> terms(out);
  PositiveRule(key, coef, terms, q);
  terms.Finish();
}

template <class C>
void Quadratizer::ReduceNegativeTerm(const TermKey<Binary>& key, C coef, Poly<Binary, C>& out, Quadratizer& q) {
  ReducedTerms<Binary, C> terms(out);
  NegativeRule(key, coef, terms, q);
  terms.Finish();
}

template <class C>
void Quadratizer::ReduceIsingTerm(const TermKey<Ising>& key, C coef, Poly<Ising, C>& out, Quadratizer& q) {
  ReducedTerms<Ising, C> terms(out);
  IsingRule(key, coef, terms, q);
  terms.Finish();
}

template <class C>
Poly<Ising, C> Quadratizer::QuadratizeIsing(const Poly<Ising, C>& p, Quadratizer& q) {
  Poly<Ising, C> r;  // takes the current IsingDefaultSymbol
  ReducedTerms<Ising, C> terms(r);
  for (const auto& [k, c] : p.terms) IsingRule(k, c, terms, q);
  terms.Finish();
  return r;
}

// The positive rule would give a negative term a least value below the term's
// own (for -x1 x2 x3 at all ones, -3 instead of -1), so ISHIKAWA hands negative
// terms to the negative rule as well. The two methods then coincide; the name
// is kept for the callers that choose it.
template <class C>
Poly<Binary, C> Quadratizer::QuadratizeIshikawa(const Poly<Binary, C>& p, Quadratizer& q) {
  return QuadratizeIshikawaKzfd(p, q);
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeIshikawaKzfd(const Poly<Binary, C>& p, Quadratizer& q) {
  Poly<Binary, C> r;
  r.terms.reserve(p.terms.size());
  ReducedTerms<Binary, C> terms(r);
  for (const auto& [k, c] : p.terms) {
    if (c < 0) {
      NegativeRule(k, c, terms, q);
    } else {
      PositiveRule(k, c, terms, q);
    }
  }
  terms.Finish();
  return r;
}

// ---- substitution ---------------------------------------------------------------------------

template <class C, class List>
void Quadratizer::RecordSubstitution(Index w, List& work, const IndexPair& key, SubstitutionBounds<C>& bounds, C c) {
  using Bound = typename SubstitutionBounds<C>::mapped_type::first_type;
  work.push_back(w);
  auto [it, inserted] = bounds.try_emplace(key, std::min(c, C(0)), std::max(c, C(0)));
  if (inserted) return;
  auto& [lower, upper] = it.value();
  if (c > 0) {
    upper = AddCoef(upper, static_cast<Bound>(c));
  } else if (c < 0) {
    lower = AddCoef(lower, static_cast<Bound>(c));
  }
}

template <class C>
Poly<Binary, C> Quadratizer::SelectSubstitutions(const TermKey<Binary>& key, C coef, Quadratizer& q,
                                                 SubstitutionBounds<C>& bounds, std::size_t target_degree) {
  std::vector<Index> active(key.begin(), key.end());
  std::vector<Index> rest;
  std::vector<Index> fresh;
  const SubstitutionMap& map = q.substitution_map_;

  // Matching: pairs already substituted are folded in, sweep after sweep, so
  // that a product of recorded pairs of recorded pairs folds up level by level.
  // With no pair recorded nothing can match, and the sweep, which looks up
  // every pair of the term's indices, is skipped.
  if (map.empty()) rest.swap(active);
  while (!active.empty()) {
    std::size_t cursor = 0;
    while (cursor < active.size()) {
      const Index a = active[cursor];
      bool matched = false;
      for (std::size_t j = cursor + 1; j < active.size() && !matched; ++j) {
        const IndexPair pair{a, active[j]};
        auto it = map.find(pair);
        if (it == map.end()) continue;
        RecordSubstitution(it->second, fresh, pair, bounds, coef);
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(j));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(cursor));
        matched = true;
      }
      for (std::size_t j = 0; j < rest.size() && !matched; ++j) {
        const IndexPair pair{std::min(a, rest[j]), std::max(a, rest[j])};
        auto it = map.find(pair);
        if (it == map.end()) continue;
        RecordSubstitution(it->second, fresh, pair, bounds, coef);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(j));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(cursor));
        matched = true;
      }
      if (!matched) ++cursor;
    }
    rest.insert(rest.end(), active.begin(), active.end());
    active.swap(fresh);
    fresh.clear();
    std::sort(active.begin(), active.end());
  }

  // Pairing: the two front indices become one new variable at the back.
  std::sort(rest.begin(), rest.end());
  std::deque<Index> queue(rest.begin(), rest.end());
  while (queue.size() > target_degree) {
    const IndexPair pair{queue[0], queue[1]};
    auto found = q.substitution_map_.find(pair);
    const Index w = found != q.substitution_map_.end() ? found->second : q.NewIndex();
    if (found == q.substitution_map_.end()) q.substitution_map_.emplace(pair, w);
    RecordSubstitution(w, queue, pair, bounds, coef);
    queue.pop_front();
    queue.pop_front();
  }

  Poly<Binary, C> r;
  r.AddTerm(TermKey<Binary>(queue), coef);
  return r;
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitution(const Poly<Binary, C>& p, SubstitutionMap& map, Quadratizer& q) {
  Poly<Binary, C> r;
  SubstitutionBounds<C> bounds;
  ReducedTerms<Binary, C> terms(r);
  for (const auto& [k, c] : p.terms) terms.Add(SelectSubstitutions(k, c, q, bounds, 2));
  SubstitutionPenalties(map, bounds, terms);
  terms.Finish();
  return r;
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitutionKzfd(const Poly<Binary, C>& p, SubstitutionMap& map,
                                                        Quadratizer& q) {
  Poly<Binary, C> r;
  SubstitutionBounds<C> bounds;
  ReducedTerms<Binary, C> terms(r);
  for (const auto& [k, c] : p.terms) {
    if (c < 0) {
      NegativeRule(k, c, terms, q);
    } else {
      terms.Add(SelectSubstitutions(k, c, q, bounds, 2));
    }
  }
  SubstitutionPenalties(map, bounds, terms);
  terms.Finish();
  return r;
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitutionQueue(const Poly<Binary, C>& p, SubstitutionMap& map,
                                                         Quadratizer& q) {
  Poly<Binary, C> r;
  SubstitutionBounds<C> bounds;
  ReducedTerms<Binary, C> terms(r);
  for (const auto& [k, c] : p.terms) {
    if (k.size() <= 2) {
      terms.AddExactTerm(k, c);
      continue;
    }
    std::deque<Index> queue(k.begin(), k.end());
    while (queue.size() > 2) {
      const IndexPair pair{queue[0], queue[1]};
      auto found = map.find(pair);
      const Index w = found != map.end() ? found->second : q.NewIndex();
      if (found == map.end()) map.emplace(pair, w);
      RecordSubstitution(w, queue, pair, bounds, c);
      queue.pop_front();
      queue.pop_front();
    }
    terms.AddExactTerm(TermKey<Binary>(queue), c);
  }
  SubstitutionPenalties(map, bounds, terms);
  terms.Finish();
  return r;
}

#define LIBORV_REDUCTIONS_INSTANTIATE(C)                                                                         \
  template Poly<Binary, C> Quadratizer::QuadratizeIshikawaKzfd<C>(const Poly<Binary, C>&, Quadratizer&);        \
  template Poly<Binary, C> Quadratizer::QuadratizeIshikawa<C>(const Poly<Binary, C>&, Quadratizer&);            \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitution<C>(const Poly<Binary, C>&, SubstitutionMap&,     \
                                                                  Quadratizer&);                                  \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitutionKzfd<C>(const Poly<Binary, C>&,                    \
                                                                      SubstitutionMap&, Quadratizer&);            \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitutionQueue<C>(const Poly<Binary, C>&,                   \
                                                                       SubstitutionMap&, Quadratizer&);           \
  template Poly<Ising, C> Quadratizer::QuadratizeIsing<C>(const Poly<Ising, C>&, Quadratizer&);                  \
  template void Quadratizer::ReduceIsingTerm<C>(const TermKey<Ising>&, C, Poly<Ising, C>&, Quadratizer&);        \
  template void Quadratizer::ReducePositiveTerm<C>(const TermKey<Binary>&, C, Poly<Binary, C>&, Quadratizer&);   \
  template void Quadratizer::ReduceNegativeTerm<C>(const TermKey<Binary>&, C, Poly<Binary, C>&, Quadratizer&);   \
  template Poly<Binary, C> Quadratizer::SelectSubstitutions<C>(const TermKey<Binary>&, C, Quadratizer&,          \
                                                               SubstitutionBounds<C>&, std::size_t);
LIBORV_REDUCTIONS_INSTANTIATE(double)
LIBORV_REDUCTIONS_INSTANTIATE(int)
#undef LIBORV_REDUCTIONS_INSTANTIATE

}  // namespace liborv

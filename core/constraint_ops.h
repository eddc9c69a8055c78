// Operations on constraints, constraint terms and constraint lists that the
// Python classes (and the quadratic model) combine them with: conversion from
// the integer to the real kind of one variable kind, sums into lists, and the
// arithmetic of term weights.
//
// The three sorts of operand, for one variable kind K and a coefficient type X
// (int or double):
//   constraint  Constraint<K, X>                    enters a list with weight 1
//   term        ConstraintTerm<K, X, X>             enters with its own weight
//   list        std::vector<ConstraintTerm<K, X, X>>  enters term by term
// Operands of one variable kind combine whatever their coefficient types; the
// result is integer only when every operand is, and an integer operand in a
// real result is converted (the converting constructor of Constraint, the
// weight exactly as a double). Nothing turns a real value into an integer one.
//
// Weights: integer weights never wrap (std::overflow_error), an integer
// division by 0 raises liborv::ZeroDivisionError, and a real weight that is
// not finite (a division by 0.0, a product with an infinity or a NaN, an
// overflow) raises std::invalid_argument instead of entering a model. Every
// operation checks before it changes anything: a failed in-place operation
// leaves its operand as it was.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/checked.h"
#include "core/constraint.h"

namespace liborv {

// ---- the three sorts ------------------------------------------------------------

template <class T>
struct ConstraintItemTraits {
  static constexpr bool kIsItem = false;
};
template <class K, class X>
struct ConstraintItemTraits<Constraint<K, X>> {
  static constexpr bool kIsItem = true;
  static constexpr bool kIsList = false;
  using kind_type = K;
  using coef_type = X;
};
template <class K, class X>
struct ConstraintItemTraits<ConstraintTerm<K, X, X>> {
  static constexpr bool kIsItem = true;
  static constexpr bool kIsList = false;
  using kind_type = K;
  using coef_type = X;
};
template <class K, class X>
struct ConstraintItemTraits<std::vector<ConstraintTerm<K, X, X>>> {
  static constexpr bool kIsItem = true;
  static constexpr bool kIsList = true;
  using kind_type = K;
  using coef_type = X;
};

template <class T>
concept ConstraintItem = ConstraintItemTraits<T>::kIsItem;

template <class A, class B>
concept SameVariableKind =
    ConstraintItem<A> && ConstraintItem<B> &&
    std::is_same_v<typename ConstraintItemTraits<A>::kind_type, typename ConstraintItemTraits<B>::kind_type>;

// int when both are int, double otherwise.
template <class X, class Y>
using CommonCoef = std::conditional_t<std::is_same_v<X, int> && std::is_same_v<Y, int>, int, double>;

// ---- weights --------------------------------------------------------------------

// A real weight as it may be stored; raises std::invalid_argument otherwise.
inline double CheckedWeight(double w) {
  if (!std::isfinite(w)) throw std::invalid_argument("constraint weight must be a finite number");
  return w;
}
inline int CheckedWeight(int w) { return w; }

// w times x: integer times integer in checked 32-bit arithmetic, anything with
// a real in double.
inline int WeightTimes(int w, int x) { return CheckedMul(w, x); }
inline double WeightTimes(double w, double x) { return CheckedWeight(w * x); }
inline double WeightTimes(double w, int x) { return CheckedWeight(w * static_cast<double>(x)); }
inline double WeightTimes(int w, double x) { return CheckedWeight(static_cast<double>(w) * x); }
// w / x in double.
inline double WeightOver(double w, double x) { return CheckedWeight(w / x); }
inline double WeightOver(int w, double x) { return CheckedWeight(static_cast<double>(w) / x); }
// w / k truncated toward zero; k = 0 and INT_MIN / -1 raise.
inline int WeightFloorOver(int w, int k) { return CheckedDiv(w, k); }

// ---- conversion -----------------------------------------------------------------

// A constraint or term of coefficient type R made from one of coefficient type
// X (a copy when X is R; the integer-to-real conversion when R is double).
template <class R, class K, class X>
Constraint<K, R> ConvertConstraint(const Constraint<K, X>& c) {
  static_assert(std::is_same_v<R, X> || std::is_same_v<R, double>, "nothing converts a real constraint to an integer one");
  return Constraint<K, R>(c);
}

template <class R, class K, class X>
ConstraintTerm<K, R, R> ConvertTerm(const ConstraintTerm<K, X, X>& t) {
  if constexpr (std::is_same_v<R, X>) {
    return t;
  } else {
    static_assert(std::is_same_v<R, double>, "nothing converts a real term to an integer one");
    return ConstraintTerm<K, R, R>(Constraint<K, R>(t.first), static_cast<double>(t.second));
  }
}

// Appends `item` to `out` as terms of coefficient type R, in order.
template <class R, class K, class X>
void AppendTerms(std::vector<ConstraintTerm<K, R, R>>& out, const Constraint<K, X>& c) {
  out.emplace_back(ConvertConstraint<R>(c), R(1));
}
template <class R, class K, class X>
void AppendTerms(std::vector<ConstraintTerm<K, R, R>>& out, const ConstraintTerm<K, X, X>& t) {
  out.push_back(ConvertTerm<R>(t));
}
template <class R, class K, class X>
void AppendTerms(std::vector<ConstraintTerm<K, R, R>>& out, const std::vector<ConstraintTerm<K, X, X>>& ts) {
  for (const auto& t : ts) out.push_back(ConvertTerm<R>(t));
}

template <class K, class X>
constexpr std::size_t TermCount(const Constraint<K, X>&) { return 1; }
template <class K, class X>
constexpr std::size_t TermCount(const ConstraintTerm<K, X, X>&) { return 1; }
template <class K, class X>
std::size_t TermCount(const std::vector<ConstraintTerm<K, X, X>>& ts) { return ts.size(); }

// Appends the real conversions of integer terms to `out`, in order.
template <class K>
void ConvertConstraintTerms(std::vector<ConstraintTerm<K, double, double>>& out,
                            const std::vector<ConstraintTerm<K, int, int>>& in) {
  ReserveToAppend(out, in.size());
  AppendTerms<double>(out, in);
}

// ---- sums -----------------------------------------------------------------------

// a + b as a new list, sized exactly before the first copy. Two single items
// keep their order; a list and a single item give the list's terms first,
// whichever side the list stands on; two lists left then right.
template <class A, class B>
  requires SameVariableKind<A, B>
auto operator+(const A& a, const B& b) {
  using K = typename ConstraintItemTraits<A>::kind_type;
  using R = CommonCoef<typename ConstraintItemTraits<A>::coef_type, typename ConstraintItemTraits<B>::coef_type>;
  std::vector<ConstraintTerm<K, R, R>> out;
  out.reserve(TermCount(a) + TermCount(b));
  if constexpr (ConstraintItemTraits<B>::kIsList && !ConstraintItemTraits<A>::kIsList) {
    AppendTerms<R>(out, b);
    AppendTerms<R>(out, a);
  } else {
    AppendTerms<R>(out, a);
    AppendTerms<R>(out, b);
  }
  return out;
}

// list += item: appends copies (an integer item to a real list converted).
// The copies are made before the list changes, so the list may be the item
// itself (l += l doubles it) and a failed copy leaves the list as it was.
template <class K, class R, class B>
  requires(ConstraintItem<B> && std::is_same_v<typename ConstraintItemTraits<B>::kind_type, K> &&
           (std::is_same_v<typename ConstraintItemTraits<B>::coef_type, R> || std::is_same_v<R, double>))
std::vector<ConstraintTerm<K, R, R>>& operator+=(std::vector<ConstraintTerm<K, R, R>>& l, const B& b) {
  std::vector<ConstraintTerm<K, R, R>> added;
  added.reserve(TermCount(b));
  AppendTerms<R>(added, b);
  ReserveToAppend(l, added.size());
  for (auto& t : added) l.push_back(std::move(t));
  return l;
}

// ---- weighting ------------------------------------------------------------------
// A constraint becomes a term whose weight is the factor (divided: 1 / x);
// a term or a list is copied with every weight multiplied (divided). The
// result is integer only for an integer operand and an integer factor.

template <class K, class C, class X>
ConstraintTerm<K, CommonCoef<C, X>, CommonCoef<C, X>> ConstraintTimes(const Constraint<K, C>& c, X x) {
  using R = CommonCoef<C, X>;
  const R w = WeightTimes(R(1), x);
  return ConstraintTerm<K, R, R>(ConvertConstraint<R>(c), w);
}
template <class K, class C>
ConstraintTerm<K, double, double> ConstraintOver(const Constraint<K, C>& c, double x) {
  const double w = WeightOver(1.0, x);
  return ConstraintTerm<K, double, double>(ConvertConstraint<double>(c), w);
}
template <class K>
ConstraintTerm<K, int, int> ConstraintFloorOver(const Constraint<K, int>& c, int k) {
  const int w = WeightFloorOver(1, k);
  return ConstraintTerm<K, int, int>(c, w);
}

template <class K, class C, class X>
ConstraintTerm<K, CommonCoef<C, X>, CommonCoef<C, X>> TermTimes(const ConstraintTerm<K, C, C>& t, X x) {
  using R = CommonCoef<C, X>;
  const R w = WeightTimes(t.second, x);
  return ConstraintTerm<K, R, R>(ConvertConstraint<R>(t.first), w);
}
template <class K, class C>
ConstraintTerm<K, double, double> TermOver(const ConstraintTerm<K, C, C>& t, double x) {
  const double w = WeightOver(t.second, x);
  return ConstraintTerm<K, double, double>(ConvertConstraint<double>(t.first), w);
}
template <class K>
ConstraintTerm<K, int, int> TermFloorOver(const ConstraintTerm<K, int, int>& t, int k) {
  const int w = WeightFloorOver(t.second, k);
  return ConstraintTerm<K, int, int>(t.first, w);
}

template <class K, class C, class F>
auto MapTerms(const std::vector<ConstraintTerm<K, C, C>>& ts, F&& f) {
  std::vector<decltype(f(ts.front()))> out;
  out.reserve(ts.size());
  for (const auto& t : ts) out.push_back(f(t));
  return out;
}
template <class K, class C, class X>
auto TermsTimes(const std::vector<ConstraintTerm<K, C, C>>& ts, X x) {
  return MapTerms(ts, [x](const auto& t) { return TermTimes(t, x); });
}
template <class K, class C>
auto TermsOver(const std::vector<ConstraintTerm<K, C, C>>& ts, double x) {
  return MapTerms(ts, [x](const auto& t) { return TermOver(t, x); });
}
// Integer division by zero is refused before any weight is divided, so an
// empty list is refused too.
template <class K>
auto TermsFloorOver(const std::vector<ConstraintTerm<K, int, int>>& ts, int k) {
  if (k == 0) throw ZeroDivisionError();
  return MapTerms(ts, [k](const auto& t) { return TermFloorOver(t, k); });
}

// In place, for factors that keep the weight's type (a real weight takes an
// int or a double, an integer weight only an int). All new weights are
// computed before the first one is stored.
template <class K, class C, class X>
  requires(std::is_same_v<CommonCoef<C, X>, C>)
void ScaleWeight(ConstraintTerm<K, C, C>& t, X x) {
  t.second = WeightTimes(t.second, x);
}
template <class K>
void DivideWeight(ConstraintTerm<K, double, double>& t, double x) {
  t.second = WeightOver(t.second, x);
}
template <class K>
void FloorDivideWeight(ConstraintTerm<K, int, int>& t, int k) {
  t.second = WeightFloorOver(t.second, k);
}

template <class K, class C, class F>
void UpdateWeights(std::vector<ConstraintTerm<K, C, C>>& ts, F&& f) {
  std::vector<C> weights;
  weights.reserve(ts.size());
  for (const auto& t : ts) weights.push_back(f(t.second));
  for (std::size_t i = 0; i < ts.size(); ++i) ts[i].second = weights[i];
}
template <class K, class C, class X>
  requires(std::is_same_v<CommonCoef<C, X>, C>)
void ScaleWeights(std::vector<ConstraintTerm<K, C, C>>& ts, X x) {
  UpdateWeights(ts, [x](C w) { return WeightTimes(w, x); });
}
template <class K>
void DivideWeights(std::vector<ConstraintTerm<K, double, double>>& ts, double x) {
  UpdateWeights(ts, [x](double w) { return WeightOver(w, x); });
}
template <class K>
void FloorDivideWeights(std::vector<ConstraintTerm<K, int, int>>& ts, int k) {
  if (k == 0) throw ZeroDivisionError();
  UpdateWeights(ts, [k](int w) { return WeightFloorOver(w, k); });
}

}  // namespace liborv

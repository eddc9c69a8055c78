// Polynomial operations beyond the core value type: queries, sums and
// differences whose result kind or symbol differs from a plain copy, products
// with one term, change of variables, evaluation with a value function, and
// the folds over variable indices (sum, pair sum, product, or, exclusive or).
//
// Integer results are exact: a value outside the 32-bit range raises
// std::overflow_error and, for the in-place forms, leaves the target unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/poly.h"
#include "core/wide_poly.h"

namespace liborv {

// ---- queries -------------------------------------------------------------------

// True when no term has more than one variable (the empty polynomial included).
template <class Kind, class C>
bool IsLinear(const Poly<Kind, C>& p) {
  for (const auto& kv : p.terms) {
    if (kv.first.size() > 1) return false;
  }
  return true;
}

// True when no term has more than two variables.
template <class Kind, class C>
bool IsQuadratic(const Poly<Kind, C>& p) {
  for (const auto& kv : p.terms) {
    if (kv.first.size() > 2) return false;
  }
  return true;
}

// ---- copies ----------------------------------------------------------------------

// A copy of p (symbol included) whose term index is built at its first lookup
// or insertion, made to p's size: for copies that are mostly read in order,
// such as a sum's result copied out of room it did not fill.
template <class Kind, class C>
Poly<Kind, C> CopyForReading(const Poly<Kind, C>& p) {
  using Map = typename Poly<Kind, C>::Map;
  Poly<Kind, C> r;
  r.symbol = p.symbol;
  r.terms = Map(p.terms, typename Map::EntriesOnly{});
  return r;
}

// The same for a copy that p, kept and perhaps changed later, need not pay
// for: a long p's entries are shared by both until either is changed (see
// TermHashMap's Shares). p itself is not changed in what it holds, only in
// how. A model's copy of the caller's objective.
template <class Kind, class C>
Poly<Kind, C> ShareForReading(Poly<Kind, C>& p, std::size_t min = Poly<Kind, C>::Map::kShareMin) {
  using Map = typename Poly<Kind, C>::Map;
  Poly<Kind, C> r;
  r.symbol = p.symbol;
  r.terms = Map(p.terms, typename Map::Shares{min});
  return r;
}

// ---- sums and differences ------------------------------------------------------

// The coefficient type of a result that meets coefficients of types A and B.
template <class A, class B>
using CommonCoef = std::conditional_t<std::is_same_v<A, int> && std::is_same_v<B, int>, int, double>;

// -p, keeping p's symbol.
template <class Kind, class C>
Poly<Kind, C> Negated(const Poly<Kind, C>& p);

// p - q of one kind, with the symbol of q: the negated q's terms first, in
// q's order, then p's other keys in p's order.
template <class Kind, class C>
Poly<Kind, C> Difference(const Poly<Kind, C>& p, const Poly<Kind, C>& q);

// a - p of one kind, with the symbol of p, a's terms first (then p's other
// keys, negated). Integer coefficients are subtracted exactly, so a - p
// succeeds whenever its result fits, even when -p alone would not.
template <class Kind, class C>
Poly<Kind, C> ReverseDifference(Poly<Kind, C> a, const Poly<Kind, C>& p);

// c - p for a number c, with the symbol of p.
template <class Kind, class C>
Poly<Kind, C> ConstantMinus(C c, const Poly<Kind, C>& p);

// p + q as a fresh real polynomial with the default symbol; either operand may
// have integer coefficients, which are converted exactly.
template <class Kind, class A, class B>
Poly<Kind, double> AddMixed(const Poly<Kind, A>& p, const Poly<Kind, B>& q);

// p - q as a fresh real polynomial. An integer p minus a real q is, as
// between polynomials of one kind, the negated q (its symbol and its term
// order) with p's terms added; a real p minus an integer q has the default
// symbol and p's terms first. Integer coefficients are converted before they
// are negated, so the smallest 32-bit integer negates without overflow.
template <class Kind, class A, class B>
Poly<Kind, double> SubtractMixed(const Poly<Kind, A>& p, const Poly<Kind, B>& q);

// p -= c·k in place, exact for the integer kinds; the key is copied, or
// moved in, only when it is new to p.
template <class Kind, class C>
void SubtractTerm(Poly<Kind, C>& p, const TermKey<Kind>& k, C c);
template <class Kind, class C>
void SubtractTerm(Poly<Kind, C>& p, TermKey<Kind>&& k, C c);

// p -= c on the constant term, exact for the integer kinds.
template <class Kind, class C>
void SubtractConstant(Poly<Kind, C>& p, C c) {
  SubtractTerm(p, TermKey<Kind>(), c);
}

// ---- products ----------------------------------------------------------------------

// p times the one term c·k, as a fresh polynomial with the default symbol of
// the result kind (integer only when both p and c are integer).
template <class Kind, class C, class D>
Poly<Kind, CommonCoef<C, D>> MultiplyByTerm(const Poly<Kind, C>& p, const TermKey<Kind>& k, D c);

// ---- change of variables -----------------------------------------------------------

// Every index i of every term becomes new_index(i); keys are sorted and
// normalised again and equal keys summed. The result has the default symbol.
// new_index may run arbitrary code: callers that cannot rule out a change of p
// meanwhile pass a copy.
template <class Kind, class C, class F>
Poly<Kind, C> ChangeVariablesWith(const Poly<Kind, C>& p, F&& new_index) {
  Poly<Kind, C> r;
  r.terms.reserve(p.terms.size());
  // Terms that meet are summed: an integer sum past 32 bits goes on in 64
  // bits (new_index is called once per index all the same).
  ExactSteps<Poly<Kind, C>> sum(r);
  for (const auto& [k, c] : p.terms) {
    // Built in place: keys of up to four indices never touch the heap.
    TermKey<Kind> key;
    key.indices.reserve(k.indices.size());
    for (Index i : k.indices) key.indices.push_back(new_index(i));
    key.Canonicalize();
    sum.AddTerm(std::move(key), c);
  }
  sum.Finish();
  return r;
}

// Indices without an entry keep their number; the renaming is simultaneous.
template <class Kind, class C>
Poly<Kind, C> ChangeVariables(const Poly<Kind, C>& p, const std::unordered_map<Index, Index>& map);

// Index i becomes list[i]. A list without an item for some index of p raises
// std::out_of_range before anything is built.
template <class Kind, class C>
Poly<Kind, C> ChangeVariables(const Poly<Kind, C>& p, const std::vector<Index>& list);

// ---- evaluation ----------------------------------------------------------------------

// The value of p when variable i takes value_of(i), with the arithmetic of
// Poly::Evaluate: exact 64-bit accumulation checked into 32 bits for the
// integer kinds, double for the real kinds. value_of is called once per
// occurrence of a variable in a term, in term-map order; callers that cannot
// rule out a change of p meanwhile pass a copy.
template <class Kind, class C, class F>
C EvaluateBy(const Poly<Kind, C>& p, F&& value_of) {
  return p.EvaluateWith(std::forward<F>(value_of));
}

// ---- folds over variable indices -------------------------------------------------------

// The indices start, start + step, ... up to stop (excluded), as Python's
// range gives them: a range that runs away from stop is empty. Values are
// taken as unsigned 32-bit indices with the same bits, so -1 names 4294967295
// (the Python class path refuses negative values before they get here).
struct IndexRange {
  std::int64_t first = 0;
  std::int64_t step = 1;
  std::size_t count = 0;

  // Raises std::invalid_argument when step is 0.
  static IndexRange Make(std::int32_t start, std::int32_t stop, std::int32_t step);

  std::size_t size() const { return count; }
  // The signed value at position k (within [start, stop), so it fits 32 bits).
  std::int32_t Value(std::size_t k) const {
    return static_cast<std::int32_t>(first + static_cast<std::int64_t>(k) * step);
  }
  Index operator[](std::size_t k) const { return static_cast<Index>(Value(k)); }
};

// x_v1 + ... + x_vn; a repeated index adds up.
template <class Kind, class C, class Source>
Poly<Kind, C> SumOfVariables(const Source& s);
// The sum of x_va·x_vb over all positions a < b.
template <class Kind, class C, class Source>
Poly<Kind, C> PairSumOfVariables(const Source& s);
// x_v1 · ... · x_vn; no index gives the constant 1.
template <class Kind, class C, class Source>
Poly<Kind, C> ProductOfVariables(const Source& s);
// Binary kinds: x_v1 xor ... xor x_vn.
template <class Kind, class C, class Source>
Poly<Kind, C> XorOfVariables(const Source& s);
// Binary kinds: x_v1 or ... or x_vn.
template <class Kind, class C, class Source>
Poly<Kind, C> OrOfVariables(const Source& s);

}  // namespace liborv

// Integer polynomials summed exactly in 128 bits.
//
// The integer kinds have 32-bit coefficients, and an operation raises
// std::overflow_error when a coefficient of its result does not fit. The
// partial sums of a product, of a logical combination or of a long sum may
// leave 32 bits where the result does not: (46341 x - 3)^2 is
// 2147210235 x + 9, but its sum for x passes 46341^2 = 2147488281 on the way.
// Such an operation is made again, or continued, with a WidePoly: the same
// additions in the same order, with the same erasures when a sum is zero (the
// last entry moving into the erased place), so that where the 32-bit
// operation succeeds both give the same polynomial, term order included. The
// wide sums are checked too: a partial sum beyond 2^127 raises.
//
// Only the slow road of an operation that overflowed comes here; the
// operations themselves keep their 32-bit sums.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/checked.h"
#include "core/poly.h"

namespace liborv {

template <class Kind>
class WidePoly;

// a b when both have degree at most one, through the dense table of the
// linear product (the same terms in the same order as the general loop);
// std::nullopt when the table would be too large.
template <class Kind>
std::optional<WidePoly<Kind>> MultiplyLinearWide(const WidePoly<Kind>& a, const WidePoly<Kind>& b);

template <class Kind>
class WidePoly {
 public:
  using P = Poly<Kind, int>;
  using Key = TermKey<Kind>;

  WidePoly() = default;
  // p's terms, each times `factor`.
  explicit WidePoly(const P& p, WideInt factor = 1) { AddAll(p, factor); }

  // As Poly::AddTerm: made when new, summed otherwise, erased when the sum is
  // zero.
  void Add(const Key& k, WideInt c) {
    if (c == 0) return;
    auto [it, made] = keys_.try_emplace(k, 1);
    const auto pos = static_cast<std::size_t>(it.operator->() - keys_.begin().operator->());
    if (made) {
      values_.push_back(c);
      return;
    }
    const WideInt s = CheckedAddWide(values_[pos], c);
    if (s != 0) {
      values_[pos] = s;
      return;
    }
    keys_.erase(it);
    values_[pos] = values_.back();
    values_.pop_back();
  }
  void Reserve(std::size_t n) {
    keys_.ReserveEntries(n);
    values_.reserve(n);
  }
  // A key in no term yet, appended.
  void AppendUnique(Key&& k, WideInt c) {
    keys_.AppendUnique(std::move(k), 1);
    values_.push_back(c);
  }
  void AddAll(const P& p, WideInt factor = 1) {
    for (const auto& [k, c] : p.terms) Add(k, CheckedMulWide(c, factor));
  }
  void AddAll(const WidePoly& w, WideInt factor = 1) {
    if (&w == this) {
      const WidePoly copy(w);
      return AddAll(copy, factor);
    }
    for (std::size_t i = 0; i < w.size(); ++i) Add(w.key(i), CheckedMulWide(w.value(i), factor));
  }

  // a b: every pair in the order of Poly::Multiply's loop over p's terms,
  // then q's.
  static WidePoly Product(const WidePoly& a, const WidePoly& b) {
    if (auto linear = MultiplyLinearWide(a, b)) return std::move(*linear);
    WidePoly r;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        r.Add(MultiplyTermKeys(a.key(i), b.key(j)), CheckedMulWide(a.value(i), b.value(j)));
      }
    }
    return r;
  }
  // Every term's key times k, as Poly::MultiplyTerm (keys may meet: x x = x).
  WidePoly Times(const Key& k) const {
    WidePoly r;
    for (std::size_t i = 0; i < size(); ++i) r.Add(MultiplyTermKeys(key(i), k), value(i));
    return r;
  }

  // The logical combinations of binary polynomials, as the Poly operations
  // make them: p xor q = (p + q) - (2 p) q and p or q = (p + q) - p q, and
  // in place p + (1 - a p) f with a = 2 (xor) or 1 (or), its factor made as
  // SubtractFromConstant(1, p.Scaled(a)) makes it, f a polynomial or a key.
  static WidePoly Xor(const WidePoly& p, const WidePoly& q) { return SumLessProduct(p, q, 2); }
  static WidePoly Or(const WidePoly& p, const WidePoly& q) { return SumLessProduct(p, q, 1); }
  template <class F>
  static WidePoly PlusComplementTimes(const WidePoly& p, WideInt a, const F& f) {
    WidePoly u;
    u.AddAll(p, -a);
    u.Add(Key(), 1);
    WidePoly r(p);
    if constexpr (std::is_same_v<F, Key>) {
      r.AddAll(u.Times(f));
    } else {
      r.AddAll(Product(u, f));
    }
    return r;
  }

  // The polynomial (the default symbol); std::overflow_error when some
  // coefficient does not fit in 32 bits.
  P Narrow() const {
    P r;
    r.terms.ReserveEntries(size());
    for (std::size_t i = 0; i < size(); ++i) r.terms.AppendUnique(key(i), NarrowWide(value(i)));
    return r;
  }
  // p's terms become the polynomial's, p's symbol kept; p is unchanged when
  // some coefficient does not fit.
  void NarrowInto(P& p) const {
    P r = Narrow();
    p.terms = std::move(r.terms);
  }

  // The same terms with real coefficients, in order (the default symbol).
  Poly<Kind, double> ToReal() const {
    Poly<Kind, double> r;
    r.terms.ReserveEntries(size());
    for (std::size_t i = 0; i < size(); ++i) r.AppendDistinct(key(i), static_cast<double>(value(i)));
    return r;
  }

  // The same terms in the same order, with the same values.
  bool SameTerms(const WidePoly& o) const {
    if (size() != o.size() || values_ != o.values_) return false;
    for (std::size_t i = 0; i < size(); ++i) {
      if (!(key(i) == o.key(i))) return false;
    }
    return true;
  }

  std::size_t size() const { return values_.size(); }
  const Key& key(std::size_t i) const { return keys_.begin()[i].first; }
  WideInt value(std::size_t i) const { return values_[i]; }

 private:
  static WidePoly SumLessProduct(const WidePoly& p, const WidePoly& q, WideInt a) {
    WidePoly e;
    e.AddAll(p, a);
    e = Product(e, q);
    WidePoly r(p);
    r.AddAll(q);
    r.AddAll(e, -1);
    return r;
  }

  TermMap<Kind, int> keys_;  // the keys in order; their coefficients are placeholders
  std::vector<WideInt> values_;
};

// The result of `fast`; for the integer kinds, when one of its partial sums
// left 32 bits (std::overflow_error), that of `wide`, the same operation with
// wide sums, which raises only when the result does not fit. `wide` is
// called with std::type_identity<WidePoly<...>> and is generic, so that the
// real kinds never instantiate it. A `fast` that raises has changed nothing.
template <class P, class Fast, class WideFn>
auto ExactIfOverflow(Fast&& fast, WideFn&& wide) {
  if constexpr (P::kIsInt) {
    try {
      return fast();
    } catch (const std::overflow_error&) {
      return wide(std::type_identity<WidePoly<typename P::kind_type>>());
    }
  } else {
    return fast();
  }
}

// Operations applied to `acc` one after another (sums, folds), each of which
// leaves acc unchanged when it raises. For the integer kinds, once a step's
// partial sums or result leave 32 bits, the rest goes on in wide sums from the
// state before that step, and Finish narrows: the whole fails only when its
// result does not fit.
template <class P>
class ExactSteps {
 public:
  using Wide = WidePoly<typename P::kind_type>;

  explicit ExactSteps(P& acc) : acc_(acc) {}

  // `fast` applies the step to acc; `wide` applies it to the wide state.
  template <class Fast, class WideStep>
  void Step(Fast&& fast, WideStep&& wide) {
    if constexpr (P::kIsInt) {
      if (!wide_) {
        try {
          fast(acc_);
          return;
        } catch (const std::overflow_error&) {
          wide_ = std::make_unique<Wide>(acc_);
        }
      }
      wide(*wide_);
    } else {
      fast(acc_);
    }
  }
  // acc += q, with `add` for the 32-bit road (AddPoly, or the Add of an
  // ApartSum over acc).
  template <class AddFn>
  void Add(const P& q, AddFn&& add) {
    // The wide step is generic so that the real kinds never instantiate it.
    Step([&](P&) { add(q); }, [&](auto& w) { w.AddAll(q); });
  }
  void Add(const P& q) {
    Add(q, [this](const P& x) { acc_.AddPoly(x); });
  }
  // acc += a b; the product itself need not fit.
  void AddProduct(const P& a, const P& b);
  // acc.AddTerm(k, c), the key moved in when given as an rvalue. Only a sum
  // into a key present overflows, and the map moves a key only when it
  // inserts it, so k is intact for the wide road.
  template <class K>
    requires std::same_as<std::remove_cvref_t<K>, typename P::Key>
  void AddTerm(K&& k, typename P::coef_type c) {
    Step([&](P& a) { a.AddTerm(std::forward<K>(k), c); }, [&](auto& w) { w.Add(k, c); });
  }

  // A term's coefficient before it is summed: 64 bits for the integer kinds.
  using Exact = std::conditional_t<P::kIsInt, std::int64_t, typename P::coef_type>;
  // acc.AddTerm(k, c) for a coefficient given exactly: an integer one that
  // leaves 32 bits itself goes on in wide sums at once.
  template <class K>
    requires std::same_as<std::remove_cvref_t<K>, typename P::Key>
  void AddExactTerm(K&& k, Exact c) {
    if constexpr (P::kIsInt) {
      if (!Fits(c)) return AddOutside(k, c);
      AddTerm(std::forward<K>(k), static_cast<int>(c));
    } else {
      AddTerm(std::forward<K>(k), c);
    }
  }

  // One step object for both roads: called with acc or with the wide state.
  template <class S>
  void Step(const S& step) {
    Step(step, step);
  }

  // The wide state once a step has left 32 bits, else null.
  const Wide* wide() const { return wide_.get(); }

  // acc holds the result (its symbol kept).
  void Finish() {
    if constexpr (P::kIsInt) {
      if (wide_) {
        wide_->NarrowInto(acc_);
        wide_.reset();
      }
    }
  }

 private:
  static bool Fits(std::int64_t c) {
    return c >= std::numeric_limits<int>::min() && c <= std::numeric_limits<int>::max();
  }
  void AddOutside(const typename P::Key& k, std::int64_t c) {
    if (!wide_) wide_ = std::make_unique<Wide>(acc_);
    wide_->Add(k, c);
  }

  P& acc_;
  // On the heap: made only once a sum has left 32 bits, and GCC 12 misreads
  // an optional's payload destructor here as reading uninitialized memory.
  std::unique_ptr<Wide> wide_;
};

template <class P>
struct AddProductStep {
  using W = WidePoly<typename P::kind_type>;
  const P& a;
  const P& b;
  void operator()(P& acc) const { acc.AddPoly(P::Multiply(a, b)); }
  void operator()(W& w) const { w.AddAll(W::Product(W(a), W(b))); }
};

template <class P>
void ExactSteps<P>::AddProduct(const P& a, const P& b) {
  Step(AddProductStep<P>{a, b});
}

// Steps of folds for ExactSteps: acc times f, acc or f, acc xor f, in place
// (Poly's in-place operations), and the same as new values (acc = acc op f,
// as the static operations make them).
template <class P>
struct MultiplyStep {
  using W = WidePoly<typename P::kind_type>;
  const P& f;
  void operator()(P& acc) const { acc.MultiplyAssign(f); }
  void operator()(W& w) const { w = W::Product(w, W(f)); }
};
template <class P>
struct OrStep {
  using W = WidePoly<typename P::kind_type>;
  const P& f;
  void operator()(P& acc) const { acc.OrAssign(f); }
  void operator()(W& w) const { w = W::PlusComplementTimes(w, 1, W(f)); }
};
template <class P>
struct XorStep {
  using W = WidePoly<typename P::kind_type>;
  const P& f;
  void operator()(P& acc) const { acc.XorAssign(f); }
  void operator()(W& w) const { w = W::PlusComplementTimes(w, 2, W(f)); }
};
template <class P>
struct OrWith {
  using W = WidePoly<typename P::kind_type>;
  const P& f;
  void operator()(P& acc) const { acc = P::Or(acc, f); }
  void operator()(W& w) const { w = W::Or(w, W(f)); }
};
template <class P>
struct XorWith {
  using W = WidePoly<typename P::kind_type>;
  const P& f;
  void operator()(P& acc) const { acc = P::Xor(acc, f); }
  void operator()(W& w) const { w = W::Xor(w, W(f)); }
};

}  // namespace liborv

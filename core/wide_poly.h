// Integer polynomials summed exactly in 64 bits.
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
// 64-bit sums are checked too: a partial sum beyond 2^63 raises.
//
// Only the slow road of an operation that overflowed comes here; the
// operations themselves keep their 32-bit sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/checked.h"
#include "core/poly.h"

namespace liborv {

template <class Kind>
class WidePoly {
 public:
  using P = Poly<Kind, int>;
  using Key = TermKey<Kind>;

  WidePoly() = default;
  // p's terms, each times `factor`.
  explicit WidePoly(const P& p, std::int64_t factor = 1) { AddAll(p, factor); }

  // As Poly::AddTerm: made when new, summed otherwise, erased when the sum is
  // zero.
  void Add(const Key& k, std::int64_t c) {
    if (c == 0) return;
    auto [it, made] = keys_.try_emplace(k, 1);
    const auto pos = static_cast<std::size_t>(it.operator->() - keys_.begin().operator->());
    if (made) {
      values_.push_back(c);
      return;
    }
    const std::int64_t s = CheckedAdd64(values_[pos], c);
    if (s != 0) {
      values_[pos] = s;
      return;
    }
    keys_.erase(it);
    values_[pos] = values_.back();
    values_.pop_back();
  }
  void AddAll(const P& p, std::int64_t factor = 1) {
    for (const auto& [k, c] : p.terms) Add(k, CheckedMul64(c, factor));
  }
  void AddAll(const WidePoly& w, std::int64_t factor = 1) {
    if (&w == this) {
      const WidePoly copy(w);
      return AddAll(copy, factor);
    }
    for (std::size_t i = 0; i < w.size(); ++i) Add(w.key(i), CheckedMul64(w.value(i), factor));
  }

  // a b: every pair in the order of Poly::Multiply's loop over p's terms,
  // then q's.
  static WidePoly Product(const WidePoly& a, const WidePoly& b) {
    WidePoly r;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        r.Add(MultiplyTermKeys(a.key(i), b.key(j)), CheckedMul64(a.value(i), b.value(j)));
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

  // The polynomial (the default symbol); std::overflow_error when some
  // coefficient does not fit in 32 bits.
  P Narrow() const {
    P r;
    r.terms.ReserveEntries(size());
    for (std::size_t i = 0; i < size(); ++i) r.terms.AppendUnique(key(i), CheckedNarrow(value(i)));
    return r;
  }

  std::size_t size() const { return values_.size(); }
  const Key& key(std::size_t i) const { return keys_.begin()[i].first; }
  std::int64_t value(std::size_t i) const { return values_[i]; }

 private:
  TermMap<Kind, int> keys_;  // the keys in order; their coefficients are placeholders
  std::vector<std::int64_t> values_;
};

// Polynomials added one after another into `acc`, each with `add` (AddPoly,
// or the Add of an ApartSum over acc), which leaves acc unchanged when it
// raises. For the integer kinds a sum whose partial sum leaves 32 bits goes
// on from there in 64 bits, and Finish narrows it: the sum fails only when
// its result does not fit.
template <class P>
class ExactSum {
 public:
  explicit ExactSum(P& acc) : acc_(acc) {}

  template <class AddFn>
  void Add(const P& q, AddFn&& add) {
    if constexpr (P::kIsInt) {
      if (!wide_) {
        try {
          add(q);
          return;
        } catch (const std::overflow_error&) {
          wide_.emplace(acc_);
        }
      }
      wide_->AddAll(q);
    } else {
      add(q);
    }
  }
  void Add(const P& q) {
    Add(q, [this](const P& x) { acc_.AddPoly(x); });
  }

  // acc holds the sum (its symbol kept).
  void Finish() {
    if constexpr (P::kIsInt) {
      if (wide_) {
        P sum = wide_->Narrow();
        acc_.terms = std::move(sum.terms);
        wide_.reset();
      }
    }
  }

 private:
  P& acc_;
  std::optional<WidePoly<typename P::kind_type>> wide_;
};

}  // namespace liborv

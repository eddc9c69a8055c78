// Small helpers shared by the constraint and encoding tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <exception>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/constraint.h"
#include "core/poly.h"
#include "core/quadratizer.h"
#include "core/range_poly.h"
#include "error_of.h"
#include "poly_test_helpers.h"

namespace constraint_test {

using namespace liborv;

using BD = Poly<Binary, double>;
using BI = Poly<Binary, int>;
using SD = Poly<Ising, double>;
using SI = Poly<Ising, int>;

using corvane_test::ErrorOf;

using corvane_test::Make;
using corvane_test::Vars;

// The weights of the variables first, first + 1, ... of a slack polynomial
// (0 for a missing index), and its constant.
template <class P>
std::vector<typename P::coef_type> WeightsFrom(const P& y, Index first, Index count) {
  std::vector<typename P::coef_type> w;
  for (Index i = first; i < first + count; ++i) {
    auto it = y.terms.find(typename P::Key{i});
    w.push_back(it == y.terms.end() ? 0 : it->second);
  }
  return w;
}

// Runs a constraint's generator on its own polynomial with a quadratizer whose
// counter starts at `first`, so that ancillary indices follow the polynomial's.
template <class K, class C>
Poly<K, C> Generate(const Constraint<K, C>& c, Index first, Index* next = nullptr) {
  Quadratizer q;
  q.next_index_ = first;
  Poly<K, C> r = c.penalty_func_(c.poly_, q);
  if (next) *next = q.next_index_;
  return r;
}

// Which generator a constraint holds, with the numbers it captured.
template <class K, class C>
std::string DescribeGenerator(const Constraint<K, C>& c) {
  using P = Poly<K, C>;
  namespace cn = liborv::constraint;
  namespace rp = liborv::range_poly;
  const auto& g = c.penalty_func_;
  std::ostringstream os;
  if (g.template target<cn::ZeroPenalty<P>>()) {
    os << "zero";
  } else if (g.template target<cn::PenaltyOfPoly<P>>()) {
    os << "plain";
  } else if (auto* l = g.template target<cn::LinearPenalty<P>>()) {
    os << "linear(" << l->c << ")";
  } else if (auto* s = g.template target<cn::SquaredPenalty<P>>()) {
    os << "squared(" << s->c << ")";
  } else if (auto* t = g.template target<cn::TwoValuePenalty<P>>()) {
    os << "two-value(" << t->lo << "," << t->hi << ")";
  } else if constexpr (K::kIsBinary) {
    if (auto* u = g.template target<rp::UnaryEncoding::Penalty<P>>()) {
      os << "unary(" << u->lo << "," << u->hi << ")";
    } else if (auto* b = g.template target<rp::BinaryEncoding<>::Penalty<P>>()) {
      os << "binary(" << b->lo << "," << b->hi << ")";
    } else if (auto* ib = g.template target<rp::InvBinaryEncoding<>::Penalty<P>>()) {
      os << "inv-binary(" << ib->lo << "," << ib->hi << ")";
    } else if (auto* li = g.template target<rp::Linear<>::Penalty<P>>()) {
      os << "linear-enc(" << li->lo << "," << li->hi << ")";
    } else if (auto* il = g.template target<rp::InvLinear<>::Penalty<P>>()) {
      os << "inv-linear(" << il->lo << "," << il->hi << ")";
    } else if (auto* a = g.template target<rp::AutoSelectedEncoding<>::Penalty<P>>()) {
      os << "auto(" << a->lo << "," << a->hi << ")";
    } else {
      os << (g ? "other" : "empty");
    }
  } else {
    if (auto* s = g.template target<rp::IsingSlackPenalty<P>>()) {
      os << "ising(" << s->lo << "," << s->hi << ")";
    } else {
      os << (g ? "other" : "empty");
    }
  }
  return os.str();
}

// The feasibility test and the stored condition, as one text.
template <class K, class C>
std::string DescribeTest(const Constraint<K, C>& c) {
  namespace cn = liborv::constraint;
  std::ostringstream os;
  const auto& e = c.eval_func_;
  if (e.template target<cn::AlwaysTrue<C>>()) {
    os << "always";
  } else if (auto* r = e.template target<cn::InRange<C>>()) {
    os << "range(" << r->lo << "," << r->hi << ")";
  } else if (auto* t = e.template target<ConditionTest<C>>()) {
    os << "test(" << t->kind << "," << t->value << ")";
  } else {
    os << "other";
  }
  if (c.condition_) {
    os << " cond(" << c.condition_->kind_ << "," << c.condition_->value_ << ")";
  } else {
    os << " none";
  }
  return os.str();
}

// Calls f(values) for every assignment of n variables (0/1 or -1/+1).
template <class F>
void ForEachAssignment(std::size_t n, bool ising, F&& f) {
  std::vector<int> v(n);
  for (std::uint64_t m = 0; m < (std::uint64_t(1) << n); ++m) {
    for (std::size_t i = 0; i < n; ++i) {
      const int bit = (m >> i) & 1;
      v[i] = ising ? 2 * bit - 1 : bit;
    }
    f(v);
  }
}

}  // namespace constraint_test

// Value ranges, the integrality test of the range constraints, and the slack
// encodings with their penalty generators, instantiated for the kinds that use
// them (the encodings for the two binary kinds, the spin slack for the two
// Ising kinds).
#include "core/range_poly.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/subsets.h"
#include "core/wide_poly.h"

namespace liborv {

template <class Kind, class C>
std::pair<C, C> GetRange(const Poly<Kind, C>& p) {
  if constexpr (std::is_same_v<C, int>) {
    // Each term moves an end by at most 2^31, so 64 bits cannot overflow for
    // any polynomial that fits in memory; only the final ends are narrowed.
    std::int64_t lo = 0, hi = 0;
    for (const auto& [k, c] : p.terms) {
      if (k.empty()) {
        lo += c;
        hi += c;
      } else if constexpr (Kind::kIsBinary) {
        (c > 0 ? hi : lo) += c;
      } else {
        std::int64_t a = c < 0 ? -std::int64_t(c) : std::int64_t(c);
        lo -= a;
        hi += a;
      }
    }
    return {CheckedNarrow(lo), CheckedNarrow(hi)};
  } else {
    double lo = 0.0, hi = 0.0;
    for (const auto& [k, c] : p.terms) {
      if (k.empty()) {
        lo += c;
        hi += c;
      } else if constexpr (Kind::kIsBinary) {
        (c > 0 ? hi : lo) += c;
      } else {
        lo -= std::fabs(c);
        hi += std::fabs(c);
      }
    }
    return {lo, hi};
  }
}

template <class Kind, class C>
void AddIntConstant(Poly<Kind, C>& p, std::int64_t c) {
  if constexpr (std::is_same_v<C, int>) {
    // As AddConstant adds it (in place, erased when zero, appended when
    // new), with c itself allowed outside 32 bits.
    const int v = CheckedNarrow(std::int64_t(p.Constant()) + c);
    const auto it = p.terms.find(TermKey<Kind>());
    if (it == p.terms.end()) {
      p.AddTerm(TermKey<Kind>(), v);
    } else if (v == 0) {
      p.terms.erase(it);
    } else {
      it.value() = v;
    }
  } else {
    p.AddConstant(static_cast<double>(c));
  }
}

namespace constraint {

namespace {

const char* const kNotIntegral = "The given polynomial must be a subset of integers.";

int RoundEnd(double v) {
  const double r = std::round(v);  // halves away from zero
  if (!(std::fabs(r - v) <= kZeroTolerance) || r < -2147483648.0 || r > 2147483647.0) {
    throw std::invalid_argument(kNotIntegral);
  }
  return static_cast<int>(r);
}

bool NearInteger(double c) { return std::fabs(c - std::round(c)) <= kZeroTolerance; }

}  // namespace

std::pair<int, int> ToIntegerRange(double lo, double hi) {
  const int l = RoundEnd(lo);
  const int h = RoundEnd(hi);
  return {l, h};
}

namespace {

// Over spins the values are integers exactly when every coefficient of the
// polynomial written over 0/1 variables is one. Through s = 1 - 2x, the
// coefficient of the product over a set S of variables is (-2)^|S| times C_S,
// the sum of the coefficients of the terms that contain S. Only the
// fractional parts F of the coefficients matter, integer parts giving integer
// values whatever the spins are. Writing F out costs 2^d terms for a term of
// degree d, so the sets are taken level by level instead:
//  - If F takes integer values, each of its coefficients is a multiple of
//    2^-D, D being its highest degree (Moebius inversion of the C_S); a
//    coefficient that is none refuses F at once.
//  - With m the smallest exponent such that 2^m times every coefficient is
//    an integer, every set of m or more variables passes by itself, so only
//    the levels below m are summed, lowest first (where a fault usually
//    shows). A single term of degree 22 with coefficient 1/2 needs only the
//    constant's level.
// Levels that would take more than kLevelBudget sums in all are not summed:
// the range test alone then decides, as for a polynomial whose ends are
// integers.
void CheckIsingFractions(const Poly<Ising, double>& p) {
  constexpr std::uint64_t kLevelBudget = std::uint64_t{1} << 21;
  std::vector<std::pair<const IndexVector*, double>> fractions;
  double total = 0.0;  // C of the empty set: the value at all spins +1
  std::size_t degree = 0;
  for (const auto& [k, c] : p.terms) {
    if (!std::isfinite(c)) throw std::invalid_argument(kNotIntegral);
    const double f = c - std::round(c);
    if (std::fabs(f) <= kZeroTolerance) continue;
    total += f;
    if (k.empty()) continue;
    fractions.emplace_back(&k.indices, f);
    degree = std::max(degree, k.size());
  }
  if (!NearInteger(total)) throw std::invalid_argument(kNotIntegral);
  int levels = 0;
  for (const auto& [k, f] : fractions) {
    int j = 1;
    while (j <= static_cast<int>(degree) && !NearInteger(std::ldexp(f, j))) ++j;
    if (j > static_cast<int>(degree)) throw std::invalid_argument(kNotIntegral);
    levels = std::max(levels, j);
  }
  std::uint64_t spent = 0;
  for (int j = 1; j < levels; ++j) {
    // The sums this level takes: C(d, j) for each term of degree d.
    std::uint64_t cost = 0;
    for (const auto& [k, f] : fractions) {
      std::uint64_t ways = 1;
      for (int i = 0; i < j && ways <= kLevelBudget; ++i) ways = ways * (k->size() - i) / (i + 1);
      cost += std::min(ways, kLevelBudget + 1);
      if (spent + cost > kLevelBudget) return;
    }
    spent += cost;
    Poly<Binary, double> sums;
    for (const auto& [k, f] : fractions) {
      if (k->size() < static_cast<std::size_t>(j)) continue;
      ForEachSubsetOfSize(*k, j, [&](IndexVector subset) {
        sums.AddTerm(TermKey<Binary>::FromNormalized(std::move(subset)), f);
      });
    }
    for (const auto& kv : sums.terms) {
      if (!NearInteger(std::ldexp(kv.second, j))) throw std::invalid_argument(kNotIntegral);
    }
  }
}

}  // namespace

template <class Kind>
void CheckIntegerValued(const Poly<Kind, double>& p) {
  if constexpr (Kind::kIsBinary) {
    // Over 0/1 variables the coefficients are the values' finite differences,
    // so the values are all integers exactly when the coefficients are.
    for (const auto& kv : p.terms) {
      if (!NearInteger(kv.second)) throw std::invalid_argument(kNotIntegral);
    }
  } else {
    CheckIsingFractions(p);
  }
}

template <class Kind, class C>
std::pair<int, int> IntegerRange(const Poly<Kind, C>& p) {
  if constexpr (std::is_same_v<C, int>) {
    return GetRange(p);
  } else {
    // The ends first: they are what the range test asks for, and cost one
    // pass.
    const auto [lo, hi] = GetRange(p);
    const auto range = ToIntegerRange(lo, hi);
    CheckIntegerValued(p);
    return range;
  }
}

}  // namespace constraint

namespace range_poly {

int FloorSqrt(std::int64_t n) {
  return static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
}

std::uint32_t LinearVariableCount(std::uint32_t n) {
  const std::uint32_t g = static_cast<std::uint32_t>(FloorSqrt(n));
  const std::uint32_t r = n - g * g;
  return r == 0 ? 2 * g - 1 : (r == 1 ? 2 * g : 2 * g + 1);
}

std::uint32_t BinaryVariableCount(std::uint32_t n) {
  const std::uint32_t h = Log2Floor(n + 1);
  const std::uint64_t covered = (std::uint64_t(1) << h) - 1;
  return covered == n ? h : h + 1;
}

void CheckUnarySlackSize(int lo, int hi) {
  const std::int64_t n = std::int64_t(hi) - lo;
  if (n > kMaxUnarySlack) {
    throw std::invalid_argument("The slack of the range [" + std::to_string(lo) + ", " + std::to_string(hi) +
                                "] would need " + std::to_string(n) + " variables; at most " +
                                std::to_string(kMaxUnarySlack) + " are allowed.");
  }
}

void CheckRangeWidth(int lo, int hi) {
  if (std::int64_t(hi) - lo + 1 > std::numeric_limits<int>::max()) {
    throw std::overflow_error("The range [" + std::to_string(lo) + ", " + std::to_string(hi) +
                              "] is too wide: its number of values must fit in a 32-bit integer.");
  }
}

namespace {

template <class C>
Poly<Binary, C> ConstantPoly(std::int64_t a) {
  Poly<Binary, C> y;
  AddIntConstant(y, a);
  return y;
}

// A new ancillary variable with its weight, its index drawn now.
template <class C>
void AddSlackVariable(Poly<Binary, C>& y, std::int64_t weight, Quadratizer& q) {
  y.AddTerm(TermKey<Binary>{q.NewIndex()}, static_cast<C>(CheckedNarrow(weight)));
}

// The power-of-two weights 1, 2, ..., 2^(c-1) of the binary encodings.
template <class C>
Poly<Binary, C> PowerOfTwoWeights(std::uint32_t c, Quadratizer& q) {
  Poly<Binary, C> y;
  std::int64_t w = 1;
  for (std::uint32_t j = 0; j < c; ++j) {
    AddSlackVariable(y, w, q);
    w *= 2;
  }
  return y;
}

}  // namespace

template <class R>
template <class C>
Poly<Binary, C> Monomial<R>::Remainder(int a, int b, Quadratizer& q) {
  if (a == b) return ConstantPoly<C>(a);
  Poly<Binary, C> y;
  AddSlackVariable(y, std::int64_t(b) - a, q);
  y.AddPoly(Remainder<C>(a, a, q));
  return y;
}

template <class R>
template <class C>
Poly<Binary, C> Binomial<R>::Remainder(int a, int b, Quadratizer& q) {
  if (a == b) return ConstantPoly<C>(a);
  Poly<Binary, C> y;
  const std::int64_t m = std::int64_t(b) - a;
  if (m == 1) {
    AddSlackVariable(y, 1, q);
  } else {
    const std::int64_t e = m / 2;
    const Index k1 = q.NewIndex();
    const Index k2 = q.NewIndex();
    using Term = typename Poly<Binary, C>::Term;
    Poly<Binary, C> two(std::vector<Term>{Term(TermKey<Binary>{k1}, static_cast<C>(CheckedNarrow(m - e))),
                                          Term(TermKey<Binary>{k2}, static_cast<C>(CheckedNarrow(e)))});
    y.AddPoly(two);
  }
  y.AddPoly(Remainder<C>(a, a, q));
  return y;
}

template <class C>
Poly<Binary, C> UnaryEncoding::Encode(int lo, int hi, Quadratizer& q) {
  Poly<Binary, C> y = ConstantPoly<C>(lo);
  if (hi <= lo) return y;
  CheckUnarySlackSize(lo, hi);
  for (std::int64_t i = lo; i < hi; ++i) y.AddVariable(q.NewIndex());
  return y;
}

template <class R>
template <class C>
Poly<Binary, C> BinaryEncoding<R>::Encode(int lo, int hi, Quadratizer& q) {
  if (hi <= lo) return ConstantPoly<C>(lo);
  CheckRangeWidth(lo, hi);
  const std::uint32_t c = Log2Floor(static_cast<std::uint32_t>(std::int64_t(hi) - lo + 1));
  Poly<Binary, C> y = PowerOfTwoWeights<C>(c, q);
  const std::int64_t m = (std::int64_t(1) << c) - 1;
  y.AddPoly(R::template Remainder<C>(lo, static_cast<int>(hi - m), q));
  return y;
}

template <class R>
template <class C>
Poly<Binary, C> InvBinaryEncoding<R>::Encode(int lo, int hi, Quadratizer& q) {
  if (hi <= lo) return ConstantPoly<C>(lo);
  CheckRangeWidth(lo, hi);
  return Poly<Binary, C>::SubtractFromConstant(static_cast<C>(hi),
                                               BinaryEncoding<R>::template Encode<C>(0, hi - lo, q));
}

template <class R>
template <class C>
std::pair<Poly<Binary, C>, int> Linear<R>::Slack(int lo, int hi, Quadratizer& q) {
  const int c = FloorSqrt(std::int64_t(hi) - lo);
  Poly<Binary, C> s;
  int w = 1;
  for (int i = 1; i < c; ++i) {
    const Index k1 = q.NewIndex();
    const Index k2 = q.NewIndex();
    s.AddTerm(TermKey<Binary>{k1}, static_cast<C>(w));
    s.AddTerm(TermKey<Binary>{k2}, static_cast<C>(w));
    ++w;
  }
  AddSlackVariable(s, w, q);
  return {std::move(s), c * c};
}

template <class R>
template <class C>
Poly<Binary, C> Linear<R>::Encode(int lo, int hi, Quadratizer& q) {
  if (hi <= lo) return ConstantPoly<C>(lo);
  CheckRangeWidth(lo, hi);
  auto [y, total] = Slack<C>(lo, hi, q);
  y.AddPoly(R::template Remainder<C>(lo, hi - total, q));
  return std::move(y);
}

template <class R>
template <class C>
Poly<Binary, C> InvLinear<R>::Encode(int lo, int hi, Quadratizer& q) {
  if (hi <= lo) return ConstantPoly<C>(lo);
  CheckRangeWidth(lo, hi);
  return Poly<Binary, C>::SubtractFromConstant(static_cast<C>(hi), Linear<R>::template Encode<C>(0, hi - lo, q));
}

template <bool kConsiderLinear>
bool AutoSelectedEncoding<kConsiderLinear>::ChoosesBinary(int lo, int hi) {
  if (hi <= lo) return false;
  CheckRangeWidth(lo, hi);
  const std::uint32_t n = static_cast<std::uint32_t>(std::int64_t(hi) - lo);
  const std::uint32_t linear = LinearVariableCount(n);
  if (n <= linear) return false;
  return BinaryVariableCount(n) < linear;
}

template <bool kConsiderLinear>
template <class C>
Poly<Binary, C> AutoSelectedEncoding<kConsiderLinear>::Encode(int lo, int hi, Quadratizer& q) {
  // The counts come from hi - lo alone; only the chosen encoding draws indices.
  if (ChoosesBinary(lo, hi)) return BinaryEncoding<>::Encode<C>(lo, hi, q);
  return UnaryEncoding::Encode<C>(lo, hi, q);
}

template <class Encoding, class P>
P SlackPenalty<Encoding, P>::operator()(const P& f, Quadratizer& q) const {
  using C = typename P::coef_type;
  P d = Encoding::template Encode<C>(lo, hi, q);  // every slack index is drawn here
  bool lowest = false;  // -y's constant would not fit in 32 bits, though f - y may
  if constexpr (std::is_same_v<C, int>) lowest = d.Constant() == std::numeric_limits<int>::min();
  if (lowest) {
    P diff = f;
    diff.SubtractPoly(d);
    d = std::move(diff);
  } else {
    // f - y, built in the slack polynomial's storage.
    d.Negate();
    d.AddPoly(f);
  }
  // Handed over: a square that is already quadratic comes back as it is
  // instead of being rebuilt term by term.
  return q.Quadratize(P::Multiply(d, d));
}

template <class P>
P IsingSlackPenalty<P>::operator()(const P& f, Quadratizer& q) const {
  CheckUnarySlackSize(lo, hi);
  // d = 2f - y with the slack y = lo + hi plus hi - lo new spins, the terms
  // of y subtracted in y's order. 2f, or y's constant, need not fit where
  // 2f - y does (f's constant near 2^30, the bounds' sum near 2^31): an
  // integer sum that leaves 32 bits goes on in 64. A difference that does
  // not fit has no square that fits either: the square's constant is the sum
  // of the squares of its coefficients.
  using C = typename P::coef_type;
  P d;
  ExactSteps<P> sum(d);
  sum.Step([&](P& acc) { acc = f.Scaled(2); }, [&](auto& w) { w.AddAll(f, 2); });
  sum.AddExactTerm(TermKey<Ising>(), -static_cast<typename ExactSteps<P>::Exact>(std::int64_t(lo) + hi));
  for (std::int64_t i = lo; i < hi; ++i) sum.AddTerm(TermKey<Ising>{q.NewIndex()}, C(-1));
  sum.Finish();
  // Handed over: a square that is already quadratic comes back as it is
  // instead of being rebuilt term by term.
  return q.Quadratize(P::Multiply(d, d));
}

// ---- instantiations -----------------------------------------------------------------

#define LIBORV_ENCODING_INSTANTIATE(C)                                                             \
  template Poly<Binary, C> Monomial<Recur>::Remainder<C>(int, int, Quadratizer&);                  \
  template Poly<Binary, C> Binomial<Recur>::Remainder<C>(int, int, Quadratizer&);                  \
  template Poly<Binary, C> UnaryEncoding::Encode<C>(int, int, Quadratizer&);                       \
  template Poly<Binary, C> BinaryEncoding<>::Encode<C>(int, int, Quadratizer&);                    \
  template Poly<Binary, C> InvBinaryEncoding<>::Encode<C>(int, int, Quadratizer&);                 \
  template std::pair<Poly<Binary, C>, int> Linear<>::Slack<C>(int, int, Quadratizer&);             \
  template Poly<Binary, C> Linear<>::Encode<C>(int, int, Quadratizer&);                            \
  template Poly<Binary, C> InvLinear<>::Encode<C>(int, int, Quadratizer&);                         \
  template Poly<Binary, C> AutoSelectedEncoding<>::Encode<C>(int, int, Quadratizer&);              \
  template struct SlackPenalty<UnaryEncoding, Poly<Binary, C>>;                                    \
  template struct SlackPenalty<BinaryEncoding<>, Poly<Binary, C>>;                                 \
  template struct SlackPenalty<InvBinaryEncoding<>, Poly<Binary, C>>;                              \
  template struct SlackPenalty<Linear<>, Poly<Binary, C>>;                                         \
  template struct SlackPenalty<InvLinear<>, Poly<Binary, C>>;                                      \
  template struct SlackPenalty<AutoSelectedEncoding<>, Poly<Binary, C>>;                           \
  template struct IsingSlackPenalty<Poly<Ising, C>>;
LIBORV_ENCODING_INSTANTIATE(double)
LIBORV_ENCODING_INSTANTIATE(int)
#undef LIBORV_ENCODING_INSTANTIATE

template bool AutoSelectedEncoding<>::ChoosesBinary(int, int);

}  // namespace range_poly

template std::pair<double, double> GetRange(const Poly<Binary, double>&);
template std::pair<int, int> GetRange(const Poly<Binary, int>&);
template std::pair<double, double> GetRange(const Poly<Ising, double>&);
template std::pair<int, int> GetRange(const Poly<Ising, int>&);
template void AddIntConstant(Poly<Binary, double>&, std::int64_t);
template void AddIntConstant(Poly<Binary, int>&, std::int64_t);
template void AddIntConstant(Poly<Ising, double>&, std::int64_t);
template void AddIntConstant(Poly<Ising, int>&, std::int64_t);

namespace constraint {
template void CheckIntegerValued(const Poly<Binary, double>&);
template void CheckIntegerValued(const Poly<Ising, double>&);
template std::pair<int, int> IntegerRange(const Poly<Binary, double>&);
template std::pair<int, int> IntegerRange(const Poly<Binary, int>&);
template std::pair<int, int> IntegerRange(const Poly<Ising, double>&);
template std::pair<int, int> IntegerRange(const Poly<Ising, int>&);
}  // namespace constraint

}  // namespace liborv

// The constraint builders: plain penalties, equalities and one-hot, and the
// three range constraints with their shared case analysis. Instantiated for
// the four kinds.
#include <algorithm>
#include <stdexcept>

#include "core/constraint.h"

namespace liborv {
namespace constraint {

namespace {

// The by-value parameter lets one body serve both kinds of caller: an lvalue is copied once on the
// way in, a temporary is only moved. The condition steers text, test and condition_ but never the
// generator, so adding one to a penalty leaves its energy unchanged.
template <class Kind, class C>
Constraint<Kind, C> MakePenalty(Poly<Kind, C> f, std::optional<Condition<C>> condition, const std::string& label) {
  Constraint<Kind, C> r;
  r.poly_ = std::move(f);
  r.penalty_func_ = PenaltyOfPoly<Poly<Kind, C>>{};
  // ConditionStatable reads this flag: with a condition present and the logical polynomial gone,
  // such a constraint cannot be restated as "the penalty equals 0".
  r.plain_penalty_ = true;
  // Without a condition the members' own defaults stay in force, the default text and the test for
  // equality with 0. With one, all three members are set from the same object, which keeps text,
  // test and condition_ in agreement.
  if (condition) {
    r.stringify_func_ = condition->StrFuncDetector();
    r.eval_func_ = condition->EvalFuncDetector();
    r.condition_ = condition;
  }
  r.label_ = label;
  return r;
}

}  // namespace

template <class Kind, class C>
Constraint<Kind, C> Penalty(const Poly<Kind, C>& f, const std::string& label) {
  return MakePenalty<Kind, C>(f, std::nullopt, label);
}

template <class Kind, class C>
Constraint<Kind, C> Penalty(Poly<Kind, C>&& f, const std::string& label) {
  // The named parameter is itself an lvalue, so without the move this overload would copy the
  // polynomial.
  return MakePenalty<Kind, C>(std::move(f), std::nullopt, label);
}

template <class Kind, class C>
Constraint<Kind, C> Penalty(const Poly<Kind, C>& f, Condition<C> condition, const std::string& label) {
  return MakePenalty<Kind, C>(f, condition, label);
}

template <class Kind, class C>
Constraint<Kind, C> Penalty(Poly<Kind, C>&& f, Condition<C> condition, const std::string& label) {
  return MakePenalty<Kind, C>(std::move(f), condition, label);
}

template <class C>
std::optional<Condition<C>> ConditionFromBounds(std::optional<C> eq, std::optional<C> le, std::optional<C> ge,
                                                std::optional<C> lt, std::optional<C> gt) {
  // The position in this array becomes the condition's kind, so the order must follow the
  // ConditionKind codes: eq 0, le 1, ge 2, lt 3, gt 4. A call with only le = 3 skips index 0 and
  // yields Condition(1, 3).
  const std::optional<C>* bounds[] = {&eq, &le, &ge, &lt, &gt};
  std::optional<Condition<C>> chosen;
  for (std::int32_t kind = 0; kind < 5; ++kind) {
    // Tests whether the bound was given, not its value, so a bound of 0 counts.
    if (!*bounds[kind]) continue;
    if (chosen) throw std::invalid_argument("At most one of eq, le, ge, lt and gt may be given.");
    chosen.emplace(kind, **bounds[kind]);
  }
  return chosen;
}

template <class Kind, class C>
Constraint<Kind, C> EqualToImpl(Poly<Kind, C>&& f, std::type_identity_t<C> c, bool unsquared,
                                typename Constraint<Kind, C>::StringifyFunc text, const std::string& label) {
  using P = Poly<Kind, C>;
  Constraint<Kind, C> r;
  r.poly_ = std::move(f);
  // The linear form f - c is a penalty only if f never falls below c; the caller vouches for that
  // through the flag, as nothing here checks it. For x0 + x1 == 0 over binary variables the sum
  // itself will do, while for x0 + x1 == 1 the linear form would give -1 at x0 = x1 = 0 and reward
  // a violation, hence the square.
  if (unsquared) {
    r.penalty_func_ = LinearPenalty<P>{c};
  } else {
    r.penalty_func_ = SquaredPenalty<P>{c};
  }
  // The text is the caller's because a range constraint that collapses to an equality still prints
  // the bounds it was written with, while its test and condition become eq.
  r.stringify_func_ = std::move(text);
  const Condition<C> condition(ConditionKind::eq, c);
  r.eval_func_ = condition.EvalFuncDetector();
  r.condition_ = condition;
  r.label_ = label;
  return r;
}

template <class Kind, class C>
Constraint<Kind, C> EqualToImpl(const Poly<Kind, C>& f, std::type_identity_t<C> c, bool unsquared,
                                const std::string& label) {
  return EqualToImpl<Kind, C>(Poly<Kind, C>(f), c, unsquared, ConditionText<C>{ConditionKind::eq, c}, label);
}

template <class Kind, class C>
Constraint<Kind, C> EqualTo(const Poly<Kind, C>& f, std::type_identity_t<C> c, const std::string& label) {
  const auto [lo, hi] = GetRange(f);
  // A real range is a sum of coefficients, rounded as it is added: a value f
  // takes may lie just outside it (0.7 + 0.2 + 0.1 is 0.9999999999999999,
  // and 0.1 + 0.2 + 0.7 is 1), so the real kinds allow the tolerance of the
  // feasibility test. Written so that a NaN value (or range) is refused
  // too: its penalty would be NaN throughout.
  const C slack = kIsIntCoef<C> ? C(0) : C(kZeroTolerance);
  if (!(lo - slack <= c && c <= hi + slack)) throw std::invalid_argument("second argument must be in expected range");
  // The comparison with lo is exact: a real c that differs from the minimum only within the
  // tolerance gets the squared form, which cannot go negative on either side of c.
  return EqualToImpl<Kind, C>(f, c, c == lo, label);
}

template <class Kind, class C>
Constraint<Kind, C> OneHot(const Poly<Kind, C>& f, const std::string& label) {
  return EqualTo<Kind, C>(f, C(1), label);
}

template <class Kind, class C>
typename Constraint<Kind, C>::PenaltyFunc MakeSlackPenalty(int lo, int hi, IntegerEncodingMethod method) {
  using P = Poly<Kind, C>;
  // The checks run while the constraint is being built, so a range that is too wide is reported to
  // the builder's caller instead of surfacing later when a model runs the generator.
  range_poly::CheckRangeWidth(lo, hi);
  // The Ising kinds have a single slack form, so method is ignored for them and the size check
  // always applies.
  if constexpr (!Kind::kIsBinary) {
    range_poly::CheckUnarySlackSize(lo, hi);
    return range_poly::IsingSlackPenalty<P>{lo, hi};
  } else {
    using namespace range_poly;
    switch (static_cast<std::int32_t>(method)) {
      case 0:
        CheckUnarySlackSize(lo, hi);
        return UnaryEncoding::Penalty<P>{lo, hi, {}};
      case 1:
        return BinaryEncoding<>::Penalty<P>{lo, hi, {}};
      case 2:
        return InvBinaryEncoding<>::Penalty<P>{lo, hi, {}};
      case 3:
        return Linear<>::Penalty<P>{lo, hi, {}};
      case 4:
        return InvLinear<>::Penalty<P>{lo, hi, {}};
      // Any code outside 0 to 4 lands here, so an unknown method selects the automatic choice
      // rather than raising.
      default:
        return AutoSelectedEncoding<>::Penalty<P>{lo, hi, {}};
    }
  }
}

// Relies on lo <= hi unless both flags are set, which the three callers establish by their checks.
// Over three binary variables (range 0 to 3), p <= 3 gives the zero penalty, p <= 2 a slack
// penalty, p <= 1 the two-value penalty and p <= 0 the linear one.
template <class Kind, class C>
Constraint<Kind, C> ClampImpl(const Poly<Kind, C>& f, int lo, int hi, bool lower_trivial, bool upper_trivial,
                              typename Constraint<Kind, C>::StringifyFunc text, const std::string& label,
                              IntegerEncodingMethod method) {
  using P = Poly<Kind, C>;
  P g = f;
  // Must come first: the one-sided builders pass their bound unclipped, so with both flags set lo
  // or hi may lie outside the range of f. It also takes a constant polynomial, where lo = hi would
  // otherwise choose an equality.
  if (lower_trivial && upper_trivial) {
    Constraint<Kind, C> r;
    r.poly_ = std::move(g);
    r.penalty_func_ = ZeroPenalty<P>{};
    r.stringify_func_ = std::move(text);
    r.eval_func_ = AlwaysTrue<C>{};
    r.label_ = label;
    return r;
  }
  // With lower_trivial the single allowed value is the minimum, so the linear form holds. When it
  // is the maximum instead, as in x0 + x1 >= 2, p - 2 would be negative elsewhere and the square
  // is used.
  if (lo == hi) return EqualToImpl<Kind, C>(std::move(g), static_cast<C>(lo), lower_trivial, std::move(text), label);

  Constraint<Kind, C> r;
  // Widened to 64 bits because hi - lo can overflow an int when the bounds have opposite signs.
  // Two adjacent values need no slack variables: for 0 and 1, p(p - 1) is 0, 0, 2, 6 at p = 0, 1,
  // 2, 3.
  if (std::int64_t(hi) - lo == 1) {
    r.penalty_func_ = TwoValuePenalty<P>{lo, hi};
  } else {
    r.penalty_func_ = MakeSlackPenalty<Kind, C>(lo, hi, method);
  }
  // Only the side that cuts something is recorded, and there the clipped bound equals the caller's
  // own. A Condition holds one bound, so a two-sided range leaves condition_ empty and relies on
  // InRange.
  if (lower_trivial || upper_trivial) {
    const Condition<C> condition = lower_trivial ? Condition<C>(ConditionKind::le, static_cast<C>(hi))
                                                 : Condition<C>(ConditionKind::ge, static_cast<C>(lo));
    r.eval_func_ = condition.EvalFuncDetector();
    r.condition_ = condition;
  } else {
    r.eval_func_ = InRange<C>{lo, hi};
  }
  r.poly_ = std::move(g);
  r.stringify_func_ = std::move(text);
  r.label_ = label;
  return r;
}

template <class Kind, class C>
Constraint<Kind, C> LessEqualWithMethod(const Poly<Kind, C>& f, int le, const std::string& label,
                                        IntegerEncodingMethod method) {
  const auto [min, max] = IntegerRange(f);
  if (le < min) throw std::invalid_argument("second argument must NOT be less than expected minimum value");
  // A bound at or above max is passed as it is; upper_trivial then leads to the branch that
  // ignores lo and hi.
  return ClampImpl<Kind, C>(f, min, le, true, le >= max, LessEqualStringify{le}, label, method);
}

template <class Kind, class C>
Constraint<Kind, C> GreaterEqualWithMethod(const Poly<Kind, C>& f, int ge, const std::string& label,
                                           IntegerEncodingMethod method) {
  const auto [min, max] = IntegerRange(f);
  if (ge > max) throw std::invalid_argument("second argument must NOT be greater than expected maximum value");
  // Mirror case: for a range of 0 to 3, ge = 2 gives the interval 2 to 3 and the penalty (p - 2)(p
  // - 3), which is 6 at p = 0 and 2 at p = 1.
  return ClampImpl<Kind, C>(f, ge, max, ge <= min, true, GreaterEqualStringify{ge}, label, method);
}

template <class Kind, class C>
Constraint<Kind, C> ClampWithMethod(const Poly<Kind, C>& f, int ge, int le, const std::string& label,
                                    IntegerEncodingMethod method) {
  const auto [min, max] = IntegerRange(f);
  if (ge > le) throw std::invalid_argument("third argument must NOT be less than second one");
  if (le < min) throw std::invalid_argument("third argument must NOT be less than expected minimum value");
  if (ge > max) throw std::invalid_argument("second argument must NOT be greater than expected maximum value");
  // The checks above guarantee that the clipped interval is not empty. With a range of 0 to 3, ge
  // = -2 and le = 2 become lo = 0, hi = 2 with lower_trivial set, so the condition is "at most 2"
  // while the text keeps both original bounds.
  return ClampImpl<Kind, C>(f, std::max(ge, min), std::min(le, max), ge <= min, le >= max,
                            ClampStringify{ge, le}, label, method);
}

// The header only declares these templates, so other translation units link against the
// instantiations made here; a new builder needs an entry in this list and a new kind a line below
// it.
#define LIBORV_BUILDERS_INSTANTIATE(Kind, C)                                                                   \
  template Constraint<Kind, C> Penalty(const Poly<Kind, C>&, const std::string&);                              \
  template Constraint<Kind, C> Penalty(Poly<Kind, C>&&, const std::string&);                                   \
  template Constraint<Kind, C> Penalty(const Poly<Kind, C>&, Condition<C>, const std::string&);                \
  template Constraint<Kind, C> Penalty(Poly<Kind, C>&&, Condition<C>, const std::string&);                     \
  template Constraint<Kind, C> EqualToImpl<Kind, C>(const Poly<Kind, C>&, C, bool, const std::string&);        \
  template Constraint<Kind, C> EqualToImpl<Kind, C>(Poly<Kind, C>&&, C, bool,                                  \
                                                    typename Constraint<Kind, C>::StringifyFunc,               \
                                                    const std::string&);                                       \
  template Constraint<Kind, C> EqualTo<Kind, C>(const Poly<Kind, C>&, C, const std::string&);                  \
  template Constraint<Kind, C> OneHot(const Poly<Kind, C>&, const std::string&);                               \
  template Constraint<Kind, C>::PenaltyFunc MakeSlackPenalty<Kind, C>(int, int, IntegerEncodingMethod);        \
  template Constraint<Kind, C> ClampImpl<Kind, C>(const Poly<Kind, C>&, int, int, bool, bool,                  \
                                                  typename Constraint<Kind, C>::StringifyFunc,                 \
                                                  const std::string&, IntegerEncodingMethod);                  \
  template Constraint<Kind, C> LessEqualWithMethod(const Poly<Kind, C>&, int, const std::string&,              \
                                                   IntegerEncodingMethod);                                     \
  template Constraint<Kind, C> GreaterEqualWithMethod(const Poly<Kind, C>&, int, const std::string&,           \
                                                      IntegerEncodingMethod);                                  \
  template Constraint<Kind, C> ClampWithMethod(const Poly<Kind, C>&, int, int, const std::string&,             \
                                               IntegerEncodingMethod);
LIBORV_BUILDERS_INSTANTIATE(Binary, double)
LIBORV_BUILDERS_INSTANTIATE(Binary, int)
LIBORV_BUILDERS_INSTANTIATE(Ising, double)
LIBORV_BUILDERS_INSTANTIATE(Ising, int)
#undef LIBORV_BUILDERS_INSTANTIATE

template std::optional<Condition<double>> ConditionFromBounds(std::optional<double>, std::optional<double>,
                                                              std::optional<double>, std::optional<double>,
                                                              std::optional<double>);
// ConditionFromBounds depends on the coefficient type alone. Inside the macro it would be
// instantiated once for Binary and again for Ising, and a repeated explicit instantiation is
// ill-formed.
template std::optional<Condition<int>> ConditionFromBounds(std::optional<int>, std::optional<int>,
                                                           std::optional<int>, std::optional<int>,
                                                           std::optional<int>);

}  // namespace constraint
}  // namespace liborv

// Constraints: a polynomial, a feasibility test on its value, a text form, the
// comparison it was made with, a label, and a penalty generator that turns the
// polynomial into a penalty polynomial whenever a model is built from the
// constraint or its penalty is published.
//
// How a constraint is used:
//   * built by one of the builders at the end of this header (Penalty,
//     EqualTo, OneHot, LessEqualWithMethod, GreaterEqualWithMethod,
//     ClampWithMethod); a builder validates its arguments and computes nothing
//     of the penalty;
//   * checked with IsSatisfied (a list or a map of variable values) or
//     IsSatisfiedWith (any lookup), or by handing a value to eval_func_;
//   * turned into a penalty either by Build(quadratizer) (the model's step:
//     renumbers the variables, then runs the generator with the model's
//     quadratizer, from which any slack and reduction variables are drawn) or
//     by GetPenalty()/ReadPenalty() (publication in the constraint's own
//     variables, refused when the generator needs any new variable).
//
// The generator holds only numbers (bounds, a constant, the encoding), never
// the polynomial: it works on the polynomial it is called with, so a
// constraint can be built into any model's numbering.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/poly.h"
#include "core/quadratizer.h"
#include "core/range_poly.h"

namespace liborv {

// Room for `more` items after the end of `v`, its capacity at least doubled
// when it must grow: `reserve` gives exactly what is asked, so an exact
// reserve before each small append moved the whole list every time, and a
// loop of appends took time growing with the square of the list.
template <class V>
void ReserveToAppend(V& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

// Comparison codes of a Condition. Any other code behaves as eq.
struct ConditionKind {
  static constexpr std::int32_t eq = 0;
  static constexpr std::int32_t le = 1;
  static constexpr std::int32_t ge = 2;
  static constexpr std::int32_t lt = 3;
  static constexpr std::int32_t gt = 4;
};

// The feasibility test of a comparison with bound `value`. Real values are
// compared with the absolute tolerance 1e-10, widening le, ge and eq and
// narrowing lt and gt; a NaN satisfies nothing. Integer values compare exactly.
template <class C>
struct ConditionTest {
  std::int32_t kind;
  C value;
  bool operator()(C v) const {
    if constexpr (std::is_same_v<C, int>) {
      switch (static_cast<std::uint32_t>(kind)) {
        case 1: return v <= value;
        case 2: return v >= value;
        case 3: return v < value;
        case 4: return v > value;
        default: return v == value;
      }
    } else {
      switch (static_cast<std::uint32_t>(kind)) {
        case 1: return v <= value + kZeroTolerance;
        case 2: return v >= value - kZeroTolerance;
        case 3: return v < value - kZeroTolerance;
        case 4: return v > value + kZeroTolerance;
        default: return std::fabs(v - value) <= kZeroTolerance;
      }
    }
  }
};

// " == ", " <= ", " >= ", " < " or " > " by code (" == " for any other code).
const char* ConditionOperatorText(std::int32_t kind);

// The text of a comparison: the polynomial's text, the operator, the bound
// (an int in decimal, a double as a stream writes it by default, like %g).
template <class C>
struct ConditionText {
  std::int32_t kind;
  C value;
  template <class P>
  std::string operator()(const P& p) const;
};

// The text of a constraint without a comparison of its own.
struct DefaultText {
  template <class P>
  std::string operator()(const P& p) const;
};

template <class C>
struct Condition {
  std::int32_t kind_;
  C value_;

  Condition(std::int32_t kind, C value) : kind_(kind), value_(value) {}
  ConditionTest<C> EvalFuncDetector() const { return {kind_, value_}; }
  ConditionText<C> StrFuncDetector() const { return {kind_, value_}; }
  bool operator==(const Condition&) const = default;
};

template <class A, class B>
struct Tuple2 {
  A first;
  B second;
};

// The shared copy of a model and of its constraints reads their polynomials
// from this many terms where the source holds them; shorter ones are copied.
// A model's polynomials are seldom changed once built, and a shared one costs
// two locked updates of the table of shared arrays, so sharing pays from a
// few hundred terms: a copy of the 60-city tour's model (its 120 one-hot
// penalties of 1831 terms) took 6.6 ms with the penalties copied and 0.7 ms
// with them shared; of a model of 2000 penalties of 277 terms, 14 and 0.8 ms
// (fresh processes, medians). Of 2000 penalties of 137 terms, copied either
// way, 1.5-2.5 ms.
inline constexpr std::size_t kModelCopyShareMin = 256;

template <class Kind, class C>
class Constraint {
 public:
  using kind_type = Kind;
  using coef_type = C;
  using PolyType = Poly<Kind, C>;
  using PenaltyFunc = std::function<PolyType(const PolyType&, Quadratizer&)>;
  using StringifyFunc = std::function<std::string(const PolyType&)>;
  using EvalFunc = std::function<bool(C)>;

  PolyType poly_;
  // Empty in a default-constructed constraint (calling it then raises
  // std::bad_function_call).
  PenaltyFunc penalty_func_;
  StringifyFunc stringify_func_ = DefaultText{};
  EvalFunc eval_func_ = ConditionTest<C>{ConditionKind::eq, C(0)};
  // Filled by Build or GetPenalty; the logical polynomial only while it is
  // quadratic.
  std::optional<PolyType> penalty_;
  std::optional<PolyType> logical_poly_;
  std::string label_;
  std::optional<Condition<C>> condition_;
  // Set by the plain-penalty builder: the penalty is the polynomial itself.
  bool plain_penalty_ = false;

  Constraint() = default;
  Constraint(const Constraint&) = default;
  // A copy that reads o's polynomials of kModelCopyShareMin terms or more
  // where o holds them, until either constraint changes one
  // (ShareForReading): what a model's shared copy keeps of its constraints.
  struct Shares {};
  Constraint(Constraint& o, Shares);
  Constraint(Constraint&&) noexcept = default;
  Constraint& operator=(const Constraint&) = default;
  Constraint& operator=(Constraint&&) noexcept = default;

  // A real constraint from an integer one of the same variable kind: the
  // polynomial converted, the generator, text and test wrapped so that they
  // truncate real coefficients (values) toward zero and call the integer
  // ones, the label and the condition (bound made real) kept, no caches.
  explicit Constraint(const Constraint<Kind, int>& o)
    requires std::is_same_v<C, double>;

  // Publication: the penalty in the constraint's own variables, generated
  // with a fresh quadratizer (method 0). Fills penalty_ and logical_poly_ (a
  // copy of poly_). Raises std::runtime_error "Publishing ancillary variables
  // is prohibited." and changes nothing when poly_ has a term of degree three
  // or more or the generator drew any new variable index.
  void GetPenalty();
  // The reading pattern: publishes when penalty_ is empty, then returns it.
  const PolyType& ReadPenalty();
  // Whether a client that states conditions can state this one: by the
  // logical polynomial, or, where that is gone (degree above 2), as "the
  // penalty equals 0", which the generated penalties make true where the
  // condition holds (reduced with a substitution multiplier of 1 or more).
  // The penalty of a plain penalty with a condition is the user's
  // polynomial, zero elsewhere: its condition cannot be stated then.
  bool ConditionStatable() const { return !condition_ || logical_poly_ || !plain_penalty_; }

  // The model's step: registers poly_'s variables in q (ascending, new ones
  // take the next indices), rewrites poly_ into logical indices, runs the
  // generator with that polynomial and q, and stores the penalty and the
  // logical polynomial (the latter only when it is quadratic). If the
  // generator raises, both caches keep their earlier values.
  void Build(Quadratizer& q);
  // Build's two halves, for a caller that runs the generator itself in
  // between (on another thread): poly_ in logical indices, its variables
  // registered in q; then the caches from that polynomial and its penalty.
  PolyType RegisterLogical(Quadratizer& q) const;
  void Keep(PolyType logical, PolyType penalty);

  // eval_func_ of poly_'s value. Lists raise std::out_of_range "list size is
  // too small" for an index not below their length, maps the map's own
  // std::out_of_range; integer values outside 32 bits raise
  // std::overflow_error.
  bool IsSatisfied(const std::vector<int>& values) const;
  bool IsSatisfied(const std::unordered_map<Index, int>& values) const;
  template <class Lookup>
  bool IsSatisfiedWith(Lookup&& value_of) const {
    return eval_func_(poly_.EvaluateWith(std::forward<Lookup>(value_of)));
  }

  // The label and ": " when there is a label, then stringify_func_(poly_).
  std::string ToString() const;
};

template <class Kind, class C>
std::ostream& operator<<(std::ostream& os, const Constraint<Kind, C>& c);

// Below this many products of penalty terms (the sum over the constraints of
// the squared number of terms of each polynomial) per thread, penalties are
// generated on one thread: a thread is started for each build, and the
// products of a thread then take about a millisecond.
inline constexpr std::size_t kParallelPenaltyWorkPerThread = std::size_t(1) << 16;

// Build(q) of each constraint in turn, with the very same penalties, logical
// polynomials and variable numbering. The generators that only read q for
// the polynomial they get, (p - c)^2 and (p - lo)(p - hi) of a linear p
// whose product q keeps as it is, wait, their variables registered in their
// turn, and run on up to `workers` threads at the end (0: as many as the work
// and the CPUs this process may run on allow); any other generator runs in
// its turn. When q may come to rewrite quadratic terms, they wait only if all
// constraints are of that sort. The error raised is the one of the first
// constraint that fails; the constraints before it are built and later ones
// may be built or have their variables registered, so a caller drops the
// model or rolls q back, as it does after Build fails. Returns whether
// generators ran on several threads.
template <class Kind, class C>
bool BuildConstraints(const std::vector<Constraint<Kind, C>*>& constraints, Quadratizer& q,
                      std::size_t workers = 0);

// A constraint with the weight by which a model multiplies its penalty.
template <class Kind, class C, class W>
struct ConstraintTerm : Tuple2<Constraint<Kind, C>, W> {
  using ConstraintType = Constraint<Kind, C>;
  using weight_type = W;
  ConstraintTerm(ConstraintType c, W w = W(1)) : Tuple2<ConstraintType, W>{std::move(c), w} {}
};

// A handle on one term of a term list held elsewhere (the term list of a
// quadratic model), by position: the constraint read-only, the weight
// writable. Every access looks the term up again, so a handle never reaches
// storage that the list has moved since (a list grows when terms are added),
// and an access past the list's end raises std::out_of_range. The list itself
// must outlive the handle; the Python layer keeps the list's owner alive for
// as long as the handle's Python object exists.
template <class Kind, class C, class W>
class ConstraintTermRef {
 public:
  using ConstraintType = Constraint<Kind, C>;
  using TermType = ConstraintTerm<Kind, C, W>;
  using ListType = std::vector<TermType>;
  using weight_type = W;

  ConstraintTermRef(ListType& list, std::size_t position) : list_(&list), position_(position) {}

  TermType& Term() const {
    if (position_ >= list_->size()) {
      throw std::out_of_range("the referenced constraint term is no longer in its list");
    }
    return (*list_)[position_];
  }
  const ConstraintType& constraint() const { return Term().first; }
  W& weight() const { return Term().second; }

  ListType& list() const { return *list_; }
  std::size_t position() const { return position_; }

 private:
  ListType* list_;
  std::size_t position_;
};

template <class Kind, class C, class W>
using ConstraintTerms = std::vector<ConstraintTerm<Kind, C, W>>;

namespace constraint {

// ---- penalty generators ------------------------------------------------------------
// Each is called as (polynomial, quadratizer) and returns the penalty polynomial,
// already quadratized; each holds only the numbers named here.

// Always the empty polynomial of the kind; draws nothing.
template <class P>
struct ZeroPenalty {
  P operator()(const P&, Quadratizer&) const { return P(); }
};

// The polynomial itself, quadratized (plain penalty constraints).
template <class P>
struct PenaltyOfPoly {
  // One that is already quadratic is copied and handed over, where
  // quadratizing the original rebuilt it term by term.
  P operator()(const P& p, Quadratizer& q) const { return q.KeepsAsItIs(p) ? q.Quadratize(P(p)) : q.Quadratize(p); }
};

// p - c, quadratized: a penalty only when c is the least value of p.
template <class P>
struct LinearPenalty {
  typename P::coef_type c;
  P operator()(const P& p, Quadratizer& q) const;
};

// (p - c)^2, quadratized.
template <class P>
struct SquaredPenalty {
  typename P::coef_type c;
  P operator()(const P& p, Quadratizer& q) const;
};

// (p - lo)(p - hi), quadratized: 0 at lo and hi = lo + 1, at least 2 at every
// other integer value.
template <class P>
struct TwoValuePenalty {
  int lo;
  int hi;
  P operator()(const P& p, Quadratizer& q) const;
};

// ---- feasibility tests -------------------------------------------------------------

template <class C>
struct AlwaysTrue {
  bool operator()(C) const { return true; }
};

// lo <= v <= hi; real values with the tolerance 1e-10 on both sides, NaN false.
template <class C>
struct InRange {
  int lo;
  int hi;
  bool operator()(C v) const {
    if constexpr (std::is_same_v<C, int>) {
      return lo <= v && v <= hi;
    } else {
      return static_cast<double>(lo) - kZeroTolerance <= v && v <= static_cast<double>(hi) + kZeroTolerance;
    }
  }
};

// ---- texts of the range constraints (bounds as the caller gave them) ---------------

struct LessEqualStringify {  // "<poly> <= le"
  int le;
  template <class P>
  std::string operator()(const P& p) const;
};

struct GreaterEqualStringify {  // "<poly> >= ge"
  int ge;
  template <class P>
  std::string operator()(const P& p) const;
};

struct ClampStringify {  // "ge <= <poly> <= le"
  int ge;
  int le;
  template <class P>
  std::string operator()(const P& p) const;
};

// ---- builders ------------------------------------------------------------------------
// Every builder copies the polynomial (or takes over a temporary), validates
// before it builds anything, and returns a constraint with empty caches.

// A plain penalty: the penalty is f quadratized. Without a condition the
// constraint holds where f is 0 and prints "<f> == 0"; with one, the
// condition decides feasibility and text (never the penalty).
template <class Kind, class C>
Constraint<Kind, C> Penalty(const Poly<Kind, C>& f, const std::string& label);
template <class Kind, class C>
Constraint<Kind, C> Penalty(Poly<Kind, C>&& f, const std::string& label);
template <class Kind, class C>
Constraint<Kind, C> Penalty(const Poly<Kind, C>& f, Condition<C> condition, const std::string& label);
template <class Kind, class C>
Constraint<Kind, C> Penalty(Poly<Kind, C>&& f, Condition<C> condition, const std::string& label);

// The condition of penalty(poly, eq, le, ge, lt, gt, label): none when no
// bound is given, the one given otherwise; more than one raises
// std::invalid_argument rather than silently dropping the others.
template <class C>
std::optional<Condition<C>> ConditionFromBounds(std::optional<C> eq, std::optional<C> le, std::optional<C> ge,
                                                std::optional<C> lt, std::optional<C> gt);

// f == c without checks: penalty f - c when `unsquared`, else (f - c)^2; the
// equality test and condition (eq, c). The first form prints "<f> == c", the
// second takes the text function of its caller.
template <class Kind, class C>
Constraint<Kind, C> EqualToImpl(const Poly<Kind, C>& f, std::type_identity_t<C> c, bool unsquared,
                                const std::string& label);
template <class Kind, class C>
Constraint<Kind, C> EqualToImpl(Poly<Kind, C>&& f, std::type_identity_t<C> c, bool unsquared,
                                typename Constraint<Kind, C>::StringifyFunc text, const std::string& label);

// f == c. Raises std::invalid_argument "second argument must be in expected
// range" unless c lies in GetRange(f) (exactly, no tolerance; a NaN never
// does). The penalty is unsquared exactly when c is the range's minimum.
template <class Kind, class C>
Constraint<Kind, C> EqualTo(const Poly<Kind, C>& f, std::type_identity_t<C> c, const std::string& label);
// EqualTo(f, 1, label).
template <class Kind, class C>
Constraint<Kind, C> OneHot(const Poly<Kind, C>& f, const std::string& label);

// The range constraints. Checks, each std::invalid_argument, in this order:
//   real kinds: "The given polynomial must be a subset of integers." unless f
//     takes only integer values (see constraint::IntegerRange);
//   less-or-equal: le < min "second argument must NOT be less than expected
//     minimum value";
//   greater-or-equal: ge > max "second argument must NOT be greater than
//     expected maximum value";
//   clamp: ge > le "third argument must NOT be less than second one", le < min
//     "third argument must NOT be less than expected minimum value", ge > max
//     "second argument must NOT be greater than expected maximum value";
//   then, for a slack penalty, a unary (or Ising) slack of more than
//     range_poly::kMaxUnarySlack variables (message names the range).
// An integer range outside 32 bits raises std::overflow_error.
template <class Kind, class C>
Constraint<Kind, C> LessEqualWithMethod(const Poly<Kind, C>& f, int le, const std::string& label,
                                        IntegerEncodingMethod method = IntegerEncodingMethod::Default);
template <class Kind, class C>
Constraint<Kind, C> GreaterEqualWithMethod(const Poly<Kind, C>& f, int ge, const std::string& label,
                                           IntegerEncodingMethod method = IntegerEncodingMethod::Default);
template <class Kind, class C>
Constraint<Kind, C> ClampWithMethod(const Poly<Kind, C>& f, int ge, int le, const std::string& label,
                                    IntegerEncodingMethod method = IntegerEncodingMethod::Default);

// The case analysis shared by the three range constraints. [lo, hi] is the
// allowed interval clipped into f's integer range [min, max]; lower_trivial
// means lo = min (the lower bound cuts nothing), upper_trivial hi = max. In
// this order: both flags, always satisfied (zero penalty); lo = hi, an
// equality (unsquared when lower_trivial); hi - lo = 1, the two-value
// penalty; otherwise the slack penalty of the method. One flag gives the le
// (lower_trivial) or ge condition and its test; no flag the range test and no
// condition. Validates nothing but the slack's size and width.
template <class Kind, class C>
Constraint<Kind, C> ClampImpl(const Poly<Kind, C>& f, int lo, int hi, bool lower_trivial, bool upper_trivial,
                              typename Constraint<Kind, C>::StringifyFunc text, const std::string& label,
                              IntegerEncodingMethod method);

// The slack generator for [lo, hi] (hi - lo >= 2): by method for the binary
// kinds (Unary, Binary, InverseBinary, Linear, InverseLinear; anything else the
// automatic choice), range_poly::IsingSlackPenalty for the Ising kinds.
template <class Kind, class C>
typename Constraint<Kind, C>::PenaltyFunc MakeSlackPenalty(int lo, int hi, IntegerEncodingMethod method);

}  // namespace constraint

extern template class Constraint<Binary, double>;
extern template class Constraint<Binary, int>;
extern template class Constraint<Ising, double>;
extern template class Constraint<Ising, int>;

}  // namespace liborv

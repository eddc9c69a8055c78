// The constraint record: texts, conversion from integer to real coefficients,
// publication and the model step of the penalty, satisfaction; and the penalty
// generators that need no slack. Instantiated for the four kinds.
#include "core/constraint.h"

#include <exception>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "core/parallel_chunks.h"
#include "core/poly_ops.h"
#include "core/text_stream.h"

namespace liborv {

const char* ConditionOperatorText(std::int32_t kind) {
  switch (static_cast<std::uint32_t>(kind)) {
    case 1: return " <= ";
    case 2: return " >= ";
    case 3: return " < ";
    case 4: return " > ";
    default: return " == ";
  }
}

template <class C>
template <class P>
std::string ConditionText<C>::operator()(const P& p) const {
  TextStream os;
  p.Print(os);
  os << ConditionOperatorText(kind) << value;
  return os.str();
}

template <class P>
std::string DefaultText::operator()(const P& p) const {
  TextStream os;
  p.Print(os);
  os << " == 0";
  return os.str();
}

namespace {

// The wrappers of a real constraint converted from an integer one: real
// coefficients (values) are truncated toward zero before the integer function
// sees them.
template <class Kind>
struct IntPenaltyWrapper {
  typename Constraint<Kind, int>::PenaltyFunc inner;
  Poly<Kind, double> operator()(const Poly<Kind, double>& p, Quadratizer& q) const {
    const Poly<Kind, int> truncated(p);
    return Poly<Kind, double>(inner(truncated, q));
  }
};

template <class Kind>
struct IntStringifyWrapper {
  typename Constraint<Kind, int>::StringifyFunc inner;
  std::string operator()(const Poly<Kind, double>& p) const { return inner(Poly<Kind, int>(p)); }
};

struct IntEvalWrapper {
  std::function<bool(int)> inner;
  bool operator()(double v) const {
    if (!inner) throw std::bad_function_call();
    if (std::isnan(v)) return false;  // a NaN satisfies no test
    const double t = std::trunc(v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) ThrowIntOverflow();
    return inner(static_cast<int>(t));
  }
};

const char* const kPublishingProhibited = "Publishing ancillary variables is prohibited.";

}  // namespace

template <class Kind, class C>
Constraint<Kind, C>::Constraint(const Constraint<Kind, int>& o)
  requires std::is_same_v<C, double>
    : poly_(o.poly_),
      penalty_func_(IntPenaltyWrapper<Kind>{o.penalty_func_}),
      stringify_func_(IntStringifyWrapper<Kind>{o.stringify_func_}),
      eval_func_(IntEvalWrapper{o.eval_func_}),
      label_(o.label_),
      plain_penalty_(o.plain_penalty_) {
  if (o.condition_) condition_.emplace(o.condition_->kind_, static_cast<double>(o.condition_->value_));
}

template <class Kind, class C>
Constraint<Kind, C>::Constraint(Constraint& o, Shares)
    : poly_(ShareForReading(o.poly_, kModelCopyShareMin)),
      penalty_func_(o.penalty_func_),
      stringify_func_(o.stringify_func_),
      eval_func_(o.eval_func_),
      label_(o.label_),
      condition_(o.condition_),
      plain_penalty_(o.plain_penalty_) {
  if (o.penalty_) penalty_.emplace(ShareForReading(*o.penalty_, kModelCopyShareMin));
  if (o.logical_poly_) logical_poly_.emplace(ShareForReading(*o.logical_poly_, kModelCopyShareMin));
}

template <class Kind, class C>
void Constraint<Kind, C>::GetPenalty() {
  if (poly_.Degree() > 2) throw std::runtime_error(kPublishingProhibited);
  if (!penalty_func_) throw std::bad_function_call();
  Quadratizer q(QuadratizationMethod::DEFAULT);
  PolyType penalty = penalty_func_(poly_, q);
  if (q.next_index_ != 0) throw std::runtime_error(kPublishingProhibited);
  logical_poly_ = poly_;
  penalty_ = std::move(penalty);
}

template <class Kind, class C>
const typename Constraint<Kind, C>::PolyType& Constraint<Kind, C>::ReadPenalty() {
  if (!penalty_) GetPenalty();
  return *penalty_;
}

template <class Kind, class C>
void Constraint<Kind, C>::Build(Quadratizer& q) {
  PolyType logical = RegisterLogical(q);
  if (!penalty_func_) throw std::bad_function_call();
  PolyType penalty = penalty_func_(logical, q);
  Keep(std::move(logical), std::move(penalty));
}

template <class Kind, class C>
typename Constraint<Kind, C>::PolyType Constraint<Kind, C>::RegisterLogical(Quadratizer& q) const {
  if (!q.RegisterVariables(poly_)) return q.ChangeVariables(poly_);
  // Every variable maps to itself: the terms as they are, copied, instead of
  // each key looked up and entered again.
  PolyType logical;
  logical.terms = poly_.terms;
  return logical;
}

template <class Kind, class C>
void Constraint<Kind, C>::Keep(PolyType logical, PolyType penalty) {
  penalty_ = std::move(penalty);
  if (logical.Degree() > 2) {
    logical_poly_.reset();
  } else {
    logical_poly_ = std::move(logical);
  }
}

namespace {

// True when the generator of c, given c's polynomial in logical variables,
// only reads q: a square or a product of two shifted copies of a linear
// polynomial is quadratic, and q returns a quadratic product as it is unless
// it rewrites quadratic terms (whether it does is the caller's question).
template <class Kind, class C>
bool ReadsQuadratizerOnly(const Constraint<Kind, C>& c) {
  using P = Poly<Kind, C>;
  const auto& f = c.penalty_func_;
  if (!f.template target<constraint::SquaredPenalty<P>>() && !f.template target<constraint::TwoValuePenalty<P>>()) {
    return false;
  }
  return c.poly_.Degree() <= 1;
}

}  // namespace

template <class Kind, class C>
bool BuildConstraints(const std::vector<Constraint<Kind, C>*>& constraints, Quadratizer& q, std::size_t workers) {
  using P = Poly<Kind, C>;
  const std::size_t n = constraints.size();
  // The generators that may wait and run on other threads. Any other one runs
  // in its turn, as Build runs it (it may draw variables, or record pairs).
  // When q may come to rewrite quadratic terms (a recorded pair changes what
  // a square gives), they wait only if none runs in its turn and q rewrites
  // nothing now.
  std::vector<unsigned char> later(n);
  std::size_t waiting = 0, work = 0;
  for (std::size_t i = 0; i < n; ++i) {
    later[i] = ReadsQuadratizerOnly(*constraints[i]);
    if (!later[i]) continue;
    ++waiting;
    const std::size_t terms = constraints[i]->poly_.size() + 1;
    work += terms * terms;
  }
  const bool parallel =
      waiting > 1 && (q.AlwaysKeepsQuadratic<Kind>() || (waiting == n && q.KeepsAsItIs(P())));
  if (parallel && workers == 0) workers = WorkerCount(work, kParallelPenaltyWorkPerThread);
  if (!parallel || workers <= 1) {
    for (auto* c : constraints) c->Build(q);
    return false;
  }
  // In order: the variables of every constraint registered as Build would,
  // the other generators run in their turn; then the waiting generators, each
  // reading only its own polynomial and q.
  std::vector<std::optional<P>> logical(n);
  std::vector<std::optional<P>> penalties(n);
  std::vector<std::exception_ptr> errors(n);
  // Runs the waiting generators of the constraints before `end` and stores
  // their results in order, up to the first that failed, whose error it
  // returns (null when none failed).
  auto finish = [&](std::size_t end) -> std::exception_ptr {
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < end; ++i) {
      if (later[i]) items.push_back(i);
    }
    ForEachItem(items.size(), workers, [&](std::size_t k) {
      const std::size_t i = items[k];
      try {
        penalties[i].emplace(constraints[i]->penalty_func_(*logical[i], q));
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
    for (std::size_t i : items) {
      if (errors[i]) return errors[i];
      constraints[i]->Keep(std::move(*logical[i]), std::move(*penalties[i]));
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < n; ++i) {
    Constraint<Kind, C>& c = *constraints[i];
    try {
      if (later[i]) {
        logical[i].emplace(c.RegisterLogical(q));
      } else {
        c.Build(q);
      }
    } catch (...) {
      // A waiting constraint before this one may fail first.
      const std::exception_ptr here = std::current_exception();
      const std::exception_ptr before = finish(i);
      std::rethrow_exception(before ? before : here);
    }
  }
  if (const std::exception_ptr error = finish(n)) std::rethrow_exception(error);
  return true;
}

template <class Kind, class C>
bool Constraint<Kind, C>::IsSatisfied(const std::vector<int>& values) const {
  return eval_func_(poly_.Evaluate(values));
}

template <class Kind, class C>
bool Constraint<Kind, C>::IsSatisfied(const std::unordered_map<Index, int>& values) const {
  return eval_func_(poly_.Evaluate(values));
}

template <class Kind, class C>
std::string Constraint<Kind, C>::ToString() const {
  std::string text = stringify_func_(poly_);
  if (label_.empty()) return text;
  return label_ + ": " + text;
}

template <class Kind, class C>
std::ostream& operator<<(std::ostream& os, const Constraint<Kind, C>& c) {
  return os << c.ToString();
}

namespace constraint {

template <class P>
P LinearPenalty<P>::operator()(const P& p, Quadratizer& q) const {
  P d = p;
  SubtractConstant(d, c);
  return q.Quadratize(std::move(d));
}

template <class P>
P SquaredPenalty<P>::operator()(const P& p, Quadratizer& q) const {
  P a = p;
  SubtractConstant(a, c);
  return q.Quadratize(P::Multiply(a, a));
}

template <class P>
P TwoValuePenalty<P>::operator()(const P& p, Quadratizer& q) const {
  P a = p;
  AddIntConstant(a, -std::int64_t(hi));
  P b = p;
  AddIntConstant(b, -std::int64_t(lo));
  return q.Quadratize(P::Multiply(b, a));
}

template <class P>
std::string LessEqualStringify::operator()(const P& p) const {
  TextStream os;
  p.Print(os);
  os << " <= " << le;
  return os.str();
}

template <class P>
std::string GreaterEqualStringify::operator()(const P& p) const {
  TextStream os;
  p.Print(os);
  os << " >= " << ge;
  return os.str();
}

template <class P>
std::string ClampStringify::operator()(const P& p) const {
  TextStream os;
  os << ge << " <= ";
  p.Print(os);
  os << " <= " << le;
  return os.str();
}

}  // namespace constraint

#define LIBORV_CONSTRAINT_INSTANTIATE(Kind, C)                                                       \
  template class Constraint<Kind, C>;                                                                \
  template std::ostream& operator<<(std::ostream&, const Constraint<Kind, C>&);                      \
  template std::string ConditionText<C>::operator()(const Poly<Kind, C>&) const;                     \
  template std::string DefaultText::operator()(const Poly<Kind, C>&) const;                          \
  template bool BuildConstraints(const std::vector<Constraint<Kind, C>*>&, Quadratizer&, std::size_t); \
  template struct constraint::LinearPenalty<Poly<Kind, C>>;                                          \
  template struct constraint::SquaredPenalty<Poly<Kind, C>>;                                         \
  template struct constraint::TwoValuePenalty<Poly<Kind, C>>;                                        \
  template std::string constraint::LessEqualStringify::operator()(const Poly<Kind, C>&) const;       \
  template std::string constraint::GreaterEqualStringify::operator()(const Poly<Kind, C>&) const;    \
  template std::string constraint::ClampStringify::operator()(const Poly<Kind, C>&) const;
LIBORV_CONSTRAINT_INSTANTIATE(Binary, double)
LIBORV_CONSTRAINT_INSTANTIATE(Binary, int)
LIBORV_CONSTRAINT_INSTANTIATE(Ising, double)
LIBORV_CONSTRAINT_INSTANTIATE(Ising, int)
#undef LIBORV_CONSTRAINT_INSTANTIATE

}  // namespace liborv

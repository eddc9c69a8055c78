// The element operations of Evaluate (array_eval.h) and its definition, for
// the four units array_eval_<kind>.cpp that instantiate it per kind; nothing
// else includes this header.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/array_eval.h"
#include "core/array_eval_kernel.h"
#include "core/errors.h"
#include "core/poly_ops.h"

namespace liborv {

// The element functions, one per ElementOp, for a target element of (Kind, C)
// and an operand value of type O. Mixed coefficient types meet in the real
// twin, exactly (integers convert to double without loss).
template <class Kind, class C, class O>
struct ElementFunctions {
  using T = Poly<Kind, C>;
  using Out = typename EvaluateResult<Kind, C, O>::P;
  static constexpr bool kPolyOperand = !std::is_arithmetic_v<O>;

  static Out Add(const T& t, const O& o) {
    if constexpr (std::is_same_v<Out, T> && std::is_same_v<O, T>) {
      return T::Add(t, o);
    } else {
      return AddMixed(t, o);
    }
  }
  static Out RAdd(const T& t, const O& o) {
    if constexpr (std::is_same_v<Out, T> && std::is_same_v<O, T>) {
      return T::Add(o, t);
    } else {
      return AddMixed(o, t);
    }
  }
  static Out Sub(const T& t, const O& o) {
    if constexpr (std::is_same_v<O, T>) {
      return Difference(t, o);
    } else {
      Out r = SubtractMixed(t, o);
      r.symbol = o.symbol;
      return r;
    }
  }
  // o - t is the operand added to the negated element, so it carries the
  // default symbol, as a sum and a negation do (not t's, as o - t of two
  // polynomials would). The negated element's terms come first.
  static Out RSub(const T& t, const O& o) {
    Out r = [&] {
      if constexpr (std::is_same_v<O, T>) {
        return Difference(o, t);
      } else {
        Out n(t);  // real: an integer's negation is exact there
        n.Negate();
        n.AddPoly(o);
        return n;
      }
    }();
    r.symbol = Out::DefaultSymbol();
    return r;
  }
  // The same difference for a scalar operand, whose terms come first (it is
  // added to each negated element as to a sum's left term).
  static Out RSubScalar(const T& t, const O& o) {
    Out r = [&] {
      if constexpr (std::is_same_v<O, T>) {
        return ReverseDifference(o, t);
      } else {
        Out d(o);  // real: the operand's terms first, then the element's negated
        for (const auto& [k, c] : t.terms) d.AddTerm(k, -static_cast<double>(c));
        return d;
      }
    }();
    r.symbol = Out::DefaultSymbol();
    return r;
  }
  static Out Mul(const T& t, const O& o) {
    // A number (the usual scalar operand) scales, as the polynomial classes
    // do with a number (a NaN carried into every term): less than half the
    // cost of a product of polynomials.
    if (o.IsNumber()) return t.Scaled(o.Constant());
    if constexpr (std::is_same_v<O, T>) {
      return T::Multiply(t, o);
    } else {
      return Multiply(t, o);
    }
  }
  static Out Neg(const T& t) {
    Out r = Negated(t);
    r.symbol = Out::DefaultSymbol();
    return r;
  }

  // The logical operations of the binary kinds; mixed coefficient types meet
  // in the real twin.
  template <class Q>
  static decltype(auto) AsOut(const Q& q) {
    if constexpr (std::is_same_v<Q, Out>) {
      return (q);
    } else {
      return Out(q);
    }
  }
  static Out And(const T& t, const O& o) {
    Out r = Mul(t, o);
    r.symbol = Out::DefaultSymbol();
    return r;
  }
  static Out Or(const T& t, const O& o) { return Out::Or(AsOut(t), AsOut(o)); }
  static Out Xor(const T& t, const O& o) { return Out::Xor(AsOut(t), AsOut(o)); }
  static T Not(const T& t) { return ConstantMinus(C(1), t); }
};

template <class Kind, class C, class O>
EvaluateResult<Kind, C, O> Evaluate(const ConstAccess<Kind, C>& target, const StridedAccess<const O>& operand,
                                    ElementOp op, bool keep_target_shape) {
  using F = ElementFunctions<Kind, C, O>;
  using T = typename F::T;
  using Out = typename F::Out;
  using Result = EvaluateResult<Kind, C, O>;
  ArrayShape shape = EvaluateShape(target.shape, operand.shape, keep_target_shape);
  auto run = [&](auto f) { return Result(shape, BroadcastEvaluate<Out>(target, operand, shape, f)); };
  auto unsupported = []() -> Result { throw std::logic_error("Evaluate: no such element operation for the operand"); };

  if constexpr (F::kPolyOperand) {
    switch (op) {
      case ElementOp::kAdd:
        return run([](const T& t, const O& o) { return F::Add(t, o); });
      case ElementOp::kRAdd:
        return run([](const T& t, const O& o) { return F::RAdd(t, o); });
      case ElementOp::kSub:
        return run([](const T& t, const O& o) { return F::Sub(t, o); });
      case ElementOp::kRSub:
        return run([](const T& t, const O& o) { return F::RSub(t, o); });
      case ElementOp::kRSubScalar:
        return run([](const T& t, const O& o) { return F::RSubScalar(t, o); });
      case ElementOp::kMul:
        return run([](const T& t, const O& o) { return F::Mul(t, o); });
      case ElementOp::kNeg:
        if constexpr (std::is_same_v<O, T>) return run([](const T& t, const O&) { return F::Neg(t); });
        return unsupported();
      case ElementOp::kAnd:
      case ElementOp::kOr:
      case ElementOp::kXor:
      case ElementOp::kNot:
        if constexpr (Kind::kIsBinary) {
          if (op == ElementOp::kAnd) return run([](const T& t, const O& o) { return F::And(t, o); });
          if (op == ElementOp::kOr) return run([](const T& t, const O& o) { return F::Or(t, o); });
          if (op == ElementOp::kXor) return run([](const T& t, const O& o) { return F::Xor(t, o); });
          if constexpr (std::is_same_v<O, T>) return run([](const T& t, const O&) { return F::Not(t); });
        }
        return unsupported();
      default:
        return unsupported();
    }
  } else if constexpr (std::is_same_v<O, double>) {
    if (op != ElementOp::kTrueDiv) return unsupported();
    // An integer kind's quotient is real and exact; every quotient takes the
    // default symbol.
    return run([](const T& t, double x) -> Out { return t.Divide(x); });
  } else {
    static_assert(std::is_same_v<O, int>);
    if (op == ElementOp::kPow) {
      operand.ForEach([](int n) {
        if (n < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
      });
      return run([](const T& t, int n) { return t.Pow(static_cast<std::uint64_t>(n)); });
    }
    if constexpr (std::is_same_v<C, int>) {
      if (op == ElementOp::kFloorDiv) {
        operand.ForEach([](int d) {
          if (d == 0) throw ZeroDivisionError();
        });
        return run([](const T& t, int d) { return t.Divide(d); });
      }
    }
    return unsupported();
  }
}

template <class Kind, class C>
void CommitResult(PolyArray<Kind, C>& target, PolyArray<Kind, C>&& result) noexcept {
  if (result.shape() == target.shape()) {
    Poly<Kind, C>* dst = target.data();
    Poly<Kind, C>* src = result.data();
    for (std::size_t k = 0, n = target.size(); k < n; ++k) dst[k] = std::move(src[k]);
  } else {
    target = std::move(result);
  }
}

template <class Kind, class C>
void CommitResult(const StridedAccess<Poly<Kind, C>>& view, PolyArray<Kind, C>&& result) {
  std::vector<std::size_t> position(view.ndim(), 0);  // all the memory the moves need, before the first
  Poly<Kind, C>* src = result.data();
  view.ForEachWith(position, [&](Poly<Kind, C>& e) noexcept { e = std::move(*src++); });
}

#define LIBORV_ARRAY_EVAL_INSTANCES(K, C)                                                                  \
  template EvaluateResult<K, C, Poly<K, C>> Evaluate(const ConstAccess<K, C>&,                            \
                                                     const StridedAccess<const Poly<K, C>>&, ElementOp, bool); \
  template EvaluateResult<K, C, int> Evaluate(const ConstAccess<K, C>&, const StridedAccess<const int>&,   \
                                              ElementOp, bool);                                             \
  template EvaluateResult<K, C, double> Evaluate(const ConstAccess<K, C>&, const StridedAccess<const double>&, \
                                                 ElementOp, bool);                                          \
  template void CommitResult(PolyArray<K, C>&, PolyArray<K, C>&&) noexcept;                                \
  template void CommitResult(const StridedAccess<Poly<K, C>>&, PolyArray<K, C>&&);

// Each coefficient type also meets its twin (same variables, other
// coefficients), in the real twin.
#define LIBORV_ARRAY_EVAL_TWIN_INSTANCES(K, C, D)                                                      \
  template EvaluateResult<K, C, Poly<K, D>> Evaluate(const ConstAccess<K, C>&,                        \
                                                     const StridedAccess<const Poly<K, D>>&, ElementOp, bool);

}  // namespace liborv

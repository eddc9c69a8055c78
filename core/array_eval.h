// Element-wise operations of polynomial arrays under numpy broadcasting,
// written once: Evaluate reads a target (an array or a view) and an operand
// through StridedAccess and builds every element of the broadcast shape into
// a fresh array, writing nothing. A scalar operand is an access without
// dimensions, so one mechanism serves scalars, arrays, views and number
// arrays. The callers then return the fresh array, or commit it into the
// target with CommitResult (by moves), so a failure anywhere leaves the
// target as it was and an operand that shares elements with the target is
// read with its old values.
//
// The element operation is chosen by ElementOp; the result's coefficients are
// real as soon as the target's or the operand's are (the real twin of an
// integer kind), integer otherwise. Further operations join by a new
// ElementOp entry in array_eval_ops.h; an operation with another output type
// (a bool per element) calls BroadcastEvaluate of array_eval_kernel.h
// directly from its own unit.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/poly_array.h"

namespace liborv {

enum class ElementOp : unsigned char {
  kAdd,       // t + o, the default symbol
  kRAdd,      // o + t: the same sum with the terms of o first (a scalar operand)
  kSub,       // t - o, the symbol of o
  kRSub,      // o - t, the default symbol
  kRSubScalar,  // o - t with the terms of o first (a scalar operand)
  kMul,       // t * o
  kNeg,       // -t, the default symbol (the operand is not read)
  kTrueDiv,   // t / o for a real number o: real coefficients
  kFloorDiv,  // t // o for an integer o: truncated toward zero
  kPow,       // t ** o for an integer o >= 0
  // Binary kinds only, on 0/1 polynomials:
  kAnd,  // t o, the default symbol
  kOr,   // t + o - t o, the default symbol
  kXor,  // t + o - 2 t o, the default symbol
  kNot,  // 1 - t, the symbol of t (the operand is not read)
};

// The coefficient type an operand brings: a number's own type, a
// polynomial's coefficient type.
template <class O>
struct OperandCoef {
  using type = O;
};
template <class Kind, class C>
struct OperandCoef<Poly<Kind, C>> {
  using type = C;
};

// The array type Evaluate returns for a target of (Kind, C) and operand O.
template <class Kind, class C, class O>
using EvaluateResult =
    PolyArray<Kind, std::conditional_t<std::is_same_v<C, int> && std::is_same_v<typename OperandCoef<O>::type, int>,
                                       int, double>>;

// The shape of t op o (BroadcastShape, core/array_layout.h). With
// keep_target_shape (an in-place operation on a view, whose shape never
// changes) the operand must broadcast onto the target as an assigned value
// does (BroadcastLayout): otherwise std::runtime_error before anything is
// computed, "Broadcast shape has fewer elements than original expression."
// or the incompatible-dimension error.
ArrayShape EvaluateShape(const ArrayShape& target, const ArrayShape& operand, bool keep_target_shape);

// Every element of the broadcast of target and operand combined by op.
// Integer kinds raise std::overflow_error instead of wrapping; kFloorDiv
// raises ZeroDivisionError when any number of the operand is 0 and kPow
// std::invalid_argument for a negative exponent, both before any element is
// computed. Large results are computed by several threads (see
// array_eval_kernel.h); the result equals one thread's.
//
// Instances: O is the kind's polynomial, the real twin's polynomial (integer
// kinds), int or double.
template <class Kind, class C, class O>
EvaluateResult<Kind, C, O> Evaluate(const ConstAccess<Kind, C>& target, const StridedAccess<const O>& operand,
                                    ElementOp op, bool keep_target_shape = false);

// The access of one value as an operand without dimensions.
template <class O>
StridedAccess<const O> ScalarAccess(const O& value) {
  return {&value, {}, {}};
}

// Commits a result into an array target by moves: into its own storage when
// the shape is unchanged (views of the array see the new elements), else the
// array takes the result's storage and shape (views taken before keep the old
// storage alive and stay valid).
template <class Kind, class C>
void CommitResult(PolyArray<Kind, C>& target, PolyArray<Kind, C>&& result) noexcept;

// Commits a result of the view's shape into the view's positions by moves;
// out of memory (std::bad_alloc) before the first.
template <class Kind, class C>
void CommitResult(const StridedAccess<Poly<Kind, C>>& view, PolyArray<Kind, C>&& result);

}  // namespace liborv

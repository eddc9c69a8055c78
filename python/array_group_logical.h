// Groups 4 and 6 of an array class body (see array_class.h): the logical
// operators of the binary kinds and the comparisons.
//
// The logical operators are the element-wise kernel of the arithmetic
// operators (liborv::Evaluate) with logical element operations, in the same
// forms and with the same operand rows; the comparisons walk the same
// broadcast with one byte per position (liborv::BroadcastEqual) into a new
// numpy bool array.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/array_compare.h"
#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/array_group_arith.h"
#include "python/array_numpy.h"
#include "python/py_args.h"

namespace corvane {

// 4 (binary kinds only): __and__ __rand__ __iand__ __or__ __ror__ __ior__
//    __xor__ __rxor__ __ixor__ __invert__. Each is the element-wise kernel
//    of the arithmetic operators with a logical element operation (AND the
//    product, OR p + q - pq, XOR p + q - 2pq, NOT 1 - p) and the same forms:
//    the in-place ones commit into self as the arithmetic ones do. A bool
//    operand (in the converting pass anything with a truth value, None as
//    False) is the constant 1 or 0.
template <class Kind, class C, int Level>
void RegisterLogicalGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  if constexpr (Kind::kIsBinary) {
    using liborv::ElementOp;
    using M = ArithMethods<Kind, C, Level>;
    using Self = typename M::Self;
    using P = typename M::P;
    ForEachOperatorName(true, [&](const char* name, ArithRow row, bool reflected) {
      DefOperandRows(ctx, name, row, reflected);
      ctx.cls.def(name, [row](Self& s, bool b) { return M::RunScalar(s, b ? P(1) : P(), row); }, py::is_operator());
    });
    ctx.cls.def("__invert__", [](Self& s) { return M::RunScalar(s, P(), ArithRow{ElementOp::kNot, false}); });
  }
}

template <class Kind, class C, int Level>
struct ComparisonMethods {
  using Ctx = ArrayClassContext<Kind, C, Level>;
  using Self = typename Ctx::Self;
  using P = typename Ctx::P;

  template <class O>
  static NumpyResult<bool> Compare(const Self& s, const liborv::StridedAccess<const O>& operand, bool negate) {
    liborv::ArrayShape shape;
    std::vector<unsigned char> r = liborv::BroadcastEqual(ReadAccess(s), operand, negate, shape);
    return MakeNumpyBoolArray(std::move(r), shape);
  }
  template <class O>
  static NumpyResult<bool> CompareScalar(const Self& s, const O& value, bool negate) {
    return Compare(s, liborv::ScalarAccess(value), negate);
  }
  // An array or view of the twin kind is read in place; any other iterable
  // becomes the kind's array, or its real twin's once it holds a real number.
  static NumpyResult<bool> CompareIterable(const Self& s, const ArrayLikeArg& x, bool negate) {
    if (auto twin = SameKindAccess<Kind, typename P::OtherCoef>(x.object)) return Compare(s, *twin, negate);
    auto converted = IterableToPolyArrayFollowing<Kind, C>(x.object);
    return std::visit([&](const auto& a) { return Compare(s, a.Read(), negate); }, converted);
  }
};

// 6: __eq__ and __ne__, one overload per operand kind: the polynomial, the
//    array, the views (deepest first), an Iterable, a float, an int. Numbers
//    compare as reals with every element (so 2.5 is no integer constant).
template <class Kind, class C, int Level>
void RegisterComparisonGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using M = ComparisonMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  for (const bool negate : {false, true}) {
    const char* name = negate ? "__ne__" : "__eq__";
    ctx.cls.def(name, [negate](const Self& s, SelfArg<P> x) { return M::CompareScalar(s, *x.ptr, negate); },
                py::is_operator());
    auto def_array_like = [&](auto level) {
      using V = ArrayValue<Kind, C, decltype(level)::value>;
      ctx.cls.def(name, [negate](const Self& s, SelfArg<V> x) { return M::Compare(s, ReadAccess(*x.ptr), negate); },
                  py::is_operator());
    };
    def_array_like(std::integral_constant<int, 0>{});
    def_array_like(std::integral_constant<int, 3>{});
    def_array_like(std::integral_constant<int, 2>{});
    def_array_like(std::integral_constant<int, 1>{});
    ctx.cls.def(name, [negate](const Self& s, const IterableOperandArg& x) { return M::CompareIterable(s, x, negate); },
                py::is_operator());
    ctx.cls.def(name, [negate](const Self& s, FloatArg x) { return M::CompareScalar(s, x.value, negate); },
                py::is_operator());
    ctx.cls.def(name, [negate](const Self& s, IntArg x) { return M::CompareScalar(s, x.value, negate); },
                py::is_operator());
  }
}

}  // namespace corvane

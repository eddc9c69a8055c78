// Groups 3, 5 and 7 of an array class body (see array_class.h): the
// element-wise arithmetic operators, the power and the sign operators.
//
// Every operator is one call of liborv::Evaluate (core/array_eval.h): the
// operand, whatever its form, becomes a StridedAccess (a polynomial or a
// number: no dimension; an array or view: read in place; an Iterable: a
// temporary array or number array), the result is built in a fresh array,
// and then
// - the plain and reflected forms return it as a new array object;
// - the in-place forms commit it into self (an array takes the broadcast
//   shape; a view keeps its shape, which Evaluate checks first) and return
//   self, so every name bound to the object sees each change;
// - an in-place form whose result is real on an integer kind (a float, an
//   int beyond 32 bits, an Iterable holding a float, true division) leaves
//   self unchanged; an array returns the real result, as the polynomial
//   classes do, and a view, whose in-place form would write into the array
//   it views, raises TypeError.
//
// A row of an overload chain is one lambda per operand form, shared by every
// name (the name's element operation and form are the row's data), so each
// class instantiates each row once.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>

#include "core/array_eval.h"
#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/lifetime.h"
#include "python/py_args.h"

namespace corvane {

// What a row does: the element operation, and whether it commits into self.
struct ArithRow {
  liborv::ElementOp op;
  bool in_place;
};

// The element-wise operators that take one operand, one row per element
// operation: its plain, reflected (with the operation that form runs) and
// in-place names. The arithmetic group registers the rows not marked
// logical, the logical group (binary kinds) the others.
struct OperatorNames {
  liborv::ElementOp op;
  liborv::ElementOp reflected_op;
  const char* plain;
  const char* reflected;
  const char* in_place;
  bool logical;
};

inline constexpr OperatorNames kOperatorNames[] = {
    {liborv::ElementOp::kAdd, liborv::ElementOp::kAdd, "__add__", "__radd__", "__iadd__", false},
    {liborv::ElementOp::kSub, liborv::ElementOp::kRSub, "__sub__", "__rsub__", "__isub__", false},
    {liborv::ElementOp::kMul, liborv::ElementOp::kMul, "__mul__", "__rmul__", "__imul__", false},
    {liborv::ElementOp::kAnd, liborv::ElementOp::kAnd, "__and__", "__rand__", "__iand__", true},
    {liborv::ElementOp::kOr, liborv::ElementOp::kOr, "__or__", "__ror__", "__ior__", true},
    {liborv::ElementOp::kXor, liborv::ElementOp::kXor, "__xor__", "__rxor__", "__ixor__", true},
};

// Calls def(name, row, reflected) for the plain, reflected and in-place name
// of every row of the group, in table order.
template <class Def>
void ForEachOperatorName(bool logical, Def def) {
  for (const OperatorNames& n : kOperatorNames) {
    if (n.logical != logical) continue;
    def(n.plain, ArithRow{n.op, false}, false);
    def(n.reflected, ArithRow{n.reflected_op, false}, true);
    def(n.in_place, ArithRow{n.op, true}, false);
  }
}

template <class Kind, class C, int Level>
struct ArithMethods {
  using Ctx = ArrayClassContext<Kind, C, Level>;
  using Self = typename Ctx::Self;
  using A = typename Ctx::A;
  using P = typename Ctx::P;
  using R = liborv::Poly<Kind, double>;
  // The constant a float operand becomes: the real twin's on an integer kind.
  using FloatConstant = std::conditional_t<std::is_same_v<C, int>, R, P>;

  template <class O>
  static py::object Run(Self& self, const liborv::StridedAccess<const O>& operand, ArithRow row) {
    using Result = liborv::EvaluateResult<Kind, C, O>;
    constexpr bool kCommits = std::is_same_v<Result, A>;
    // A real result is never truncated into an integer array, and a view's
    // in-place form cannot write it into the array it views: refused before
    // anything is computed, as numpy refuses a float result in place on an
    // integer view, rather than dropped without a word.
    if constexpr (!kCommits && !Ctx::kIsArray) {
      if (row.in_place) {
        throw py::type_error("the result of an in-place operation on a view of an integer-coefficient array has "
                             "real coefficients and cannot be written into it");
      }
    }
    const bool commit = kCommits && row.in_place;
    Result r = liborv::Evaluate(ReadAccess(self), operand, row.op, commit && !Ctx::kIsArray);
    if constexpr (kCommits) {
      if (commit) {
        if constexpr (Ctx::kIsArray) {
          liborv::CommitResult(self, std::move(r));
        } else {
          liborv::CommitResult(self.Access(), std::move(r));
        }
        return py::cast(self, py::return_value_policy::reference);  // self's own object
      }
    }
    return py::cast(std::move(r), py::return_value_policy::move);
  }

  template <class O>
  static py::object RunScalar(Self& self, const O& value, ArithRow row) {
    // A sum with one polynomial or number, and one of them minus the
    // element, start from the operand's terms (with an array-like operand,
    // even of one element, from the element's).
    if (row.op == liborv::ElementOp::kAdd) row.op = liborv::ElementOp::kRAdd;
    if (row.op == liborv::ElementOp::kRSub) row.op = liborv::ElementOp::kRSubScalar;
    return Run(self, liborv::ScalarAccess(value), row);
  }

  // The Iterable row of + - *: an array or view of the twin kind (same
  // variables, other coefficients) is read in place, the result real; any
  // other iterable becomes the kind's array, or its real twin's once it holds
  // a real number.
  static py::object RunIterable(Self& self, const ArrayLikeArg& x, ArithRow row) {
    if (auto twin = SameKindAccess<Kind, typename P::OtherCoef>(x.object)) return Run(self, *twin, row);
    auto converted = IterableToPolyArrayFollowing<Kind, C>(x.object);
    return std::visit([&](const auto& a) { return Run(self, a.Read(), row); }, converted);
  }

  // The Iterable row of / and //: a number array (real for /, integer for //).
  template <class T>
  static py::object RunNumbers(Self& self, const ArrayLikeArg& x, ArithRow row) {
    const NumberArray<T> numbers = IterableToNumberArray<T>(x.object);
    return Run(self, numbers.Access(), row);
  }
};

// Registers the operand rows that every element-wise operator name shares:
// the polynomial, the array and the views (deepest first) unless
// `reflected`, then the Iterable. The name's scalar rows follow.
template <class Kind, class C, int Level>
void DefOperandRows(ArrayClassContext<Kind, C, Level>& ctx, const char* name, ArithRow row, bool reflected) {
  using M = ArithMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  ctx.cls.def(name, [row](Self& s, SelfArg<P> x) { return M::RunScalar(s, *x.ptr, row); }, py::is_operator());
  if (!reflected) {
    auto def_array_like = [&](auto level) {
      using V = ArrayValue<Kind, C, decltype(level)::value>;
      ctx.cls.def(name, [row](Self& s, SelfArg<V> x) { return M::Run(s, ReadAccess(*x.ptr), row); },
                  py::is_operator());
    };
    def_array_like(std::integral_constant<int, 0>{});
    def_array_like(std::integral_constant<int, 3>{});
    def_array_like(std::integral_constant<int, 2>{});
    def_array_like(std::integral_constant<int, 1>{});
  }
  ctx.cls.def(name, [row](Self& s, const IterableOperandArg& x) { return M::RunIterable(s, x, row); },
              py::is_operator());
}

// Registers the rows of one arithmetic operator name: the operand rows, then
// float, int.
template <class Kind, class C, int Level>
void DefArithName(ArrayClassContext<Kind, C, Level>& ctx, const char* name, ArithRow row, bool reflected) {
  using M = ArithMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  DefOperandRows(ctx, name, row, reflected);
  ctx.cls.def(
      name, [row](Self& s, FloatArg x) { return M::RunScalar(s, typename M::FloatConstant(x.value), row); },
      py::is_operator());
  ctx.cls.def(name, [row](Self& s, IntArg x) { return M::RunScalar(s, P(x.value), row); }, py::is_operator());
}

// 3: __add__ __radd__ __iadd__ __sub__ __rsub__ __isub__ __mul__ __rmul__
//    __imul__ __truediv__ __itruediv__ __floordiv__ __ifloordiv__.
template <class Kind, class C, int Level>
void RegisterArithmeticGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using liborv::ElementOp;
  using M = ArithMethods<Kind, C, Level>;
  using Self = typename M::Self;
  ForEachOperatorName(false, [&](const char* name, ArithRow row, bool reflected) {
    DefArithName(ctx, name, row, reflected);
  });

  // True division divides by real numbers; floor division by integers, and
  // only the integer kinds compute it.
  for (const bool in_place : {false, true}) {
    const ArithRow row{ElementOp::kTrueDiv, in_place};
    const char* name = in_place ? "__itruediv__" : "__truediv__";
    ctx.cls.def(name, [row](Self& s, const IterableOperandArg& x) { return M::template RunNumbers<double>(s, x, row); },
                py::is_operator());
    ctx.cls.def(name, [row](Self& s, FloatArg x) { return M::RunScalar(s, x.value, row); }, py::is_operator());
  }
  for (const bool in_place : {false, true}) {
    const ArithRow row{ElementOp::kFloorDiv, in_place};
    const char* name = in_place ? "__ifloordiv__" : "__floordiv__";
    if constexpr (std::is_same_v<C, int>) {
      ctx.cls.def(name, [row](Self& s, const IterableOperandArg& x) { return M::template RunNumbers<int>(s, x, row); },
                  py::is_operator());
      ctx.cls.def(name, [row](Self& s, IntArg x) { return M::RunScalar(s, x.value, row); }, py::is_operator());
    } else {
      ctx.cls.def(
          name, [](Self&, const IterableOperandArg&) -> py::object { throw std::runtime_error("not implemented"); },
          py::is_operator());
      ctx.cls.def(name, [](Self&, IntArg) -> py::object { throw std::runtime_error("not implemented"); },
                  py::is_operator());
    }
  }
}

// 5: __pow__ __ipow__: plain methods, so that an exponent that does not load
// is the binding layer's TypeError.
template <class Kind, class C, int Level>
void RegisterPowerGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using M = ArithMethods<Kind, C, Level>;
  using Self = typename M::Self;
  for (const bool in_place : {false, true}) {
    const ArithRow row{liborv::ElementOp::kPow, in_place};
    ctx.cls.def(in_place ? "__ipow__" : "__pow__", [row](Self& s, IntArg n) { return M::RunScalar(s, n.value, row); });
  }
}

// 7: __pos__ __neg__. +a is a copy of an array, a new view object over the
// same elements for a view (it keeps the view alive); -a is always a new
// array.
template <class Kind, class C, int Level>
void RegisterSignGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using M = ArithMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  ctx.cls.def("__pos__", [](const Self& s) -> py::object {
    if constexpr (ArrayClassContext<Kind, C, Level>::kIsArray) {
      return py::cast(Self(s), py::return_value_policy::move);
    } else {
      return KeepAlive(py::cast(Self(s), py::return_value_policy::move),
                       py::cast(s, py::return_value_policy::reference));
    }
  });
  ctx.cls.def("__neg__", [](Self& s) {
    return M::RunScalar(s, P::Zero(), ArithRow{liborv::ElementOp::kNeg, false});
  });
}

}  // namespace corvane

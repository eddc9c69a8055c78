// The constraint builders of the submodule `constraint` (penalty in two
// forms, equal_to, one_hot, less_equal, greater_equal, clamp), written once
// and registered for every kind of first argument that stands for a
// polynomial: the polynomial itself, and each array and view class, whose
// elements are summed first. Same names, defaults and argument loaders for
// all, so that a call reads alike whatever `poly` is.
#pragma once

#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/constraint.h"
#include "core/poly.h"
#include "python/constraint_args.h"
#include "python/py_args.h"

namespace corvane {

namespace py = pybind11;

template <class Kind, class C>
struct ConstraintBuilders {
  using P = liborv::Poly<Kind, C>;
  using Cons = liborv::Constraint<Kind, C>;
  // The number type of the kind's values and condition bounds.
  using Number = std::conditional_t<std::is_same_v<C, int>, IntArg, FloatArg>;
  using Method = liborv::IntegerEncodingMethod;

  static Cons Penalty(const P& poly, const LabelArg& label) { return liborv::constraint::Penalty(poly, label.value); }
  // The first bound given (eq, le, ge, lt, gt) is the condition; none: the
  // plain penalty; more than one: ValueError.
  static Cons PenaltyWhere(const P& poly, const OptArg<Number>& eq, const OptArg<Number>& le,
                           const OptArg<Number>& ge, const OptArg<Number>& lt, const OptArg<Number>& gt,
                           const LabelArg& label) {
    namespace lc = liborv::constraint;
    const auto condition = lc::ConditionFromBounds<C>(eq.value, le.value, ge.value, lt.value, gt.value);
    if (condition) return lc::Penalty(poly, *condition, label.value);
    return lc::Penalty(poly, label.value);
  }
  static Cons EqualTo(const P& poly, Number eq, const LabelArg& label) {
    return liborv::constraint::EqualTo<Kind, C>(poly, eq.value, label.value);
  }
  static Cons OneHot(const P& poly, const LabelArg& label) { return liborv::constraint::OneHot(poly, label.value); }
  static Cons LessEqual(const P& poly, IntArg le, const LabelArg& label, Method method) {
    return liborv::constraint::LessEqualWithMethod(poly, le.value, label.value, method);
  }
  static Cons GreaterEqual(const P& poly, IntArg ge, const LabelArg& label, Method method) {
    return liborv::constraint::GreaterEqualWithMethod(poly, ge.value, label.value, method);
  }
  static Cons Clamp(const P& poly, IntArg ge, IntArg le, const LabelArg& label, Method method) {
    return liborv::constraint::ClampWithMethod(poly, ge.value, le.value, label.value, method);
  }
};

// Appends the seven builders over a first argument loaded as Arg, which
// to_poly turns into the polynomial (a reference or a new value).
template <class Kind, class C, class Arg, class ToPoly>
void RegisterConstraintBuilders(py::module_& constraint, ToPoly to_poly) {
  using B = ConstraintBuilders<Kind, C>;
  using Cons = typename B::Cons;
  using Number = typename B::Number;
  using Method = typename B::Method;
  using Opt = OptArg<Number>;
  constraint.def(
      "penalty", [to_poly](Arg poly, const LabelArg& label) -> Cons { return B::Penalty(to_poly(poly), label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "penalty",
      [to_poly](Arg poly, const Opt& eq, const Opt& le, const Opt& ge, const Opt& lt, const Opt& gt,
                const LabelArg& label) -> Cons { return B::PenaltyWhere(to_poly(poly), eq, le, ge, lt, gt, label); },
      py::arg("poly"), py::arg("eq") = py::none(), py::arg("le") = py::none(), py::arg("ge") = py::none(),
      py::arg("lt") = py::none(), py::arg("gt") = py::none(), py::arg("label") = "");
  constraint.def(
      "equal_to",
      [to_poly](Arg poly, Number eq, const LabelArg& label) -> Cons { return B::EqualTo(to_poly(poly), eq, label); },
      py::arg("poly"), py::arg("eq"), py::arg("label") = "");
  constraint.def(
      "one_hot", [to_poly](Arg poly, const LabelArg& label) -> Cons { return B::OneHot(to_poly(poly), label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "less_equal",
      [to_poly](Arg poly, IntArg le, const LabelArg& label, Method method) -> Cons {
        return B::LessEqual(to_poly(poly), le, label, method);
      },
      py::arg("poly"), py::arg("le"), py::arg("label") = "", py::arg("method") = Method::Default);
  constraint.def(
      "greater_equal",
      [to_poly](Arg poly, IntArg ge, const LabelArg& label, Method method) -> Cons {
        return B::GreaterEqual(to_poly(poly), ge, label, method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("label") = "", py::arg("method") = Method::Default);
  constraint.def(
      "clamp",
      [to_poly](Arg poly, IntArg ge, IntArg le, const LabelArg& label, Method method) -> Cons {
        return B::Clamp(to_poly(poly), ge, le, label, method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("le"), py::arg("label") = "", py::arg("method") = Method::Default);
}

}  // namespace corvane

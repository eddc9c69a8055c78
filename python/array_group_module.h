// Group 9 of an array class body (see array_class.h): __array_priority__,
// then the overloads of module functions that take the class: sum_poly,
// pair_sum, product and (binary kinds) union, intersection,
// symmetric_difference; then in the constraint submodule penalty (two
// forms), equal_to, one_hot, less_equal, greater_equal, clamp.
//
// Also the three `sum` methods, which group 1 registers among the shape
// methods.
#pragma once

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/array_reduce.h"
#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/constraint_builders.h"
#include "python/py_args.h"

namespace corvane {

template <class Kind, class C, int Level>
struct ReductionMethods {
  using Ctx = ArrayClassContext<Kind, C, Level>;
  using Self = typename Ctx::Self;
  using A = typename Ctx::A;
  using P = typename Ctx::P;

  static P Fold(const Self& s, liborv::PolyFold fold) { return liborv::FoldElements(fold, ReadAccess(s)); }
  static P Sum(const Self& s) { return Fold(s, liborv::PolyFold::kSum); }

  // A sum along axes: its one element as a polynomial when no axis remains.
  static py::object SumAlong(const Self& s, const std::vector<int>& axes) {
    A r = liborv::SumAlongAxes(ReadAccess(s), axes);
    if (r.ndim() == 0) return py::cast(P(std::move(r[0])), py::return_value_policy::move);
    return py::cast(std::move(r), py::return_value_policy::move);
  }
};

// sum(), sum(axis: int), sum(axis: tuple).
template <class Kind, class C, int Level>
void RegisterSumMethods(ArrayClassContext<Kind, C, Level>& ctx) {
  using R = ReductionMethods<Kind, C, Level>;
  using Self = typename R::Self;
  ctx.cls.def("sum", [](const Self& s) -> py::object { return py::cast(R::Sum(s), py::return_value_policy::move); })
      .def("sum", [](const Self& s, int axis) { return R::SumAlong(s, {axis}); }, py::arg("axis"))
      .def("sum", [](const Self& s, const py::tuple& axes) { return R::SumAlong(s, TupleToIntVector(axes)); },
           py::arg("axis"));
}

template <class Kind, class C, int Level>
void RegisterModuleGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using R = ReductionMethods<Kind, C, Level>;
  using Self = typename R::Self;
  using liborv::PolyFold;
  // Above numpy's priority: numpy's operators give way to the reflected
  // operators of the array classes.
  ctx.cls.attr("__array_priority__") = 10;

  auto fold = [&](const char* name, PolyFold f) {
    ctx.m.def(name, [f](const SelfArg<Self>& a) { return R::Fold(*a.ptr, f); });
  };
  fold("sum_poly", PolyFold::kSum);
  fold("pair_sum", PolyFold::kPairSum);
  fold("product", PolyFold::kProduct);
  if constexpr (Kind::kIsBinary) {
    fold("union", PolyFold::kUnion);
    fold("intersection", PolyFold::kProduct);
    fold("symmetric_difference", PolyFold::kSymmetricDifference);
  }

  RegisterConstraintBuilders<Kind, C, const SelfArg<Self>&>(ctx.constraint,
                                                            [](const SelfArg<Self>& a) { return R::Sum(*a.ptr); });
}

}  // namespace corvane

// Group 9 of an array class body (see array_class.h): __array_priority__,
// then the overloads of module functions that take the class: sum_poly,
// pair_sum, product and (binary kinds) union, intersection,
// symmetric_difference; then in the constraint submodule penalty (two
// forms), equal_to, one_hot, less_equal, greater_equal, clamp.
#pragma once

#include <pybind11/pybind11.h>

#include "python/array_context.h"

namespace corvane {

template <class Kind, class C, int Level>
void RegisterModuleGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  // Above numpy's priority: numpy's operators give way to the reflected
  // operators of the array classes.
  ctx.cls.attr("__array_priority__") = 10;
  // The reductions and the constraint builders that take the class go here.
}

}  // namespace corvane

// What every group of an array class body receives (see array_class.h).
#pragma once

#include <pybind11/pybind11.h>

#include "core/poly_array.h"
#include "python/array_types.h"

namespace corvane {

template <class Kind, class C, int Level>
struct ArrayClassContext {
  using Self = ArrayValue<Kind, C, Level>;    // the value the class holds
  using A = liborv::PolyArray<Kind, C>;      // the kind's array
  using P = liborv::Poly<Kind, C>;           // the kind's polynomial
  static constexpr int kLevel = Level;
  static constexpr bool kIsArray = Level == 0;
  // View3: no deeper class exists, so members that would return a view copy
  // or refuse ("Nested array view too deep").
  static constexpr bool kDeepest = Level == kMaxViewNestDepth;

  py::module_& m;           // the module (decode_solution, reductions)
  py::module_& constraint;  // the constraint submodule (constraint builders)
  py::class_<Self>& cls;    // the class being filled
};

}  // namespace corvane

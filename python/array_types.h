// The sixteen Python classes of the polynomial arrays and the C++ values they
// hold: per kind the array class (level 0, a liborv::PolyArray) and three view
// classes (levels 1 to 3, liborv::PolyArrayView). Light enough for any unit:
// no numpy.
#pragma once

#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"

namespace corvane {

namespace py = pybind11;

// The value held by the class of `Level` (0: the array class).
template <class Kind, class C, int Level>
using ArrayValue = std::conditional_t<Level == 0, liborv::PolyArray<Kind, C>, liborv::PolyArrayView<Kind, C, Level>>;

// The deepest view level that has a class (the module's MAX_VIEW_NEST_DEPTH).
inline constexpr int kMaxViewNestDepth = 3;

// The class name prefix of a kind ("BinaryPoly", "BinaryIntPoly", ...).
template <class Kind, class C>
constexpr const char* KindName() {
  if constexpr (Kind::kIsBinary) {
    return std::is_same_v<C, int> ? "BinaryIntPoly" : "BinaryPoly";
  } else {
    return std::is_same_v<C, int> ? "IsingIntPoly" : "IsingPoly";
  }
}

// "BinaryPolyArray", "BinaryPolyArrayView2", ... for base "Array".
std::string ArrayClassName(const char* kind_name, const char* base, int level);

// Calls f(std::integral_constant<int, L>{}) for L = 0 .. 3.
template <class F>
void ForEachLevel(F&& f) {
  f(std::integral_constant<int, 0>{});
  f(std::integral_constant<int, 1>{});
  f(std::integral_constant<int, 2>{});
  f(std::integral_constant<int, 3>{});
}

// The class object of one level of a kind, as created by InitArray's first
// step (every array and view class exists before any member is defined).
template <class Kind, class C, int Level>
py::class_<ArrayValue<Kind, C, Level>> ArrayClass() {
  return py::reinterpret_borrow<py::class_<ArrayValue<Kind, C, Level>>>(
      py::type::of<ArrayValue<Kind, C, Level>>());
}

// The elements of an array or view, for reading.
template <class V>
auto ReadAccess(const V& v) {
  return v.Read();
}

// Registers every member of one class and the module overloads that take it.
// One instance per (kind, level), each in its own unit (array_<kind>_<level>.cpp).
template <class Kind, class C, int Level>
void RegisterPolyArrayClass(py::module_& m, py::module_& constraint);

}  // namespace corvane

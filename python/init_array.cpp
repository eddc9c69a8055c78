// Registration of the array area: the polynomial array and view classes of
// the four kinds, the symbol generators, einsum and decode_solution.
#include <string>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"
#include "python/areas.h"
#include "python/array_area.h"
#include "python/array_args.h"
#include "python/array_items.h"
#include "python/array_types.h"
#include "python/lifetime.h"

namespace corvane {

using liborv::Binary;
using liborv::Ising;

std::string ArrayClassName(const char* kind_name, const char* base, int level) {
  std::string name = std::string(kind_name) + base;
  if (level > 0) name += "View" + std::to_string(level);
  return name;
}

namespace {

// Every class object exists before any member is defined, so that every
// signature names the Python classes.
template <class Kind, class C>
void DeclareArrayClasses(py::module_& m, const char* base) {
  ForEachLevel([&](auto level) {
    constexpr int L = decltype(level)::value;
    // Views keep the object they were taken from alive.
    py::class_<ArrayValue<Kind, C, L>>(m, ArrayClassName(KindName<Kind, C>(), base, L).c_str(),
                                       Collectable<ArrayValue<Kind, C, L>>());
  });
}

// The module functions over a list of polynomials of the kind.
template <class Kind, class C>
void RegisterListFunctions(py::module_& m) {
  using P = liborv::Poly<Kind, C>;
  using liborv::PolyFold;
  auto def = [&](const char* name, PolyFold fold) {
    m.def(
        name, [fold](const PolyListArg<P>& list) { return liborv::FoldPolys(fold, list.items); }, py::arg("list"));
  };
  def("sum_poly", PolyFold::kSum);
  def("pair_sum", PolyFold::kPairSum);
  def("product", PolyFold::kProduct);
  if constexpr (Kind::kIsBinary) {
    def("union", PolyFold::kUnion);
    def("intersection", PolyFold::kProduct);
    def("symmetric_difference", PolyFold::kSymmetricDifference);
  }
}

template <class Kind, class C>
void InitPolyArray(py::module_& m, py::module_& constraint) {
  RegisterPolyArrayClass<Kind, C, 0>(m, constraint);
  RegisterPolyArrayClass<Kind, C, 1>(m, constraint);
  RegisterPolyArrayClass<Kind, C, 2>(m, constraint);
  RegisterPolyArrayClass<Kind, C, 3>(m, constraint);
  RegisterListFunctions<Kind, C>(m);
}

}  // namespace

void DeclareArray(py::module_& m, const char* base) {
  DeclareArrayClasses<Binary, double>(m, base);
  DeclareArrayClasses<Binary, int>(m, base);
  DeclareArrayClasses<Ising, double>(m, base);
  DeclareArrayClasses<Ising, int>(m, base);
  DeclareSymbolGenerators(m, "SymbolGenerator");
}

void InitArray(py::module_& m, py::module_& constraint, const char* base) {
  m.attr("MAX_VIEW_NEST_DEPTH") = kMaxViewNestDepth;
  DefineArrayIterator();
  ThreadStrides();
  InitPolyArray<Binary, double>(m, constraint);
  InitPolyArray<Binary, int>(m, constraint);
  InitPolyArray<Ising, double>(m, constraint);
  InitPolyArray<Ising, int>(m, constraint);
  DefineEinsum(m);
  m.attr("newaxis") = py::none();
  RegisterSymbolGenerators(m, "SymbolGenerator");
  RegisterDecodeSolution(m);
}

}  // namespace corvane

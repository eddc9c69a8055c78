// The solver's result classes: LogicalResult, SolverResult, LogicalSolution,
// SolverSolution, each with real energies and, with the suffix "Int", integer
// ones. They have no constructor, no docstrings and nothing writable.
//
// Results are held through shared ownership and never change once they reach
// Python (the solver stores fresh records at every solve), so a solution
// handed out as a view (from `solutions` or iteration) stays valid for as long
// as it keeps its result alive. Indexing hands out an independent copy.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/solver.h"
#include "python/class_objects.h"
#include "python/lifetime.h"
#include "python/new_sequences.h"
#include "python/solver_bindings.h"

namespace corvane {
namespace {

using liborv::client::LogicalResult;
using liborv::client::LogicalSolution;
using liborv::client::SolverResult;
using liborv::client::SolverSolution;

template <class T>
py::object EnergyObject(T energy) {
  if constexpr (std::is_same_v<T, int>) {
    return py::int_(energy);
  } else {
    return py::float_(energy);
  }
}

template <class R>
void DefineResultMembers(py::class_<R, std::shared_ptr<R>>& cls) {
  using S = typename decltype(R::solutions)::value_type;
  cls.def_property_readonly("solutions", [](SelfObject<R> typed) {
    py::object self = typed.object;
    R& r = self.cast<Bound<R>>().get();
    py::list list = corvane::NewList(static_cast<Py_ssize_t>(r.solutions.size()));
    for (std::size_t i = 0; i < r.solutions.size(); ++i) {
      list[i] = InternalReference(&r.solutions[i], self);
    }
    return list;
  });
  cls.def("__getitem__", [](Bound<const R> self, std::size_t index) {
    const R& r = self.get();
    if (index >= r.solutions.size()) throw py::index_error();
    return S(r.solutions[index]);
  });
  cls.def("__len__", [](Bound<const R> self) { return self.get().solutions.size(); });
  cls.def("__iter__", [](SelfObject<R> typed) {
    return ItemIterator(typed.object, [](py::handle source, std::size_t k) -> py::object {
      R& r = source.cast<Bound<R>>().get();
      if (k >= r.solutions.size()) return py::object();
      return InternalReference(&r.solutions[k], source);
    });
  });
}

template <class T>
void DefineLogicalSolutionMembers(py::class_<LogicalSolution<T>>& cls) {
  using S = LogicalSolution<T>;
  // A new list on every access; the signature names the element type.
  cls.def_property_readonly("values", [](Bound<const S> b) -> const std::vector<int>& { return b.get().values; });
  cls.def_property_readonly("energy", [](Bound<const S> s) { return EnergyObject(s.get().energy); });
  cls.def_property_readonly("frequency", [](Bound<const S> s) { return s.get().frequency; });
}

template <class T>
void DefineSolverSolutionMembers(py::class_<SolverSolution<T>>& cls) {
  using S = SolverSolution<T>;
  // A new dictionary on every access, in the map's order.
  cls.def_property_readonly("values",
                            [](Bound<const S> b) -> const typename S::ValueMap& { return b.get().values; });
  cls.def_property_readonly("energy", [](Bound<const S> s) { return EnergyObject(s.get().energy); });
  cls.def_property_readonly("frequency", [](Bound<const S> s) { return s.get().frequency; });
  cls.def_property_readonly("is_feasible", [](Bound<const S> s) { return s.get().is_feasible; });
}

template <class T>
void DeclareResultClasses(py::module_& m, const std::string& suffix) {
  py::class_<LogicalResult<T>, std::shared_ptr<LogicalResult<T>>>(m, ("LogicalResult" + suffix).c_str(),
                                                                   Collectable<LogicalResult<T>>());
  py::class_<SolverResult<T>, std::shared_ptr<SolverResult<T>>>(m, ("SolverResult" + suffix).c_str(),
                                                                 Collectable<SolverResult<T>>());
  py::class_<LogicalSolution<T>>(m, ("LogicalSolution" + suffix).c_str(), Collectable<LogicalSolution<T>>());
  py::class_<SolverSolution<T>>(m, ("SolverSolution" + suffix).c_str(), Collectable<SolverSolution<T>>());
}

template <class T>
void RegisterResultClasses() {
  auto logical_result = ClassOf<LogicalResult<T>, std::shared_ptr<LogicalResult<T>>>();
  auto solver_result = ClassOf<SolverResult<T>, std::shared_ptr<SolverResult<T>>>();
  auto logical_solution = ClassOf<LogicalSolution<T>>();
  auto solver_solution = ClassOf<SolverSolution<T>>();
  DefineResultMembers(logical_result);
  DefineResultMembers(solver_result);
  DefineLogicalSolutionMembers(logical_solution);
  DefineSolverSolutionMembers(solver_solution);
}

}  // namespace

void DeclareSolverResults(py::module_& m) {
  DefineItemIterator();  // the results' and every client result's
  DefineSharedOwner();   // of the solver's views
  DeclareResultClasses<int>(m, "Int");
  DeclareResultClasses<double>(m, "");
}

void RegisterSolverResults(py::module_&) {
  RegisterResultClasses<int>();
  RegisterResultClasses<double>();
}

}  // namespace corvane

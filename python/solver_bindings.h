// The pieces of the solver area's registration that live in separate units
// (each unit compiles the handlers of a few input kinds for every client).
//
// Every function here is a template over the client list, instantiated once
// for corvane::SolverClients in its own unit; with an empty list (a build
// without any client) it registers nothing that needs a client.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/solver.h"
#include "python/docstrings.h"
#include "python/lifetime.h"
#include "python/solver_clients.h"

namespace corvane {

namespace py = pybind11;

// True for an object of a bound class one of whose C++ values was never
// constructed (made with __new__ alone): the binding library would hand out
// uninitialised storage for it.
inline bool HasUnconstructedValue(py::handle src) {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (!PyObject_TypeCheck(src.ptr(), base)) return false;
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  for (const auto& v_h : py::detail::values_and_holders(inst)) {
    // A constructed value is registered or owned through its holder (the
    // polynomial results of operators are not registered).
    if (!v_h.instance_registered() && !v_h.holder_constructed()) return true;
  }
  return false;
}

// An argument of type T (a bound class, loaded without a copy) that declines
// None and objects whose value was never constructed, so that these never
// reach the code as a reference.
template <class T>
struct Bound {
  T* ptr = nullptr;
  T& get() const { return *ptr; }
};

// What a `solve` overload's parameter of type T becomes: references are
// loaded as Bound, numbers as they are.
template <class T>
using SolveParam = std::conditional_t<std::is_reference_v<T>, Bound<std::remove_reference_t<T>>, T>;
template <class T>
decltype(auto) Unwrap(const Bound<T>& b) {
  return b.get();
}
template <class T>
T Unwrap(T value) {
  return value;
}

// The docstring table of the Solver class.
liborv::DocstringRegistry MakeSolverDocstrings();

// The eight result classes, in this order: LogicalResultInt, SolverResultInt,
// LogicalSolutionInt, SolverSolutionInt, then the same without the suffix.
// DeclareSolverResults makes the class objects, RegisterSolverResults their
// members.
void DeclareSolverResults(py::module_& m);
void RegisterSolverResults(py::module_& m);

// The `solve` overloads, in the order Python tries them: the four polynomial
// kinds, the four model kinds, the four matrix kinds with a constant, the six
// constraint forms. `cls` is the Solver class; only the first overload takes
// the `solve` docstring from `docs`.
template <class List>
void DefineSolvePolyOverloads(py::handle cls, liborv::DocstringRegistry& docs);
template <class List>
void DefineSolveModelOverloads(py::handle cls);
template <class List>
void DefineSolveMatrixOverloads(py::handle cls);
template <class List>
void DefineSolveConstraintOverloads(py::handle cls);

// One `solve` overload: the input loaded by reference (arg_names for its
// parameters, defaults included), turned into the result by `handler`
// (called with the solver of the alternative held and the inputs) while the
// solver's client cannot be replaced.
template <class V, class... Inputs, class Handler, class... Extra>
void DefineSolve(py::class_<V>& cls, Handler handler, const Extra&... extra) {
  cls.def(
      "solve",
      [handler](Bound<V> self, SolveParam<Inputs>... inputs) {
        return self.get().VisitToSolve([&](auto& solver) { return handler(solver, Unwrap(inputs)...); });
      },
      extra...);
}

// A new Python result that owns the record (results are shared, never
// changed once they reach Python).
template <class T>
std::shared_ptr<liborv::client::SolverResult<T>> ShareResult(liborv::client::SolverResult<T>&& r) {
  return std::make_shared<liborv::client::SolverResult<T>>(std::move(r));
}

// Whether the Python object that refers to *address, if there is one, was
// handed out by a solver other than `keeper`. A copied solver shares its
// logical result with the solver it was copied from (it never changes once
// stored); the one that finds the record handed out by the other takes a
// copy of its own to hand out. One object serving both would have to keep
// both alive, and so, held, every copy that ever read it. So an object that
// already refers to a solver's record is that solver's own, tied to it (a
// copied solver's client and client result are copies of its own from the
// start).
template <class T>
bool HandedOutByAnother(const T* address, py::handle keeper) {
  py::object existing = ExistingWrapper(address);
  return existing && !KeepsAlive(existing, keeper);
}

// A Python object of T's registered class that refers to *owned without
// copying it, keeps `owned` alive through shared ownership and keeps
// `keeper` alive as well. An object that already refers to it is returned
// (see HandedOutByAnother). `kept` names what *owned holds of Python
// objects, for the cyclic collector once `keeper` has let go of it, and
// `release` lets go of them (see SharedOwner).
// `owned` is taken by value: making the view can start a collection, and a
// finaliser run by it can solve again or replace the client, which lets go
// of the record the view is to show.
template <class T>
py::object SharedView(std::shared_ptr<T> owned, py::handle keeper, KeptOfShared kept = nullptr,
                      ReleaseOfShared release = nullptr) {
  using Plain = std::remove_const_t<T>;
  if (py::object existing = ExistingWrapper<Plain>(owned.get())) return existing;
  py::object view = py::cast(const_cast<Plain*>(owned.get()), py::return_value_policy::reference);
  TieLifetime(view, SharedOwner(owned, kept, release));
  TieLifetime(view, keeper);
  return view;
}

}  // namespace corvane

namespace pybind11::detail {

template <class T>
struct type_caster<corvane::Bound<T>> {
  using Plain = std::remove_const_t<T>;
  using Inner = make_caster<Plain>;
  PYBIND11_TYPE_CASTER(corvane::Bound<T>, Inner::name);

  bool load(handle src, bool convert) {
    if (corvane::HasUnconstructedValue(src) || !inner_.load(src, convert)) return false;
    value.ptr = cast_op<Plain*>(inner_);
    return value.ptr != nullptr;
  }

 private:
  Inner inner_;
};

}  // namespace pybind11::detail

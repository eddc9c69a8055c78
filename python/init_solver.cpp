// Registration of the solver area: the result classes, then the Solver class
// (constructors, `solve`, properties) over the union of the clients of
// python/solver_clients.h.
//
// What the Solver hands out of itself:
//   * `client`: a view of the solver's own client (changes through it reach
//     the next solve). The view shares ownership of that client, so it stays
//     valid when the client is replaced by one of another type; it then no
//     longer belongs to the solver. A client of the same type is assigned in
//     place, and the view shows it.
//   * `client_result`, `logical_result`: the records of the latest solve,
//     shared. A solve stores fresh records, so an object read before a later
//     solve keeps showing the solve it was read after; read the property again
//     for the new one.
//   * `solve` returns a new result that owns its record.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/areas.h"
#include "python/class_objects.h"
#include "python/lifetime.h"
#include "python/solver_bindings.h"

namespace corvane {
namespace {

// The Python objects a client holds (a D-Wave client's sampler, see
// OceanConnection), for the cyclic collector.
template <class C>
py::object* KeptByClient(const void* client) {
  if constexpr (std::is_base_of_v<liborv::client::dwave::OceanConnection, C>) {
    return static_cast<const C*>(client)->KeptSampler();
  } else {
    return nullptr;
  }
}

// Lets go of what KeptByClient names: the cyclic collector is about to free
// one of the `holders` that share the client (see Collectable).
template <class C>
void ReleasedByClient(const void* client, long holders) {
  if constexpr (std::is_base_of_v<liborv::client::dwave::OceanConnection, C>) {
    const_cast<C*>(static_cast<const C*>(client))->DropSamplerForHolder(holders);
  }
}

template <class C>
using SolverOf = liborv::Solver<C>;

// f(std::type_identity<C>{}) for every client of the list, from the highest
// index down: the order of the constructors and of the client setter's tests.
template <class... C, class F>
void ForEachClientDescending(SolverClientList<C...>, F&& f) {
  constexpr std::size_t n = sizeof...(C);
  using Tuple = std::tuple<C...>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::type_identity<std::tuple_element_t<n - 1 - I, Tuple>>{}), ...);
  }(std::make_index_sequence<n>{});
}

// The client with index 0 (the solver's default client), if the list has it.
template <class List>
struct DefaultClientOf {
  using type = void;
};
template <class First, class... Rest>
struct DefaultClientOf<SolverClientList<First, Rest...>> {
  using type = std::conditional_t<liborv::SolverPath<First>::kIndex == 0, First, void>;
};

template <class V>
V& SolverOfObject(py::handle self) {
  return self.cast<Bound<V>>().get();
}

// The Python class of client type C, or null when its area registered none.
template <class C>
PyObject* ClientClass() {
  const auto* info = py::detail::get_type_info(typeid(C));
  return info == nullptr ? nullptr : reinterpret_cast<PyObject*>(info->type);
}

template <class List>
void DefineConstructors(py::class_<typename List::Variant>& cls, liborv::DocstringRegistry& docs) {
  using V = typename List::Variant;
  using Default = typename DefaultClientOf<List>::type;
  if constexpr (!std::is_void_v<Default>) {
    cls.def(py::init([] { return std::make_unique<V>(Default()); }), liborv::GetDocstring(docs, "__init__"));
  }
  cls.def(py::init([](Bound<const V> other) { return std::make_unique<V>(other.get()); }),
          liborv::GetDocstring(docs, "__init__"));
  ForEachClientDescending(List{}, [&](auto tag) {
    using C = typename decltype(tag)::type;
    cls.def(py::init([](Bound<const C> client) { return std::make_unique<V>(client.get()); }), py::arg("client"));
  });
}

// The client setter: every client type is tested, from the highest index
// down, by Python's instance test; the last match, the lowest index, is the
// client a fresh solver is assigned over a copy of. Every test is made
// before anything is assigned: a later test that raises (an instance check
// of user code), or a match whose object cannot be loaded as that client,
// leaves the solver as it was.
template <class List>
void AssignClient(typename List::Variant& v, py::handle value) {
  using V = typename List::Variant;
  void (*assign)(V&, py::handle) = nullptr;
  ForEachClientDescending(List{}, [&](auto tag) {
    using C = typename decltype(tag)::type;
    PyObject* type = ClientClass<C>();
    if (type == nullptr) return;
    const int is_instance = PyObject_IsInstance(value.ptr(), type);
    if (is_instance < 0) throw py::error_already_set();
    if (is_instance == 0) return;
    // The binding library's reference cast error, raised (not taken as a
    // mismatch of arguments): an object whose client was never constructed.
    if (HasUnconstructedValue(value)) throw std::runtime_error("");
    assign = [](V& solver, py::handle client) { solver.AssignClient(client.cast<const C&>()); };
  });
  if (assign == nullptr) throw std::invalid_argument("Invalid type of client");
  assign(v, value);
}

// A read-write setting that the solver of every client holds under the same
// name; member(solver) is the setting's member.
template <class T, class V, class Member>
void DefineSetting(py::class_<V>& cls, const char* name, Member member, liborv::DocstringRegistry& docs) {
  cls.def_property(
      name, [member](Bound<const V> self) { return self.get().Visit([&](const auto& s) -> T { return member(s); }); },
      [member](Bound<V> self, T value) { self.get().Visit([&](auto& s) { member(s) = value; }); },
      liborv::GetDocstring(docs, name));
}

template <class List>
void DefineProperties(py::class_<typename List::Variant>& cls, liborv::DocstringRegistry& docs) {
  using V = typename List::Variant;
  using liborv::GetDocstring;

  cls.def_property_readonly(
      "client_result",
      [](SelfObject<V> typed) -> py::object {
        py::object self = typed.object;
        return SolverOfObject<V>(self).Visit([&](auto& solver) -> py::object {
          if (!solver.shared_client_result()) return py::none();
          return SharedView(solver.shared_client_result(), self);
        });
      },
      GetDocstring(docs, "client_result"));
  cls.def_property_readonly(
      "logical_result",
      [](SelfObject<V> typed) -> py::object {
        py::object self = typed.object;
        return SolverOfObject<V>(self).Visit([&](auto& solver) -> py::object {
          if (!solver.shared_logical_result()) return py::none();
          if (HandedOutByAnother(solver.logical_result(), self)) solver.StoreLogicalResult(*solver.logical_result());
          const auto& result = solver.shared_logical_result();
          using Record = liborv::client::LogicalResult<double>;
          if (py::object existing = ExistingWrapper<Record>(result.get())) return existing;
          py::object view = py::cast(std::const_pointer_cast<Record>(result));
          TieLifetime(view, self);
          return view;
        });
      },
      GetDocstring(docs, "logical_result"));
  cls.def_property(
      "client",
      [](SelfObject<V> typed) -> py::object {
        py::object self = typed.object;
        return SolverOfObject<V>(self).Visit(
            [&](auto& solver) -> py::object {
              // The view's client outlives the solver's hold when a client of
              // another kind replaces it.
              using C = typename std::decay_t<decltype(solver)>::ClientType;
              return SharedView(solver.shared_client(), self, &KeptByClient<C>, &ReleasedByClient<C>);
            });
      },
      [](Bound<V> self, py::object value) { AssignClient<List>(self.get(), value); }, GetDocstring(docs, "client"));
  DefineSetting<std::int64_t>(
      cls, "embedding_time_limit", [](auto& s) -> auto& { return s.embedding_time_limit; }, docs);
  DefineSetting<double>(cls, "chain_strength", [](auto& s) -> auto& { return s.chain_strength; }, docs);
  DefineSetting<bool>(cls, "filter_solution", [](auto& s) -> auto& { return s.filter_solution; }, docs);
  DefineSetting<bool>(cls, "sort_solution", [](auto& s) -> auto& { return s.sort_solution; }, docs);
  DefineSetting<bool>(cls, "deduplicate", [](auto& s) -> auto& { return s.deduplicate; }, docs);
  cls.def_property_readonly(
      "execution_time",
      [](Bound<const V> self) -> py::object {
        return self.get().Visit([](const auto& s) -> py::object {
          using C = typename std::decay_t<decltype(s)>::ClientType;
          const auto* result = s.client_result();
          if (result == nullptr) return py::none();
          return py::int_(liborv::SolverPath<C>::ExecutionTime(*result));
        });
      },
      GetDocstring(docs, "execution_time"));
}

// What a solver reports to the cyclic collector, besides the objects it
// keeps alive: the Python objects its client holds, which the collector
// would otherwise take for references from outside.
template <class V>
std::array<py::object*, 1> KeptBySolver(V& v) {
  return v.Visit([](auto& solver) -> std::array<py::object*, 1> {
    using C = typename std::decay_t<decltype(solver)>::ClientType;
    return {KeptByClient<C>(&solver.client())};
  });
}

// The solver's client lets go of its Python objects, once the views of the
// client that share it are being freed too.
template <class V>
void ReleasedBySolver(V& v) {
  v.Visit([](auto& solver) {
    using C = typename std::decay_t<decltype(solver)>::ClientType;
    ReleasedByClient<C>(&solver.client(), solver.shared_client().use_count());
  });
}

template <class List>
void DeclareSolverClass(py::module_& m, const char* name) {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    liborv::DocstringRegistry docs = MakeSolverDocstrings();
    // Its objects never let go of the client's objects: a sampler is let go
    // of in an order of its own.
    py::class_<V>(m, name, liborv::GetDocstring(docs, "__class__"), Collectable<V, &KeptBySolver<V>, false, &ReleasedBySolver<V>>());
  }
}

template <class List>
void RegisterSolverClass() {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    liborv::DocstringRegistry docs = MakeSolverDocstrings();
    auto cls = ClassOf<V>();
    {
      // The docstrings of __init__ and solve carry their own first lines.
      py::options options;
      options.disable_function_signatures();
      DefineConstructors<List>(cls, docs);
      DefineSolvePolyOverloads<List>(cls, docs);
      DefineSolveModelOverloads<List>(cls);
      DefineSolveMatrixOverloads<List>(cls);
      DefineSolveConstraintOverloads<List>(cls);
    }
    DefineProperties<List>(cls, docs);
  }
}

}  // namespace

void DeclareSolver(py::module_& m, const char* base) {
  DeclareSolverResults(m);
  DeclareSolverClass<SolverClients>(m, base);
}

void InitSolver(py::module_& m, const char* base) {
  RegisterSolverResults(m);
  RegisterSolverClass<SolverClients>();
}

}  // namespace corvane

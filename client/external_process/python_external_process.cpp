// Python classes of the external process client: ExternalProcessClient, its
// parameters, its result and the result's timing, in the `client` submodule.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "python/lifetime.h"
#include "client/external_process/external_process_client.h"
#include "client/python_client_result.h"
#include "client/python_client_solution.h"
#include "core/checked.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "core/quadratic_only.h"
#include "python/areas.h"
#include "python/docstrings.h"
#include "python/text_arg.h"

namespace corvane {

namespace {

using liborv::Binary;
using liborv::Ising;
using liborv::Poly;
using liborv::client::ClientSolution;
using Client = liborv::client::ExternalProcessAnnealerClient;
using Parameters = Client::Parameters;
using Result = Client::Result;
using Timing = liborv::client::Timing<Client>;
using Solution = ClientSolution<double>;

// One table for each Python class registered below. The set is a local of
// InitExternalProcessClient and goes by reference to the functions that define members.
struct DocstringTables {
  liborv::DocstringTable client;
  liborv::DocstringTable parameters;
  liborv::DocstringTable result;
  liborv::DocstringTable timing;
  liborv::DocstringTable solution;
};

// Every text of this area is empty; the tables exist so that each member is
// documented in one place when texts are written.
DocstringTables MakeExternalProcessDocstringTables() {
  // The parameters and timing tables stay without keys, and no definition below looks one up in
  // them.
  DocstringTables t;
  // The keys are the names under which the member definitions look their texts up, so a renamed
  // property has to be renamed here too.
  for (const char* key : {"version", "num_bits", "solve"}) liborv::AddDocstring(t.client, key, "");
  for (const char* key : {"timing", "solutions", "annealing_time_ms"}) liborv::AddDocstring(t.result, key, "");
  for (const char* key : {"values", "energy", "frequency"}) liborv::AddDocstring(t.solution, key, "");
  return t;
}

// The client answers 0/1; an Ising problem was solved as its binary image
// with s = 2q - 1, so 0 stands for the spin -1.
void ValuesToSpins(std::optional<Result>& result) {
  // An empty optional passes through unchanged and reaches Python as None.
  if (result) liborv::client::BinaryValuesToSpins(*result);
}

// A plain function around one overload of Client::Solve, so that its address can be given to
// cls.def.
template <class C>
std::optional<Result> SolveBinaryPoly(const Client& client, const Poly<Binary, C>& p) {
  return client.Solve(p);
}

// The constant that the substitution creates stays inside the binary polynomial, so the energies
// need no correction afterwards. For example 3*s becomes 6*q - 3, which gives -3 at q = 0, the
// same as s = -1.
template <class C>
std::optional<Result> SolveIsingPoly(const Client& client, const Poly<Ising, C>& p) {
  std::optional<Result> result = client.Solve(liborv::QuadraticToBinary(p, liborv::ThrowNotQuadraticEquation));
  ValuesToSpins(result);
  return result;
}

// Matrix and constant share C, so the constant's type follows the matrix. For an integer matrix
// pybind11 refuses a Python float such as 0.5 as the constant.
template <class C>
std::optional<Result> SolveBinaryMatrix(const Client& client, const liborv::QuboMatrix<C>& matrix, C constant) {
  return client.Solve(matrix, constant);
}

template <class C>
std::optional<Result> SolveIsingMatrix(const Client& client, const liborv::IsingMatrix<C>& matrix, C constant) {
  // The substitution leaves a constant that a matrix has no cell for, and it is returned as the
  // shift. A lone coupling 3*s0*s1 becomes 12*q0*q1 - 6*q0 - 6*q1 + 3, so its shift is 3.
  auto [qubo, shift] = matrix.ToQuboMatrix(true);
  C total;
  if constexpr (std::is_same_v<C, int>) {
    // Signed overflow is undefined in C++, and two ints that fit can have a sum that does not,
    // such as 2000000000 + 200000000.
    total = liborv::CheckedAdd(constant, shift);
  } else {
    total = constant + shift;
  }
  // The shift travels with the caller's constant, so the energies are those of the Ising problem
  // and only the values are left to convert.
  std::optional<Result> result = client.Solve(qubo, total);
  ValuesToSpins(result);
  return result;
}

void InitExternalProcessClientMembers(py::class_<Client>& cls, DocstringTables& docs) {
  // Both values are static members of the client, so the getters ignore the instance they are
  // called on.
  cls.def_property_readonly(
         "version", [](const Client&) { return std::string(Client::version); },
         liborv::GetDocstring(docs.client, "version"))
      .def_property_readonly(
          "num_bits", [](const Client&) { return Client::num_bits; }, liborv::GetDocstring(docs.client, "num_bits"));
  // pybind11 tries the overloads in the order they are defined, first without implicit conversions
  // and then with them, so the order can decide which one takes an argument that fits several. The
  // docstring hangs on the last overload.
  cls.def("solve", &SolveBinaryPoly<double>)
      .def("solve", &SolveBinaryPoly<int>)
      .def("solve", &SolveIsingPoly<double>)
      .def("solve", &SolveIsingPoly<int>)
      .def("solve", &SolveBinaryMatrix<double>, py::arg("matrix"), py::arg("constant") = 0.0)
      .def("solve", &SolveBinaryMatrix<int>, py::arg("matrix"), py::arg("constant") = 0)
      .def("solve", &SolveIsingMatrix<double>, py::arg("matrix"), py::arg("constant") = 0.0)
      .def("solve", &SolveIsingMatrix<int>, py::arg("matrix"), py::arg("constant") = 0,
           liborv::GetDocstring(docs.client, "solve"));
}

// The program's headline time: its wall-clock run time, already in
// milliseconds.
double RunMilliseconds(const Timing& t) { return t.annealing_time; }

// Hands the shared definition the same time function that makes a timing object callable, so both
// read one number.
void InitExternalProcessClientResultMembers(py::class_<Result>& cls, DocstringTables& docs) {
  liborv::client::DefineClientResultMembers(cls, docs.result, RunMilliseconds);
}

}  // namespace

// The base name is the prefix of the other classes: "ExternalProcessClient" gives
// ExternalProcessClientParameters, ExternalProcessClientResult and
// ExternalProcessClientResultTiming.
void InitExternalProcessClient(py::module_& client, const char* base) {
  DocstringTables docs = MakeExternalProcessDocstringTables();
  const std::string name = base;

  // Every class exists before any member is defined, so that signatures name
  // the Python classes.
  py::class_<Parameters> parameters(client, (name + "Parameters").c_str(), corvane::Collectable<Parameters>());
  py::class_<Client> cls(client, name.c_str(), corvane::Collectable<Client>());
  py::class_<Result> result(client, (name + "Result").c_str(), corvane::Collectable<Result>());
  // The solution type is not specific to this client, and pybind11 refuses to register one C++
  // type twice, so it goes through a shared helper instead of its own py::class_.
  liborv::client::RegisterClientSolutionOnce(client, docs.solution, nullptr);
  py::class_<Timing> timing(client, (name + "ResultTiming").c_str(), corvane::Collectable<Timing>());

  parameters
      .def_property(
          "timeout",
          [](const Parameters& p) -> py::object {
            // An unset timeout reads as None. The setter takes an integer, so assigning None
            // raises a TypeError.
            if (!p.timeout()) return py::none();
            return py::int_(*p.timeout());
          },
          [](Parameters& p, std::int64_t milliseconds) { p.set_timeout(milliseconds); })
      .def_property(
          "command", [](const Parameters& p) { return p.command(); },
          [](Parameters& p, const corvane::TextArg& command) { p.set_command(command.value); });

  InitExternalProcessClientMembers(cls, docs);
  cls.def(py::init([](const corvane::TextArg& command) {
            Client c;
            // An empty text leaves the command as the default constructor set it, and set_command
            // is not called.
            if (!command.value.empty()) c.parameters.set_command(command.value);
            return c;
          }))
      .def_property_readonly("parameters", corvane::TiedMember<Client, Parameters>(&Client::parameters));

  InitExternalProcessClientResultMembers(result, docs);

  // Calling the timing object and reading annealing_time give the same number of milliseconds.
  timing.def("__call__", RunMilliseconds)
      .def_property_readonly("annealing_time", [](const Timing& t) { return t.annealing_time; });
}

}  // namespace corvane

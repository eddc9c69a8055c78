// Registration of the ABS client area: ABSClientParameters, ABSClient,
// ABSClientResult (with the shared ClientSolution) and ABSClientResultTiming.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/abs/abs_client.h"
#include "client/abs/python_abs_docstrings.h"
#include "client/class_names.h"
#include "client/python_client_property.h"
#include "client/python_client_result.h"
#include "client/python_client_solution.h"
#include "client/python_client_solve.h"
#include "python/areas.h"
#include "python/lifetime.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Parameters = ABSClient::Parameters;
using ABSTiming = Timing<ABSClient>;

// The service's headline time: its actual run time, in milliseconds.
double ActualMilliseconds(const ABSTiming& t) { return t.actual_time * 1000.0; }

// Python integers come in as signed 64-bit and are cast to unsigned before the property sees them,
// so -1 reaches timeout.set as 18446744073709551615 and is refused there for being too large. The
// scale setter compares with 0 instead of casting: True arrives as 1, and 2 or -1 also store true.
void InitABSClientParameters(py::class_<Parameters>& cls, DocstringTable& docs) {
  // Taken as a signed integer: a negative value fails the range check with
  // its message instead of a conversion error.
  cls.def_property(
      "timeout", [](const Parameters& p) { return p.timeout.get(); },
      [](Parameters& p, std::int64_t seconds) { p.timeout.set(static_cast<std::uint64_t>(seconds)); },
      GetDocstring(docs, "timeout"));
  // Nothing but the spelling ties the Python name to the member pointer. Two parameters of the
  // same type could be exchanged here and still compile, so check both when adding or renaming
  // one.
  DefParameterProperty(cls, "target_energy", &Parameters::target_energy, docs);
  DefParameterProperty(cls, "word_size", &Parameters::word_size, docs);
  DefParameterProperty(cls, "arithmetic_precision", &Parameters::arithmetic_precision, docs);
  // An integer, as for timeout: any value but 0 turns scaling on.
  cls.def_property(
      "scale", [](const Parameters& p) { return p.scale.get(); },
      [](Parameters& p, std::int64_t on) { p.scale.set(on != 0); }, GetDocstring(docs, "scale"));
}

// version, num_bits and the solve overloads.
void InitABSClientMembers(py::class_<ABSClient>& cls, DocstringTable& docs) {
  // Both constants belong to the C++ class, so the getters take self as a plain py::object and
  // ignore it. Being instance properties, they need an instance in Python: client.version gives
  // the text, while ABSClient.version gives the property object itself.
  cls.def_property_readonly(
      "version", [](py::object) { return std::string(ABSClient::version); }, GetDocstring(docs, "version"));
  // The same constant is kMaxVariables in abs_solver.h, so the limit shown to Python and the one
  // the solver checks a model against change together.
  cls.def_property_readonly(
      "num_bits", [](py::object) { return ABSClient::num_bits; }, GetDocstring(docs, "num_bits"));
  DefineModelSolves(cls, docs);
}

// timing, solutions, annealing_time_ms, indexing, length and iteration.
void InitABSClientResultMembers(py::class_<ABSClientResult>& cls, DocstringTable& docs) {
  // The shared helper serves every client, so it is told here which field of this client's timing
  // record counts as its time, and in which unit.
  DefineClientResultMembers(cls, docs, ActualMilliseconds);
}

}  // namespace

}  // namespace liborv::client

namespace corvane {

// The name given is both the client's class name and the prefix of the other names: "ABSClient"
// leads to ABSClientParameters, ABSClientResult and ABSClientResultTiming. The docstrings spell
// these names out as fixed text, so their cross-references fit only that prefix.
void InitABSClient(py::module_& client, const char* name) {
  using namespace liborv::client;
  using liborv::GetDocstring;
  // Local on purpose: pybind11 copies names and docstrings while registering, so the tables may go
  // when this function returns. They are not const because the Init functions take them by
  // non-const reference.
  ABSDocstringTables docs = MakeABSDocstringTables();
  const std::string base = name;

  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<Parameters> parameters_cls(
      client, (base + liborv::utility::UnqualifiedName("liborv::client::ABSClient::Parameters")).c_str(),
      GetDocstring(docs.parameters, "__class__"), corvane::Collectable<Parameters>());
  py::class_<ABSClient> client_cls(client, name, GetDocstring(docs.client, "__class__"),
                                   corvane::Collectable<ABSClient>());
  py::class_<ABSClientResult> result_cls(client, (base + "Result").c_str(), GetDocstring(docs.result, "__class__"),
                                         corvane::Collectable<ABSClientResult>());
  // ClientSolution is one Python class for all client areas. If another area has registered it
  // already, that area's docstrings stay in use and this table's texts are not shown.
  RegisterClientSolutionOnce(client, docs.solution, GetDocstring(docs.solution, "__class__"));
  // result.timing hands out this record, and pybind11 raises a TypeError when asked to convert a
  // type that was never registered.
  py::class_<ABSTiming> timing_cls(client, (base + "ResultTiming").c_str(), GetDocstring(docs.timing, "__class__"),
                                   corvane::Collectable<ABSTiming>());

  InitABSClientParameters(parameters_cls, docs.parameters);

  InitABSClientMembers(client_cls, docs.client);
  DefInitFromThreeTexts(client_cls, "url", "user_name", "password");
  DefSettingProperty(client_cls, "url", &ABSClient::url, docs.client);
  DefSettingProperty(client_cls, "write_request_data", &ABSClient::write_request_data, docs.client);
  DefSettingProperty(client_cls, "write_response_data", &ABSClient::write_response_data, docs.client);
  DefSettingProperty(client_cls, "user_name", &ABSClient::user_name, docs.client);
  DefSettingProperty(client_cls, "password", &ABSClient::password, docs.client);
  DefSettingProperty(client_cls, "proxy", &ABSClient::proxy, docs.client);
  // Has to expose the client's own record and not a copy, or an assignment such as
  // client.parameters.timeout = 1 would change a temporary and be lost.
  DefMemberView(client_cls, "parameters", &ABSClient::parameters, docs.client);

  InitABSClientResultMembers(result_cls, docs.result);
  result_cls
      .def_property_readonly(
          "one_hot_row", [](const ABSClientResult& r) { return r.one_hot_row; }, GetDocstring(docs.result, "one_hot_row"))
      .def_property_readonly(
          "one_hot_column", [](const ABSClientResult& r) { return r.one_hot_column; },
          GetDocstring(docs.result, "one_hot_column"));

  // Calling the timing object gives milliseconds while its actual_time property gives seconds: for
  // 0.0125 the call returns 12.5. SolverPath's ExecutionTime cuts the same product to whole
  // milliseconds, here 12.
  timing_cls.def("__call__", ActualMilliseconds)
      .def_property_readonly(
          "actual_time", [](const ABSTiming& t) { return t.actual_time; }, GetDocstring(docs.timing, "actual_time"))
      .def_property_readonly(
          "specified_time", [](const ABSTiming& t) { return t.specified_time; },
          GetDocstring(docs.timing, "specified_time"))
      .def_property_readonly(
          "time_to_solution", [](const ABSTiming& t) { return t.time_to_solution; },
          GetDocstring(docs.timing, "time_to_solution"));
}

}  // namespace corvane

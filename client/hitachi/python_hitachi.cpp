// Registration of the Hitachi CMOS annealing client area: HitachiClient with
// its parameter and output-switch views, the eight model overloads of solve,
// and its result classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "client/class_names.h"
#include "client/hitachi/hitachi_client.h"
#include "client/hitachi/python_hitachi_docstrings.h"
#include "client/python_client_property.h"
#include "client/python_client_result.h"
#include "client/python_client_solution.h"
#include "client/python_client_solve.h"
#include "python/areas.h"
#include "python/lifetime.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Parameters = HitachiClient::Parameters;
using Outputs = HitachiClient::Parameters::Outputs;

// The machine's execution time in milliseconds.
double ExecutionMilliseconds(const Timing<HitachiClient>& t) { return static_cast<double>(t.execution_time) / 1e6; }

// The pointers name the public OptionalProperty members, not the private optionals ending in an
// underscore, so an assignment from Python goes through the same property as one from C++. The
// attribute names have to equal the keys that AddOutputs writes.
void DefineOutputs(py::class_<Outputs>& cls, DocstringTable& docs) {
  DefParameterProperty(cls, "spins", &Outputs::spins, docs);
  DefParameterProperty(cls, "energies", &Outputs::energies, docs);
  DefParameterProperty(cls, "execution_time", &Outputs::execution_time, docs);
  // Zero is a value of its own here and not the same as unset: an unset field is left out of the
  // request, while 0 asks for all outputs.
  DefParameterProperty(cls, "num_outputs", &Outputs::num_outputs, docs);
}

void DefineParameters(py::class_<Parameters>& cls, DocstringTable& docs) {
  DefParameterProperty(cls, "num_executions", &Parameters::num_executions, docs);
  DefParameterProperty(cls, "temperature_num_steps", &Parameters::temperature_num_steps, docs);
  DefParameterProperty(cls, "temperature_step_length", &Parameters::temperature_step_length, docs);
  DefParameterProperty(cls, "temperature_initial", &Parameters::temperature_initial, docs);
  DefParameterProperty(cls, "temperature_target", &Parameters::temperature_target, docs);
  // Outputs is held by value inside Parameters, so it is bound as a view. An assignment such as
  // client.parameters.outputs.num_outputs = 0 has to reach the client's own object; made on a
  // copy, it would be lost.
  DefMemberView(cls, "outputs", &Parameters::outputs, docs);
}

void DefineClient(py::class_<HitachiClient>& cls, DocstringTable& docs) {
  // version and num_bits are constants of the C++ class. The lambdas take the client only because
  // a property getter is called with the instance, and they ignore it.
  cls.def_property_readonly(
      "version", [](const HitachiClient&) { return std::string(HitachiClient::version); },
      GetDocstring(docs, "version"));
  cls.def_property_readonly(
      "num_bits", [](const HitachiClient&) { return HitachiClient::num_bits; }, GetDocstring(docs, "num_bits"));
  DefineModelSolves(cls, docs);
  // The names follow the parameter order of the C++ constructor: token, url, proxy. All three are
  // texts, so the compiler cannot notice a swapped pair.
  DefInitFromThreeTexts(cls, "token", "url", "proxy");
  DefSettingProperty(cls, "url", &HitachiClient::url, docs);
  DefSettingProperty(cls, "token", &HitachiClient::token, docs);
  DefSettingProperty(cls, "proxy", &HitachiClient::proxy, docs);
  DefSettingProperty(cls, "write_request_data", &HitachiClient::write_request_data, docs);
  DefSettingProperty(cls, "write_response_data", &HitachiClient::write_response_data, docs);
  DefMemberView(cls, "parameters", &HitachiClient::parameters, docs);
}

// ExecutionMilliseconds is handed to the shared result members because the record holds
// nanoseconds. It divides as a double and keeps the fraction, unlike SolverPath::ExecutionTime,
// which cuts to whole milliseconds: 2500000 ns is 2.5 here and 2 there.
void DefineResult(py::class_<HitachiClientResult>& cls, DocstringTable& docs) {
  DefineClientResultMembers(cls, docs, ExecutionMilliseconds);
  cls.def_property_readonly(
      "job_id", [](const HitachiClientResult& r) { return r.job_id; }, GetDocstring(docs, "job_id"));
  // A record starts with status 255, so that value can also mean that no status was ever stored.
  cls.def_property_readonly(
      "status", [](const HitachiClientResult& r) { return r.status; }, GetDocstring(docs, "status"));
}

// The two ways to read the time differ in unit and type: calling the object gives milliseconds as
// a float, the attribute gives the stored nanoseconds as an integer. For 1500000 ns, timing() is
// 1.5 and timing.execution_time is 1500000.
void DefineTiming(py::class_<Timing<HitachiClient>>& cls, DocstringTable& docs) {
  cls.def("__call__", ExecutionMilliseconds);
  cls.def_property_readonly(
      "execution_time", [](const Timing<HitachiClient>& t) { return t.execution_time; },
      GetDocstring(docs, "execution_time"));
}

}  // namespace

}  // namespace liborv::client

namespace corvane {

// Registers the client's classes in the given module, with base as the client's Python name and as
// the prefix of the names of its helper classes. It works in two passes, first the class objects
// and then their members.
void InitHitachiClient(py::module_& client, const char* base) {
  using namespace liborv::client;
  const std::string prefix = base;
  // The help texts refer to HitachiClientParameters and HitachiClientParametersOutputs, so base
  // joined with these pieces has to give exactly those names, or the cross references lead
  // nowhere.
  const std::string parameters = liborv::utility::UnqualifiedName("liborv::client::HitachiClient::Parameters");
  const std::string outputs = liborv::utility::UnqualifiedName("liborv::client::HitachiClient::Parameters::Outputs");
  HitachiClientDocstrings docs = MakeHitachiClientDocstrings();
  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<Outputs> outputs_cls(client, (prefix + parameters + outputs).c_str(),
                                  liborv::GetDocstring(docs.outputs, "__class__"), corvane::Collectable<Outputs>());
  py::class_<Parameters> parameters_cls(client, (prefix + parameters).c_str(),
                                        liborv::GetDocstring(docs.parameters, "__class__"),
                                        corvane::Collectable<Parameters>());
  py::class_<HitachiClient> client_cls(client, prefix.c_str(), liborv::GetDocstring(docs.client, "__class__"),
                                       corvane::Collectable<HitachiClient>());
  py::class_<HitachiClientResult> result_cls(client, (prefix + "Result").c_str(),
                                             liborv::GetDocstring(docs.result, "__class__"),
                                             corvane::Collectable<HitachiClientResult>());
  // The solution class carries no client prefix, and pybind11 refuses a second registration of the
  // same C++ type, hence the call that registers it once. No Define function follows for it below.
  RegisterClientSolutionOnce(client, docs.solution, liborv::GetDocstring(docs.solution, "__class__"));
  py::class_<Timing<HitachiClient>> timing_cls(client, (prefix + "ResultTiming").c_str(),
                                               liborv::GetDocstring(docs.timing, "__class__"),
                                               corvane::Collectable<Timing<HitachiClient>>());
  // Each class reads its own table because keys repeat between them: execution_time is a switch in
  // the outputs table and a measured time in the timing table.
  DefineOutputs(outputs_cls, docs.outputs);
  DefineParameters(parameters_cls, docs.parameters);
  DefineClient(client_cls, docs.client);
  DefineResult(result_cls, docs.result);
  DefineTiming(timing_cls, docs.timing);
}

}  // namespace corvane

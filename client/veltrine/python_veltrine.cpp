// Registration of the Veltrine client area: VeltrineClient with its parameter
// views, its result classes, and (as the first client area) ClientSolution.
#include "client/veltrine/python_veltrine.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/class_names.h"
#include "client/python_client_property.h"
#include "client/python_client_solution.h"
#include "client/veltrine/python_veltrine_docstrings.h"
#include "python/areas.h"
#include "python/lifetime.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Parameters = VeltrineClient::Parameters;
using Outputs = VeltrineClient::Parameters::Outputs;

// The members are passed as pointers to members, so a binding holds no particular object and reads
// the property of whichever instance Python hands it.
void DefineOutputs(py::class_<Outputs>& cls, DocstringTable& docs) {
  DefParameterProperty(cls, "spins", &Outputs::spins, docs);
  DefParameterProperty(cls, "energies", &Outputs::energies, docs);
  DefParameterProperty(cls, "sort", &Outputs::sort, docs);
  DefParameterProperty(cls, "duplicate", &Outputs::duplicate, docs);
  DefParameterProperty(cls, "feasibilities", &Outputs::feasibilities, docs);
  DefParameterProperty(cls, "num_outputs", &Outputs::num_outputs, docs);
}

// The outputs group is bound differently from the values before it: an assignment such as
// client.parameters.outputs.sort = x has to land in the record inside the client, and a copy
// handed to Python would take the value and lose it.
void DefineParameters(py::class_<Parameters>& cls, DocstringTable& docs) {
  DefParameterProperty(cls, "num_unit_steps", &Parameters::num_unit_steps, docs);
  DefParameterProperty(cls, "num_gpus", &Parameters::num_gpus, docs);
  DefParameterProperty(cls, "timeout", &Parameters::timeout, docs);
  DefParameterProperty(cls, "penalty_calibration", &Parameters::penalty_calibration, docs);
  // A view of the member: it keeps the parameters object (and so the client)
  // alive.
  DefMemberView(cls, "outputs", &Parameters::outputs, docs);
}

void DefineClient(VeltrineClientClass& cls, DocstringTable& docs) {
  // Constants of the class, read through any instance.
  cls.def_property_readonly(
      "version", [](const VeltrineClient&) { return std::string(VeltrineClient::version); },
      GetDocstring(docs, "version"));
  // No setter is registered, so assigning to it from Python raises AttributeError. The getter
  // takes an instance because pybind11 passes one, but reads only the static constant.
  cls.def_property_readonly(
      "num_bits", [](const VeltrineClient&) { return VeltrineClient::num_bits; }, GetDocstring(docs, "num_bits"));
  DefineVeltrineSolve(cls, docs);
  // All three names are plain string literals, so the compiler cannot notice when two of them are
  // swapped.
  DefInitFromThreeTexts(cls, "token", "url", "proxy");
  DefSettingProperty(cls, "url", &VeltrineClient::url, docs);
  DefSettingProperty(cls, "token", &VeltrineClient::token, docs);
  DefSettingProperty(cls, "proxy", &VeltrineClient::proxy, docs);
  DefSettingProperty(cls, "compression", &VeltrineClient::compression, docs);
  DefSettingProperty(cls, "write_request_data", &VeltrineClient::write_request_data, docs);
  DefSettingProperty(cls, "write_response_data", &VeltrineClient::write_response_data, docs);
  // Together with the view of outputs this forms a chain: holding only the innermost object from
  // Python still keeps the client behind it alive.
  DefMemberView(cls, "parameters", &VeltrineClient::parameters, docs);
}

}  // namespace

}  // namespace liborv::client

namespace corvane {

// Registers the classes in the given module under names that extend base: with base "X" the client
// is X, its result XResult and the result's timing XResultTiming. base must not be null, since a
// std::string is built from it. The work has two phases, first the class objects and then their
// members, and both draw on the same docstring tables.
void InitVeltrineClient(py::module_& client, const char* base) {
  using namespace liborv::client;
  const std::string prefix = base;
  // The qualified names are text the compiler does not check against the types: renaming a C++
  // class leaves the string, and with it the Python name, unchanged.
  const std::string parameters = liborv::utility::UnqualifiedName("liborv::client::VeltrineClient::Parameters");
  const std::string outputs = liborv::utility::UnqualifiedName("liborv::client::VeltrineClient::Parameters::Outputs");
  const std::string execution_parameters =
      liborv::utility::UnqualifiedName("liborv::client::ClientResult<liborv::client::VeltrineClient>::ExecutionParameters");

  // One table per class: its "__class__" entry documents the class when it is registered, and the
  // same table is handed on afterwards for the members.
  VeltrineClientDocstrings docs = MakeVeltrineClientDocstrings();

  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<Outputs> outputs_cls(client, (prefix + parameters + outputs).c_str(),
                                  liborv::GetDocstring(docs.outputs, "__class__"), corvane::Collectable<Outputs>());
  // The scope is the module and not the client class, so a type nested in C++ becomes a
  // module-level class in Python, with the nesting kept only in its joined name.
  py::class_<Parameters> parameters_cls(client, (prefix + parameters).c_str(),
                                        liborv::GetDocstring(docs.parameters, "__class__"),
                                        corvane::Collectable<Parameters>());
  VeltrineClientClass client_cls(client, prefix.c_str(), liborv::GetDocstring(docs.client, "__class__"),
                                 corvane::Collectable<VeltrineClient>());
  VeltrineResultClass result_cls(client, (prefix + "Result").c_str(), liborv::GetDocstring(docs.result, "__class__"),
                                 corvane::Collectable<VeltrineClientResult>());
  // ClientSolution is not specific to this client, so it gets no prefix. By default pybind11
  // refuses to register the same C++ type twice. Its whole table goes in here because no Define
  // call follows for it below.
  RegisterClientSolutionOnce(client, docs.solution, liborv::GetDocstring(docs.solution, "__class__"));
  VeltrineTimingClass timing_cls(client, (prefix + "ResultTiming").c_str(),
                                 liborv::GetDocstring(docs.timing, "__class__"),
                                 corvane::Collectable<Timing<VeltrineClient>>());
  // This type is nested in the result, not in the client's parameters, so its Python name
  // continues the result's name.
  VeltrineExecutionParametersClass execution_cls(client, (prefix + "Result" + execution_parameters).c_str(),
                                                 liborv::GetDocstring(docs.execution_parameters, "__class__"),
                                                 corvane::Collectable<VeltrineClientResult::ExecutionParameters>());

  // pybind11 composes a signature when the member is defined and falls back on the C++ type name
  // for a type it does not know yet. A new class therefore has to be registered above this point,
  // even if its members are defined last.
  DefineOutputs(outputs_cls, docs.outputs);
  DefineParameters(parameters_cls, docs.parameters);
  DefineClient(client_cls, docs.client);
  DefineVeltrineResult(result_cls, docs.result);
  DefineVeltrineTiming(timing_cls, docs.timing);
  DefineVeltrineExecutionParameters(execution_cls, docs.execution_parameters);
}

}  // namespace corvane

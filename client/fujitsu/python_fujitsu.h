// The Python classes of one Digital Annealer client, registered from the
// variant table: its parameter class, the client with its `solve` overloads,
// the result, detailed timing and timing classes. One template serves the
// eight clients; the v1 and v2 ones are instantiated in units of their own
// to keep each unit's compile time down.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/class_names.h"
#include "client/fujitsu/fujitsu_client.h"
#include "client/fujitsu/python_fujitsu_docstrings.h"
#include "client/letter_case.h"
#include "client/python_client_property.h"
#include "client/python_client_result.h"
#include "client/python_client_solve.h"
#include "client/python_client_solution.h"
#include "core/matrix.h"
#include "python/lifetime.h"

namespace liborv::client::fujitsu {

namespace py = pybind11;

// Registers the classes of the client of `variant` when it is one of the
// unit's four; returns whether it was.
bool RegisterFujitsuV1Client(py::module_& client, Variant variant, const std::string& class_name);
bool RegisterFujitsuV2Client(py::module_& client, Variant variant, const std::string& class_name);

namespace python_detail {

// A text in any letter case, upper-cased by the global locale, as a value of
// the enumeration; IndexError "bimap<>: invalid key" when it names none.
template <class Enum>
Enum EnumFromAnyCase(const std::string& text) {
  return EnumFromText<Enum>(UpperCased(text));
}

template <class Record, class Base, class Get, class Set>
void DefRecordProperty(py::class_<Record>& cls, const char* name, Property<Get, Set> Base::*member,
                       DocstringTable& docs) {
  using Value = std::remove_cvref_t<Get>;
  using Arg = std::remove_cvref_t<Set>;
  using Stored = typename Value::value_type;
  if constexpr (std::is_enum_v<Stored>) {
    cls.def_property(
        name,
        [member](const Record& r) -> py::object {
          const Value& v = (r.*member).get();
          if (!v) return py::none();
          return py::str(EnumText(*v));
        },
        [member](Record& r, const std::string& text) { (r.*member).set(EnumFromAnyCase<Stored>(text)); },
        GetDocstring(docs, name));
  } else {
    cls.def_property(
        name, [member](const Record& r) -> Value { return (r.*member).get(); },
        [member](Record& r, const typename SetterArg<Arg>::type& value) {
          (r.*member).set(SetterArg<Arg>::Value(value));
        },
        GetDocstring(docs, name));
  }
}

template <class Record>
void RegisterParameterClass(py::module_& module, const std::string& name) {
  constexpr const VariantTraits& traits = Record::kTraits;
  DocstringTable docs = MakeFujitsuParameterDocstrings(traits, name);
  py::class_<Record> cls(module, name.c_str(), GetDocstring(docs, "__class__"), corvane::Collectable<Record>());
  for (Param p : traits.python_order) {
    const char* key = ParamName(p);
    switch (p) {
      case Param::solution_mode: DefRecordProperty(cls, key, &Record::solution_mode, docs); break;
      case Param::number_iterations: DefRecordProperty(cls, key, &Record::number_iterations, docs); break;
      case Param::guidance_config: DefRecordProperty(cls, key, &Record::guidance_config, docs); break;
      case Param::number_replicas: DefRecordProperty(cls, key, &Record::number_replicas, docs); break;
      case Param::offset_increase_rate: DefRecordProperty(cls, key, &Record::offset_increase_rate, docs); break;
      case Param::maximum_replica_temperature:
        DefRecordProperty(cls, key, &Record::maximum_replica_temperature, docs);
        break;
      case Param::expert_mode:
        cls.def_property_readonly(
            key, [](const Record& r) { return r.expert_mode.get(); }, GetDocstring(docs, key));
        break;
      case Param::noise_model: DefRecordProperty(cls, key, &Record::noise_model, docs); break;
      case Param::number_runs: DefRecordProperty(cls, key, &Record::number_runs, docs); break;
      case Param::temperature_decay: DefRecordProperty(cls, key, &Record::temperature_decay, docs); break;
      case Param::temperature_interval: DefRecordProperty(cls, key, &Record::temperature_interval, docs); break;
      case Param::temperature_start: DefRecordProperty(cls, key, &Record::temperature_start, docs); break;
      case Param::temperature_mode: DefRecordProperty(cls, key, &Record::temperature_mode, docs); break;
    }
  }
}

// The v3 client's two fixed facts read on any object, as its class shows
// them; the v1/v2 clients' on a client only.
template <class Client, class Self = const Client&>
void DefineSolve(py::class_<Client>& cls, DocstringTable& docs) {
  cls.def_property_readonly(
      "version", [](Self) { return std::string(Client::version); }, GetDocstring(docs, "version"));
  cls.def_property_readonly(
      "num_bits", [](Self) { return Client::num_bits; }, GetDocstring(docs, "num_bits"));
  DefineModelSolves(cls, docs);
}

// The headline time of a result: the service's solve time.
template <class TimingT>
double SolveMilliseconds(const TimingT& t) {
  return static_cast<double>(t.solve_time);
}

template <class Client>
void RegisterClientClass(py::module_& module, const std::string& name) {
  using Record = typename Client::Parameters;
  using Result = typename Client::Result;
  using TimingT = Timing<Client>;
  using Detailed = typename TimingT::Detailed;
  FujitsuClientDocstrings docs = MakeFujitsuClientDocstrings(Client::kTraits);

  RegisterParameterClass<Record>(module, "Fujitsu" + liborv::utility::UnqualifiedName(Client::kTraits.record_name));

  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<Client> cls(module, name.c_str(), GetDocstring(docs.client_doc, "__class__"),
                         corvane::Collectable<Client>());
  py::class_<Result> result(module, (name + "Result").c_str(), GetDocstring(docs.result_doc, "__class__"),
                            corvane::Collectable<Result>());
  RegisterClientSolutionOnce(module, docs.solution_doc, GetDocstring(docs.solution_doc, "__class__"));
  py::class_<Detailed> detailed(module, (name + "ResultTimingDetailed").c_str(),
                                GetDocstring(docs.timing_detailed_doc, "__class__"), corvane::Collectable<Detailed>());
  py::class_<TimingT> timing(module, (name + "ResultTiming").c_str(), GetDocstring(docs.timing_doc, "__class__"),
                             corvane::Collectable<TimingT>());

  DefineSolve(cls, docs.client_doc);
  DefInitFromThreeTexts(cls, "token", "url", "proxy");
  DefSettingProperty(cls, "url", &Client::url, docs.client_doc);
  DefSettingProperty(cls, "token", &Client::token, docs.client_doc);
  DefSettingProperty(cls, "write_request_data", &Client::write_request_data, docs.client_doc);
  DefSettingProperty(cls, "write_response_data", &Client::write_response_data, docs.client_doc);
  DefSettingProperty(cls, "proxy", &Client::proxy, docs.client_doc);
  DefMemberView(cls, "parameters", &Client::parameters, docs.client_doc);

  DefineClientResultMembers(result, docs.result_doc, SolveMilliseconds<TimingT>);
  result.def_property_readonly(
      "solver_input_parameters", [](const Result& r) { return r.solver_input_parameters; },
      GetDocstring(docs.result_doc, "solver_input_parameters"));
  result.def_property(
      "status", [](const Result& r) { return EnumText(r.status); },
      [](Result& r, const std::string& text) { r.status = EnumFromText<JobResultStatus>(text); },
      GetDocstring(docs.result_doc, "status"));

  detailed.def_property_readonly(
      "anneal_time", [](const Detailed& d) { return d.anneal_time; },
      GetDocstring(docs.timing_detailed_doc, "anneal_time"));

  timing.def("__call__", SolveMilliseconds<TimingT>);
  timing.def_property_readonly(
      "cpu_time", [](const TimingT& t) { return t.cpu_time; }, GetDocstring(docs.timing_doc, "cpu_time"));
  timing.def_property_readonly(
      "queue_time", [](const TimingT& t) { return t.queue_time; }, GetDocstring(docs.timing_doc, "queue_time"));
  timing.def_property_readonly(
      "solve_time", [](const TimingT& t) { return t.solve_time; }, GetDocstring(docs.timing_doc, "solve_time"));
  timing.def_property_readonly(
      "total_elapsed_time", [](const TimingT& t) { return t.total_elapsed_time; },
      GetDocstring(docs.timing_doc, "total_elapsed_time"));
  DefMemberView(timing, "detailed", &TimingT::detailed, docs.timing_doc);
}

}  // namespace python_detail

}  // namespace liborv::client::fujitsu

// Registration of the Toshiba SBM client area: ToshibaClient with its
// parameter view, its result classes and the data classes of the special
// solvers.
#include "client/toshiba/python_toshiba.h"

#include <pybind11/stl.h>

#include <boost/bimap.hpp>
#include <optional>
#include <string>
#include <utility>

#include "client/class_names.h"
#include "client/letter_case.h"
#include "client/python_client_property.h"
#include "client/python_client_solution.h"
#include "client/toshiba/python_toshiba_docstrings.h"
#include "python/areas.h"
#include "python/lifetime.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Parameters = ToshibaSbmClient::Parameters;

// Two-way tables between an enumeration's values and its texts; a text the
// table lacks raises std::out_of_range "bimap<>: invalid key".
template <class Enum>
using TextTable = boost::bimap<Enum, std::string>;

template <class Enum>
TextTable<Enum> MakeTable(std::initializer_list<std::pair<Enum, const char*>> entries) {
  TextTable<Enum> table;
  for (const auto& [value, text] : entries) table.insert({value, text});
  return table;
}

const TextTable<toshiba::Prefer>& PreferTable() {
  static const auto table = MakeTable<toshiba::Prefer>({{toshiba::Prefer::auto_, "auto"}, {toshiba::Prefer::speed, "speed"}});
  return table;
}

const TextTable<toshiba::Stats>& StatsTable() {
  static const auto table = MakeTable<toshiba::Stats>(
      {{toshiba::Stats::none, "none"}, {toshiba::Stats::summary, "summary"}, {toshiba::Stats::full, "full"}});
  return table;
}

const TextTable<toshiba::Message>& MessageTable() {
  static const auto table = MakeTable<toshiba::Message>({{toshiba::Message::finished, "finished"},
                                                         {toshiba::Message::timeout, "timeout"},
                                                         {toshiba::Message::reached, "reached"}});
  return table;
}

const char* TableMessageText(toshiba::Message message) { return MessageTable().left.at(message).c_str(); }

// An enumerated parameter set and read as text: any letter case on writing
// (lowered byte by byte under the global locale), the table's text on
// reading, None while unset.
template <class Enum>
void DefTextProperty(py::class_<Parameters>& cls, const char* name, OptionalProperty<Enum> Parameters::*member,
                     const TextTable<Enum>& (*table)(), DocstringTable& docs) {
  cls.def_property(
      name,
      [member, table](const Parameters& p) -> std::optional<std::string> {
        const auto& value = (p.*member).get();
        if (!value) return std::nullopt;
        return table().left.at(*value);
      },
      [member, table](Parameters& p, const std::string& text) {
        (p.*member).set(table().right.at(LowerCased(text)));
      },
      GetDocstring(docs, name));
}

void DefineParameters(py::class_<Parameters>& cls, DocstringTable& docs) {
  DefParameterProperty(cls, "steps", &Parameters::steps, docs);
  DefParameterProperty(cls, "loops", &Parameters::loops, docs);
  DefParameterProperty(cls, "timeout", &Parameters::timeout, docs);
  DefParameterProperty(cls, "maxwait", &Parameters::maxwait, docs);
  DefParameterProperty(cls, "target", &Parameters::target, docs);
  DefTextProperty(cls, "prefer", &Parameters::prefer, PreferTable, docs);
  DefTextProperty(cls, "stats", &Parameters::stats, StatsTable, docs);
  DefParameterProperty(cls, "C", &Parameters::C, docs);
  DefParameterProperty(cls, "dt", &Parameters::dt, docs);
  DefParameterProperty(cls, "maxout", &Parameters::maxout, docs);
  DefParameterProperty(cls, "algo", &Parameters::algo, docs);
  DefParameterProperty(cls, "deeper", &Parameters::deeper, docs);
}

void DefineClient(ToshibaClientClass& cls, DocstringTable& docs) {
  // Constants of the class, read through any instance.
  cls.def_property_readonly(
      "version", [](const ToshibaSbmClient&) { return std::string(ToshibaSbmClient::version); },
      GetDocstring(docs, "version"));
  cls.def_property_readonly(
      "num_bits", [](const ToshibaSbmClient&) { return ToshibaSbmClient::num_bits; }, GetDocstring(docs, "num_bits"));
  DefineToshibaModelSolves(cls, docs);
  DefInitFromThreeTexts(cls, "solver", "url", "proxy");
  DefSettingProperty(cls, "solver", &ToshibaSbmClient::solver, docs);
  DefSettingProperty(cls, "url", &ToshibaSbmClient::url, docs);
  DefSettingProperty(cls, "proxy", &ToshibaSbmClient::proxy, docs);
  DefSettingProperty(cls, "write_request_data", &ToshibaSbmClient::write_request_data, docs);
  DefSettingProperty(cls, "write_response_data", &ToshibaSbmClient::write_response_data, docs);
  // A view of the client's own parameters that keeps the client alive.
  DefMemberView(cls, "parameters", &ToshibaSbmClient::parameters, docs);
  DefineToshibaDataSolves(cls);
}

// A data class: one positional text (str or bytes), stored unchanged.
template <class Data>
void DefineData(py::class_<Data>& cls) {
  cls.def(py::init([](const std::string& text) { return Data{text}; }));
}

}  // namespace

}  // namespace liborv::client

namespace corvane {

void InitToshibaClient(py::module_& client, const char* base) {
  using namespace liborv::client;
  namespace toshiba = liborv::client::toshiba;
  // The tables are built on the first call and live until the process ends.
  PreferTable();
  StatsTable();
  MessageTable();

  const std::string prefix = base;
  const std::string parameters = liborv::utility::UnqualifiedName("liborv::client::ToshibaSbmClient::Parameters");
  ToshibaClientDocstrings docs = MakeToshibaClientDocstrings();

  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<ToshibaSbmClient::Parameters> parameters_cls(client, (prefix + parameters).c_str(),
                                                          liborv::GetDocstring(docs.parameters, "__class__"),
                                                          corvane::Collectable<ToshibaSbmClient::Parameters>());
  ToshibaClientClass client_cls(client, prefix.c_str(), liborv::GetDocstring(docs.client, "__class__"),
                                corvane::Collectable<ToshibaSbmClient>());
  ToshibaStatisticsClass statistics_cls(client, (prefix + "StatisticalInformation").c_str(),
                                        liborv::GetDocstring(docs.statistics, "__class__"),
                                        corvane::Collectable<toshiba::StatisticalInformation>());
  ToshibaResultClass result_cls(client, (prefix + "Result").c_str(), liborv::GetDocstring(docs.result, "__class__"),
                                corvane::Collectable<ToshibaSbmClientResult>());
  RegisterClientSolutionOnce(client, docs.solution, liborv::GetDocstring(docs.solution, "__class__"));
  ToshibaTimingClass timing_cls(client, (prefix + "ResultTiming").c_str(),
                                liborv::GetDocstring(docs.timing, "__class__"),
                                corvane::Collectable<Timing<ToshibaSbmClient>>());
  py::class_<toshiba::TSPData> tsp_cls(client, (prefix + "TspData").c_str(), corvane::Collectable<toshiba::TSPData>());
  py::class_<toshiba::QAPData> qap_cls(client, (prefix + "QapData").c_str(), corvane::Collectable<toshiba::QAPData>());
  py::class_<toshiba::ShiftData> shift_cls(client, (prefix + "ShiftData").c_str(),
                                           corvane::Collectable<toshiba::ShiftData>());

  DefineParameters(parameters_cls, docs.parameters);
  DefineClient(client_cls, docs.client);
  DefineToshibaStatistics(statistics_cls, docs.statistics);
  DefineToshibaResult(result_cls, docs.result, TableMessageText);
  DefineToshibaTiming(timing_cls, docs.timing);
  DefineData(tsp_cls);
  DefineData(qap_cls);
  DefineData(shift_cls);
}

}  // namespace corvane

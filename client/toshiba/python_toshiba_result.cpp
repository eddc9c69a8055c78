// The Python classes of a Toshiba SBM result: the result with its solutions
// and run information, its timing and its statistics. All members read only;
// views keep the result alive, indexing hands out independent copies.
#include <pybind11/stl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "client/python_client_result.h"
#include "client/toshiba/python_toshiba.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Result = ToshibaSbmClientResult;

// The net calculation time in milliseconds.
double CalculationMilliseconds(const Timing<ToshibaSbmClient>& t) { return 1000.0 * t.time; }

}  // namespace

// The docstrings are looked up once, while the class is registered. message_text is captured by
// value in the message getter, which calls it at each read, so the function it points to has to
// stay callable as long as the class.
void DefineToshibaResult(ToshibaResultClass& cls, DocstringTable& docs, const char* (*message_text)(toshiba::Message)) {
  DefineClientResultMembers(cls, docs, CalculationMilliseconds);
  cls.def_property_readonly(
      "id", [](const Result& r) { return r.id; }, GetDocstring(docs, "id"));
  cls.def_property_readonly(
      "runs", [](const Result& r) { return r.runs; }, GetDocstring(docs, "runs"));
  cls.def_property_readonly(
      "NAME", [](const Result& r) { return r.NAME; }, GetDocstring(docs, "NAME"));
  // None means that the answer had no others key; an empty list means that the key was there but
  // gave no usable entry.
  cls.def_property_readonly(
      "others",
      [](corvane::SelfObject<Result> self) -> std::optional<py::typing::List<ClientSolution<double>>> {
        // The cast yields a reference to the C++ object inside self, not a copy, because the views
        // below need the addresses of its own solutions.
        auto& r = self.object.cast<Result&>();
        if (!r.others) return std::nullopt;
        // The list is new at every read, so changing it leaves the result as it was. Its elements
        // point into the vector held by the result, so that vector must not grow or be replaced
        // once Python has the result.
        py::typing::List<ClientSolution<double>> out;
        for (ClientSolution<double>& s : *r.others)
          out.append(corvane::InternalReference(&s, self.object));
        return out;
      },
      GetDocstring(docs, "others"));
  cls.def_property_readonly(
      "message", [message_text](const Result& r) { return std::string(message_text(r.message)); },
      GetDocstring(docs, "message"));
  cls.def_property_readonly(
      "value", [](const Result& r) { return r.value; }, GetDocstring(docs, "value"));
  cls.def_property_readonly(
      "response_json", [](const Result& r) { return r.response_json; }, GetDocstring(docs, "response_json"));
  cls.def_property_readonly(
      "dt", [](const Result& r) { return r.dt; }, GetDocstring(docs, "dt"));
  cls.def_property_readonly(
      "deeper", [](const Result& r) { return r.deeper; }, GetDocstring(docs, "deeper"));
  cls.def_property_readonly(
      "algo", [](const Result& r) { return r.algo; }, GetDocstring(docs, "algo"));
  cls.def_property_readonly(
      "steps", [](const Result& r) { return r.steps; }, GetDocstring(docs, "steps"));
  cls.def_property_readonly(
      "C", [](const Result& r) { return r.C; }, GetDocstring(docs, "C"));
  cls.def_property_readonly(
      "stats",
      [](corvane::SelfObject<Result> self) {
        Result& r = self.object.cast<Result&>();
        // Points into the optional held by the result, or is null when the answer had no stats
        // object; the owning Python object goes along with the pointer.
        return corvane::Tied<toshiba::StatisticalInformation>{r.stats ? &*r.stats : nullptr, self.object};
      },
      GetDocstring(docs, "stats"));
}

void DefineToshibaTiming(ToshibaTimingClass& cls, DocstringTable& docs) {
  using Timing = Timing<ToshibaSbmClient>;
  // Calling the timing gives milliseconds, while its two properties give seconds: a time of 0.25
  // returns 250.0 from the call.
  cls.def("__call__", CalculationMilliseconds, GetDocstring(docs, "__call__"));
  cls.def_property_readonly(
      "wait", [](const Timing& t) { return t.wait; }, GetDocstring(docs, "wait"));
  cls.def_property_readonly(
      "time", [](const Timing& t) { return t.time; }, GetDocstring(docs, "time"));
}

void DefineToshibaStatistics(ToshibaStatisticsClass& cls, DocstringTable& docs) {
  using Stats = toshiba::StatisticalInformation;
  cls.def_property_readonly(
      "avg", [](const Stats& s) { return s.avg; }, GetDocstring(docs, "avg"));
  cls.def_property_readonly(
      "stddev", [](const Stats& s) { return s.stddev; }, GetDocstring(docs, "stddev"));
  cls.def_property_readonly(
      "histogram_width", [](const Stats& s) { return s.histogram_width; }, GetDocstring(docs, "histogram_width"));
  // The getter returns a copy, so a script that reads several bins does better to fetch the list
  // once.
  cls.def_property_readonly(
      "histogram", [](const Stats& s) { return s.histogram; }, GetDocstring(docs, "histogram"));
}

}  // namespace liborv::client

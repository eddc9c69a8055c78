// The Python classes of a Veltrine result: the result with its solutions,
// its timing and the engine's execution parameters. All members read only;
// views keep the result alive, indexing hands out independent copies.
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "client/python_client_property.h"
#include "client/python_client_result.h"
#include "client/veltrine/python_veltrine.h"
#include "python/new_sequences.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

using Result = VeltrineClientResult;

// The engine's headline time: its annealing time.
double AnnealingMilliseconds(const Timing<VeltrineClient>& t) { return t.annealing_time.count(); }

// Converts to a Python list of floats by creating the list at its final length and then filling
// every slot. The loop has to cover all indices, since the list is sized before any element is
// set. An empty vector gives an empty list.
py::list FloatList(const std::vector<double>& values) {
  py::list list = corvane::NewList(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) list[i] = py::float_(values[i]);
  return list;
}

}  // namespace

// The members common to client results come from the shared helper, which is handed
// AnnealingMilliseconds as this engine's way of reading its time. Only the two members particular
// to Veltrine are added here.
void DefineVeltrineResult(VeltrineResultClass& cls, DocstringTable& docs) {
  DefineClientResultMembers(cls, docs, AnnealingMilliseconds);
  DefMemberView(cls, "execution_parameters", &Result::execution_parameters, docs);
  cls.def_property_readonly(
      "feasibilities",
      [](const Result& r) {
        // A new list is built on each access, so changing it in Python leaves the result
        // untouched. Each element is turned into a Python bool explicitly.
        py::list list = corvane::NewList(static_cast<Py_ssize_t>(r.feasibilities.size()));
        for (std::size_t i = 0; i < r.feasibilities.size(); ++i) list[i] = py::bool_(r.feasibilities[i]);
        return list;
      },
      GetDocstring(docs, "feasibilities"));
}

// Calling the timing object returns the same number as its annealing_time property, as both read
// the count of the same duration.
void DefineVeltrineTiming(VeltrineTimingClass& cls, DocstringTable& docs) {
  using Timing = Timing<VeltrineClient>;
  cls.def("__call__", AnnealingMilliseconds);
  cls.def_property_readonly(
      "annealing_time", [](const Timing& t) { return t.annealing_time.count(); }, GetDocstring(docs, "annealing_time"));
  cls.def_property_readonly(
      "queue_time", [](const Timing& t) { return t.queue_time.count(); }, GetDocstring(docs, "queue_time"));
  cls.def_property_readonly(
      "cpu_time", [](const Timing& t) { return t.cpu_time.count(); }, GetDocstring(docs, "cpu_time"));
  cls.def_property_readonly(
      "time_stamps",
      [](const Timing& t) {
        // The durations are first reduced to plain millisecond counts because FloatList takes a
        // vector of doubles. Reserving the known size avoids regrowth while they are copied.
        std::vector<double> stamps;
        stamps.reserve(t.time_stamps.size());
        for (const auto& stamp : t.time_stamps) stamps.push_back(stamp.count());
        return FloatList(stamps);
      },
      GetDocstring(docs, "time_stamps"));
}

// Each getter reads one field of the parsed record, so a value the answer left out shows the
// fallback set in ParseExecutionParameters, for example 0 for num_gpus.
void DefineVeltrineExecutionParameters(VeltrineExecutionParametersClass& cls, DocstringTable& docs) {
  using P = VeltrineClientResult::ExecutionParameters;
  cls.def_property_readonly(
      "num_unit_steps", [](const P& p) { return p.num_unit_steps; }, GetDocstring(docs, "num_unit_steps"));
  cls.def_property_readonly(
      "num_gpus", [](const P& p) { return p.num_gpus; }, GetDocstring(docs, "num_gpus"));
  cls.def_property_readonly(
      "timeout", [](const P& p) { return p.timeout; }, GetDocstring(docs, "timeout"));
  cls.def_property_readonly(
      "num_iterations", [](const P& p) { return p.num_iterations; }, GetDocstring(docs, "num_iterations"));
  cls.def_property_readonly(
      "penalty_calibration", [](const P& p) { return p.penalty_calibration; },
      GetDocstring(docs, "penalty_calibration"));
  // Goes through FloatList, so Python gets a new list of floats on each access rather than a view
  // of the vector.
  cls.def_property_readonly(
      "penalty_multipliers", [](const P& p) { return FloatList(p.penalty_multipliers); },
      GetDocstring(docs, "penalty_multipliers"));
  cls.def_property_readonly(
      "version", [](const P& p) { return p.version; }, GetDocstring(docs, "version"));
}

}  // namespace liborv::client

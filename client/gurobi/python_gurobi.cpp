// The Python classes of the Gurobi client: GurobiClientParameters,
// GurobiClient, GurobiClientResult (with the shared ClientSolution),
// GurobiClientResultTiming and GurobiClientResultStatus.
//
// solve and tune keep the interpreter lock for the whole run: the worker
// thread that runs Gurobi touches no Python object.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "python/lifetime.h"
#include "client/gurobi/gurobi_client.h"
#include "client/gurobi/python_gurobi_docstrings.h"
#include "client/gurobi/python_gurobi_tune.h"
#include "core/matrix.h"
#include "client/python_client_solution.h"
#include "python/areas.h"

namespace corvane {

namespace {

using liborv::Binary;
using liborv::Ising;
using liborv::IsingMatrix;
using liborv::QuboMatrix;
using liborv::Poly;
using liborv::client::ClientResult;
using liborv::client::ClientSolution;
using liborv::GetDocstring;
using liborv::client::GurobiClient;
using liborv::client::GurobiClientDocstrings;
using liborv::client::Timing;

using Params = GurobiClient::Parameters;
using Result = ClientResult<GurobiClient>;
using Status = Result::Status;
using GurobiTiming = Timing<GurobiClient>;
using Solution = ClientSolution<double>;

template <class T>
py::object OptionalToPython(const std::optional<T>& v) {
  return v ? py::cast(*v) : py::none();
}

// One read-write parameter: the getter gives None while unset, the setter
// takes the plain value and hands it to the parameter's own setter.
template <class Value, class Arg>
void DefParameter(py::class_<Params>& cls, const char* name,
                  liborv::client::PropertyMember<std::optional<Value>, Arg> Params::*member,
                  liborv::DocstringTable& docs) {
  cls.def_property(
      name, [member](const Params& p) { return OptionalToPython((p.*member).get()); },
      [member](Params& p, Arg v) { (p.*member).set(v); }, GetDocstring(docs, name));
}

void DefParameters(py::class_<Params>& cls, liborv::DocstringTable& docs) {
  DefParameter(cls, "time_limit", &Params::time_limit, docs);
  DefParameter(cls, "tune_time_limit", &Params::tune_time_limit, docs);
  DefParameter(cls, "prmfile", &Params::prmfile, docs);
  DefParameter(cls, "threads", &Params::threads, docs);
  DefParameter(cls, "node_file_start", &Params::node_file_start, docs);
  DefParameter(cls, "node_file_dir", &Params::node_file_dir, docs);
  DefParameter(cls, "logfile", &Params::logfile, docs);
  DefParameter(cls, "mip_focus", &Params::mip_focus, docs);
  DefParameter(cls, "heuristics", &Params::heuristics, docs);
  DefParameter(cls, "tune_file", &Params::tune_file, docs);
}

// Milliseconds of a run time in seconds, truncated toward zero.
std::int64_t TruncatedMilliseconds(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(std::fabs(ms) < 9.2e18)) throw std::overflow_error("run time out of range");
  return static_cast<std::int64_t>(ms);
}

// version, num_bits and the solve overloads, in the order Python tries them.
void InitGurobiClientMembers(py::class_<GurobiClient>& cls, liborv::DocstringTable& docs) {
  cls.def_property_readonly(
         "version", [](py::object) { return "v9.5.0"; }, GetDocstring(docs, "version"))
      .def_property_readonly(
          "num_bits", [](py::object) { return std::numeric_limits<std::int32_t>::max(); },
          GetDocstring(docs, "num_bits"))
      .def("solve", [](const GurobiClient& c, const Poly<Binary, double>& p) { return c.SolveImpl(p); })
      .def("solve", [](const GurobiClient& c, const Poly<Binary, int>& p) { return c.SolveImpl(p); })
      .def("solve", [](const GurobiClient& c, const Poly<Ising, double>& p) { return c.SolveImpl(p); })
      .def("solve", [](const GurobiClient& c, const Poly<Ising, int>& p) { return c.SolveImpl(p); })
      .def(
          "solve", [](const GurobiClient& c, const QuboMatrix<double>& m, double k) { return c.SolveImpl(m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0)
      .def(
          "solve", [](const GurobiClient& c, const QuboMatrix<int>& m, int k) { return c.SolveImpl(m, k); },
          py::arg("matrix"), py::arg("constant") = 0)
      .def(
          "solve", [](const GurobiClient& c, const IsingMatrix<double>& m, double k) { return c.SolveImpl(m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "solve", [](const GurobiClient& c, const IsingMatrix<int>& m, int k) { return c.SolveImpl(m, k); },
      py::arg("matrix"), py::arg("constant") = 0, GetDocstring(docs, "solve"));
}

// timing, solutions, annealing_time_ms, indexing, length and iteration.
void InitGurobiClientResultMembers(py::class_<Result>& cls, liborv::DocstringTable& docs) {
  cls.def_property_readonly(
         "timing", [](const Result& r) -> const GurobiTiming& { return r.timing; },
         py::return_value_policy::reference_internal, GetDocstring(docs, "timing"))
      .def_property_readonly(
          "solutions",
          [](py::object self) {
            py::typing::List<Solution> out;
            for (const Solution& s : self.cast<const Result&>().solutions) {
              out.append(py::cast(&s, py::return_value_policy::reference_internal, self));
            }
            return out;
          },
          GetDocstring(docs, "solutions"))
      .def_property_readonly(
          "annealing_time_ms", [](const Result& r) { return TruncatedMilliseconds(r.timing.runtime); },
          GetDocstring(docs, "annealing_time_ms"))
      .def("__getitem__",
           [](const Result& r, std::size_t i) {
             if (i >= r.solutions.size()) throw py::index_error();
             return r.solutions[i];
           })
      .def("__len__", [](const Result& r) { return r.solutions.size(); })
      .def("__iter__",
           [](py::object self) {
             const auto& r = corvane::SelfAs<Result>(self, "__iter__");
             return corvane::KeepAlive(py::make_iterator(r.solutions.begin(), r.solutions.end()), self);
           })
      .def("__getitem__", [](const Result& r, const py::slice& slice) {
        std::size_t start = 0, stop = 0, step = 0, length = 0;
        if (!slice.compute(r.solutions.size(), &start, &stop, &step, &length)) throw py::error_already_set();
        py::typing::List<Solution> out;
        for (std::size_t k = 0; k < length; ++k, start += step) {
          // A fresh object: casting the stored record itself would hand back
          // a Python object that already refers to it.
          Solution copy = r.solutions[start];
          out.append(py::cast(std::move(copy)));
        }
        return out;
      });
}

}  // namespace

void InitGurobiClient(py::module_& client, const char* name) {
  GurobiClientDocstrings docs;
  liborv::client::MakeGurobiClientDocstrings(docs);
  const std::string base = name;
  const std::string result_name = base + "Result";

  // Every class exists before any member is defined, so that signatures name
  // the Python classes.
  py::class_<Params> params(client, (base + liborv::utility::UnqualifiedName("GurobiClient::Parameters")).c_str(),
                            GetDocstring(docs.parameters, "__class__"));
  py::class_<GurobiClient> cls(client, name, GetDocstring(docs.client, "__class__"));
  py::class_<Result> result(client, result_name.c_str(), GetDocstring(docs.result, "__class__"));
  liborv::client::RegisterClientSolutionOnce(client, docs.solution, GetDocstring(docs.solution, "__class__"));
  py::class_<GurobiTiming> timing(client, (base + "ResultTiming").c_str(), GetDocstring(docs.timing, "__class__"));
  py::class_<Status> status(client, (result_name + liborv::utility::UnqualifiedName("Result::Status")).c_str(),
                            GetDocstring(docs.status, "__class__"));

  DefParameters(params, docs.parameters);

  InitGurobiClientMembers(cls, docs.client);
  cls.def(py::init<>())
      .def_property_readonly(
          "parameters", [](GurobiClient& c) -> Params& { return c.parameters; },
          py::return_value_policy::reference_internal, GetDocstring(docs.client, "parameters"))
      .def_property(
          "gurobi_path", [](const GurobiClient& c) { return c.gurobi_path.get(); },
          [](GurobiClient& c, const std::string& v) {
            c.gurobi_path.set(v);
            return v;
          },
          GetDocstring(docs.client, "gurobi_path"))
      .def_property(
          "write_model", [](const GurobiClient& c) { return c.write_model.get(); },
          [](GurobiClient& c, const std::string& v) {
            c.write_model.set(v);
            return v;
          },
          GetDocstring(docs.client, "write_model"))
      .def_property(
          "write_solution", [](const GurobiClient& c) { return c.write_solution.get(); },
          [](GurobiClient& c, const std::string& v) {
            c.write_solution.set(v);
            return v;
          },
          GetDocstring(docs.client, "write_solution"));
  DefTuneOverloads(cls, docs.client);

  InitGurobiClientResultMembers(result, docs.result);
  result.def_property_readonly(
      "status", [](const Result& r) -> const Status& { return r.status; }, py::return_value_policy::reference_internal,
      GetDocstring(docs.result, "status"));

  timing.def("__call__", [](const GurobiTiming& t) { return t.runtime * 1000.0; })
      .def_property_readonly(
          "runtime", [](const GurobiTiming& t) { return t.runtime; }, GetDocstring(docs.timing, "runtime"));

  status
      .def_property_readonly(
          "optimal", [](const Status& s) { return s.optimal; }, GetDocstring(docs.status, "optimal"))
      .def_property_readonly(
          "time_limit", [](const Status& s) { return s.time_limit; }, GetDocstring(docs.status, "time_limit"))
      .def_property_readonly(
          "value", [](const Status& s) { return s.value; }, GetDocstring(docs.status, "value"))
      .def_property_readonly(
          "status_code", [](const Status& s) { return s.status_code; }, GetDocstring(docs.status, "status_code"));
}

}  // namespace corvane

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
#include "client/class_names.h"
#include "client/gurobi/gurobi_client.h"
#include "client/gurobi/python_gurobi_docstrings.h"
#include "client/gurobi/python_gurobi_tune.h"
#include "core/matrix.h"
#include "client/python_client_property.h"
#include "client/python_client_result.h"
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
using liborv::client::DefMemberView;
using liborv::client::DefParameterProperty;
using liborv::client::DefSettingProperty;
using liborv::GetDocstring;
using liborv::client::GurobiClient;
using liborv::client::GurobiClientDocstrings;
using liborv::client::Timing;

using Params = GurobiClient::Parameters;
using Result = ClientResult<GurobiClient>;
using Status = Result::Status;
using GurobiTiming = Timing<GurobiClient>;
using Solution = ClientSolution<double>;

// Binds the accessor members and not the *_value fields beside them, so that Python reads and
// writes settings through the accessors that Parameters::Bind sets up. A setting added to
// Parameters stays invisible to Python until it gets a line here.
void DefParameters(py::class_<Params>& cls, liborv::DocstringTable& docs) {
  DefParameterProperty(cls, "time_limit", &Params::time_limit, docs);
  DefParameterProperty(cls, "tune_time_limit", &Params::tune_time_limit, docs);
  DefParameterProperty(cls, "prmfile", &Params::prmfile, docs);
  DefParameterProperty(cls, "threads", &Params::threads, docs);
  DefParameterProperty(cls, "node_file_start", &Params::node_file_start, docs);
  DefParameterProperty(cls, "node_file_dir", &Params::node_file_dir, docs);
  DefParameterProperty(cls, "logfile", &Params::logfile, docs);
  DefParameterProperty(cls, "mip_focus", &Params::mip_focus, docs);
  DefParameterProperty(cls, "heuristics", &Params::heuristics, docs);
  DefParameterProperty(cls, "tune_file", &Params::tune_file, docs);
}

// Gurobi's headline time: the run time, in milliseconds.
double RunMilliseconds(const GurobiTiming& t) { return t.runtime * 1000.0; }

// version, num_bits and the solve overloads, in the order Python tries them.
void InitGurobiClientMembers(py::class_<GurobiClient>& cls, liborv::DocstringTable& docs) {
  // Both properties are constants, so they can be read before any library is loaded; num_bits is
  // 2147483647, the same bound as kGurobiMaxVariables. pybind11 tries the solve overloads in the
  // order of definition, first without implicit conversions and then with them, so reordering them
  // can change which form an argument reaches. The int matrix forms take an int constant, and
  // pybind11 refuses a Python float for an int: an int matrix with the constant 0.5 does not match
  // them.
  cls.def_property_readonly(
         "version", [](corvane::SelfObject<GurobiClient>) { return "v9.5.0"; }, GetDocstring(docs, "version"))
      .def_property_readonly(
          "num_bits", [](corvane::SelfObject<GurobiClient>) { return std::numeric_limits<std::int32_t>::max(); },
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
  // Only the last overload carries the docstring, because pybind11 joins the texts of all
  // overloads into one and would otherwise repeat it for every signature. The default here has to
  // be 0 and not 0.0: pybind11 stores it as a Python object and converts it on each call, and a
  // float would be refused for int.
  cls.def(
      "solve", [](const GurobiClient& c, const IsingMatrix<int>& m, int k) { return c.SolveImpl(m, k); },
      py::arg("matrix"), py::arg("constant") = 0, GetDocstring(docs, "solve"));
}

// timing, solutions, annealing_time_ms, indexing, length and iteration.
void InitGurobiClientResultMembers(py::class_<Result>& cls, liborv::DocstringTable& docs) {
  // The same function serves as the call operator of the timing class, so the two agree on the
  // headline time.
  liborv::client::DefineClientResultMembers(cls, docs, RunMilliseconds);
}

}  // namespace

// Registers the client's classes in the given module in three steps: fill the docstring tables,
// create the classes, then define their members. The other class names derive from name:
// "GurobiClient" leads to "GurobiClientResult" and "GurobiClientResultTiming". The order matters,
// since each class reads its docstring as it is created and each signature needs the classes that
// it mentions.
void InitGurobiClient(py::module_& client, const char* name) {
  GurobiClientDocstrings docs;
  liborv::client::MakeGurobiClientDocstrings(docs);
  const std::string base = name;
  // pybind11 makes its own copies of class names and docstrings, so these strings, the temporaries
  // built from them below and docs itself may end with this function.
  const std::string result_name = base + "Result";

  // Every class exists before any member is defined, so that signatures name
  // the Python classes.
  py::class_<Params> params(client, (base + liborv::utility::UnqualifiedName("GurobiClient::Parameters")).c_str(),
                            GetDocstring(docs.parameters, "__class__"), corvane::Collectable<Params>());
  py::class_<GurobiClient> cls(client, name, GetDocstring(docs.client, "__class__"),
                               corvane::Collectable<GurobiClient>());
  py::class_<Result> result(client, result_name.c_str(), GetDocstring(docs.result, "__class__"),
                            corvane::Collectable<Result>());
  // The solution type is shared with other clients, and pybind11 raises an error when one C++ type
  // is registered twice in the same way, so it goes through a helper that registers it once
  // instead of a plain py::class_.
  liborv::client::RegisterClientSolutionOnce(client, docs.solution, GetDocstring(docs.solution, "__class__"));
  py::class_<GurobiTiming> timing(client, (base + "ResultTiming").c_str(), GetDocstring(docs.timing, "__class__"),
                                  corvane::Collectable<GurobiTiming>());
  py::class_<Status> status(client, (result_name + liborv::utility::UnqualifiedName("Result::Status")).c_str(),
                            GetDocstring(docs.status, "__class__"), corvane::Collectable<Status>());

  DefParameters(params, docs.parameters);

  InitGurobiClientMembers(cls, docs.client);
  // The client is the only class given a constructor in this function; results, timings and
  // statuses come to Python from a solve.
  cls.def(py::init<>());
  DefMemberView(cls, "parameters", &GurobiClient::parameters, docs.client);
  // The path matters only until a library has been opened: after that the loader returns its
  // stored outcome without looking at any path, so a later change does not switch libraries.
  DefSettingProperty(cls, "gurobi_path", &GurobiClient::gurobi_path, docs.client);
  DefSettingProperty(cls, "write_model", &GurobiClient::write_model, docs.client);
  DefSettingProperty(cls, "write_solution", &GurobiClient::write_solution, docs.client);
  DefTuneOverloads(cls, docs.client);

  InitGurobiClientResultMembers(result, docs.result);
  DefMemberView(result, "status", &Result::status, docs.result);

  // The units differ: with a runtime of 0.25, calling the object gives 250.0 milliseconds while
  // its runtime property gives 0.25 seconds. Fractions are kept, unlike in the solver's
  // ExecutionTime: 0.0125 seconds is 12.5 here and 12 there.
  timing.def("__call__", RunMilliseconds)
      .def_property_readonly(
          "runtime", [](const GurobiTiming& t) { return t.runtime; }, GetDocstring(docs.timing, "runtime"));

  // Read-only, as a record of how the run ended. The two flags cover codes 2 and 9 alone, so at
  // most one is true and both are false for any other ending, where value (the number) and
  // status_code (its name) tell what happened. A run stopped by its time limit has value 9,
  // time_limit true and optimal false, even if it found a solution.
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

// The module's entry point: the interpreter check, the module object, its
// submodules, and the registration of every area in a fixed order.
#include <Python.h>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/parallel_chunks.h"
#include "python/areas.h"
#include "python/lifetime.h"
#include "python/poly_slots.h"
#include "python/version_guard.h"

namespace py = pybind11;

namespace corvane {
namespace {

void RegisterExceptionTranslators() {
  // The core raises liborv::ZeroDivisionError (a std::domain_error) for
  // integer division by zero; everything else uses pybind11's standard
  // translation of the standard exceptions.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const liborv::ZeroDivisionError& e) {
      PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    }
  });
}

void SetClientAliases(py::module_& client, py::module_& ocean) {
  static const char* const kAliases[][2] = {
      {"DWaveClient", "DWaveSamplerClient"},
      {"DWaveClientQuantumSolverParameters", "DWaveSamplerClientQuantumSolverParametersOcean"},
      {"DWaveClientResult", "DWaveSamplerClientResult"},
      {"DWaveClientResultTiming", "DWaveSamplerClientResultTiming"},
  };
  for (const auto& alias : kAliases) {
    // The D-Wave clients are an optional area: without them there is nothing to alias.
    if (py::hasattr(ocean, alias[1])) client.attr(alias[0]) = ocean.attr(alias[1]);
  }
}

void InitModule(py::module_& m) {
  // The importing thread's state of the loaded libraries, made while memory
  // can be had (see MakeThreadState).
  liborv::MakeThreadState();
  RegisterExceptionTranslators();
  m.attr("__version__") = "0.7.0";
  py::module_ constraint = m.def_submodule("constraint");
  py::module_ client = m.def_submodule("client");
  DeclarePoly(m, "Poly");
  DeclareConstraint(m, "Constraint");
  DeclareQuadraticModel(m, "QuadraticModel");
  DeclareSolver(m, "Solver");
  DeclareMatrix(m, "Matrix");
  DeclareArray(m, "Array");
  InitPoly(m, "Poly");
  InitConstraint(m, constraint, "Constraint");
  InitQuadraticModel(m, "QuadraticModel");
  InitSolver(m, "Solver");
  InitMatrix(m, "Matrix");
  InitArray(m, constraint, "Array");
  InitVeltrineClient(client, "VeltrineClient");
  InitFujitsuDAClients(client, "Fujitsu", "Client");
  InitFujitsuDA3Client(client, "Fujitsu", "Client");
  InitToshibaClient(client, "ToshibaClient");
  InitHitachiClient(client, "HitachiClient");
  InitExternalProcessClient(client, "ExternalProcessClient");
  py::module_ ocean = client.def_submodule("ocean");
  InitDWaveSamplerClient(ocean, "DWaveSamplerClient");
  InitLeapHybridSamplerClient(ocean, "LeapHybridSamplerClient");
  InitABSClient(client, "ABSClient");
  InitGurobiClient(client, "GurobiClient");
  SetClientAliases(client, ocean);
  RefuseBareNew(m);
  // Last: every area has defined its operators on the polynomial classes.
  InstallPolySlots();
}

}  // namespace
}  // namespace corvane

extern "C" PYBIND11_EXPORT PyObject* PyInit_corvane() {
  const char* compiled = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
  const char* runtime = Py_GetVersion();
  if (!corvane::PythonVersionMatches(compiled, runtime)) {
    PyErr_SetString(PyExc_ImportError, corvane::PythonVersionMismatchMessage(compiled, runtime).c_str());
    return nullptr;
  }
  try {
    py::detail::get_internals();
    static PyModuleDef def;
    auto m = py::module_::create_extension_module("corvane", nullptr, &def);
    corvane::InitModule(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

// The module's entry point: the interpreter check, the module object, its
// submodules, and the registration of every area in a fixed order.
#include <Python.h>
#include <signal.h>

#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "client/interrupt.h"
#include "core/errors.h"
#include "core/parallel_chunks.h"
#include "python/areas.h"
#include "python/lifetime.h"
#include "python/poly_slots.h"
#include "python/version_guard.h"

namespace py = pybind11;

namespace corvane {
namespace {

// Sets the error with the message read as UTF-8. A message may hold bytes of
// the caller's text that are not (an einsum label is one byte of the
// subscripts, a UTF-8 character's tail among them); the interpreter would
// raise its decoding error in place of the message, so those bytes are shown
// as \xNN escapes.
void SetError(PyObject* type, const char* what) {
  PyObject* text = PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "backslashreplace");
  if (text == nullptr) return;  // the decoding's own error (no memory) stands
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

bool IsUtf8(const char* what) {
  PyObject* text = PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(text);
  return true;
}

// The binding library's text for an argument or result it cannot load names
// the Python type and its debug switch; the module's documented text is the
// plain one.
bool IsLoadCastError(std::string_view what) {
  constexpr std::string_view kHead = "Unable to cast Python instance of type ";
  constexpr std::string_view kTail =
      " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)";
  return what.size() >= kHead.size() + kTail.size() && what.substr(0, kHead.size()) == kHead &&
         what.substr(what.size() - kTail.size()) == kTail;
}

void RegisterExceptionTranslators() {
  // The core raises liborv::ZeroDivisionError (a std::domain_error) for
  // integer division by zero. The binding library's cast error of a value it
  // cannot load gets the plain text. The standard exceptions go to the
  // library's standard translation, but for messages that are not UTF-8,
  // translated here to the same Python classes.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const liborv::ZeroDivisionError& e) {
      SetError(PyExc_ZeroDivisionError, e.what());
    } catch (const py::cast_error& e) {
      if (!IsLoadCastError(e.what())) throw;
      PyErr_SetString(PyExc_RuntimeError,
                      "Unable to cast Python instance to C++ type (compile in debug mode for details)");
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::exception& e) {
      if (IsBindingAllocationFailure(e)) {
        PyErr_NoMemory();
        return;
      }
      if (IsUtf8(e.what())) throw;
      PyObject* type = PyExc_RuntimeError;
      if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) {
        type = PyExc_IndexError;
      } else if (dynamic_cast<const std::overflow_error*>(&e) != nullptr) {
        type = PyExc_OverflowError;
      } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        type = PyExc_MemoryError;
      } else if (dynamic_cast<const std::domain_error*>(&e) != nullptr ||
                 dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
                 dynamic_cast<const std::length_error*>(&e) != nullptr ||
                 dynamic_cast<const std::range_error*>(&e) != nullptr) {
        type = PyExc_ValueError;
      }
      SetError(type, e.what());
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

// The interpreter's own `getsignal`, its default SIGINT handler and the
// number, held from import. Asking through them allocates nothing and runs no
// Python code: a client asks while it holds the cells of the caller's matrix,
// and code reached through a replaced module, or a finaliser run by a
// collection, could resize or free them.
struct SigIntProbe {
  PyObject* getsignal = nullptr;
  PyObject* default_handler = nullptr;
  PyObject* number = nullptr;
};
SigIntProbe g_sigint_probe;

void HoldSigIntProbe() {
  py::module_ signal_module = py::module_::import("_signal");
  g_sigint_probe.getsignal = py::object(signal_module.attr("getsignal")).release().ptr();
  g_sigint_probe.default_handler = py::object(signal_module.attr("default_int_handler")).release().ptr();
  g_sigint_probe.number = py::int_(SIGINT).release().ptr();
}

// Whether SIGINT's handler at the Python level is the interpreter's own,
// which raises KeyboardInterrupt. Asked without disturbing an error set.
bool DefaultIntHandlerInForce() {
  if (g_sigint_probe.getsignal == nullptr) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* handler = PyObject_CallOneArg(g_sigint_probe.getsignal, g_sigint_probe.number);
  const bool in_force = handler != nullptr && handler == g_sigint_probe.default_handler;
  Py_XDECREF(handler);
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return in_force;
}

// A Ctrl-C the interpreter's handler noted while the module worked, taken
// from it, so that a client's wait ends at once. Only the main thread holding
// the interpreter lock may ask, elsewhere the interpreter keeps the signal;
// and only one bound for KeyboardInterrupt is taken: a program's own
// handler (an event loop's) keeps its signal, as it would after the call.
bool TakePendingSigInt() {
  return PyGILState_Check() != 0 && DefaultIntHandlerInForce() && PyOS_InterruptOccurred() != 0;
}

void InitModule(py::module_& m) {
  // The importing thread's state of the loaded libraries, made while memory
  // can be had (see MakeThreadState).
  liborv::MakeThreadState();
  RegisterExceptionTranslators();
  HoldSigIntProbe();
  liborv::client::SetPendingSigIntSource(&TakePendingSigInt);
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
  GuardCalls(m);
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
  // The library state is made through the thread's state of the main
  // interpreter: from a sub-interpreter, whose thread holds the interpreter
  // lock under another state, that waits for the lock forever.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "module corvane does not support loading in subinterpreters");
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

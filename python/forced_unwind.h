// The catch clause that lets a forced unwinding through, and the end of a
// thread whose unwinding cannot go on.
#pragma once

#include <Python.h>
#include <cxxabi.h>
#include <pybind11/pybind11.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

// A thread that the interpreter ends as it exits (a daemon thread taking the
// interpreter lock back, in Python code that a call of ours runs) is unwound
// by force, and a catch of everything that stops that unwinding ends the
// process. A function the interpreter calls puts this first among its
// catches, and is not noexcept, so the unwinding goes on to the thread's
// start as it does through the binding library's own dispatch.
#define CORVANE_LET_FORCED_UNWIND_THROUGH \
  catch (abi::__forced_unwind&) {         \
    throw;                                \
  }

// Where the unwinding may not go on (a destructor's frames are above, which
// end the process when it reaches them), the thread waits instead, its
// signals left to the others, until the process ends: the ending
// interpreter does not wait for it.
[[noreturn]] inline void WaitForTheProcessToEnd() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

// A call into Python code that may take time and give the interpreter lock
// up meanwhile (a callback of the user's, an iterator's next, a sampler's
// run). A daemon thread that the ending interpreter stops there is unwound
// by force, and the frames above hold Python objects, which their
// destructors would let go without the interpreter lock while the
// interpreter ends (a race with it, which an interpreter started with
// -X dev reports as a fatal error). So the thread waits here instead, as
// later interpreters have their daemon threads do; `call` makes the call
// with plain pointers, holding nothing of its own.
template <class F>
PyObject* CallIntoPython(F&& call) {
  try {
    return call();
  } catch (abi::__forced_unwind&) {
    WaitForTheProcessToEnd();
  }
}

// A new reference as an object, or the error pending where there is none.
inline pybind11::object ObjectOrThrow(PyObject* r) {
  if (r == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(r);
}

// An iterator's next item, or an empty object at its end; an error of the
// iteration is thrown.
inline pybind11::object NextItem(pybind11::handle iterator) {
  PyObject* item = CallIntoPython([&] { return PyIter_Next(iterator.ptr()); });
  if (item == nullptr && PyErr_Occurred() != nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(item);
}

// f(*args, **kwargs) (kwargs may be empty), its error thrown.
inline pybind11::object CallPython(pybind11::handle f, const pybind11::tuple& args,
                                   const pybind11::dict& kwargs = pybind11::dict()) {
  return ObjectOrThrow(CallIntoPython([&] { return PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr()); }));
}

// f(arg), its error thrown.
inline pybind11::object CallPython(pybind11::handle f, pybind11::handle arg) {
  return ObjectOrThrow(CallIntoPython([&] { return PyObject_CallOneArg(f.ptr(), arg.ptr()); }));
}

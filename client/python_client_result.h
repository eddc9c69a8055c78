// The members every client result class shares in Python. A client area
// creates its result class, calls DefineClientResultMembers, then adds its own
// members:
//
//   py::class_<MyResult> result(client, "MyClientResult", GetDocstring(docs.result, "__class__"));
//   ...  // every other class object of the area (its timing class too), then the members:
//   const auto ms = [](const Timing<MyClient>& t) { return t.run_time * 1000.0; };
//   DefineClientResultMembers(result, docs.result, ms);
//   DefMemberView(result, "status", &MyResult::status, docs.result);  // python_client_property.h
//   timing.def("__call__", ms);
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "client/client_result.h"
#include "core/checked.h"
#include "python/class_objects.h"
#include "python/docstrings.h"
#include "python/lifetime.h"
#include "python/slices.h"

namespace liborv::client {

// Defines on `cls`, in this order:
//   timing             the result's timing record, a view that keeps the result alive;
//   solutions          a new list on each access of ClientSolution objects that refer into the result;
//   annealing_time_ms  milliseconds(timing) truncated toward zero (TruncateMilliseconds), or
//                      as it is when `milliseconds` gives an integer;
//   __getitem__        with an index: a copy of that solution (IndexError with an empty message past the end);
//   __len__            the number of solutions;
//   __iter__           over the result's own solutions, keeping the result alive;
//   __getitem__        with a slice: a new list of copies.
// The three properties take the table's text under their own name; the
// methods get none. `milliseconds` maps the result's timing record to its
// headline time in milliseconds, the number the timing object's __call__
// returns. ClientSolution must be registered (RegisterClientSolutionOnce)
// before any of these members is called.
template <class Result, class Milliseconds>
void DefineClientResultMembers(pybind11::class_<Result>& cls, DocstringTable& docs, Milliseconds milliseconds) {
  namespace py = pybind11;
  using Solution = ClientSolution<double>;
  using TimingType = decltype(std::declval<Result&>().timing);
  cls.def_property_readonly("timing", corvane::TiedMember<Result, TimingType>(&Result::timing),
                            GetDocstring(docs, "timing"))
      .def_property_readonly(
          "solutions",
          [](corvane::SelfObject<Result> typed) {
            py::object self = typed.object;
            py::typing::List<Solution> out;
            for (Solution& s : self.cast<Result&>().solutions) {
              out.append(corvane::InternalReference(&s, self));
            }
            return out;
          },
          GetDocstring(docs, "solutions"))
      .def_property_readonly(
          "annealing_time_ms",
          [milliseconds](const Result& r) -> std::int64_t { return TruncateMilliseconds(milliseconds(r.timing)); },
          GetDocstring(docs, "annealing_time_ms"))
      .def("__getitem__",
           [](const Result& r, std::size_t i) {
             if (i >= r.solutions.size()) throw py::index_error();
             return r.solutions[i];
           })
      .def("__len__", [](const Result& r) { return r.solutions.size(); })
      .def("__iter__",
           [](corvane::SelfObject<Result> typed) {
             corvane::SelfAs<Result>(typed.object, "__iter__");
             return corvane::ItemIterator(typed.object, [](py::handle source, std::size_t k) -> py::object {
               auto& r = source.cast<Result&>();
               if (k >= r.solutions.size()) return py::object();
               return corvane::InternalReference(&r.solutions[k], source);
             });
           })
      .def("__getitem__", [](const Result& r, const py::slice& slice) {
        const corvane::SliceSpan span = corvane::SliceOf(slice, r.solutions);
        py::typing::List<Solution> out;
        for (std::size_t k = 0, i = span.start; k < span.length; ++k, i += span.step) {
          // A fresh object: casting the stored record itself would hand back
          // a Python object that already refers to it.
          Solution copy = r.solutions[i];
          out.append(py::cast(std::move(copy)));
        }
        return out;
      });
}

}  // namespace liborv::client

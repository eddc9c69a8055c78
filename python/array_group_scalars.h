// Group 8 of an array class body (see array_class.h): __index__, __int__,
// __float__, __iter__, __repr__, __str__, the three decode forms, then the
// three decode_solution overloads of the module that take the class.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "core/checked.h"
#include "python/array_args.h"
#include "python/array_context.h"
#include "python/array_group_items.h"
#include "python/array_numpy.h"
#include "python/py_args.h"

namespace corvane {

template <class Kind, class C, int Level>
struct ScalarMethods {
  using Ctx = ArrayClassContext<Kind, C, Level>;
  using Self = typename Ctx::Self;
  using A = typename Ctx::A;
  using ValueDict = DictArg<liborv::Index, int>;
  using ValueList = ListArg<int>;

  // The number of a one-element array: int() truncates a real value toward
  // zero as the polynomial classes do (NaN or infinity: ValueError, outside
  // 32 bits: OverflowError).
  static int ToInt(const Self& s) {
    const C v = liborv::SingleElement(ReadAccess(s)).ToScalar();
    if constexpr (std::is_same_v<C, int>) {
      return v;
    } else {
      return liborv::TruncateToInt(v);
    }
  }
  static double ToFloat(const Self& s) { return static_cast<double>(liborv::SingleElement(ReadAccess(s)).ToScalar()); }
  static std::string Repr(const Self& s) { return liborv::ArrayToString(ReadAccess(s)); }

  template <class Values>
  static NumpyResult<C> Evaluate(const Self& s, const Values& values, int default_value) {
    const auto a = ReadAccess(s);
    const std::size_t n = a.size();
    liborv::CheckElementCount(n, sizeof(C));
    std::vector<C> out(n);
    liborv::EvaluateInto(a, values, default_value, out.data());
    return MakeNumpyArray(std::move(out), a.shape);
  }
  static NumpyResult<C> DecodeDict(const Self& s, const ValueDict& d, IntArg default_value) {
    return Evaluate(s, d.items, default_value.value);
  }
  static A DecodeReplace(const Self& s, const ValueDict& d, const py::none&) {
    return liborv::ReplaceElements(ReadAccess(s), d.items);
  }
  static NumpyResult<C> DecodeList(const Self& s, const ValueList& l, IntArg default_value) {
    return Evaluate(s, l.items, default_value.value);
  }
};

template <class Kind, class C, int Level>
void RegisterScalarGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using M = ScalarMethods<Kind, C, Level>;
  using Self = typename M::Self;
  ctx.cls.def("__index__", &M::ToInt).def("__int__", &M::ToInt).def("__float__", &M::ToFloat);
  ctx.cls.def("__iter__", [](const SelfArg<Self>& self) {
    return py::reinterpret_steal<py::iterator>(ItemMethods<Kind, C, Level>::Iterate(self).release());
  });
  // numpy's conversion (np.asarray, np.array): the elements in the object's
  // own shape; with a dtype, numpy's cast of each element (float(), int()).
  // A copy cannot be avoided, as when numpy read the object as a sequence.
  ctx.cls.def(
      "__array__",
      [](const SelfArg<Self>& self, const py::object& dtype, const py::object& copy) {
        if (!copy.is_none()) {
          const int wanted = PyObject_IsTrue(copy.ptr());
          if (wanted < 0) throw py::error_already_set();
          if (wanted == 0) throw py::value_error("Unable to avoid copy while creating an array as requested.");
        }
        py::object out = ArrayElements<Kind, C>::ToObjectArray(ReadAccess(*self.ptr));
        if (!dtype.is_none()) out = out.attr("astype")(dtype, py::arg("copy") = false);
        return out;
      },
      py::arg("dtype") = py::none(), py::arg("copy") = py::none());
  ctx.cls.def("__repr__", &M::Repr).def("__str__", &M::Repr);
  ctx.cls.def("decode", &M::DecodeDict, py::arg("solution"), py::arg("default") = 1)
      .def("decode", &M::DecodeReplace, py::arg("solution"), py::arg("default"))
      .def("decode", &M::DecodeList, py::arg("solution"), py::arg("default") = 1);
  ctx.m.def(
      "decode_solution", [](SelfArg<Self> a, const typename M::ValueDict& d, IntArg def) { return M::DecodeDict(*a.ptr, d, def); },
      py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  ctx.m.def(
      "decode_solution", [](SelfArg<Self> a, const typename M::ValueDict& d, const py::none& n) { return M::DecodeReplace(*a.ptr, d, n); },
      py::arg("array"), py::arg("solution"), py::arg("default"));
  ctx.m.def(
      "decode_solution", [](SelfArg<Self> a, const typename M::ValueList& l, IntArg def) { return M::DecodeList(*a.ptr, l, def); },
      py::arg("array"), py::arg("solution"), py::arg("default") = 1);
}

}  // namespace corvane

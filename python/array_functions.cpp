// The module functions einsum (also the subscripts form of sum_poly) and the
// decode_solution forms over dicts and nested lists.
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"
#include "python/array_area.h"
#include "python/array_args.h"
#include "python/array_convert.h"
#include "python/array_numpy.h"
#include "python/poly_slots.h"
#include "python/py_args.h"

namespace corvane {

using liborv::Binary;
using liborv::Ising;
using liborv::PolyArray;

namespace {

// ---- einsum ---------------------------------------------------------------------------------

template <class Kind, class C>
py::object ResultObject(PolyArray<Kind, C>&& r) {
  if (r.ndim() == 0) return py::cast(std::move(r[0]), py::return_value_policy::move);
  return py::cast(std::move(r), py::return_value_policy::move);
}

// The summation in the kind of the arrays among the operands. Every operand
// is converted before any is read in place, so the Python code a conversion
// runs (iterators, __str__) cannot change an operand read later.
template <class Kind, class C>
py::object EinsumOfKind(const std::string& subscripts, const py::args& operands) {
  using R = PolyArray<Kind, double>;
  const std::size_t n = operands.size();
  std::vector<std::optional<FollowedArray<Kind, C>>> converted(n);
  bool real = false;
  for (std::size_t t = 0; t < n; ++t) {
    py::handle op = operands[t];
    if (SameKindAccess<Kind, C>(op)) continue;  // read in place below
    if (!IsIterableOperand(op)) throw std::invalid_argument("operand is not iterable object");
    converted[t].emplace(IterableToPolyArrayFollowing<Kind, C>(op));
    if (converted[t]->index() == 1) real = true;
  }
  if constexpr (std::is_same_v<C, int>) {
    if (real) {
      // An operand holding reals: the whole summation in the real twin.
      std::vector<R> owned;
      owned.reserve(n);
      for (std::size_t t = 0; t < n; ++t) {
        if (!converted[t]) {
          owned.push_back(liborv::ToRealArray(*SameKindAccess<Kind, C>(operands[t])));
        } else if (converted[t]->index() == 1) {
          owned.push_back(std::move(std::get<1>(*converted[t])));
        } else {
          owned.push_back(liborv::ToRealArray(std::as_const(std::get<0>(*converted[t])).Access()));
        }
      }
      std::vector<liborv::ConstAccess<Kind, double>> access;
      for (const R& a : owned) access.push_back(a.Access());
      return ResultObject(liborv::Einsum(subscripts, access));
    }
  }
  std::vector<liborv::ConstAccess<Kind, C>> access;
  access.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    if (converted[t]) {
      access.push_back(std::as_const(std::get<0>(*converted[t])).Access());
    } else {
      access.push_back(*SameKindAccess<Kind, C>(operands[t]));
    }
  }
  return ResultObject(liborv::Einsum(subscripts, access));
}

template <class Kind, class C>
bool AnyArrayOfKind(const py::args& operands) {
  for (py::handle op : operands) {
    if (IsArrayOfKind<Kind, C>(op)) return true;
  }
  return false;
}

py::object Einsum(const SubscriptsArg& subscripts, const py::args& operands) {
  // The first kind, in this order, of which some operand is an array or view.
  if (AnyArrayOfKind<Binary, double>(operands)) return EinsumOfKind<Binary, double>(subscripts.text, operands);
  if (AnyArrayOfKind<Ising, double>(operands)) return EinsumOfKind<Ising, double>(subscripts.text, operands);
  if (AnyArrayOfKind<Binary, int>(operands)) return EinsumOfKind<Binary, int>(subscripts.text, operands);
  if (AnyArrayOfKind<Ising, int>(operands)) return EinsumOfKind<Ising, int>(subscripts.text, operands);
  throw std::runtime_error("operand is not polynomial array. Maybe numpy einsum should be called.");
}

// ---- decode_solution ------------------------------------------------------------------------

using ValueDict = DictArg<liborv::Index, int>;

// Form 1: values by index, the missing ones `default`, up to the largest index.
NumpyResult<int> DecodeFlat(const ValueDict& solution, IntArg default_value) {
  std::size_t n = 0;
  for (const auto& [k, v] : solution.items) n = std::max<std::size_t>(n, std::size_t(k) + 1);
  std::vector<int> out(n, default_value.value);
  for (const auto& [k, v] : solution.items) out[k] = v;
  return MakeNumpyArray(std::move(out), liborv::ArrayShape{n});
}

// Form 2: the same laid out in a shape; indices beyond its elements are
// dropped before the buffer is made.
NumpyResult<int> DecodeShaped(const ValueDict& solution, const py::tuple& shape, IntArg default_value) {
  const std::vector<int> extents = TupleToIntVector(shape);
  liborv::ArrayShape s;
  for (int e : extents) {
    if (e < 0) throw std::invalid_argument("negative dimensions are not allowed");
    s.push_back(static_cast<std::size_t>(e));
  }
  const std::size_t n = liborv::ShapeSize(s);
  liborv::CheckElementCount(n, sizeof(int));
  std::vector<int> out(n, default_value.value);
  for (const auto& [k, v] : solution.items) {
    if (k < n) out[k] = v;
  }
  return MakeNumpyArray(std::move(out), s);
}

// The four classes' own replace_all and replace as the module made them,
// recorded at import: a class whose method user code has since replaced
// (assigned on the class) has that method called instead. Held for the
// process's life, as the classes are.
struct OwnMethods {
  PyObject* replace_all = nullptr;
  PyObject* replace = nullptr;
};
std::array<OwnMethods, 4> g_own_methods;
PyObject* g_replace_all_name = nullptr;
PyObject* g_replace_name = nullptr;

template <class P>
constexpr std::size_t KindSlot() {
  using K = typename P::kind_type;
  return (std::is_same_v<K, liborv::Binary> ? 0 : 2) + (P::kIsInt ? 1 : 0);
}

template <class P>
void RecordOwnMethods() {
  auto* type = reinterpret_cast<PyTypeObject*>(py::type::of<P>().ptr());
  if (g_replace_all_name == nullptr) {
    g_replace_all_name = PyUnicode_InternFromString("replace_all");
    g_replace_name = PyUnicode_InternFromString("replace");
    if (g_replace_all_name == nullptr || g_replace_name == nullptr) throw py::error_already_set();
  }
  OwnMethods& own = g_own_methods[KindSlot<P>()];
  own.replace_all = _PyType_Lookup(type, g_replace_all_name);
  own.replace = _PyType_Lookup(type, g_replace_name);
  Py_XINCREF(own.replace_all);
  Py_XINCREF(own.replace);
}

// The solution of forms 3 and 4 as the methods' overloads load it (a
// sequence or a dict, without conversions first, then with them), made once
// for every polynomial item instead of again for each: loading it per item
// made a nested list of n polynomials cost n times the solution. Whenever
// Python code may have run (another object's method, an attribute lookup),
// it is made again, as the method would read the solution as it then is.
class NestedSolution {
 public:
  // `default_value`: replace_all's, or nothing for replace.
  NestedSolution(const py::object& solution, std::optional<int> default_value)
      : solution_(solution),
        default_(default_value),
        default_object_(default_value ? py::object(py::int_(*default_value)) : py::object()) {}

  // What the item's method gives (by the C++ method for an object of the
  // module's own classes), or the item itself when it has no such method.
  py::object Decoded(py::handle item) {
    if (std::optional<py::object> r = Replace(item)) return std::move(*r);
    state_ = State::kUnread;  // the look-up and the method run Python code
    const char* method = default_ ? "replace_all" : "replace";
    if (!py::hasattr(item, method)) return py::reinterpret_borrow<py::object>(item);
    return default_ ? item.attr(method)(solution_, default_object_) : item.attr(method)(solution_);
  }

 private:
  enum class State { kUnread, kList, kDict, kNeither };

  // The item's result by the C++ method, or nothing: an item not of exactly
  // one of the polynomial classes, or a solution its method would not load
  // (which the Python call then refuses as it always did).
  std::optional<py::object> Replace(py::handle item) {
    std::optional<py::object> r;
    const auto try_kind = [&](auto tag) {
      using P = decltype(tag);
      if (r) return;
      const P* p = ExactPolyValue<P>(item.ptr());
      if (p == nullptr || !OwnMethod<P>() || !Read()) return;
      if (default_) {
        r = state_ == State::kList ? py::cast(p->Evaluate(list_.items, *default_))
                                   : py::cast(p->Evaluate(dict_.items, *default_));
      } else if (state_ == State::kDict) {
        r = PolyObject(p->Replace(dict_.items));
      }
    };
    try_kind(liborv::Poly<liborv::Binary, double>());
    try_kind(liborv::Poly<liborv::Ising, double>());
    try_kind(liborv::Poly<liborv::Binary, int>());
    try_kind(liborv::Poly<liborv::Ising, int>());
    return r;
  }

  // Whether P's class still holds the module's own method (a look-up in the
  // class's attribute cache, which runs no Python code).
  template <class P>
  bool OwnMethod() const {
    const OwnMethods& own = g_own_methods[KindSlot<P>()];
    auto* type = reinterpret_cast<PyTypeObject*>(py::type::of<P>().ptr());
    PyObject* now = _PyType_Lookup(type, default_ ? g_replace_all_name : g_replace_name);
    return now != nullptr && now == (default_ ? own.replace_all : own.replace);
  }

  bool Read() {
    if (state_ == State::kUnread) {
      state_ = State::kNeither;
      // replace_all's overloads take a list before a dict; replace takes a
      // dict only.
      if (default_ && PySequence_Check(solution_.ptr())) {
        py::detail::make_caster<ListArg<int>> list;
        if (list.load(solution_, false) || list.load(solution_, true)) {
          list_ = py::detail::cast_op<ListArg<int>&&>(std::move(list));
          state_ = State::kList;
        }
      } else if (PyDict_Check(solution_.ptr())) {
        py::detail::make_caster<ValueDict> dict;
        if (dict.load(solution_, false) || dict.load(solution_, true)) {
          dict_ = py::detail::cast_op<ValueDict&&>(std::move(dict));
          state_ = State::kDict;
        }
      }
    }
    return state_ == State::kList || state_ == State::kDict;
  }

  const py::object& solution_;
  const std::optional<int> default_;
  const py::object default_object_;  // the default as the Python methods take it
  State state_ = State::kUnread;
  ListArg<int> list_;
  ValueDict dict_;
};

// Forms 3 and 4: a new list of the same nesting, every item with the method
// (replace_all with the solution and default, or replace with the solution)
// replaced by what the method returns; other items kept as they are.
py::list ReplaceNested(const py::list& list, NestedSolution& read, std::size_t depth) {
  CheckNesting(depth);
  py::list out;
  // Items are read by position as the list stands at each step: a method may
  // change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i));
    if (PyList_Check(item.ptr())) {
      out.append(ReplaceNested(py::reinterpret_borrow<py::list>(item), read, depth + 1));
    } else {
      out.append(read.Decoded(item));
    }
  }
  return out;
}

}  // namespace

void DefineEinsum(py::module_& m) {
  m.def("einsum", &Einsum);
  m.def("sum_poly", &Einsum);
}

void RegisterDecodeSolution(py::module_& m) {
  RecordOwnMethods<liborv::Poly<liborv::Binary, double>>();
  RecordOwnMethods<liborv::Poly<liborv::Binary, int>>();
  RecordOwnMethods<liborv::Poly<liborv::Ising, double>>();
  RecordOwnMethods<liborv::Poly<liborv::Ising, int>>();
  m.def("decode_solution", &DecodeFlat, py::arg("solution"), py::arg("default") = 1);
  m.def("decode_solution", &DecodeShaped, py::arg("solution"), py::arg("shape"), py::arg("default") = 1);
  m.def(
      "decode_solution",
      [](const py::list& array, const py::object& solution, IntArg default_value) {
        NestedSolution read(solution, default_value.value);
        return ReplaceNested(array, read, 0);
      },
      py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  m.def(
      "decode_solution",
      [](const py::list& array, const py::object& solution, const py::none&) {
        NestedSolution read(solution, std::nullopt);
        return ReplaceNested(array, read, 0);
      },
      py::arg("array"), py::arg("solution"), py::arg("default"));
}

}  // namespace corvane

// The members of one Python matrix class, written once for the four kinds.
// Included only by the four per-kind units (matrix_binary.cpp, ...), each of
// which instantiates RegisterMatrixClass for its kind.
//
// Overload order is behaviour: pybind11 tries the overloads of a member in
// registration order, first without and then with implicit conversion, so each
// member's list below reads top to bottom as the order in which arguments are
// matched.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/matrix.h"
#include "core/matrix_energies.h"
#include "core/parallel_chunks.h"
#include "python/frozen_sequence.h"
#include "python/matrix_docstrings.h"
#include "python/number_casters.h"

namespace corvane::matrix_bind {

// A real scalar operand that takes a Python int only in the conversion pass.
// The operators list a (float) overload before an (int) one; pybind11's own
// double parameter would take an int in the first pass already, and an integer
// matrix times 2 would become a real matrix.
struct RealScalar {
  double value;
};

// The flags of the one-dimensional array arguments (values and solutions):
// in the converting pass an array of another dtype converts only where
// numpy's cast is safe, so that no value is cut or wrapped on the way (with
// an unsafe cast the first overload, int8, took a float16 array, its 0.5 as
// 0 and its 200 as -56); what no safe cast takes goes on to the overloads of
// Python lists, which read each item as a number.
inline constexpr int kSafeCast = 0;

// A numpy array argument of element type D with at most NDim dimensions.
// An ndarray loads as py::array_t<D, Flags> loads it. Any other object is
// handed to numpy's conversion (in the converting pass) only when its first
// items nest at most NDim sequences deep: numpy explores a nested sequence
// down to 32 levels before it settles the shape, which never ends for a
// sequence that contains itself twice (x = []; x += [x, x]). With
// kDeeperIsWrongShape, a sequence nested deeper is no other overload's
// argument either: it raises the dimension error the body would raise for
// the array numpy makes of it.
template <class D, int Flags, int NDim, bool kDeeperIsWrongShape = false>
struct ArrayArg {
  pybind11::array_t<D, Flags> array;
};

// The error of an array argument with the wrong number of dimensions.
[[noreturn]] inline void ThrowDimensions(int ndim) {
  throw std::runtime_error(ndim == 1 ? "Number of dimensions must be one" : "Number of dimensions must be two");
}

// Whether following the first item of `src` down finds something that is not
// a sequence within `max_depth` levels. An error while looking is left to
// numpy's conversion, which reports it (but a KeyboardInterrupt or a
// MemoryError raised by the sequence's own code passes through at once).
inline bool FirstItemsNestAtMost(pybind11::handle src, int max_depth) {
  pybind11::object current = pybind11::reinterpret_borrow<pybind11::object>(src);
  for (int depth = 0;; ++depth) {
    PyObject* o = current.ptr();
    if (pybind11::isinstance<pybind11::array>(current) || PySequence_Check(o) == 0 || PyUnicode_Check(o) || PyBytes_Check(o)) {
      return true;
    }
    if (depth == max_depth) return false;
    const Py_ssize_t n = PySequence_Size(o);
    if (n <= 0) {
      if (n < 0) corvane::ClearFailedConversion();
      return true;
    }
    PyObject* first = PySequence_GetItem(o, 0);
    if (first == nullptr) {
      corvane::ClearFailedConversion();
      return true;
    }
    current = pybind11::reinterpret_steal<pybind11::object>(first);
  }
}

}  // namespace corvane::matrix_bind

namespace pybind11::detail {
template <class D, int Flags, int NDim, bool kDeeperIsWrongShape>
struct type_caster<corvane::matrix_bind::ArrayArg<D, Flags, NDim, kDeeperIsWrongShape>> {
  using Array = array_t<D, Flags>;
  using Arg = corvane::matrix_bind::ArrayArg<D, Flags, NDim, kDeeperIsWrongShape>;
  PYBIND11_TYPE_CASTER(Arg, make_caster<Array>::name);
  bool load(handle src, bool convert) {
    if (!src) return false;
    object source = reinterpret_borrow<object>(src);
    if (convert && !isinstance<array>(src)) {
      if (!corvane::matrix_bind::FirstItemsNestAtMost(src, NDim)) {
        if constexpr (kDeeperIsWrongShape) corvane::matrix_bind::ThrowDimensions(NDim);
        return false;
      }
      // numpy casts the items of a sequence into a requested dtype one by
      // one and unsafely (a float32 0.5 into int8 is 0): the sequence is
      // read as numpy reads it alone, and then cast only where that is safe.
      const module_ numpy = module_::import("numpy");
      try {
        source = numpy.attr("asarray")(src);
      } catch (error_already_set& e) {
        // A Ctrl-C or a MemoryError in the object's own code (its __array__,
        // or a sequence's methods where numpy lets their error out) ends the
        // call instead of making it a mismatch of the overload.
        if (corvane::MustPassThrough(e.type().ptr())) throw;
        return false;
      }
      if (!numpy.attr("can_cast")(source.attr("dtype"), dtype::of<D>(), "safe").template cast<bool>()) return false;
    }
    make_caster<Array> inner;
    if (!inner.load(source, convert)) return false;
    value.array = cast_op<Array&&>(std::move(inner));
    return true;
  }
};

template <>
struct type_caster<corvane::matrix_bind::RealScalar> {
  PYBIND11_TYPE_CASTER(corvane::matrix_bind::RealScalar, const_name("float"));
  bool load(handle src, bool convert) {
    if (!convert && !PyFloat_Check(src.ptr())) return false;
    make_caster<double> inner;
    if (!inner.load(src, convert)) return false;
    value.value = cast_op<double>(inner);
    return true;
  }
  static handle cast(corvane::matrix_bind::RealScalar v, return_value_policy, handle) {
    return PyFloat_FromDouble(v.value);
  }
};
}  // namespace pybind11::detail

namespace corvane::matrix_bind {

namespace py = pybind11;

// ---- numpy data read in place ---------------------------------------------------------------
// Both views read through the array's own strides, so any layout (transposed,
// sliced, reversed) gives the elements numpy's indexing gives, and nothing
// outside the array is ever read. The caller keeps the array alive.

template <class D>
D LoadElement(const char* p) {
  D v;
  std::memcpy(&v, p, sizeof(D));  // numpy data need not be aligned
  return v;
}

// count elements, stride bytes apart: a one-dimensional array or one row of a
// two-dimensional one.
template <class D>
struct NumpyStrided {
  const char* data;
  py::ssize_t stride;
  std::uint64_t count;
  std::uint64_t size() const { return count; }
  D operator[](std::uint64_t k) const { return LoadElement<D>(data + static_cast<py::ssize_t>(k) * stride); }
};

template <class D>
struct NumpyRows {
  const char* data;
  py::ssize_t row_stride, col_stride;
  std::uint64_t rows, cols;
  std::uint64_t size() const { return rows; }
  NumpyStrided<D> operator[](std::uint64_t i) const {
    return NumpyStrided<D>{data + static_cast<py::ssize_t>(i) * row_stride, col_stride, cols};
  }
};

template <class D, int Flags>
NumpyStrided<D> MakeFlatRange(const py::array_t<D, Flags>& a) {
  if (a.ndim() != 1) ThrowDimensions(1);
  return NumpyStrided<D>{reinterpret_cast<const char*>(a.data()), a.strides(0), static_cast<std::uint64_t>(a.shape(0))};
}

template <class D, int Flags>
NumpyRows<D> MakeRowRange(const py::array_t<D, Flags>& a) {
  if (a.ndim() != 2) ThrowDimensions(2);
  return NumpyRows<D>{reinterpret_cast<const char*>(a.data()), a.strides(0), a.strides(1),
                      static_cast<std::uint64_t>(a.shape(0)), static_cast<std::uint64_t>(a.shape(1))};
}

// ---- Python sequences read item by item ------------------------------------------------------
// Items are fetched only when used and converted to a real with implicit
// conversion (pybind11's cast error when they do not). A row that is not a
// sequence raises pybind11's type error. A matrix is not built from text:
// str and bytes pass the sequence test but hold characters, not numbers, so
// construction refuses them as the values or as a row (b"\x01\x02" would
// otherwise become the row 1, 2). A comparison reads its operand as it is.

// Its items are all taken before any is converted (see frozen_sequence.h).
inline py::sequence NumberSequence(py::handle h, bool refuse_text) {
  if (refuse_text && (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))) {
    throw py::type_error(std::string("expected a sequence of numbers, not ") + Py_TYPE(h.ptr())->tp_name);
  }
  py::object frozen = FrozenSequence(h);
  // The binding library's own text for a value that is no sequence; a numpy
  // array of no dimension passes its test, but has no items.
  if (IsUnsizedSequence(frozen.ptr())) {
    throw py::type_error(std::string("Object of type '") + Py_TYPE(frozen.ptr())->tp_name +
                         "' is not an instance of 'sequence'");
  }
  return py::sequence(frozen);
}

struct SequenceValues {
  py::sequence seq;
  SequenceValues(py::handle h, bool refuse_text) : seq(NumberSequence(h, refuse_text)) {}
  std::uint64_t size() const { return py::len(seq); }
  double operator[](std::uint64_t k) const { return seq[static_cast<std::size_t>(k)].template cast<double>(); }
};

struct SequenceRows {
  py::sequence seq;
  bool refuse_text;
  // The rows themselves are taken too before the first value is converted.
  SequenceRows(py::handle h, bool refuse) : seq(NumberSequence(FrozenSequence(h, 2), refuse)), refuse_text(refuse) {}
  std::uint64_t size() const { return py::len(seq); }
  SequenceValues operator[](std::uint64_t i) const {
    return SequenceValues(seq[static_cast<std::size_t>(i)], refuse_text);
  }
};

// ---- shared pieces ---------------------------------------------------------------------------

// The ten numpy element types of every array overload, in overload order.
template <class F>
void ForEachElementType(F&& f) {
  f(std::int8_t{});
  f(std::int16_t{});
  f(std::int32_t{});
  f(std::int64_t{});
  f(std::uint8_t{});
  f(std::uint16_t{});
  f(std::uint32_t{});
  f(std::uint64_t{});
  f(float{});
  f(double{});
}

template <class M>
using Coef = typename liborv::MatrixTraits<M>::coef_type;
template <class M>
using KindOf = typename liborv::MatrixTraits<M>::kind_type;
template <class M>
using OtherCoef = std::conditional_t<std::is_same_v<Coef<M>, int>, double, int>;
// The matrix of the same variable kind with the other coefficient type.
template <class M>
using Twin = liborv::MatrixOf<KindOf<M>, OtherCoef<M>>;

// The values of a solution that take part in the energy (those past the
// matrix size are ignored), in the matrix's coefficient type. Integer matrices
// refuse values that no 32-bit integer holds instead of wrapping them.
template <class T, class Source>
std::vector<T> SolutionOf(const Source& values, std::uint64_t n) {
  const std::uint64_t count = std::min<std::uint64_t>(values.size(), n);
  std::vector<T> x;
  x.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) x.push_back(liborv::CoefFrom<T>(values[k]));
  return x;
}

template <class M>
Coef<M> Energy(const M& m, const std::vector<Coef<M>>& x) {
  if constexpr (liborv::MatrixTraits<M>::kind_type::kIsBinary) {
    return m.QuadraticForm(x);
  } else {
    return m.Evaluate(x);
  }
}

// A Python element key: a tuple of two non-negative indices, in either order.
inline std::pair<std::uint64_t, std::uint64_t> ElementKey(const py::tuple& key) {
  if (key.size() != 2) throw std::runtime_error("tuple size error");
  const auto i = key[0].cast<std::uint64_t>();
  const auto j = key[1].cast<std::uint64_t>();
  return {std::min(i, j), std::max(i, j)};
}

[[noreturn]] inline void NotImplemented() { throw std::runtime_error("not implemented"); }

// ---- one class -------------------------------------------------------------------------------

template <class M>
void DefineConstructors(py::class_<M>& cls, const char* doc) {
  using T = Coef<M>;
  // Signature lines are left out of this docstring: it is the hand-written one.
  py::options options;
  options.disable_function_signatures();
  cls.def(py::init([](std::size_t n) { return M(n); }), py::arg("size"), doc);
  cls.def(py::init([](const M& other) { return M(other); }));
  cls.def(py::init([](const Twin<M>& other) {
    M m(other.size());
    m.AssignFrom(other);
    return m;
  }));
  ForEachElementType([&](auto tag) {
    using D = decltype(tag);
    cls.def(py::init([](std::size_t n, const ArrayArg<D, kSafeCast, 1>& a) {
      return M(n, MakeFlatRange(a.array));
    }));
  });
  ForEachElementType([&](auto tag) {
    using D = decltype(tag);
    cls.def(py::init([](const ArrayArg<D, py::array::c_style, 2>& a) { return M(MakeRowRange(a.array)); }));
  });
  cls.def(py::init([](std::size_t n, const SequenceArg<std::vector<T>>& values) { return M(n, values.value); }));
  cls.def(py::init([](const SequenceArg<std::vector<std::vector<T>>>& rows) { return M(rows.value); }));
  cls.def(py::init([](std::size_t n, const py::sequence& values) { return M(n, SequenceValues(values, true)); }));
  cls.def(py::init([](const py::sequence& rows) { return M(SequenceRows(rows, true)); }));
}

// __eq__ (Negate false) or __ne__ (Negate true): the same fifteen tests.
template <bool Negate, class M>
void DefineEquality(py::class_<M>& cls, const char* name, const char* doc) {
  using T = Coef<M>;
  cls.def(name, [](const M& a, const M& b) { return a.Equals(b) != Negate; }, py::is_operator(), doc);
  cls.def(name, [](const M& a, const Twin<M>& b) { return a.Equals(b) != Negate; }, py::is_operator());
  ForEachElementType([&](auto tag) {
    using D = decltype(tag);
    cls.def(
        name,
        [](const M& a, const ArrayArg<D, py::array::c_style, 2>& b) {
          return a.EqualsRows(MakeRowRange(b.array)) != Negate;
        },
        py::is_operator());
  });
  cls.def(
      name,
      [](const M& a, const SequenceArg<std::vector<std::vector<T>>>& rows) {
        return a.EqualsRows(rows.value) != Negate;
      },
      py::is_operator());
  cls.def(
      name,
      [](const M& a, const SequenceArg<std::vector<std::vector<OtherCoef<M>>>>& rows) {
        return a.EqualsRows(rows.value) != Negate;
      },
      py::is_operator());
  // Reading a Python sequence runs Python code (__len__, __getitem__,
  // __float__), which may resize or refill this very matrix while its cells
  // are being read; the comparison therefore reads a copy taken before the
  // first item is fetched.
  cls.def(
      name,
      [](const M& a, const py::sequence& rows) {
        const M snapshot(a);
        return snapshot.EqualsRows(SequenceRows(rows, false)) != Negate;
      },
      py::is_operator());
}

template <class M>
void DefineArithmetic(py::class_<M>& cls, liborv::DocstringRegistry& docs) {
  using T = Coef<M>;
  constexpr bool kInt = std::is_same_v<T, int>;
  auto doc = [&](const char* name) { return liborv::GetDocstring<KindOf<M>, T>(docs, name); };
  const py::is_operator op;

  // Sums have the larger operand's size; a real operand makes the result real.
  cls.def("__add__", [](const M& a, const M& b) { return a + b; }, op, doc("__add__"));
  cls.def("__add__", [](const M& a, const Twin<M>& b) { return a + b; }, op);
  cls.def("__sub__", [](const M& a, const M& b) { return a - b; }, op, doc("__sub__"));
  cls.def("__sub__", [](const M& a, const Twin<M>& b) { return a - b; }, op);
  cls.def("__mul__", [](const M& a, RealScalar x) { return a * x.value; }, op);
  cls.def("__mul__", [](const M& a, int x) { return a * x; }, op, doc("__mul__"));
  cls.def("__rmul__", [](const M& a, RealScalar x) { return x.value * a; }, op);
  cls.def("__rmul__", [](const M& a, int x) { return x * a; }, op, doc("__rmul__"));
  cls.def("__truediv__", [](const M& a, RealScalar x) { return a / x.value; }, op, doc("__truediv__"));
  if constexpr (kInt) {
    cls.def("__floordiv__", [](const M& a, int x) { return a / x; }, op, doc("__floordiv__"));
  } else {
    cls.def("__floordiv__", [](const M&, int) { NotImplemented(); }, op, doc("__floordiv__"));
  }

  // In place: the left operand's own object is returned.
  cls.def("__iadd__", [](M& a, const M& b) -> M& { return a += b; }, op, doc("__iadd__"));
  if constexpr (kInt) {
    cls.def("__iadd__", [](M&, const Twin<M>&) { NotImplemented(); }, op);
  } else {
    cls.def("__iadd__", [](M& a, const Twin<M>& b) -> M& { return a += b; }, op);
  }
  cls.def("__isub__", [](M& a, const M& b) -> M& { return a -= b; }, op, doc("__isub__"));
  if constexpr (kInt) {
    cls.def("__isub__", [](M&, const Twin<M>&) { NotImplemented(); }, op);
  } else {
    cls.def("__isub__", [](M& a, const Twin<M>& b) -> M& { return a -= b; }, op);
  }
  cls.def("__imul__", [](M& a, int x) -> M& { return a *= x; }, op, doc("__imul__"));
  if constexpr (kInt) {
    cls.def("__imul__", [](M&, RealScalar) { NotImplemented(); }, op);
    cls.def("__itruediv__", [](M&, RealScalar) { NotImplemented(); }, op, doc("__itruediv__"));
    cls.def("__ifloordiv__", [](M& a, int x) -> M& { return a /= x; }, op, doc("__ifloordiv__"));
  } else {
    cls.def("__imul__", [](M& a, RealScalar x) -> M& { return a *= x.value; }, op);
    cls.def("__itruediv__", [](M& a, RealScalar x) -> M& { return a /= x.value; }, op, doc("__itruediv__"));
    cls.def("__ifloordiv__", [](M&, int) { NotImplemented(); }, op, doc("__ifloordiv__"));
  }
}

template <class M>
void DefineElementsAndConversions(py::class_<M>& cls, liborv::DocstringRegistry& docs) {
  using T = Coef<M>;
  using Kind = KindOf<M>;
  auto doc = [&](const char* name) { return liborv::GetDocstring<Kind, T>(docs, name); };

  cls.def(
      "__setitem__",
      [](M& m, const py::tuple& key, T value) {
        const auto [i, j] = ElementKey(key);
        m(i, j) = value;
      },
      doc("__setitem__"));
  cls.def(
      "__getitem__",
      [](const M& m, const py::tuple& key) {
        const auto [i, j] = ElementKey(key);
        return m(i, j);
      },
      doc("__getitem__"));
  cls.def("size", [](const M& m) { return m.size(); }, doc("size"));
  cls.def("resize", [](M& m, std::size_t n) { m.Resize(n); }, py::arg("size"), doc("resize"));
  cls.def("to_Poly", [](const M& m) { return m.ToPoly(); }, doc("to_Poly"));

  // A conversion to the matrix's own kind returns the matrix object itself.
  if constexpr (Kind::kIsBinary) {
    cls.def(
        "to_IsingMatrix", [](const M& m, bool ascending) { return m.ToIsingMatrix(ascending); },
        py::arg("ascending") = true, doc("to_IsingMatrix"));
    cls.def(
        "to_BinaryMatrix", [](M& m, bool) { return std::pair<M&, T>(m, T(0)); }, py::arg("ascending") = true,
        doc("to_BinaryMatrix"));
  } else {
    cls.def(
        "to_IsingMatrix", [](M& m, bool) { return std::pair<M&, T>(m, T(0)); }, py::arg("ascending") = true,
        doc("to_IsingMatrix"));
    cls.def(
        "to_BinaryMatrix", [](const M& m, bool ascending) { return m.ToQuboMatrix(ascending); },
        py::arg("ascending") = true, doc("to_BinaryMatrix"));
  }

  cls.def(
      "to_numpy",
      [](const M& m) {
        // Making the array can run Python code (the numpy interface's set-up
        // at its first use in the process, and with it a collection's
        // finalizers), which may resize the matrix: the rows are read at the
        // size the matrix has once the array is made.
        auto n = static_cast<py::ssize_t>(m.size());
        py::array_t<double> out({n, n});
        while (static_cast<py::ssize_t>(m.size()) != n) {
          n = static_cast<py::ssize_t>(m.size());
          out = py::array_t<double>({n, n});
        }
        double* dst = out.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
          const T* row = m.RowData(static_cast<std::uint64_t>(i));
          double* out_row = dst + i * n;
          std::fill(out_row, out_row + i, 0.0);
          for (py::ssize_t j = i; j < n; ++j) out_row[j] = static_cast<double>(row[j - i]);
        }
        return out;
      },
      doc("to_numpy"));
  cls.def("__repr__", [](const M& m) { return m.ToString(); }, doc("__repr__"));
  cls.def("__str__", [](const M& m) { return m.ToString(); }, doc("__str__"));
}

template <class M>
void DefineEvaluate(py::class_<M>& cls, const char* doc) {
  using T = Coef<M>;
  py::options options;
  options.disable_function_signatures();
  const char* first_doc = doc;
  ForEachElementType([&](auto tag) {
    using D = decltype(tag);
    cls.def(
        "evaluate",
        [](const M& m, const ArrayArg<D, kSafeCast, 1, true>& x) {
          return Energy(m, SolutionOf<T>(MakeFlatRange(x.array), m.size()));
        },
        py::arg("object"), std::exchange(first_doc, ""));
  });
  cls.def(
      "evaluate",
      [](const M& m, const SequenceArg<std::vector<int>>& x) { return Energy(m, SolutionOf<T>(x.value, m.size())); },
      py::arg("object"));
  cls.def(
      "evaluate",
      [](const M& m, const SequenceArg<std::vector<double>>& x) { return Energy(m, SolutionOf<T>(x.value, m.size())); },
      py::arg("object"));
}

// ---- energies of many solutions ------------------------------------------------------------------

// Whether `o` is a list or tuple of lists or tuples of Python's own numbers:
// what numpy reads without running any code of the caller's.
inline bool HoldsOnlyPlainRows(PyObject* o) {
  const auto plain_value = [](PyObject* v) {
    const PyTypeObject* t = Py_TYPE(v);
    return t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type;
  };
  const auto items = [](PyObject* seq, auto&& test) {
    if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return false;
    PyObject** item = PySequence_Fast_ITEMS(seq);
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq); ++k) {
      if (!test(item[k])) return false;
    }
    return true;
  };
  return items(o, [&](PyObject* row) { return items(row, plain_value); });
}

// The argument of evaluate_many as a numpy array: an ndarray as it is; any
// other object through numpy.asarray. numpy reads a list in place and holds
// its items without references of their own while it runs their code (a
// row's __len__ or __iter__): code that empties the list frees them under
// numpy, which then crashes. So unless the solutions are lists of Python's
// own numbers, which run no code, they and their rows are taken into tuples
// first (a row that is an array, which runs no code, as it is), and a value
// that is a sequence again, which numpy would read in place, is refused
// before numpy sees it: it cannot make two dimensions.
inline py::array SolutionRows(py::handle objects) {
  if (py::isinstance<py::array>(objects)) return py::reinterpret_borrow<py::array>(objects);
  const py::object asarray = py::module_::import("numpy").attr("asarray");
  if (HoldsOnlyPlainRows(objects.ptr())) return asarray(objects);
  const py::object outer = FrozenSequence(objects);
  if (!PyTuple_Check(outer.ptr())) return asarray(outer);
  const Py_ssize_t count = PyTuple_GET_SIZE(outer.ptr());
  py::tuple rows = NewTuple(count);
  for (Py_ssize_t r = 0; r < count; ++r) {
    py::handle row = PyTuple_GET_ITEM(outer.ptr(), r);
    py::object frozen = py::isinstance<py::array>(row) ? py::reinterpret_borrow<py::object>(row) : FrozenSequence(row);
    if (PyTuple_Check(frozen.ptr())) {
      for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(frozen.ptr()); ++k) {
        if (IsSequenceOfItems(PyTuple_GET_ITEM(frozen.ptr(), k))) {
          throw py::type_error("solutions must be a two-dimensional array");
        }
      }
    }
    PyTuple_SET_ITEM(rows.ptr(), r, frozen.release().ptr());
  }
  return asarray(rows);
}

// Below this many values per thread the conversion of the rows stays on one.
constexpr std::uint64_t kMinValuesPerWorker = std::uint64_t{1} << 16;

// The energies of the rows of a two-dimensional array of element type D. The
// rows are converted, as evaluate converts one solution, into a buffer of our
// own (by several threads for many rows), which is all of the input the
// energy workers read. Conversion stops at the first row that fails; the rows
// before it are still evaluated, and an energy error among them wins, since a
// loop over the rows in order would have met it first.
template <class M, class D>
py::array EnergiesOfRows(const M& m, const py::array_t<D>& array) {
  using T = Coef<M>;
  const NumpyRows<D> rows = MakeRowRange(array);
  const std::uint64_t count = rows.rows;
  const std::uint64_t len = std::min<std::uint64_t>(rows.cols, m.size());
  py::array_t<T> energies(static_cast<py::ssize_t>(count));
  auto xs = std::make_unique_for_overwrite<T[]>(count * len);
  // The conversion threads only read the array's memory, which stays as it
  // is: this thread keeps the lock until they are done.
  std::atomic<std::size_t> first_failed{count};
  std::exception_ptr conversion_error;
  try {
    const std::size_t workers = liborv::WorkerCount(count, std::max<std::uint64_t>(1, kMinValuesPerWorker / (len + 1)));
    liborv::ForEachChunk(count, workers, [&](std::size_t begin, std::size_t end, const liborv::ChunkControl& control) {
      for (std::size_t r = begin; r < end && !control.Stop(); ++r) {
        const NumpyStrided<D> row = rows[r];
        T* x = xs.get() + r * len;
        try {
          for (std::uint64_t k = 0; k < len; ++k) x[k] = liborv::CoefFrom<T>(row[k]);
        } catch (...) {
          liborv::LowerTo(first_failed, r);
          throw;
        }
      }
    });
  } catch (const std::exception&) {
    conversion_error = std::current_exception();
  }
  // A failure that is no row's (the threads' own bookkeeping, out of
  // memory) comes before any row was surely converted: nothing is evaluated.
  if (conversion_error && first_failed.load() == count) std::rethrow_exception(conversion_error);
  const std::uint64_t converted = first_failed.load();
  // The interpreter lock stays held while the workers compute, so nothing
  // changes the matrix under them. Released, it would have to be taken back
  // afterwards, and a thread that takes it back once the interpreter has
  // begun to end is made to exit from inside that step: the process aborts.
  liborv::EvaluateMany(m, xs.get(), converted, len, energies.mutable_data());
  if (conversion_error) std::rethrow_exception(conversion_error);
  return energies;
}

// The values of an array of another element type as float64, read as
// evaluate reads a solution: types numpy casts to float64 without changing a
// value (bool, float16, byte-swapped numbers) are cast; any other array
// (objects, long doubles, complex numbers, strings, dates) item by item as
// evaluate reads the items of a sequence, so that a complex number, a string
// or None is refused instead of losing its imaginary part, being parsed or
// becoming NaN in numpy's cast.
inline py::array_t<double> OtherValues(const py::array& array) {
  const py::module_ numpy = py::module_::import("numpy");
  if (numpy.attr("can_cast")(array.dtype(), py::dtype::of<double>(), "safe").cast<bool>()) {
    return py::array_t<double>(array);
  }
  py::array_t<double> values(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
  double* out = values.mutable_data();
  double* const end = out + values.size();
  // From a copy: converting an item runs Python code, which may write into
  // the caller's array (see frozen_sequence.h).
  const py::object items = array.attr("copy")();
  for (py::handle item : py::iter(items.attr("flat"))) {
    if (out == end) break;  // (an array's size cannot change while it is iterated)
    py::detail::make_caster<double> value;
    if (!value.load(item, true)) {
      throw py::type_error(std::string("a solution value must be a real number, not ") + Py_TYPE(item.ptr())->tp_name);
    }
    *out++ = py::detail::cast_op<double>(value);
  }
  return values;
}

template <class M>
py::array EvaluateManyOf(const M& m, py::handle objects) {
  const py::array array = SolutionRows(objects);
  py::array energies;
  bool done = false;
  ForEachElementType([&](auto tag) {
    using D = decltype(tag);
    if (!done && py::isinstance<py::array_t<D>>(array)) {
      energies = EnergiesOfRows<M, D>(m, py::array_t<D>(array));
      done = true;
    }
  });
  if (!done) energies = EnergiesOfRows<M, double>(m, OtherValues(array));
  return energies;
}

template <class M>
void DefineEvaluateMany(py::class_<M>& cls, const char* doc) {
  cls.def(
      "evaluate_many", [](const M& m, py::handle objects) { return EvaluateManyOf(m, objects); },
      py::arg("objects"), doc);
}

// Sets the class docstring and registers every member of one matrix class.
template <class M>
void RegisterMatrixClass(py::class_<M>& cls, liborv::DocstringRegistry& docs) {
  using Kind = KindOf<M>;
  using T = Coef<M>;
  auto doc = [&](const char* name) { return liborv::GetDocstring<Kind, T>(docs, name); };
  cls.attr("__doc__") = doc("__class__");
  DefineConstructors(cls, doc("__init__"));
  DefineEquality<false>(cls, "__eq__", doc("__eq__"));
  DefineEquality<true>(cls, "__ne__", doc("__ne__"));
  DefineArithmetic(cls, docs);
  DefineElementsAndConversions(cls, docs);
  DefineEvaluate(cls, doc("evaluate"));
  DefineEvaluateMany(cls, doc("evaluate_many"));
}

}  // namespace corvane::matrix_bind

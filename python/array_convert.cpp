#include "python/array_convert.h"

#include <Python.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pybind11/numpy.h>

#include "core/checked.h"
#include "core/pages_ahead.h"
#include "python/array_keys.h"
#include "python/numpy_elements.h"
#include "python/py_args.h"

namespace corvane {

using liborv::ArrayShape;
using liborv::PolyArray;

void ThrowElementError(const char* type_word, const std::string& text) {
  throw std::invalid_argument(std::string("Cannot cast an element of list to ") + type_word + ": " + text);
}

void ThrowElementError(const char* type_word, py::handle item) {
  // Made as a Python string: a message carried as C++ text ends at its first
  // NUL, and a lone surrogate cannot be encoded into one at all.
  const py::str text(item);
  PyObject* message = PyUnicode_FromFormat("Cannot cast an element of list to %s: %U", type_word, text.ptr());
  if (message == nullptr) throw py::error_already_set();
  PyErr_SetObject(PyExc_ValueError, message);
  Py_DECREF(message);
  throw py::error_already_set();
}

void CheckNesting(std::size_t depth) {
  if (depth > kMaxNesting) {
    PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while walking nested sequences");
    throw py::error_already_set();
  }
}

bool EmptyNumpyBlock(py::handle obj, std::size_t depth, liborv::NestedShape& shape) {
  if (!py::isinstance<py::array>(obj)) return false;
  const auto a = py::reinterpret_borrow<py::array>(obj);
  if (a.size() != 0) return false;
  liborv::ArrayShape dims(a.shape(), a.shape() + a.ndim());
  liborv::ArrayStrides strides = liborv::RowMajorStrides(dims);
  RecordBlockShape(liborv::StridedAccess<const double>{nullptr, std::move(dims), std::move(strides)}, depth, shape);
  return true;
}

namespace {

template <class F>
void ForEachTupleItem(py::handle tuple, F&& f) {
  if (!PyTuple_Check(tuple.ptr())) ThrowCastError();
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) f(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(tuple.ptr(), i)));
}

// A shape or axis item read as an int argument of the same type is, so that
// a.sum((k,)) takes every k that a.sum(k) takes; an item that does not
// convert raises the cast error.
template <class T>
T TupleItem(py::handle item) {
  py::detail::make_caster<T> number;
  if (!number.load(item, true)) ThrowCastError();
  return py::detail::cast_op<T>(number);
}

[[noreturn]] void ThrowElement(const std::string& text) { ThrowElementError("Poly", text); }
[[noreturn]] void ThrowElement(py::handle item) { ThrowElementError("Poly", item); }

}  // namespace

ArrayShape TupleToShape(py::handle tuple) {
  ArrayShape shape;
  shape.reserve(static_cast<std::size_t>(PyTuple_Check(tuple.ptr()) ? PyTuple_GET_SIZE(tuple.ptr()) : 0));
  ForEachTupleItem(tuple, [&](py::handle item) { shape.push_back(TupleItem<std::uint64_t>(item)); });
  return shape;
}

std::vector<int> TupleToIntVector(py::handle tuple) {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(PyTuple_Check(tuple.ptr()) ? PyTuple_GET_SIZE(tuple.ptr()) : 0));
  ForEachTupleItem(tuple, [&](py::handle item) { out.push_back(TupleItem<std::int32_t>(item)); });
  return out;
}

// Whether obj is of V's class or one derived from it, by its type alone.
// py::isinstance also asks an object for its __class__, which can run Python
// code: einsum tests one operand after another whose storage it already
// reads in place, and that code could give the other new storage.
template <class V>
bool IsOfClass(py::handle obj) {
  const py::detail::type_info* info = py::detail::get_type_info(typeid(V));
  return info != nullptr && PyObject_TypeCheck(obj.ptr(), info->type) != 0;
}

template <class Kind, class C>
std::optional<liborv::ConstAccess<Kind, C>> SameKindAccess(py::handle obj) {
  std::optional<liborv::ConstAccess<Kind, C>> out;
  ForEachLevel([&](auto level) {
    using V = ArrayValue<Kind, C, decltype(level)::value>;
    if (!out && IsOfClass<V>(obj)) out = ReadAccess(obj.cast<const V&>());
  });
  return out;
}

template <class Kind, class C>
bool IsArrayOfKind(py::handle obj) {
  bool found = false;
  ForEachLevel([&](auto level) {
    if (!found && IsOfClass<ArrayValue<Kind, C, decltype(level)::value>>(obj)) found = true;
  });
  return found;
}

bool IsAnyArray(py::handle obj) {
  if (!IsModuleObject(obj.ptr())) return false;
  return IsArrayOfKind<liborv::Binary, double>(obj) || IsArrayOfKind<liborv::Binary, int>(obj) ||
         IsArrayOfKind<liborv::Ising, double>(obj) || IsArrayOfKind<liborv::Ising, int>(obj);
}

namespace {

// Whether `o` is a mapping or a set: a dict, a set, or one that declares
// itself one (collections.abc). Read as a list of items, a mapping gives its
// keys without their values, and a set its items in no order of its own.
bool IsMappingOrSet(PyObject* o) {
  if (PyDict_Check(o) || PyAnySet_Check(o)) return true;
  static PyObject* mapping_slot = nullptr;
  static PyObject* set_slot = nullptr;
  PyObject* const mapping = HeldModuleAttribute(mapping_slot, "collections.abc", "Mapping");
  PyObject* const set = mapping != nullptr ? HeldModuleAttribute(set_slot, "collections.abc", "Set") : nullptr;
  int found = set != nullptr ? PyObject_IsInstance(o, mapping) : -1;
  if (found == 0) found = PyObject_IsInstance(o, set);
  if (found < 0) {
    ClearFailedConversion();  // a lookup or an __instancecheck__ that raises: not taken for one
    return false;
  }
  return found == 1;
}

bool IsIterable(py::handle obj) {
  if (IsAnyArray(obj)) return true;  // an array or view of no dimension too
  PyObject* it = PyObject_GetIter(obj.ptr());
  if (it == nullptr) {
    ClearFailedConversion();  // an __iter__ that raises something else: its error
    return false;
  }
  Py_DECREF(it);
  return true;
}

}  // namespace

bool IsIterableOperand(py::handle obj) {
  // A mapping iterates as its keys and a set in no order of its own: taken as
  // a list, {5: 1.0} was the number 5 with its coefficient dropped. Neither is
  // an operand (the operators answer NotImplemented, einsum refuses it). Any
  // mapping or set counts, not only dict and set: a mappingproxy, a UserDict
  // or a dict's keys() would drop the values alike.
  if (!IsAnyArray(obj) && IsMappingOrSet(obj.ptr())) return false;
  return IsIterable(obj);
}

namespace {

// ---- numpy arrays ---------------------------------------------------------------------------

template <class Target, class T>
PolyArray<typename Target::kind_type, typename Target::coef_type> ReadNumpy(const py::array& a) {
  using K = typename Target::kind_type;
  using TC = typename Target::coef_type;
  ArrayShape shape;
  for (py::ssize_t k = 0; k < a.ndim(); ++k) shape.push_back(static_cast<std::size_t>(a.shape(k)));
  const std::size_t n = liborv::ShapeSize(shape);
  liborv::CheckElementCount(n, sizeof(Target));
  std::vector<Target> out;
  out.reserve(n);
  // The elements' pages are made on another CPU, from the far end, while the
  // fill writes them from the start (large arrays: a fault per page here
  // cost as much as the fill).
  liborv::PagesAhead pages(out.data(), n * sizeof(Target));
  ForEachNumpyElement<T>(a, [&](T v) {
    if constexpr (std::is_same_v<TC, double> || std::is_floating_point_v<T>) {
      out.emplace_back(static_cast<double>(v));  // an integer kind truncates (NaN, out of range raise)
    } else {
      out.emplace_back(NumpyInt(v));
    }
  });
  return PolyArray<K, TC>(std::move(shape), std::move(out));
}

// ---- the walk ---------------------------------------------------------------------------------

template <class Kind, class C, bool kFollow>
class Walker {
 public:
  using P = liborv::Poly<Kind, C>;
  using R = liborv::Poly<Kind, double>;
  static constexpr bool kCanTurnReal = kFollow && std::is_same_v<C, int>;

  std::vector<P> own;
  std::vector<R> real;  // the elements once an integer kind has turned real
  bool is_real = false;
  liborv::NestedShape shape;

  // Walks the items of the iterator of a sequence at `depth`.
  void WalkIterator(py::handle it, std::size_t depth) {
    WalkIteratorItems(it, depth, shape, [this](py::handle item, std::size_t d) { Item(item, d); });
  }

  // An array or view of another kind: refused at its first element, or,
  // without elements, a block of its shape.
  bool ArrayOfOtherKind(py::handle obj, std::size_t depth) {
    return OtherKindBlock<liborv::Binary, double>(obj, depth) || OtherKindBlock<liborv::Binary, int>(obj, depth) ||
           OtherKindBlock<liborv::Ising, double>(obj, depth) || OtherKindBlock<liborv::Ising, int>(obj, depth);
  }

 private:
  void Item(py::handle item, std::size_t depth) {
    PyObject* o = item.ptr();
    if (PyFloat_Check(o)) {
      shape.Leaf(depth);
      AppendReal(PyFloat_AS_DOUBLE(o));
      return;
    }
    if (PyLong_Check(o) && !PyBool_Check(o)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow != 0 || v < INT_MIN || v > INT_MAX) ThrowCastError();
      shape.Leaf(depth);
      AppendInt(static_cast<int>(v));
      return;
    }
    if (PyBool_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || o == Py_None) ThrowElement(item);
    if (IsModuleObject(o)) {
      if (py::isinstance<P>(item)) {
        shape.Leaf(depth);
        AppendPoly(item.cast<const P&>());
        return;
      }
      if (auto a = SameKindAccess<Kind, C>(item)) {
        Block(*a, depth);
        return;
      }
      if (ArrayOfOtherKind(item, depth)) return;
      ThrowElement(item);
    }
    if (EmptyNumpyBlock(item, depth, shape)) return;
    // An operand is refused a mapping or a set at any depth, as at the top.
    if constexpr (kFollow) {
      if (IsMappingOrSet(o)) ThrowElement(item);
    }
    PyObject* it = PyObject_GetIter(o);
    if (it == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      ThrowElement(item);
    }
    WalkIterator(py::reinterpret_steal<py::object>(it), depth);
  }

  void Block(const liborv::ConstAccess<Kind, C>& a, std::size_t depth) {
    RecordBlockShape(a, depth, shape);
    a.ForEach([&](const P& p) { AppendPoly(p); });
  }

  template <class K2, class C2>
  bool OtherKindBlock(py::handle item, std::size_t depth) {
    if constexpr (std::is_same_v<K2, Kind> && std::is_same_v<C2, C>) {
      return false;
    } else {
      auto a = SameKindAccess<K2, C2>(item);
      if (!a) return false;
      if (a->size() > 0) ThrowElement(a->first->ToString());
      RecordBlockShape(*a, depth, shape);
      return true;
    }
  }

  void TurnReal() {
    if constexpr (kCanTurnReal) {
      if (is_real) return;
      real.reserve(own.capacity());
      for (const P& p : own) {
        real.emplace_back(p);
        real.back().symbol = p.symbol;
      }
      own.clear();
      own.shrink_to_fit();
      is_real = true;
    }
  }

  void AppendReal(double v) {
    if constexpr (kCanTurnReal) {
      TurnReal();
      real.emplace_back(v);
    } else {
      own.emplace_back(v);  // an integer kind truncates toward zero (NaN, out of range raise)
    }
  }
  void AppendInt(int v) {
    if (is_real) {
      real.emplace_back(v);
    } else {
      own.emplace_back(v);
    }
  }
  void AppendPoly(const P& p) {
    if (is_real) {
      real.emplace_back(p);
      real.back().symbol = p.symbol;
    } else {
      own.push_back(p);
    }
  }
};

template <class Kind, class C, bool kFollow, class Result>
Result Convert(py::handle obj) {
  using R = liborv::Poly<Kind, double>;
  if (auto a = SameKindAccess<Kind, C>(obj)) return Result(liborv::CopyToArray(*a));
  std::optional<Result> from_numpy;
  const bool is_numpy = WithNumpyType(obj, [&](auto tag, const py::array& arr) {
    using T = decltype(tag);
    if constexpr (kFollow && std::is_same_v<C, int> && std::is_floating_point_v<T>) {
      from_numpy.emplace(ReadNumpy<R, T>(arr));
    } else {
      from_numpy.emplace(ReadNumpy<liborv::Poly<Kind, C>, T>(arr));
    }
  });
  if (is_numpy) return std::move(*from_numpy);
  if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr())) ThrowElement(obj);
  // A numpy array of no dimension that is not read in place holds nothing
  // to walk (text, as IsArrayLike lets through).
  if (py::isinstance<py::array>(obj) && py::reinterpret_borrow<py::array>(obj).ndim() == 0) {
    ThrowElement(py::repr(obj).cast<std::string>());
  }

  Walker<Kind, C, kFollow> w;
  if (w.ArrayOfOtherKind(obj, 0) || EmptyNumpyBlock(obj, 0, w.shape)) {
    return Result(PolyArray<Kind, C>(w.shape.Shape(), {}));
  }
  const Py_ssize_t hint = PyObject_LengthHint(obj.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  ReserveStatedLength(w.own, hint);
  PyObject* it = PyObject_GetIter(obj.ptr());
  if (it == nullptr) throw py::error_already_set();
  w.WalkIterator(py::reinterpret_steal<py::object>(it), 0);
  ArrayShape shape = w.shape.Shape();
  if constexpr (Walker<Kind, C, kFollow>::kCanTurnReal) {
    if (w.is_real) return Result(PolyArray<Kind, double>(std::move(shape), std::move(w.real)));
  }
  return Result(PolyArray<Kind, C>(std::move(shape), std::move(w.own)));
}

}  // namespace

bool IsArrayLike(py::handle obj) {
  if (!py::isinstance<py::array>(obj)) return IsIterable(obj);
  const auto arr = py::reinterpret_borrow<py::array>(obj);
  if (arr.ndim() != 0) return true;
  // A numpy array of no dimension cannot be iterated. One of the element
  // types read in place is an array all the same (its __index__ would
  // otherwise make it a shape); so is one holding text (its float
  // conversion would read the text as a number), which the conversion
  // refuses as it refuses text. One of any other element type (float16,
  // longdouble, object) is a number, as its scalar is.
  return WithNumpyType(obj, [](auto, const py::array&) {}) || IsNumpyText(obj.ptr());
}

template <class Kind, class C>
PolyArray<Kind, C> IterableToPolyArray(py::handle obj) {
  return Convert<Kind, C, false, PolyArray<Kind, C>>(obj);
}

template <class Kind, class C>
FollowedArray<Kind, C> IterableToPolyArrayFollowing(py::handle obj) {
  return Convert<Kind, C, true, FollowedArray<Kind, C>>(obj);
}

#define CORVANE_ARRAY_CONVERT(K, C)                                                                   \
  template std::optional<liborv::ConstAccess<K, C>> SameKindAccess<K, C>(py::handle);                \
  template bool IsArrayOfKind<K, C>(py::handle);                                                      \
  template PolyArray<K, C> IterableToPolyArray<K, C>(py::handle);                                     \
  template FollowedArray<K, C> IterableToPolyArrayFollowing<K, C>(py::handle);
CORVANE_ARRAY_CONVERT(liborv::Binary, double)
CORVANE_ARRAY_CONVERT(liborv::Binary, int)
CORVANE_ARRAY_CONVERT(liborv::Ising, double)
CORVANE_ARRAY_CONVERT(liborv::Ising, int)
#undef CORVANE_ARRAY_CONVERT

}  // namespace corvane

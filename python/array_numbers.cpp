// Number arrays from Python iterables and numpy arrays: the divisors of / and
// // (see IterableToNumberArray in array_convert.h).
#include <Python.h>

#include <climits>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <pybind11/numpy.h>

#include "core/poly_array.h"
#include "python/array_convert.h"
#include "python/new_sequences.h"
#include "python/numpy_elements.h"

namespace corvane {

namespace {

template <class T>
class NumberWalker {
 public:
  static constexpr const char* kTypeWord = std::is_same_v<T, int> ? "int" : "double";

  std::vector<T> values;
  liborv::NestedShape shape;

  void WalkIterator(py::handle it, std::size_t depth) {
    WalkIteratorItems(it, depth, shape, [this](py::handle item, std::size_t d) { Item(item, d); });
  }

  // An array or view of any kind, met as the operand or as an item.
  bool ArrayBlock(py::handle obj, std::size_t depth) {
    return KindBlock<liborv::Binary, double>(obj, depth) || KindBlock<liborv::Binary, int>(obj, depth) ||
           KindBlock<liborv::Ising, double>(obj, depth) || KindBlock<liborv::Ising, int>(obj, depth);
  }

 private:
  [[noreturn]] static void Refuse(py::handle item) { ThrowElementError(kTypeWord, item); }

  void Leaf(std::size_t depth, T v) {
    shape.Leaf(depth);
    values.push_back(v);
  }

  // The exact value of a constant polynomial; a real one never becomes an int.
  template <class Kind, class C>
  std::optional<T> Constant(const liborv::Poly<Kind, C>& p) {
    if (!p.IsNumber() || (std::is_same_v<T, int> && !std::is_same_v<C, int>)) return std::nullopt;
    return static_cast<T>(p.Constant());
  }

  template <class Kind, class C>
  bool PolyLeaf(py::handle item, std::size_t depth) {
    using P = liborv::Poly<Kind, C>;
    if (!py::isinstance<P>(item)) return false;
    const P& p = item.cast<const P&>();
    const std::optional<T> v = Constant(p);
    if (!v) Refuse(item);
    Leaf(depth, *v);
    return true;
  }

  template <class Kind, class C>
  bool KindBlock(py::handle obj, std::size_t depth) {
    auto a = SameKindAccess<Kind, C>(obj);
    if (!a) return false;
    RecordBlockShape(*a, depth, shape);
    a->ForEach([&](const liborv::Poly<Kind, C>& p) {
      const std::optional<T> v = Constant(p);
      if (!v) ThrowElementError(kTypeWord, p.ToString());
      values.push_back(*v);
    });
    return true;
  }

  void Item(py::handle item, std::size_t depth) {
    PyObject* o = item.ptr();
    if (PyLong_Check(o)) {
      if constexpr (std::is_same_v<T, int>) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow != 0 || v < INT_MIN || v > INT_MAX) Refuse(item);
        Leaf(depth, static_cast<int>(v));
      } else {
        const double v = PyLong_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred()) {
          PyErr_Clear();
          Refuse(item);
        }
        Leaf(depth, v);
      }
      return;
    }
    if (PyFloat_Check(o)) {
      if constexpr (std::is_same_v<T, int>) Refuse(item);
      Leaf(depth, static_cast<T>(PyFloat_AS_DOUBLE(o)));
      return;
    }
    if (PyUnicode_Check(o) || PyBytes_Check(o)) Refuse(item);
    if (IsModuleObject(o)) {
      if (ArrayBlock(item, depth) || PolyLeaf<liborv::Binary, double>(item, depth) ||
          PolyLeaf<liborv::Binary, int>(item, depth) || PolyLeaf<liborv::Ising, double>(item, depth) ||
          PolyLeaf<liborv::Ising, int>(item, depth)) {
        return;
      }
      Refuse(item);
    }
    if (EmptyNumpyBlock(item, depth, shape)) return;
    if (PyObject* it = PyObject_GetIter(o)) {
      WalkIterator(py::reinterpret_steal<py::object>(it), depth);
      return;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    py::detail::make_caster<T> conv;  // the binding layer's own number conversion
    if (!conv.load(item, true)) Refuse(item);
    Leaf(depth, py::detail::cast_op<T>(conv));
  }
};

// The operand with every list in it, at any depth, copied into a tuple:
// converting a number runs Python code (a __float__), which may change a list
// not walked yet (see frozen_sequence.h). Other iterables are walked as they
// come.
py::object FrozenLists(py::handle obj, std::size_t depth) {
  PyObject* o = obj.ptr();
  const bool list = PyList_CheckExact(o);
  if (!list && !PyTuple_CheckExact(o)) return py::reinterpret_borrow<py::object>(obj);
  CheckNesting(depth);
  const auto items = list ? py::reinterpret_steal<py::tuple>(PyList_AsTuple(o)) : py::reinterpret_borrow<py::tuple>(obj);
  if (!items) throw py::error_already_set();
  py::tuple frozen = NewTuple(static_cast<Py_ssize_t>(items.size()));
  bool changed = list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    frozen[i] = FrozenLists(items[i], depth + 1);
    changed = changed || frozen[i].ptr() != PyTuple_GET_ITEM(items.ptr(), i);
  }
  return changed ? py::object(frozen) : py::object(items);
}

// The numbers of a numpy array read in place, as the polynomial conversion
// reads them (a subclass's raw values, one element of a zero stride bounded
// by the element count of the whole); none for an element type that is not
// read in place, or a real one for an integer divisor, which is walked and
// refused as a float is.
template <class T>
std::optional<NumberArray<T>> ReadNumpyNumbers(py::handle obj) {
  std::optional<NumberArray<T>> out;
  WithNumpyType(obj, [&](auto tag, const py::array& a) {
    using N = decltype(tag);
    if constexpr (!std::is_same_v<T, int> || !std::is_floating_point_v<N>) {
      liborv::ArrayShape shape(a.shape(), a.shape() + a.ndim());
      const std::size_t n = liborv::ShapeSize(shape);
      liborv::CheckElementCount(n, sizeof(T));
      std::vector<T> values;
      values.reserve(n);
      ForEachNumpyElement<N>(a, [&](N v) {
        if constexpr (std::is_same_v<T, int>) {
          values.push_back(NumpyInt(v));
        } else {
          values.push_back(static_cast<double>(v));
        }
      });
      out.emplace(NumberArray<T>{std::move(shape), std::move(values)});
    }
  });
  return out;
}

}  // namespace

template <class T>
NumberArray<T> WalkedNumbers(py::handle obj) {
  NumberWalker<T> w;
  if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr())) ThrowElementError(NumberWalker<T>::kTypeWord, obj);
  if (!w.ArrayBlock(obj, 0) && !EmptyNumpyBlock(obj, 0, w.shape)) {
    const Py_ssize_t hint = PyObject_LengthHint(obj.ptr(), 0);
    if (hint < 0) throw py::error_already_set();
    ReserveStatedLength(w.values, hint);
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (it == nullptr) throw py::error_already_set();
    w.WalkIterator(py::reinterpret_steal<py::object>(it), 0);
  }
  return {w.shape.Shape(), std::move(w.values)};
}

template <class T>
NumberArray<T> IterableToNumberArray(py::handle given) {
  if (std::optional<NumberArray<T>> numbers = ReadNumpyNumbers<T>(given)) return std::move(*numbers);
  py::object obj;
  try {
    obj = FrozenLists(given, 0);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_RecursionError)) throw;
    // Lists deeper than the walk goes (or holding themselves) are refused
    // where every other conversion refuses them: the walk as given stops
    // first where they are ragged above that depth, or at an element it
    // cannot take. Only what it takes whole is refused as too deep.
    WalkedNumbers<T>(given);
    throw;
  }
  return WalkedNumbers<T>(obj);
}

template NumberArray<int> IterableToNumberArray<int>(py::handle);
template NumberArray<double> IterableToNumberArray<double>(py::handle);

}  // namespace corvane

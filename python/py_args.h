// Argument types of the polynomial bindings whose loading rules are part of
// the behaviour, so they are written out here instead of left to whatever the
// binding library's generic conversions happen to accept:
//
// - FloatArg: a Python float (or float subclass) in the first overload pass;
//   in the converting pass anything Python turns into a float. Overload order
//   relies on an int not loading here in the first pass, so that p + 2 reaches
//   the int overload registered after the float one. An array or view never
//   loads (a one-element array converts to float).
// - IntArg: a 32-bit int as the binding library loads it (a Python int or
//   bool, or an object with __index__), except that an object of a bound class
//   never loads. A constant polynomial has __index__, and without this rule it
//   would be read as a truncated number by an int overload registered before
//   the polynomial overloads of the same chain.
// - ListArg<T>: "List[int]": any sequence except str and bytes, read by length
//   and position, each item loaded as T once all are taken (conversion code
//   cannot change the list under the walk).
// - DictArg<K, V>: "Dict[int, int]": a dict (or dict subclass), each key as K
//   and each value as V. The items are copied out before any of them is
//   converted, so conversion code cannot change the dict under the walk.
// - SelfArg<P>: an object of P's bound class (or a subclass), loaded as the
//   binding library loads a const P&, with the same signature text; the
//   Python object is kept beside the value. (The value's address stays valid
//   for the call: the binding library ignores a second __init__.) Any other
//   object is refused before the generic loading, which on a failure also
//   looks for a foreign module's class through an attribute lookup that
//   raises and formats an error: that made a third of the cost of building a
//   polynomial from a term, whose copy overload is tried first.
#pragma once

#include <Python.h>

#include <cstddef>
#include <new>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/frozen_sequence.h"
#include "python/number_casters.h"

namespace corvane {

struct FloatArg {
  double value = 0.0;
};

struct IntArg {
  int value = 0;
};

template <class T>
struct ListArg {
  std::vector<T> items;
};

template <class K, class V>
struct DictArg {
  std::unordered_map<K, V> items;
};

// Makes room for the `n` items a Python sequence says it has, as Python's own
// list() does, before they are read one by one: a length that no memory holds
// (range(2**40), or a __len__ that lies) fails at once with MemoryError
// (std::bad_alloc) instead of after filling memory item by item.
template <class Container>
void ReserveStatedLength(Container& c, Py_ssize_t n) {
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) > c.max_size()) throw std::bad_alloc();
  c.reserve(static_cast<std::size_t>(n));
}

template <class P>
struct SelfArg {
  const P* ptr = nullptr;
  pybind11::handle object;  // the Python object, for results that keep it alive
};

// Whether `obj` is a polynomial array or view of any kind (array_convert.cpp).
bool IsAnyArray(pybind11::handle obj);

// The cyclic collector paused for a scope; the previous state comes back on
// every exit.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_enabled_;
};

// A list of a dict's (key, value) pairs holding strong references: a walk
// over it stays valid whatever the code its conversions run (__index__,
// __float__, a collection's finalizers) does to the dict. A subclass's
// items() is not called. The collector is paused while the list is made: it
// makes each pair empty and fills it after, and collections that met the
// pairs empty could not untrack them, so every large dict pushed a full
// collection of the whole heap.
inline pybind11::list DictItems(const pybind11::dict& d) {
  PyObject* items;
  {
    const CollectorPause pause;
    items = PyDict_Items(d.ptr());
  }
  if (items == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::list>(items);
}

}  // namespace corvane

namespace pybind11::detail {

template <>
struct type_caster<corvane::FloatArg> {
  PYBIND11_TYPE_CASTER(corvane::FloatArg, const_name("float"));

  bool load(handle src, bool convert) {
    if (!src) return false;
    if (!convert && !PyFloat_Check(src.ptr())) return false;
    // A one-element array has __float__ but is never a number operand: the
    // array's own reflected operator takes it.
    if (!PyFloat_Check(src.ptr()) && corvane::IsAnyArray(src)) return false;
    // A complex is no real, also numpy's, whose float conversion would keep
    // only its real part; nor is text in a numpy array.
    if (corvane::IsNoRealNumber(src.ptr())) return false;
    const double d = PyFloat_AsDouble(src.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      corvane::ClearFailedConversion();
      return false;
    }
    value.value = d;
    return true;
  }
};

template <class P>
struct type_caster<corvane::SelfArg<P>> {
  PYBIND11_TYPE_CASTER(corvane::SelfArg<P>, make_caster<P>::name);

  bool load(handle src, bool) {
    if (!src || !PyObject_TypeCheck(src.ptr(), reinterpret_cast<PyTypeObject*>(type::handle_of<P>().ptr()))) {
      return false;
    }
    make_caster<P> inner;
    if (!inner.load(src, false)) return false;
    value.ptr = &cast_op<const P&>(inner);  // an object without a value raises as before
    value.object = src;
    return true;
  }
};

template <>
struct type_caster<corvane::IntArg> {
  PYBIND11_TYPE_CASTER(corvane::IntArg, const_name("int"));

  bool load(handle src, bool convert) {
    if (!src) return false;
    if (corvane::IsModuleObject(src.ptr())) return false;
    make_caster<int> conv;
    if (!conv.load(src, convert)) return false;
    value.value = cast_op<int>(conv);
    return true;
  }
};

template <class T>
struct type_caster<corvane::ListArg<T>> {
  PYBIND11_TYPE_CASTER(corvane::ListArg<T>, const_name("List[int]"));

  bool load(handle src, bool convert) {
    if (!src || PySequence_Check(src.ptr()) == 0 || PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr())) {
      return false;
    }
    // Every item is taken before the first is converted (see
    // frozen_sequence.h); what it leaves as it is has no items.
    object frozen = corvane::FrozenSequence(src);
    if (!PyTuple_Check(frozen.ptr())) return false;
    const auto items = reinterpret_steal<tuple>(frozen.release());
    const Py_ssize_t n = static_cast<Py_ssize_t>(items.size());
    value.items.clear();
    corvane::ReserveStatedLength(value.items, n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      handle item = PyTuple_GET_ITEM(items.ptr(), i);
      make_caster<T> conv;
      if (!conv.load(item, convert)) return false;
      value.items.push_back(cast_op<T>(conv));
    }
    return true;
  }
};

template <class K, class V>
struct type_caster<corvane::DictArg<K, V>> {
  using Dict = corvane::DictArg<K, V>;
  PYBIND11_TYPE_CASTER(Dict, const_name("Dict[int, int]"));

  bool load(handle src, bool convert) {
    if (!src || !PyDict_Check(src.ptr())) return false;
    value.items.clear();
    for (handle item : corvane::DictItems(reinterpret_borrow<dict>(src))) {
      make_caster<K> kconv;
      make_caster<V> vconv;
      if (!kconv.load(PyTuple_GET_ITEM(item.ptr(), 0), convert) ||
          !vconv.load(PyTuple_GET_ITEM(item.ptr(), 1), convert)) {
        return false;
      }
      value.items[cast_op<K>(kconv)] = cast_op<V>(vconv);
    }
    return true;
  }
};

}  // namespace pybind11::detail

/*
 * Turns a Python key into KeyItem values. ReadTupleKey and ReadSingleKey both go through ReadItem,
 * which tests for None, Ellipsis and slices before trying an integer by way of KeyInt and
 * IndexValue. CheckArrayLikeKey works from counts alone and reads no item.
 */
#include "python/array_keys.h"

#include <Python.h>

#include <climits>
#include <stdexcept>

namespace corvane {

using liborv::KeyItem;

py::object IndexValue(py::handle item) {
  PyObject* o = item.ptr();
  if (o == nullptr || PyFloat_Check(o) || !PyIndex_Check(o)) return py::object();
  if (IsModuleObject(o)) return py::object();
  PyObject* v = PyNumber_Index(o);
  if (v == nullptr) ClearFailedConversion();
  return py::reinterpret_steal<py::object>(v);
}

namespace {

// A 32-bit key integer, or false.
bool KeyInt(py::handle item, std::int64_t& out) {
  py::object v = IndexValue(item);
  if (!v) return false;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  // An overflowing conversion returns -1, which the range test alone would accept, so the flag is
  // needed too. 2147483648 fits a long long but is refused here.
  if (overflow != 0 || x < INT_MIN || x > INT_MAX) {
    PyErr_Clear();
    return false;
  }
  out = x;
  return true;
}

KeyItem ReadItem(py::handle item) {
  PyObject* o = item.ptr();
  if (o == Py_None) return KeyItem::Of(KeyItem::kNewAxis);
  if (o == Py_Ellipsis) return KeyItem::Of(KeyItem::kEllipsis);
  if (PySlice_Check(o)) {
    KeyItem k = KeyItem::Of(KeyItem::kSlice);
    auto* s = reinterpret_cast<PySliceObject*>(o);
    PyObject* members[3] = {s->start, s->stop, s->step};
    for (int m = 0; m < 3; ++m) {
      if (members[m] == Py_None) continue;
      // A bad member marks only its own slot and the item stays a slice: [1:2.5] gives start the
      // value 1, stop kBad, and leaves step as KeyItem::Of set it.
      k.member[m] = KeyInt(members[m], k.value[m]) ? KeyItem::kValue : KeyItem::kBad;
    }
    return k;
  }
  std::int64_t i = 0;
  if (KeyInt(item, i)) return KeyItem::Index(i);
  return KeyItem::Of(KeyItem::kInvalid);
}

}  // namespace

liborv::KeyItems ReadTupleKey(py::handle tuple) {
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple.ptr());
  liborv::KeyItems items;
  items.reserve(static_cast<std::size_t>(n));
  // The tuple owns its items; an item's __index__ cannot change the tuple.
  for (Py_ssize_t i = 0; i < n; ++i) items.push_back(ReadItem(PyTuple_GET_ITEM(tuple.ptr(), i)));
  return items;
}

liborv::KeyItems ReadSingleKey(py::handle key) { return {ReadItem(key)}; }

void CheckArrayLikeKey(std::size_t key_items, bool is_tuple, std::size_t ndim) {
  // With ndim 2, (None, 0, 1) counts 3 and throws. With ndim 0, the empty tuple passes, as 0 > 0
  // is false, while a bare Ellipsis throws.
  if (is_tuple ? key_items > ndim : ndim == 0) {
    throw std::out_of_range("the number of arguments exceeds the dimension of array");
  }
}

}  // namespace corvane

#include "python/poly_dict.h"

#include <Python.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "core/hash_mix.h"
#include "python/py_args.h"

namespace corvane {

namespace {

using liborv::Index;

// One owned reference, released when it goes out of scope.
class Owned {
 public:
  explicit Owned(PyObject* o) : o_(o) {}
  ~Owned() { Py_XDECREF(o_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  PyObject* get() const { return o_; }
  PyObject* release() { return std::exchange(o_, nullptr); }

 private:
  PyObject* o_;
};

// A failed call of the interpreter left its exception set: raise it as it is.
[[noreturn]] void Raise() { throw py::error_already_set(); }

// The int objects of the variable indices, one per distinct index, made when
// first asked for and shared by every key that holds the index. A table by
// index when the largest index is small beside the number of terms (the usual
// case: variables numbered from 0), else a hash map.
class IndexInts {
 public:
  IndexInts(Index max_index, std::size_t terms) {
    const std::uint64_t slots = std::uint64_t{max_index} + 1;
    dense_ = slots <= 4 * std::uint64_t{terms} + 1024;
    if (dense_) table_.assign(slots, nullptr);
  }
  ~IndexInts() {
    for (PyObject* o : table_) Py_XDECREF(o);
    for (const auto& kv : map_) Py_XDECREF(kv.second);
  }
  IndexInts(const IndexInts&) = delete;
  IndexInts& operator=(const IndexInts&) = delete;

  // A borrowed reference; nullptr with the interpreter's error set when the
  // int cannot be made.
  PyObject* Get(Index i) {
    PyObject*& slot = dense_ ? table_[i] : map_[i];
    if (slot == nullptr) slot = PyLong_FromUnsignedLong(i);
    return slot;
  }

 private:
  bool dense_ = false;
  std::vector<PyObject*> table_;
  tsl::robin_map<Index, PyObject*, liborv::IndexHash> map_;
};

PyObject* NewNumber(double c) { return PyFloat_FromDouble(c); }
PyObject* NewNumber(int c) { return PyLong_FromLong(c); }

std::uint64_t BitsOf(double c) { return std::bit_cast<std::uint64_t>(c); }
std::uint64_t BitsOf(int c) { return static_cast<std::uint32_t>(c); }

// The Python numbers of the coefficients (floats, or ints for the integer
// kinds), shared by terms whose coefficients have the same bits: those of a
// model repeat (one distance per pair of cities in every step, one penalty
// weight), and a number made once saves its allocation and its memory.
// Direct-mapped: a slot keeps the last value that fell into it, so that
// values all distinct cost one compare each. A small polynomial makes its
// numbers directly.
template <class C>
class NumberCache {
 public:
  explicit NumberCache(std::size_t terms) {
    if (terms >= kSlots) slots_.resize(kSlots);
  }
  ~NumberCache() {
    for (const Slot& s : slots_) Py_XDECREF(s.object);
  }
  NumberCache(const NumberCache&) = delete;
  NumberCache& operator=(const NumberCache&) = delete;

  // A new reference; nullptr with the interpreter's error set.
  PyObject* Get(C c) {
    if (slots_.empty()) return NewNumber(c);
    const std::uint64_t bits = BitsOf(c);
    Slot& s = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (s.object == nullptr || s.bits != bits) {
      PyObject* number = NewNumber(c);
      if (number == nullptr) return nullptr;
      Py_XDECREF(s.object);
      s = {bits, number};
    }
    Py_INCREF(s.object);
    return s.object;
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    std::uint64_t bits = 0;
    PyObject* object = nullptr;
  };
  std::vector<Slot> slots_;
};

}  // namespace

template <class Kind, class C>
py::dict PolyToDict(const liborv::Poly<Kind, C>& p) {
  IndexInts ints(p.MaxIndex(), p.size());
  NumberCache<C> numbers(p.size());
  // The collector stays paused while the dict is filled. A collection (which
  // an allocation may start) runs finalizers, Python code that may change the
  // very polynomial being listed; nothing else the loop does runs Python code
  // (int, float and tuple keys hash and compare in C), so the polynomial's own
  // storage is walked with no copy.
  const CollectorPause pause;
  // Sized for every term at once: grown one insertion at a time, the dict
  // would rebuild its table some twenty times on the way to a model's 2M
  // terms.
  Owned dict(_PyDict_NewPresized(static_cast<Py_ssize_t>(p.size())));
  if (dict.get() == nullptr) Raise();
  for (const auto& [key, coef] : p.terms) {
    const auto degree = static_cast<Py_ssize_t>(key.size());
    Owned tuple(PyTuple_New(degree));
    if (tuple.get() == nullptr) Raise();
    Py_ssize_t j = 0;
    for (const Index i : key) {
      PyObject* index = ints.Get(i);
      if (index == nullptr) Raise();
      Py_INCREF(index);
      PyTuple_SET_ITEM(tuple.get(), j++, index);
    }
    // A tuple of ints can be in no reference cycle; the collector would find
    // that out and stop tracking it at its next pass over it anyway.
    if (degree != 0) PyObject_GC_UnTrack(tuple.get());
    Owned value(numbers.Get(coef));
    if (value.get() == nullptr) Raise();
    if (PyDict_SetItem(dict.get(), tuple.get(), value.get()) < 0) Raise();
  }
  return py::reinterpret_steal<py::dict>(dict.release());
}

template py::dict PolyToDict(const liborv::Poly<liborv::Binary, double>&);
template py::dict PolyToDict(const liborv::Poly<liborv::Binary, int>&);
template py::dict PolyToDict(const liborv::Poly<liborv::Ising, double>&);
template py::dict PolyToDict(const liborv::Poly<liborv::Ising, int>&);

}  // namespace corvane

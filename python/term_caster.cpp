#include "python/term_caster.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

#include "core/parallel_term_sum.h"
#include "core/wide_poly.h"
#include "python/frozen_sequence.h"
#include "python/number_casters.h"
#include "python/py_args.h"

namespace liborv {

namespace {

// A sequence read by length and position. Texts are no term values and no
// index lists: taking them apart would read every character as a term part.
// A numpy array of no dimension has no length: it is the number it holds,
// as a numpy scalar is (a coefficient, or an index).
bool IsTermSequence(py::handle h) {
  PyObject* o = h.ptr();
  if (PySequence_Check(o) == 0 || PyUnicode_Check(o) || PyBytes_Check(o)) return false;
  return !py::isinstance<py::array>(h) || py::reinterpret_borrow<py::array>(h).ndim() != 0;
}

Py_ssize_t Length(py::handle seq) {
  const Py_ssize_t n = PySequence_Size(seq.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

py::object Item(py::handle seq, Py_ssize_t i) {
  PyObject* o = PySequence_GetItem(seq.ptr(), i);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// The key of the indices at positions [first, last) of a sequence.
template <class Kind>
TermKey<Kind> KeyFromItems(py::handle seq, Py_ssize_t first, Py_ssize_t last) {
  TermKey<Kind> k;
  corvane::ReserveStatedLength(k.indices, last - first);
  for (Py_ssize_t i = first; i < last; ++i) k.indices.push_back(CastIndex(Item(seq, i)));
  k.Canonicalize();
  return k;
}

template <class C>
C CastCoefficient(py::handle h) {
  try {
    return py::cast<C>(h);
  } catch (const py::cast_error&) {
    throw std::runtime_error("Unable to cast Python object to Poly term");
  }
}

// A term value given as a sequence, with its items, and those of a key
// sequence in front, all taken before any is converted (see
// frozen_sequence.h), in a tuple.
py::object FrozenTermSequence(py::handle given) {
  py::object value = corvane::FrozenSequence(given);
  if (PyTuple_GET_SIZE(value.ptr()) != 2) return value;
  PyObject* first = PyTuple_GET_ITEM(value.ptr(), 0);
  if (PyTuple_Check(first) || !IsTermSequence(first)) return value;
  return py::make_tuple(corvane::FrozenSequence(first), Item(value, 1));
}

// Any term value so: a tuple, or the value itself when it is no sequence.
py::object FrozenTermValue(py::handle given) {
  if (!IsTermSequence(given)) return py::reinterpret_borrow<py::object>(given);
  return FrozenTermSequence(given);
}

// The key and the (unconverted) coefficient object of a term value.
template <class Kind>
std::pair<TermKey<Kind>, py::object> ReadTermValue(py::handle given) {
  if (!IsTermSequence(given)) return {TermKey<Kind>(), py::reinterpret_borrow<py::object>(given)};
  const py::object value = FrozenTermSequence(given);
  const Py_ssize_t n = Length(value);
  if (n == 0) throw std::invalid_argument("");
  if (n == 1) return {TermKey<Kind>(), Item(value, 0)};
  if (n == 2) {
    py::object first = Item(value, 0);
    py::object coefficient = Item(value, 1);
    if (IsTermSequence(first)) return {KeyFromItems<Kind>(first, 0, Length(first)), std::move(coefficient)};
    return {TermKey<Kind>{CastIndex(first)}, std::move(coefficient)};
  }
  py::object coefficient = Item(value, n - 1);
  return {KeyFromItems<Kind>(value, 0, n - 1), std::move(coefficient)};
}

template <class Kind>
TermKey<Kind> KeyFromDictKey(py::handle key) {
  if (PyTuple_Check(key.ptr())) return KeyFromItems<Kind>(key, 0, Length(key));
  if (PyLong_Check(key.ptr())) return TermKey<Kind>{CastIndex(key)};
  throw std::invalid_argument("");
}

// A term of the form C from a built key and a coefficient object.
template <class Kind, class C>
typename TermCaster<Kind, C>::Result MakeTerm(TermKey<Kind>&& key, py::handle coefficient) {
  if constexpr (std::is_same_v<C, VariantCoef>) {
    if (PyLong_Check(coefficient.ptr())) {
      return TermVariant<Kind>(std::in_place_index<0>, std::move(key), CastCoefficient<int>(coefficient));
    }
    return TermVariant<Kind>(std::in_place_index<1>, std::move(key), CastCoefficient<double>(coefficient));
  } else {
    return PyTerm<Kind, C>(std::move(key), CastCoefficient<C>(coefficient));
  }
}

// ---- dict items read without running Python code ----------------------------------
//
// Most dicts of terms hold tuples of ints and float or int coefficients. Read
// straight from the objects, such an item costs a fraction of the general
// conversion, and no Python code runs, so the dict cannot change meanwhile.
// Anything else (subclasses, other numbers, values out of range) is left to
// the general conversion, which gives the same results and errors.

// An exact int in [lo, hi].
bool PlainInt(PyObject* o, long long lo, long long hi, long long& v) {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  v = PyLong_AsLongLongAndOverflow(o, &overflow);
  return overflow == 0 && v >= lo && v <= hi;
}

bool PlainIndex(PyObject* o, Index& i) {
  long long v;
  if (!PlainInt(o, 0, 0xFFFFFFFFLL, v)) return false;
  i = static_cast<Index>(v);
  return true;
}

template <class Kind>
bool PlainKey(PyObject* key, TermKey<Kind>& k) {
  Index i;
  if (PyTuple_CheckExact(key)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(key);
    for (Py_ssize_t j = 0; j < n; ++j) {
      if (!PlainIndex(PyTuple_GET_ITEM(key, j), i)) return false;
      k.indices.push_back(i);
    }
    k.Canonicalize();
    return true;
  }
  if (!PlainIndex(key, i)) return false;
  k.indices.push_back(i);
  return true;
}

// A coefficient as the general conversion reads it: for a real polynomial an
// exact float, or an exact int within 64 bits (converted with rounding to
// nearest, as float(int) does); for an integer one an exact int within 32 bits.
template <class C>
bool PlainCoefficient(PyObject* o, C& c) {
  long long v;
  if constexpr (std::is_same_v<C, double>) {
    if (PyFloat_CheckExact(o)) {
      c = PyFloat_AS_DOUBLE(o);
      return true;
    }
    if (!PlainInt(o, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), v)) return false;
    c = static_cast<double>(v);
    return true;
  } else {
    if (!PlainInt(o, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v)) return false;
    c = static_cast<int>(v);
    return true;
  }
}

// The most common term value, (i, c) or ((i, j, ...), c) of exact tuples,
// ints and a float or int coefficient, read straight from the objects (a
// variable made in a loop is one such term). False leaves the value to the
// general conversion, which gives the same results and errors.
template <class Kind, class C>
bool PlainTermValue(PyObject* value, typename TermCaster<Kind, C>::Result& out) {
  if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) != 2) return false;
  PyObject* first = PyTuple_GET_ITEM(value, 0);
  PyObject* coefficient = PyTuple_GET_ITEM(value, 1);
  TermKey<Kind> k;
  if (!PlainKey(first, k)) return false;
  if constexpr (std::is_same_v<C, VariantCoef>) {
    // The coefficient type follows the value: a float is real, an int integer.
    if (PyFloat_CheckExact(coefficient)) {
      out.template emplace<1>(std::move(k), PyFloat_AS_DOUBLE(coefficient));
      return true;
    }
    int c;
    if (!PlainCoefficient(coefficient, c)) return false;
    out.template emplace<0>(std::move(k), c);
    return true;
  } else {
    C c;
    if (!PlainCoefficient(coefficient, c)) return false;
    out = PyTerm<Kind, C>(std::move(k), c);
    return true;
  }
}

}  // namespace

Index CastIndex(py::handle h) {
  PyObject* o = h.ptr();
  // A numpy bool is cast through its integer conversion, without the
  // integer index that older numpy warns of.
  const bool plain = corvane::IsPlainIndexClass(Py_TYPE(o));
  if (!PyLong_Check(o) && !PyFloat_Check(o) && (plain || !corvane::IsNumpyBool(o)) && PyNumber_Check(o)) {
    // The number's own conversions are called here rather than by the cast,
    // which drops whatever error they raise (a KeyboardInterrupt from the
    // object's __index__ would become a cast error): the object's own error
    // passes through, and the value is cast as before.
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!as_int) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      // A real number (numpy's float32, say) is no index, as a float is not;
      // an object with only an integer conversion is read through it.
      if (corvane::HasRealConversion(o)) return py::cast<unsigned int>(h);  // refused as a float is
      as_int = py::reinterpret_steal<py::object>(PyNumber_Long(o));
      if (!as_int) throw py::error_already_set();
    } else if (!plain) {
      // A real constant of the module's own classes whose value is no
      // integer is refused, as a float is, though it has an integer index.
      if (corvane::IsModuleObject(o) && !corvane::IndexIsValue(o, as_int.ptr())) {
        if (PyErr_Occurred()) throw py::error_already_set();
        corvane::ThrowCastError();
      }
      corvane::NotePlainIndexClass(o);
    }
    return py::cast<unsigned int>(as_int);
  }
  return py::cast<unsigned int>(h);
}

template <class Kind, class C>
typename TermCaster<Kind, C>::Result TermCaster<Kind, C>::Cast(py::handle value) {
  Result plain;
  if (PlainTermValue<Kind, C>(value.ptr(), plain)) return plain;
  auto [key, coefficient] = ReadTermValue<Kind>(value);
  return MakeTerm<Kind, C>(std::move(key), coefficient);
}

template <class Kind, class C>
typename TermKeyCaster<Kind, C>::Result TermKeyCaster<Kind, C>::Cast(py::handle key, py::handle coefficient) {
  return MakeTerm<Kind, C>(KeyFromDictKey<Kind>(key), coefficient);
}

template <class Kind>
PolyVariant<Kind> DictToTermMap(const py::dict& d) {
  Poly<Kind, int> integer;
  // Terms whose keys meet are summed; an integer sum past 32 bits goes on in
  // wide sums.
  ExactSteps<Poly<Kind, int>> integer_sum(integer);
  Poly<Kind, double> real;
  bool is_real = false;
  for (py::handle item : corvane::DictItems(d)) {
    auto term = TermKeyCaster<Kind, VariantCoef>::Cast(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1));
    if (term.index() == 0) {
      auto& [k, c] = std::get<0>(term);
      if (is_real) {
        real.AddTerm(k, static_cast<double>(c));
      } else {
        integer_sum.AddTerm(std::move(k), c);
      }
    } else {
      if (!is_real) {
        const auto* wide = integer_sum.wide();
        real = wide ? wide->ToReal() : Poly<Kind, double>(integer);
        is_real = true;
      }
      auto& [k, c] = std::get<1>(term);
      real.AddTerm(std::move(k), c);
    }
  }
  if (is_real) return PolyVariant<Kind>(std::in_place_index<1>, std::move(real));
  integer_sum.Finish();
  return PolyVariant<Kind>(std::in_place_index<0>, std::move(integer));
}

namespace {

// The terms of a dict added into p through `sum`, an ExactSteps over p that
// the caller finishes.
template <class Kind, class C>
void AddDictTermsWith(ExactSteps<Poly<Kind, C>>& sum, Poly<Kind, C>& p, const py::dict& d) {
  const auto size = static_cast<std::size_t>(PyDict_GET_SIZE(d.ptr()));
  // Plain items straight from the dict, until the first item that is not.
  Py_ssize_t pos = 0, done = 0;
  PyObject *key, *value;
  bool read = false;
  if constexpr (std::is_same_v<C, double>) {
    if (p.empty() && size >= std::min(kParallelSumMinTerms, kPairsApartMinTerms)) {
      // A large dict into an empty polynomial: the plain items are read
      // first, then summed at once (on several threads, or without lookups
      // when no key of two indices repeats), the same as adding them in turn.
      std::vector<std::pair<TermKey<Kind>, double>, TermArrayAllocator<std::pair<TermKey<Kind>, double>>> items;
      items.reserve(size);
      while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
        TermKey<Kind> k;
        double c;
        if (!PlainKey(key, k) || !PlainCoefficient(value, c)) break;
        items.emplace_back(std::move(k), c);
      }
      done = static_cast<Py_ssize_t>(items.size());
      const TermSource<Kind> source{items.data(), nullptr, items.size()};
      p.terms = SumTermSources<Kind>(std::span(&source, 1)).terms;
      read = true;
    }
  }
  if (!read) {
    if (p.empty()) p.terms.reserve(size);
    while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
      TermKey<Kind> k;
      C c;
      if (!PlainKey(key, k) || !PlainCoefficient(value, c)) break;
      sum.AddTerm(std::move(k), c);
      ++done;
    }
  }
  if (done == PyDict_GET_SIZE(d.ptr())) return;
  // The rest from a snapshot: no Python code has run, so the dict still
  // holds the items in the same order.
  py::list items = corvane::DictItems(d);
  for (Py_ssize_t i = done; i < static_cast<Py_ssize_t>(items.size()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), i);
    auto [k, c] = TermKeyCaster<Kind, C>::Cast(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1));
    sum.AddTerm(std::move(k), c);
  }
}

}  // namespace

template <class Kind, class C>
void AddDictTerms(Poly<Kind, C>& p, const py::dict& d) {
  // Terms whose keys meet are summed; an integer sum past 32 bits goes on in
  // wide sums.
  ExactSteps<Poly<Kind, C>> sum(p);
  AddDictTermsWith(sum, p, d);
  sum.Finish();
}

template <class Kind, class C>
Poly<Kind, C> ArgsToPoly(const py::args& args) {
  Poly<Kind, C> p;
  // One sum over every argument: terms may meet across them too.
  ExactSteps<Poly<Kind, C>> sum(p);
  const auto add = [&](py::handle arg) {
    if (PyDict_Check(arg.ptr())) {
      AddDictTermsWith(sum, p, py::reinterpret_borrow<py::dict>(arg));
    } else {
      auto [k, c] = TermCaster<Kind, C>::Cast(arg);
      sum.AddTerm(std::move(k), c);
    }
  };
  if (args.size() == 1) {
    add(PyTuple_GET_ITEM(args.ptr(), 0));  // taken as it was given by its own reading
  } else {
    // Every argument is taken as it was given before the first is
    // converted: converting one runs Python code, which may change a later
    // one.
    std::vector<py::object> given;
    given.reserve(args.size());
    for (py::handle arg : args) {
      if (PyDict_Check(arg.ptr())) {
        PyObject* copy = PyDict_Copy(arg.ptr());
        if (copy == nullptr) throw py::error_already_set();
        given.push_back(py::reinterpret_steal<py::object>(copy));
      } else {
        given.push_back(FrozenTermValue(arg));
      }
    }
    for (const py::object& arg : given) add(arg);
  }
  sum.Finish();
  return p;
}

template <class Kind, class C>
Poly<Kind, C> DictToPoly(const py::dict& d) {
  Poly<Kind, C> p;
  AddDictTerms(p, d);
  return p;
}

template struct TermCaster<Binary, int>;
template struct TermCaster<Binary, double>;
template struct TermCaster<Binary, VariantCoef>;
template struct TermCaster<Ising, int>;
template struct TermCaster<Ising, double>;
template struct TermCaster<Ising, VariantCoef>;
template struct TermKeyCaster<Binary, int>;
template struct TermKeyCaster<Binary, double>;
template struct TermKeyCaster<Binary, VariantCoef>;
template struct TermKeyCaster<Ising, int>;
template struct TermKeyCaster<Ising, double>;
template struct TermKeyCaster<Ising, VariantCoef>;
template PolyVariant<Binary> DictToTermMap<Binary>(const py::dict&);
template PolyVariant<Ising> DictToTermMap<Ising>(const py::dict&);
template Poly<Binary, int> DictToPoly<Binary, int>(const py::dict&);
template Poly<Binary, double> DictToPoly<Binary, double>(const py::dict&);
template Poly<Ising, int> DictToPoly<Ising, int>(const py::dict&);
template Poly<Ising, double> DictToPoly<Ising, double>(const py::dict&);
template void AddDictTerms<Binary, int>(Poly<Binary, int>&, const py::dict&);
template Poly<Binary, int> ArgsToPoly<Binary, int>(const py::args&);
template void AddDictTerms<Binary, double>(Poly<Binary, double>&, const py::dict&);
template Poly<Binary, double> ArgsToPoly<Binary, double>(const py::args&);
template void AddDictTerms<Ising, int>(Poly<Ising, int>&, const py::dict&);
template Poly<Ising, int> ArgsToPoly<Ising, int>(const py::args&);
template void AddDictTerms<Ising, double>(Poly<Ising, double>&, const py::dict&);
template Poly<Ising, double> ArgsToPoly<Ising, double>(const py::args&);

}  // namespace liborv

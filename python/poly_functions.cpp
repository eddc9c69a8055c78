// The module functions sum_poly, pair_sum, product, union, intersection and
// symmetric_difference over an index range or an iterable of indices.
//
// Given one of the polynomial classes (or a subclass) as func, a function
// builds the fold over that class's variables directly and never calls it.
// Given any other callable it calls func for each index in order and folds
// the results: the first result chooses the class, every later one must be
// of that class.
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/key_bounds.h"
#include "core/parallel_term_sum.h"
#include "core/poly.h"
#include "core/poly_ops.h"
#include "core/wide_poly.h"
#include "python/forced_unwind.h"
#include "python/poly_registration.h"
#include "python/poly_slots.h"
#include "python/py_args.h"
#include "python/term_caster.h"

namespace corvane {

// An iterable of indices, with the one iterator made of it (none for text,
// which is refused as no list of indices). The binding library's own test
// for an iterable makes an iterator and clears whatever error that raises, so
// an __iter__ that failed, a Ctrl-C in it included, only looked "not
// iterable" and was called again on the next pass over the overloads.
// Here __iter__ runs once, and its error ends the call.
struct IndexIterable {
  py::object iterable;
  py::iterator iterator;
};

}  // namespace corvane

namespace pybind11::detail {
template <>
struct type_caster<corvane::IndexIterable> {
  PYBIND11_TYPE_CASTER(corvane::IndexIterable, handle_type_name<iterable>::name);
  bool load(handle src, bool) {
    if (!src) return false;
    PyObject* o = src.ptr();
    if (Py_TYPE(o)->tp_iter == nullptr && PySequence_Check(o) == 0) return false;  // no iterable: another overload
    value.iterable = reinterpret_borrow<object>(src);
    if (PyUnicode_Check(o) || PyBytes_Check(o)) return true;
    PyObject* it = PyObject_GetIter(o);
    if (it == nullptr) throw error_already_set();
    value.iterator = reinterpret_steal<iterator>(it);
    return true;
  }
};
}  // namespace pybind11::detail

namespace corvane {

namespace {

using liborv::Binary;
using liborv::Index;
using liborv::IndexRange;
using liborv::Ising;
using liborv::Poly;

[[noreturn]] void ThrowInvalidArgument() { throw std::invalid_argument("Invalid argument"); }

// The indices a function folds over, and the Python values func receives.
struct RangeSource {
  IndexRange range;
  // The variables of the class path. Variable indices are unsigned, so a
  // negative value would silently name variable 2^32 + i (the list forms
  // refuse it as they read it); func on the other path gets it as it is.
  const IndexRange& indices() const {
    const std::size_t n = range.size();
    if (n != 0 && std::min(range.Value(0), range.Value(n - 1)) < 0) {
      throw py::value_error("a variable index must not be negative");
    }
    return range;
  }
  std::size_t size() const { return range.size(); }
  Index operator[](std::size_t k) const { return range[k]; }
  py::int_ Value(std::size_t k) const { return py::int_(range.Value(k)); }
  // pair_sum's probe is made whatever the count, with start + step as its
  // second value, which need not be a value of the range (nor fit 32 bits:
  // it is passed exact, not wrapped).
  static constexpr bool kProbeNeedsTwo = false;
  py::int_ ProbeSecond() const { return py::int_(range.first + range.step); }
};

struct ListSource {
  std::vector<Index> items;
  const std::vector<Index>& indices() const { return items; }
  std::size_t size() const { return items.size(); }
  Index operator[](std::size_t k) const { return items[k]; }
  py::int_ Value(std::size_t k) const { return py::int_(items[k]); }
  // A list without two items has no pair to probe with.
  static constexpr bool kProbeNeedsTwo = true;
  py::int_ ProbeSecond() const { return Value(1); }
};

RangeSource MakeRange(int start, int stop, int step) { return RangeSource{IndexRange::Make(start, stop, step)}; }

// Reads every item before anything else happens, so a failing item stops the
// call before func runs. Text is no list of indices (b"12" would be 49, 50).
ListSource Drain(const IndexIterable& arg) {
  if (!arg.iterator) throw py::type_error("a str or bytes object is not an iterable of variable indices");
  ListSource s;
  const Py_ssize_t hint = PyObject_LengthHint(arg.iterable.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  ReserveStatedLength(s.items, hint);
  for (py::object item = NextItem(arg.iterator); item; item = NextItem(arg.iterator)) {
    s.items.push_back(liborv::CastIndex(item));
  }
  return s;
}

enum class PolyKind { kBinaryInt, kBinary, kIsingInt, kIsing };

template <class F>
decltype(auto) WithKind(PolyKind kind, F&& f) {
  switch (kind) {
    case PolyKind::kBinaryInt:
      return f(Poly<Binary, int>());
    case PolyKind::kBinary:
      return f(Poly<Binary, double>());
    case PolyKind::kIsingInt:
      return f(Poly<Ising, int>());
    default:
      return f(Poly<Ising, double>());
  }
}

py::handle ClassOf(PolyKind kind) {
  return WithKind(kind, [](auto tag) -> py::handle { return py::type::of<decltype(tag)>(); });
}

// The functions differ in the classes they know: all four, or the binary two.
struct FoldClasses {
  std::vector<PolyKind> by_prefix;  // the classes func may be (class path)
  std::vector<PolyKind> by_result;  // the classes a first result may have, tested in this order
};

const FoldClasses kAllKinds{{PolyKind::kBinaryInt, PolyKind::kBinary, PolyKind::kIsingInt, PolyKind::kIsing},
                            {PolyKind::kBinary, PolyKind::kIsing, PolyKind::kBinaryInt, PolyKind::kIsingInt}};
const FoldClasses kBinaryKinds{{PolyKind::kBinaryInt, PolyKind::kBinary}, {PolyKind::kBinary, PolyKind::kBinaryInt}};

// Whether a class before `base` in the order of bases of `type` defines one
// of `names`.
bool DefinesBefore(PyObject* type, PyObject* base, std::initializer_list<const char*> names) {
  const py::tuple mro = py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(type)->tp_mro);
  for (const py::handle cls : mro) {
    if (cls.ptr() == base) break;
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    if (dict == nullptr) continue;
    for (const char* name : names) {
      const int has = PyDict_Contains(dict, py::str(name).ptr());
      if (has < 0) throw py::error_already_set();
      if (has == 1) return true;
    }
  }
  return false;
}

// Whether a subclass of `base` defines how its objects are made (its own
// __init__ or __new__, or a metaclass's __call__): such a subclass turns an
// index into something of its own.
bool MakesItsOwnObjects(PyObject* type, PyObject* base) {
  return DefinesBefore(type, base, {"__init__", "__new__"}) ||
         DefinesBefore(reinterpret_cast<PyObject*>(Py_TYPE(type)), reinterpret_cast<PyObject*>(Py_TYPE(base)),
                       {"__call__"});
}

// The class path is taken only for the polynomial classes themselves (and
// their subclasses that make their objects as they do), never for a callable
// that merely carries a similar name. A subclass with a constructor of its
// own is called, like any other callable.
std::optional<PolyKind> ClassPathKind(const py::function& func, const FoldClasses& classes) {
  if (!PyType_Check(func.ptr())) return std::nullopt;
  for (PolyKind k : classes.by_prefix) {
    const py::handle base = ClassOf(k);
    const int sub = PyObject_IsSubclass(func.ptr(), base.ptr());
    if (sub < 0) throw py::error_already_set();
    if (sub == 1) return MakesItsOwnObjects(func.ptr(), base.ptr()) ? std::nullopt : std::optional<PolyKind>(k);
  }
  return std::nullopt;
}

PolyKind ResultKind(py::handle result, const FoldClasses& classes) {
  for (PolyKind k : classes.by_result) {
    const int is = PyObject_IsInstance(result.ptr(), ClassOf(k).ptr());
    if (is < 0) throw py::error_already_set();
    if (is == 1) return k;
  }
  ThrowInvalidArgument();
}

template <class P>
const P& AsPoly(const py::object& result) {
  if (const P* p = ExactPolyValue<P>(result.ptr())) return *p;
  // None would fail as a reference cast, which the binding layer takes for a
  // mismatch of the overload: it would call func again from the first index
  // in its next pass (and a later call that gives a polynomial would make
  // the result look whole). It is the cast error of any other object.
  if (result.is_none()) ThrowCastError();
  return py::cast<const P&>(result);
}

// func called with `values`, without an argument tuple.
template <std::size_t N>
py::object CallWithValues(const py::function& func, const std::array<py::int_, N>& values) {
  std::array<PyObject*, N> args;
  for (std::size_t i = 0; i < N; ++i) args[i] = values[i].ptr();
  return ObjectOrThrow(CallIntoPython([&] { return PyObject_Vectorcall(func.ptr(), args.data(), N, nullptr); }));
}

// func called with the values of the indices at positions k....
template <class Source, class... K>
py::object CallWithIndices(const py::function& func, const Source& s, K... k) {
  return CallWithValues<sizeof...(K)>(func, {s.Value(k)...});
}

// ---- sum_poly ----------------------------------------------------------------------

using liborv::kMaxSumRoom;  // the most terms sum_poly reserves room for at once (see SumPoly)

// sum_poly of many terms of a real class: the results are held and summed at
// once (on several threads when large), with the same result as adding each
// into the sum when it comes, then the first. A result that something else
// can reach might change before the sum is made, so its terms are copied
// when it comes; the first is read at the end, as it is added last.
//
// What is held is bounded: past kMostHeldTerms the held results are summed
// into a partial sum, which the later ones join. The partial is summed again
// only once the results held beside it have as many terms as it has (and at
// least kMostHeldTerms): counting the partial itself against the bound made
// every result past it sum the whole partial again, and results of terms
// apart took the square of their count (2,300 results of 2,100 terms: 118 s,
// where a loop of += took 5 s). Results whose terms mostly
// meet (the partial far smaller than what went into it) are then added one
// by one as they come, as results held by the thousand cost memory many
// times the sum's (held to the end, 2,000 results of 45k terms meeting in
// one sum of 45k ran out of memory where a loop of += took 37 MB).
inline constexpr std::size_t kMostHeldTerms = 4 * kMaxSumRoom;

template <class P, class Source>
P SumHeld(const Source& s, const py::function& func, const py::object& first) {
  using Kind = typename P::kind_type;
  std::vector<py::object> held;
  std::deque<P> copies;
  std::vector<liborv::TermSource<Kind>> sources;
  std::optional<P> partial;     // the sum of the results before those held
  bool one_by_one = false;      // results are added to the partial as they come
  std::size_t held_terms = 0;    // the partial's too
  std::size_t partial_terms = 0;
  sources.reserve(std::min<std::size_t>(s.size(), kMaxSumRoom));
  const auto sum_held = [&] {
    bool parallel = false;
    P sum = liborv::SumTermSources<Kind>(sources, 0, liborv::SumThreads{0, liborv::kParallelSumMinTerms, &parallel});
    if (!parallel && sum.terms.size() < held_terms / 4) sum = liborv::CopyForReading(sum);
    return sum;
  };
  for (std::size_t k = 1; k < s.size(); ++k) {
    py::object r = CallWithIndices(func, s, k);
    const P& p = AsPoly<P>(r);
    if (one_by_one) {
      partial->AddPoly(p);
      continue;
    }
    held_terms += p.terms.size();
    if (OnlyReference(r.ptr())) {
      sources.push_back(liborv::TermSource<Kind>::Of(p.terms));
      held.push_back(std::move(r));
    } else {
      copies.push_back(p);
      sources.push_back(liborv::TermSource<Kind>::Of(copies.back().terms));
    }
    if (held_terms - partial_terms > std::max(kMostHeldTerms, partial_terms)) {
      P sum = sum_held();
      one_by_one = sum.terms.size() < held_terms / 2;
      sources.clear();
      held.clear();
      copies.clear();
      partial = std::move(sum);
      sources.push_back(liborv::TermSource<Kind>::Of(partial->terms));
      held_terms = partial_terms = partial->terms.size();
    }
  }
  const P& last = AsPoly<P>(first);
  if (one_by_one) {
    partial->AddPoly(last);
    return std::move(*partial);
  }
  sources.push_back(liborv::TermSource<Kind>::Of(last.terms));
  held_terms += last.terms.size();
  if (auto apart = liborv::SumApartSources<Kind>(sources)) return std::move(*apart);
  return sum_held();
}

template <class Source>
py::object SumPoly(const Source& s, const py::function& func) {
  if (auto kind = ClassPathKind(func, kAllKinds)) {
    return WithKind(*kind, [&](auto tag) -> py::object {
      using P = decltype(tag);
      return PolyObject(liborv::SumOfVariables<typename P::kind_type, typename P::coef_type>(s.indices()));
    });
  }
  if (s.size() == 0) ThrowInvalidArgument();
  py::object first = CallWithIndices(func, s, 0);
  if (s.size() == 1) return first;
  return WithKind(ResultKind(first, kAllKinds), [&](auto tag) -> py::object {
    using P = decltype(tag);
    P acc;
    // Room for the first result's number of terms times the count (at most
    // kMaxSumRoom): sums of renamed copies of one polynomial are the common
    // case, and growing the sum step by step costs more than adding its
    // terms. A sum that ends far smaller than its room is compacted. A first
    // result that cannot be read fails where it always did, when it is added
    // last.
    std::size_t first_terms = 0;
    try {
      first_terms = AsPoly<P>(first).terms.size();
    } catch (const std::exception&) {
    }
    const std::size_t room =
        std::min<std::size_t>(kMaxSumRoom, first_terms * std::min<std::size_t>(s.size(), kMaxSumRoom));
    if constexpr (!P::kIsInt) {
      if (room >= liborv::kParallelSumMinTerms) return PolyObject(SumHeld<P>(s, func, first));
    }
    // Entries only: results whose keys meet none of the sum's are appended
    // (ApartSum), and an index is sized by the entries' room when it is built.
    acc.terms.ReserveEntries(room);
    liborv::ExactSteps<P> exact(acc);
    {
      // The pages of the room made on another thread ahead of the terms
      // added (stopped before acc's entries are freed, also when they move
      // to a larger array).
      liborv::RoomPagesAhead pages(acc.terms);
      liborv::ApartSum<P> sum(acc);
      const auto add = [&sum](const P& q) { sum.Add(q); };
      for (std::size_t k = 1; k < s.size(); ++k) {
        py::object r = CallWithIndices(func, s, k);
        exact.Add(AsPoly<P>(r), add);
        pages.Reached(acc.terms);
      }
      exact.Add(AsPoly<P>(first), add);
    }
    exact.Finish();
    if (acc.terms.size() < room / 4) acc = liborv::CopyForReading(acc);
    return PolyObject(std::move(acc));
  });
}

// ---- pair_sum ----------------------------------------------------------------------

template <class Source>
py::object PairSum(const Source& s, const py::function& func) {
  if (auto kind = ClassPathKind(func, kAllKinds)) {
    return WithKind(*kind, [&](auto tag) -> py::object {
      using P = decltype(tag);
      return PolyObject(liborv::PairSumOfVariables<typename P::kind_type, typename P::coef_type>(s.indices()));
    });
  }
  // func is probed with the first index and the next (the kind of the sum is
  // the probe's); a range with fewer than two values gives the empty
  // polynomial of that kind.
  if (Source::kProbeNeedsTwo && s.size() < 2) ThrowInvalidArgument();
  const std::size_t params = py::len(py::module_::import("inspect").attr("signature")(func).attr("parameters"));
  if (params != 1 && params != 2) ThrowInvalidArgument();
  const std::size_t n = s.size();
  if (params == 2) {
    py::object probe = CallWithValues<2>(func, {s.Value(0), s.ProbeSecond()});
    return WithKind(ResultKind(probe, kAllKinds), [&](auto tag) -> py::object {
      using P = decltype(tag);
      P acc;
      liborv::ExactSteps<P> exact(acc);
      for (std::size_t a = 0; a + 1 < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
          py::object r = CallWithIndices(func, s, a, b);
          exact.Add(AsPoly<P>(r));
        }
      }
      exact.Finish();
      return PolyObject(std::move(acc));
    });
  }
  py::object probe = CallWithIndices(func, s, 0);
  return WithKind(ResultKind(probe, kAllKinds), [&](auto tag) -> py::object {
    using P = decltype(tag);
    P acc;
    liborv::ExactSteps<P> exact(acc);
    for (std::size_t a = 0; a + 1 < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        py::object rb = CallWithIndices(func, s, b);
        py::object ra = CallWithIndices(func, s, a);
        exact.AddProduct(AsPoly<P>(ra), AsPoly<P>(rb));
      }
    }
    exact.Finish();
    return PolyObject(std::move(acc));
  });
}

// ---- product, union, intersection, symmetric_difference ------------------------------

enum class Fold { kProduct, kUnion, kIntersection, kSymmetricDifference };

template <class P>
P FoldStart(Fold fold) {
  P acc;
  if (fold == Fold::kProduct || fold == Fold::kIntersection) acc.AddConstant(1);
  return acc;
}

// acc = acc op r in place, for the integer kinds going on in 64 bits once a
// step leaves 32 bits.
template <class P>
void FoldStep(Fold fold, liborv::ExactSteps<P>& acc, const P& r) {
  if constexpr (P::kIsBinary) {
    if (fold == Fold::kUnion) return acc.Step(liborv::OrStep<P>{r});
    if (fold == Fold::kSymmetricDifference) return acc.Step(liborv::XorStep<P>{r});
  }
  acc.Step(liborv::MultiplyStep<P>{r});
}

// The last step, acc op first, as the static operations make it.
template <class P>
void FoldFinish(Fold fold, liborv::ExactSteps<P>& acc, const P& first) {
  if constexpr (P::kIsBinary) {
    if (fold == Fold::kUnion) return acc.Step(liborv::OrWith<P>{first});
    if (fold == Fold::kSymmetricDifference) return acc.Step(liborv::XorWith<P>{first});
  }
  acc.Step(liborv::MultiplyStep<P>{first});  // acc has the default symbol, as P::Multiply's result
}

template <class P, class Source>
P FoldVariables(Fold fold, const Source& s) {
  using K = typename P::kind_type;
  using C = typename P::coef_type;
  if constexpr (P::kIsBinary) {
    if (fold == Fold::kUnion) return liborv::OrOfVariables<K, C>(s);
    if (fold == Fold::kSymmetricDifference) return liborv::XorOfVariables<K, C>(s);
  }
  return liborv::ProductOfVariables<K, C>(s);
}

template <class Source>
py::object FoldPolys(Fold fold, const Source& s, const py::function& func) {
  const FoldClasses& classes = fold == Fold::kProduct ? kAllKinds : kBinaryKinds;
  if (auto kind = ClassPathKind(func, classes)) {
    return WithKind(*kind, [&](auto tag) -> py::object { return PolyObject(FoldVariables<decltype(tag)>(fold, s.indices())); });
  }
  if (s.size() == 0) ThrowInvalidArgument();
  py::object first = CallWithIndices(func, s, 0);
  if (s.size() == 1) return first;
  return WithKind(ResultKind(first, classes), [&](auto tag) -> py::object {
    using P = decltype(tag);
    const P f = AsPoly<P>(first);
    P acc = FoldStart<P>(fold);
    liborv::ExactSteps<P> exact(acc);
    for (std::size_t k = 1; k < s.size(); ++k) {
      py::object r = CallWithIndices(func, s, k);
      FoldStep(fold, exact, AsPoly<P>(r));
    }
    FoldFinish(fold, exact, f);
    exact.Finish();
    return PolyObject(std::move(acc));
  });
}

// ---- registration ------------------------------------------------------------------------

// The four overloads of one function name, in the order Python tries them.
template <class Body>
void DefineIndexFunction(py::module_& m, const char* name, Body body) {
  m.def(
      name, [body](int stop, const py::function& func) { return body(MakeRange(0, stop, 1), func); },
      py::arg("stop"), py::arg("func"));
  m.def(
      name,
      [body](int start, int stop, const py::function& func) { return body(MakeRange(start, stop, 1), func); },
      py::arg("start"), py::arg("stop"), py::arg("func"));
  m.def(
      name,
      [body](int start, int stop, int step, const py::function& func) {
        return body(MakeRange(start, stop, step), func);
      },
      py::arg("start"), py::arg("stop"), py::arg("step"), py::arg("func"));
  m.def(
      name, [body](const IndexIterable& iterable, const py::function& func) { return body(Drain(iterable), func); },
      py::arg("iterable"), py::arg("func"));
}

// One body per function, generic over the index source.
struct PairSumBody {
  template <class Source>
  py::object operator()(const Source& s, const py::function& func) const {
    if constexpr (std::is_same_v<Source, ListSource>) {
      if (s.size() < 2) ThrowInvalidArgument();
    }
    return PairSum(s, func);
  }
};
struct FoldBody {
  Fold fold;
  template <class Source>
  py::object operator()(const Source& s, const py::function& func) const {
    if constexpr (std::is_same_v<Source, ListSource>) {
      if (s.size() == 0) ThrowInvalidArgument();
    }
    return FoldPolys(fold, s, func);
  }
};
struct ListCheckedSumBody {
  template <class Source>
  py::object operator()(const Source& s, const py::function& func) const {
    if constexpr (std::is_same_v<Source, ListSource>) {
      if (s.size() == 0) ThrowInvalidArgument();
    }
    return SumPoly(s, func);
  }
};

}  // namespace

void RegisterPolyFunctions(py::module_& m) {
  DefineIndexFunction(m, "sum_poly", ListCheckedSumBody{});
  DefineIndexFunction(m, "pair_sum", PairSumBody{});
  DefineIndexFunction(m, "product", FoldBody{Fold::kProduct});
  DefineIndexFunction(m, "union", FoldBody{Fold::kUnion});
  DefineIndexFunction(m, "intersection", FoldBody{Fold::kIntersection});
  DefineIndexFunction(m, "symmetric_difference", FoldBody{Fold::kSymmetricDifference});
}

}  // namespace corvane

// The Python classes of one constraint kind (constraint, term reference,
// term, list) and the kind's functions of the submodule `constraint`,
// written once over (variable kind, coefficient type) and instantiated by the
// four per-kind units only; nothing else includes this header.
//
// ConstraintMethods holds the bodies (convert, call the core, convert back);
// RegisterConstraintClasses and RegisterConstraintFunctions are the
// registration tables: names and overloads in the order in which Python tries
// them, every call trying the overloads of a name top to bottom, first
// without implicit conversion of the arguments, then with it.
//
// Kinds and partners: T is this kind, P the partner (same variables, other
// coefficient type), R the real kind of the pair (T or P). Operands of P are
// accepted wherever the tables name them; a real operand or a float factor
// makes the result real; nothing makes a real value integer.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "core/constraint.h"
#include "core/constraint_ops.h"
#include "core/poly.h"
#include "core/range_poly.h"
#include "core/text_stream.h"
#include "python/caller_poly.h"
#include "python/class_objects.h"
#include "python/constraint_args.h"
#include "python/constraint_builders.h"
#include "python/constraint_hooks.h"
#include "python/constraint_objects.h"
#include "python/constraint_registration.h"
#include "python/docstrings.h"
#include "python/forced_unwind.h"
#include "python/lifetime.h"
#include "python/append_into_temporary.h"
#include "python/poly_slots.h"
#include "python/py_args.h"
#include "python/slices.h"

namespace corvane {

using liborv::Index;

// The iterator of a constraint list: the positions that the list had when
// iteration began, each handed out as a view; it stops early when the list
// has shrunk and, once stopped, stays stopped.
template <class Kind, class C>
struct ConstraintListIterator {
  py::object list;
  std::size_t next = 0;
  std::size_t end = 0;
  bool done = false;
};

template <class Kind, class C>
struct ConstraintMethods {
  static constexpr bool kIsInt = std::is_same_v<C, int>;
  using O = std::conditional_t<kIsInt, double, int>;  // the partner's coefficient type

  using Cons = liborv::Constraint<Kind, C>;
  using PCons = liborv::Constraint<Kind, O>;
  using RCons = liborv::Constraint<Kind, double>;
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using PTerm = liborv::ConstraintTerm<Kind, O, O>;
  using RTerm = liborv::ConstraintTerm<Kind, double, double>;
  using Terms = std::vector<Term>;
  using PTerms = std::vector<PTerm>;
  using RTerms = std::vector<RTerm>;
  using P = liborv::Poly<Kind, C>;
  using TermObj = TermObject<Kind, C>;
  using RefObj = TermRefObject<Kind, C>;
  using Slot = TermSlot<Kind, C>;
  using Iterator = ConstraintListIterator<Kind, C>;

  // The number type of the kind's weights and bounds.
  using OwnNumber = std::conditional_t<kIsInt, IntArg, FloatArg>;
  // What a floor division gives: nothing for the real kinds, which refuse it.
  using FloorResult = std::conditional_t<kIsInt, Term, void>;
  using FloorListResult = std::conditional_t<kIsInt, Terms, void>;

  [[noreturn]] static void NotImplemented() { throw std::runtime_error("not implemented"); }

  // What the views of the lists keep alive, for the cyclic collector.
  static std::array<py::object*, 1> KeptByView(RefObj& r) { return {r.KeptOwner()}; }
  static std::array<py::object*, 1> KeptByTerm(TermObj& t) { return {t.KeptOwner()}; }
  static std::array<py::object*, 1> KeptByIterator(Iterator& it) { return {&it.list}; }

  template <class V>
  static py::object NewObject(V&& v) {
    return py::cast(std::forward<V>(v), py::return_value_policy::move);
  }

  // ---- texts --------------------------------------------------------------------

  static std::string TermText(const Term& t) {
    liborv::TextStream os;
    os << '(' << t.first.ToString() << ", " << t.second << ')';
    return os.str();
  }
  static py::str ConstraintRepr(const Cons& c) { return py::str(c.ToString()); }
  static py::str TermRepr(const Term& t) { return py::str(TermText(t)); }
  static py::str RefRepr(const RefObj& r) { return py::str(TermText(r.Get())); }
  static py::str ListRepr(const Terms& v) {
    std::string text = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) text += ", ";
      text += TermText(v[i]);
    }
    text += ']';
    return py::str(text);
  }

  static py::str Label(const Cons& c) { return py::str(c.label_); }
  static py::str TermLabel(const Term& t) { return py::str(t.first.label_); }
  static py::str RefLabel(const RefObj& r) { return py::str(r.Get().first.label_); }

  // ---- constraint: construction, penalty, satisfaction ---------------------------------

  static Cons Converted(const PCons& c) { return Cons(c); }

  static P Penalty(Cons& c) { return P(c.ReadPenalty()); }

  static bool SatisfiedList(const Cons& c, const ListArg<int>& values) { return c.IsSatisfied(values.items); }
  static bool SatisfiedDict(const Cons& c, const DictArg<Index, int>& values) { return c.IsSatisfied(values.items); }
  static bool SatisfiedCallable(const Cons& c, const py::function& f) {
    // f runs Python code that could reach the constraint: work on a snapshot.
    const P poly = c.poly_;
    const typename Cons::EvalFunc test = c.eval_func_;
    const C value = poly.EvaluateWith([&](Index i) { return py::cast<int>(CallPython(f, py::int_(i))); });
    return test(value);
  }

  // ---- sums ---------------------------------------------------------------------------

  template <class A, class B>
  static auto Sum(const A& a, const B& b) {
    return a + b;  // liborv::operator+ (core/constraint_ops.h)
  }
  template <class B>
  static Terms& Append(Terms& v, const B& b) {
    return v += b;
  }

  static void CheckZeroOperand(IntArg n) {
    if (n.value != 0) throw std::invalid_argument("unsupported operand type(s) for +: 'int'");
  }
  static Term RAddConstraint(const Cons& c, IntArg n) {
    CheckZeroOperand(n);
    return Term(c, C(1));
  }
  static Term RAddTerm(const Term& t, IntArg n) {
    CheckZeroOperand(n);
    return t;
  }
  static Terms RAddList(const Terms& v, IntArg n) {
    CheckZeroOperand(n);
    return v;
  }

  // ---- weighting a constraint ---------------------------------------------------------------

  static RTerm ConstraintTimesFloat(const Cons& c, FloatArg x) { return liborv::ConstraintTimes(c, x.value); }
  static Term ConstraintTimesInt(const Cons& c, IntArg k) {
    if constexpr (kIsInt) {
      return liborv::ConstraintTimes(c, k.value);
    } else {
      return liborv::ConstraintTimes(c, static_cast<double>(k.value));
    }
  }
  static RTerm ConstraintOver(const Cons& c, FloatArg x) { return liborv::ConstraintOver(c, x.value); }
  static FloorResult ConstraintFloorOver(const Cons& c, IntArg k) {
    if constexpr (kIsInt) {
      return liborv::ConstraintFloorOver(c, k.value);
    } else {
      NotImplemented();
    }
  }

  // ---- terms --------------------------------------------------------------------------------

  static TermObj NewTerm() { return TermObj(Term(Cons(), C(0))); }
  static TermObj TermFrom(const Cons& c, OwnNumber w) { return TermObj(Term(c, liborv::CheckedWeight(w.value))); }
  static TermObj ConvertedTerm(const PTerm& t) { return TermObj(liborv::ConvertTerm<C>(t)); }

  static RTerm TermTimesFloat(const Term& t, FloatArg x) { return liborv::TermTimes(t, x.value); }
  static Term TermTimesInt(const Term& t, IntArg k) { return liborv::TermTimes(t, k.value); }
  static RTerm TermOver(const Term& t, FloatArg x) { return liborv::TermOver(t, x.value); }
  static FloorResult TermFloorOver(const Term& t, IntArg k) {
    if constexpr (kIsInt) {
      return liborv::TermFloorOver(t, k.value);
    } else {
      NotImplemented();
    }
  }

  // The forms that change the target in place and hand back a copy make the
  // copy, change it and make its Python object first, then change the target
  // the same way: a copy or an object that runs out of memory, or a weight
  // that overflows, leaves the target as it was. Making the object can run
  // Python code (the finalizers of a collection), which may change the
  // target or move its storage: `target()` finds it again, and it is changed
  // as it then is. (The object is shown in signatures as the copy's class.)
  template <class Target, class F>
  static auto ChangedCopy(Target&& target, F&& change) {
    using T = std::remove_reference_t<decltype(target())>;
    T copy(target());
    change(copy);
    SelfObject<T> made{py::cast(std::move(copy))};
    change(target());
    return made;
  }
  static auto TargetOf(TermObj& self) {
    return [&self]() -> Term& { return self.Get(); };
  }
  static auto TargetOf(Terms& v) {
    return [&v]() -> Terms& { return v; };
  }

  // A term of an integer list (a view) cannot take a real weight: handed
  // back as a new real term, the result left the list as it was, so
  // 'for term in lst: term *= 0.5' did nothing without a word.
  static void RefuseRealResultInList(const TermObj& self) {
    if (self.IsView()) {
      throw py::type_error("the result of an in-place operation on a term of an integer-weight constraint list has "
                           "a real weight and cannot be written into it");
    }
  }

  // In place. A real term: *= float and /= float change the weight and hand
  // back a copy, *= int changes it and hands back the term itself. An integer
  // term: *= int changes it and hands back the term itself, a float gives a
  // new real term and leaves the term alone; //= changes it and hands back a
  // copy.
  static auto TermIMulFloat(TermObj& self, FloatArg x) {
    if constexpr (kIsInt) {
      RefuseRealResultInList(self);
      return liborv::TermTimes(self.Get(), x.value);
    } else {
      return ChangedCopy(TargetOf(self), [&](Term& c) { liborv::ScaleWeight(c, x.value); });
    }
  }
  static TermObj& TermIMulInt(TermObj& self, IntArg k) {
    liborv::ScaleWeight(self.Get(), k.value);
    return self;
  }
  static auto TermITrueDiv(TermObj& self, FloatArg x) {
    if constexpr (kIsInt) {
      RefuseRealResultInList(self);
      return liborv::TermOver(self.Get(), x.value);
    } else {
      return ChangedCopy(TargetOf(self), [&](Term& c) { liborv::DivideWeight(c, x.value); });
    }
  }
  static auto TermIFloorDiv(TermObj& self, IntArg k) {
    if constexpr (kIsInt) {
      return ChangedCopy(TargetOf(self), [&](Term& c) { liborv::FloorDivideWeight(c, k.value); });
    } else {
      NotImplemented();
    }
  }

  // Position 0: a copy of the constraint; 1: the weight. Anything beyond is
  // an IndexError, so that `c, w = term` unpacks.
  static py::object GetItem(const Term& t, std::size_t i) {
    if (i == 0) {
      // Without the caches: those of a constraint that a model built hold
      // its penalty in the model's numbering, with the model's slack
      // variables, not in the constraint's own variables.
      Cons c(t.first);
      c.penalty_.reset();
      c.logical_poly_.reset();
      return NewObject(std::move(c));
    }
    if (i == 1) return py::cast(t.second);
    throw py::index_error("index must be less than 2");
  }
  static void SetItem(Term& t, std::size_t i, OwnNumber w) {
    if (i != 1) throw std::runtime_error("index must be 1");
    t.second = liborv::CheckedWeight(w.value);
  }

  // ---- term references ------------------------------------------------------------------------

  static RefObj& RefIMul(RefObj& r, OwnNumber x) {
    liborv::ScaleWeight(r.Get(), x.value);
    return r;
  }
  // The new reference's object is made before the weight changes.
  static auto RefITrueDiv(RefObj& r, FloatArg x) {
    if constexpr (kIsInt) {
      NotImplemented();
    } else {
      SelfObject<RefObj> made{py::cast(RefObj(r.slot()))};
      liborv::DivideWeight(r.Get(), x.value);
      return made;
    }
  }
  static auto RefIFloorDiv(RefObj& r, IntArg k) {
    if constexpr (kIsInt) {
      SelfObject<RefObj> made{py::cast(RefObj(r.slot()))};
      liborv::FloorDivideWeight(r.Get(), k.value);
      return made;
    } else {
      NotImplemented();
    }
  }
  static py::object RefGetItem(const RefObj& r, std::size_t i) { return GetItem(r.Get(), i); }
  // Iteration (c, w = term): the constraint and the weight. Without it the
  // sequence protocol took the IndexError of a term that no longer exists
  // for the end, and a stale term iterated as empty. Both items are made
  // before the tuple: the tuple is the first object the cyclic collector
  // tracks, and its finalizers may empty the list that `t` lives in.
  static py::typing::Iterator<py::object> IterItems(const Term& t) {
    py::object weight = GetItem(t, 1);
    py::object constraint = GetItem(t, 0);
    return py::typing::Iterator<py::object>(py::iter(py::make_tuple(std::move(constraint), std::move(weight))));
  }
  static py::typing::Iterator<py::object> TermIter(const TermObj& t) { return IterItems(t.Get()); }
  static py::typing::Iterator<py::object> RefIter(const RefObj& r) { return IterItems(r.Get()); }
  static void RefSetItem(RefObj& r, std::size_t i, OwnNumber w) { SetItem(r.Get(), i, w); }

  // ---- lists: the sequence members ----------------------------------------------------------------

  static Terms* ResolveList(py::handle owner) { return &py::cast<Terms&>(owner); }

  // The Python object of a list known to C++ by reference.
  static py::object ListObject(Terms& v) { return py::cast(v, py::return_value_policy::reference); }

  // A copy of every item of an iterable, each a term of the kind: another
  // object raises the binding library's cast error, None its TypeError (a
  // failed reference cast, which the binding layer takes for a mismatch of
  // the overload: the overloads that take an iterable are therefore not
  // tried again in its second pass, where an iterator read up to the None
  // would give only the items after it, and the call would succeed with
  // them). The items are all read before the caller changes anything.
  static Terms CollectTerms(IterableArg items) {
    Terms out;
    for (py::object item = items.Next(); item; item = items.Next()) {
      auto loaded = py::detail::load_type<Term>(item);  // raises as py::cast does
      out.push_back(ShareCallerTerm(static_cast<Term&>(loaded)));
    }
    return out;
  }

  static std::size_t WrapIndex(const Terms& v, std::ptrdiff_t i) {
    const auto n = static_cast<std::ptrdiff_t>(v.size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error();
    return static_cast<std::size_t>(i);
  }

  static Terms FromIterable(IterableArg items) { return CollectTerms(std::move(items)); }
  static void ListAppend(Terms& v, const Term& x) {
    Term copy = ShareCallerTerm(x);  // x may be a view of an element of v
    v.push_back(std::move(copy));
  }
  static void ListClear(Terms& v) { v.clear(); }
  static std::size_t ListSize(const void* list) noexcept { return static_cast<const Terms*>(list)->size(); }
  static void ListExtend(Terms& v, const Terms& other) { v += other; }
  static void ListExtendIterable(Terms& v, IterableArg items) {
    Terms added = CollectTerms(std::move(items));
    liborv::ReserveToAppend(v, added.size());
    for (auto& t : added) v.push_back(std::move(t));
  }
  static void ListInsert(Terms& v, std::ptrdiff_t i, const Term& x) {
    const auto n = static_cast<std::ptrdiff_t>(v.size());
    if (i < 0) i += n;
    if (i < 0 || i > n) throw py::index_error();
    Term copy = ShareCallerTerm(x);
    v.insert(v.begin() + i, std::move(copy));
  }
  // The term is taken out, and its object made from a copy: when that
  // object cannot be had, the term goes back where it was (making it can
  // run Python code that changes the list, so "where it was" is at most the
  // list's end then).
  static SelfObject<Term> ListPop(Terms& v) {
    if (v.empty()) throw py::index_error();
    return PopAt(v, v.size() - 1);
  }
  static SelfObject<Term> ListPopAt(Terms& v, std::ptrdiff_t i) { return PopAt(v, WrapIndex(v, i)); }
  static SelfObject<Term> PopAt(Terms& v, std::size_t j) {
    Term t = std::move(v[j]);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
    try {
      return SelfObject<Term>{py::cast(Term(t))};
    } catch (...) {
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(std::min(j, v.size())), std::move(t));
      throw;
    }
  }
  static void ListSetItem(Terms& v, std::ptrdiff_t i, const Term& x) {
    const std::size_t j = WrapIndex(v, i);
    Term copy = ShareCallerTerm(x);
    v[j] = std::move(copy);
  }
  static Terms ListGetSlice(const Terms& v, const py::slice& s) {
    const SliceSpan r = SliceOf(s, v);
    Terms out;
    out.reserve(r.length);
    for (std::size_t k = 0, i = r.start; k < r.length; ++k, i += r.step) out.push_back(v[i]);
    return out;
  }
  static void ListSetSlice(Terms& v, const py::slice& s, const Terms& value) {
    const SliceSpan r = SliceOf(s, v);
    if (r.length != value.size()) {
      throw std::runtime_error("Left and right hand size of slice assignment have different sizes!");
    }
    Terms copies = value;  // value may be v itself
    for (std::size_t k = 0, i = r.start; k < r.length; ++k, i += r.step) v[i] = std::move(copies[k]);
  }
  static void ListDelItem(Terms& v, std::ptrdiff_t i) {
    const std::size_t j = WrapIndex(v, i);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
  }
  static void ListDelSlice(Terms& v, const py::slice& s) {
    const SliceSpan r = SliceOf(s, v);
    std::vector<bool> removed(v.size(), false);
    for (std::size_t k = 0, i = r.start; k < r.length; ++k, i += r.step) removed[i] = true;
    Terms kept;
    kept.reserve(v.size() - r.length);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!removed[i]) kept.push_back(std::move(v[i]));
    }
    v.swap(kept);
  }
  // A view of element i: it keeps the list alive and finds element i again
  // on every use.
  static TermObj ListGetItem(Terms& v, std::ptrdiff_t i) {
    const std::size_t j = WrapIndex(v, i);
    return TermObj(Slot{ListObject(v), &ResolveList, j});
  }
  // Typed as an iterator of terms, so that the signature says what it yields.
  static py::typing::Iterator<TermObj> ListIter(Terms& v) {
    return py::typing::Iterator<TermObj>(py::cast(Iterator{ListObject(v), 0, v.size(), false}));
  }
  static TermObj IteratorNext(Iterator& it) {
    if (!it.done) {
      if (!it.list) throw py::stop_iteration();  // let go by the cyclic collector
      const Terms& v = *ResolveList(it.list);
      if (it.next < it.end && it.next < v.size()) return TermObj(Slot{it.list, &ResolveList, it.next++});
      it.done = true;
    }
    throw py::stop_iteration();
  }
  static bool ListBool(const Terms& v) { return !v.empty(); }
  static std::size_t ListLen(const Terms& v) { return v.size(); }

  // ---- lists: arithmetic ------------------------------------------------------------------------

  static Terms ListRAddInt(const Terms& v, IntArg n) { return RAddList(v, n); }
  static RTerms ListTimesFloat(const Terms& v, FloatArg x) { return liborv::TermsTimes(v, x.value); }
  static Terms ListTimesInt(const Terms& v, IntArg k) {
    if constexpr (kIsInt) {
      return liborv::TermsTimes(v, k.value);
    } else {
      return liborv::TermsTimes(v, static_cast<double>(k.value));
    }
  }
  static RTerms ListOver(const Terms& v, FloatArg x) { return liborv::TermsOver(v, x.value); }
  static FloorListResult ListFloorOver(const Terms& v, IntArg k) {
    if constexpr (kIsInt) {
      return liborv::TermsFloorOver(v, k.value);
    } else {
      NotImplemented();
    }
  }

  // In place: see the registration table for which form hands back the list
  // itself and which a copy of the changed list.
  static Terms& ListScaleSelfFloat(Terms& v, FloatArg x) {  // real lists
    liborv::ScaleWeights(v, x.value);
    return v;
  }
  static Terms& ListScaleSelfInt(Terms& v, IntArg k) {  // integer lists
    liborv::ScaleWeights(v, k.value);
    return v;
  }
  static SelfObject<Terms> ListScaleCopyInt(Terms& v, IntArg k) {  // real lists
    return ChangedCopy(TargetOf(v), [&](Terms& c) { liborv::ScaleWeights(c, k.value); });
  }
  static auto ListITrueDiv(Terms& v, FloatArg x) {
    if constexpr (kIsInt) {
      return liborv::TermsOver(v, x.value);
    } else {
      return ChangedCopy(TargetOf(v), [&](Terms& c) { liborv::DivideWeights(c, x.value); });
    }
  }
  static auto ListIFloorDiv(Terms& v, IntArg k) {
    if constexpr (kIsInt) {
      return ChangedCopy(TargetOf(v), [&](Terms& c) { liborv::FloorDivideWeights(c, k.value); });
    } else {
      NotImplemented();
    }
  }
};

// Registers the names of one class through its docstring table: a name
// registered with a doc-carrying form takes the table's text on its first
// lookup and the empty text afterwards, so only its first such overload
// shows it; the Bare forms carry no docstring.
template <class T>
class ConstraintClassBuilder {
 public:
  ConstraintClassBuilder(py::class_<T>& cls, liborv::DocstringRegistry& docs) : cls_(cls), docs_(docs) {}

  py::class_<T>& cls() { return cls_; }
  const char* Doc(const char* name) { return liborv::GetDocstring(docs_, name); }

  // An operator: when no overload takes the operands Python gets
  // NotImplemented and tries the reflected or the plain operation.
  template <class F>
  ConstraintClassBuilder& Op(const char* name, F&& f) {
    cls_.def(name, std::forward<F>(f), py::is_operator(), Doc(name));
    return *this;
  }
  template <class F>
  ConstraintClassBuilder& OpBare(const char* name, F&& f) {
    cls_.def(name, std::forward<F>(f), py::is_operator());
    return *this;
  }
  // A plain method: when no overload takes the arguments, TypeError.
  template <class F, class... Extra>
  ConstraintClassBuilder& Method(const char* name, F&& f, const Extra&... extra) {
    cls_.def(name, std::forward<F>(f), Doc(name), extra...);
    return *this;
  }
  template <class F, class... Extra>
  ConstraintClassBuilder& MethodBare(const char* name, F&& f, const Extra&... extra) {
    cls_.def(name, std::forward<F>(f), extra...);
    return *this;
  }
  template <class Init>
  ConstraintClassBuilder& Ctor(Init&& init) {
    cls_.def(std::forward<Init>(init), Doc("__init__"));
    return *this;
  }
  template <class Init, class... Extra>
  ConstraintClassBuilder& CtorBare(Init&& init, const Extra&... extra) {
    cls_.def(std::forward<Init>(init), extra...);
    return *this;
  }
  // A read-only property with the docstring that `table` gives for `name`.
  template <class Getter>
  ConstraintClassBuilder& Property(const char* name, Getter&& getter, liborv::DocstringRegistry& table) {
    cls_.def_property_readonly(name, std::forward<Getter>(getter), liborv::GetDocstring(table, name));
    return *this;
  }
  void SetClassDoc() { cls_.attr("__doc__") = Doc("__class__"); }

 private:
  py::class_<T>& cls_;
  liborv::DocstringRegistry& docs_;
};

template <class Kind, class C>
void DeclareConstraintClasses(py::module_& m, const char* name) {
  using M = ConstraintMethods<Kind, C>;
  const std::string base(name);
  py::class_<typename M::Cons>(m, base.c_str());
  // Term views and references keep their list or model alive.
  py::class_<typename M::RefObj>(m, (base + "TermRef").c_str(), Collectable<typename M::RefObj, &M::KeptByView>());
  py::class_<typename M::TermObj>(m, (base + "Term").c_str(), Collectable<typename M::TermObj, &M::KeptByTerm>());
  py::class_<typename M::Terms>(m, (base + "s").c_str());
  // Not in the module's namespace, so RefuseBareNew never sees it.
  RefuseUnconstructed(py::class_<typename M::Iterator>(py::handle(), "iterator", py::module_local(),
                                                       Collectable<typename M::Iterator, &M::KeptByIterator>())
                          .def("__iter__", [](typename M::Iterator& it) -> typename M::Iterator& { return it; })
                          .def("__next__", &M::IteratorNext));
}

template <class Kind, class C>
void RegisterConstraintClasses(py::module_& m, const char* name) {
  using M = ConstraintMethods<Kind, C>;
  using Hooks = ConstraintOverloadHooks<Kind, C>;
  using Cons = typename M::Cons;
  using PCons = typename M::PCons;
  using Term = typename M::Term;
  using PTerm = typename M::PTerm;
  using Terms = typename M::Terms;
  using PTerms = typename M::PTerms;
  using TermObj = typename M::TermObj;
  using RefObj = typename M::RefObj;
  constexpr bool kIsInt = M::kIsInt;
  const std::string base(name);

  ConstraintDocstrings docs = MakeConstraintDocstrings();

  // ---- the constraint class ----
  auto cons_cls = py::reinterpret_borrow<py::class_<Cons>>(m.attr(base.c_str()));
  ConstraintClassBuilder<Cons> c(cons_cls, docs.constraint);
  c.Ctor(py::init<>()).CtorBare(py::init<const Cons&>());
  c.Property("label", &M::Label, docs.constraint).Property("penalty", &M::Penalty, docs.constraint);
  c.Method("is_satisfied", &M::SatisfiedList)
      .Method("is_satisfied", &M::SatisfiedDict)
      .Method("is_satisfied", &M::SatisfiedCallable);
  c.Op("__add__", &M::template Sum<Cons, Cons>)
      .Op("__add__", &M::template Sum<Cons, PCons>)
      .Op("__add__", &M::template Sum<Cons, Term>)
      .Op("__add__", &M::template Sum<Cons, PTerm>)
      .Op("__add__", &M::template Sum<Cons, Terms>)
      .Op("__add__", &M::template Sum<Cons, PTerms>);
  Hooks::ConstraintAddPoly(c);
  Hooks::ConstraintMatrix(c);
  c.OpBare("__radd__", &M::RAddConstraint);
  c.Op("__mul__", &M::ConstraintTimesFloat).Op("__mul__", &M::ConstraintTimesInt);
  c.Op("__rmul__", &M::ConstraintTimesFloat).Op("__rmul__", &M::ConstraintTimesInt);
  c.Op("__truediv__", &M::ConstraintOver);
  c.Method("__floordiv__", &M::ConstraintFloorOver);
  c.Method("__repr__", &M::ConstraintRepr).Method("__str__", &M::ConstraintRepr);
  c.SetClassDoc();
  if constexpr (!kIsInt) c.CtorBare(py::init(&M::Converted));

  // ---- the term-reference class (no constructor: only other areas make them) ----
  auto ref_cls = py::reinterpret_borrow<py::class_<RefObj>>(m.attr((base + "TermRef").c_str()));
  ConstraintClassBuilder<RefObj> r(ref_cls, docs.term_ref);
  r.Property("label", &M::RefLabel, docs.constraint);
  r.Op("__imul__", &M::RefIMul);
  r.Op("__itruediv__", &M::RefITrueDiv);
  r.Method("__ifloordiv__", &M::RefIFloorDiv);
  r.Method("__getitem__", &M::RefGetItem);
  r.MethodBare("__iter__", &M::RefIter);
  r.Method("__setitem__", &M::RefSetItem);
  r.Method("__repr__", &M::RefRepr).Method("__str__", &M::RefRepr);
  r.SetClassDoc();

  // ---- the term class ----
  auto term_cls = py::reinterpret_borrow<py::class_<TermObj>>(m.attr((base + "Term").c_str()));
  ConstraintClassBuilder<TermObj> t(term_cls, docs.term);
  t.CtorBare(py::init(&M::NewTerm)).CtorBare(py::init(&M::TermFrom));
  t.Op("__add__", &M::template Sum<Term, Term>)
      .Op("__add__", &M::template Sum<Term, PTerm>)
      .Op("__add__", &M::template Sum<Term, Cons>)
      .Op("__add__", &M::template Sum<Term, PCons>)
      .Op("__add__", &M::template Sum<Term, Terms>)
      .Op("__add__", &M::template Sum<Term, PTerms>);
  t.Property("label", &M::TermLabel, docs.constraint);
  Hooks::TermAddPoly(t);
  Hooks::TermMatrix(t);
  t.OpBare("__radd__", &M::RAddTerm);
  t.Op("__mul__", &M::TermTimesFloat).Op("__mul__", &M::TermTimesInt);
  t.Op("__rmul__", &M::TermTimesFloat).Op("__rmul__", &M::TermTimesInt);
  t.Op("__imul__", &M::TermIMulFloat).Op("__imul__", &M::TermIMulInt);
  t.Op("__truediv__", &M::TermOver);
  t.Op("__itruediv__", &M::TermITrueDiv);
  t.Method("__floordiv__", &M::TermFloorOver);
  t.Method("__ifloordiv__", &M::TermIFloorDiv);
  t.Method("__getitem__", &M::GetItem);
  t.MethodBare("__iter__", &M::TermIter);
  t.Method("__setitem__", &M::SetItem);
  t.Method("__repr__", &M::TermRepr).Method("__str__", &M::TermRepr);
  t.SetClassDoc();
  if constexpr (!kIsInt) t.CtorBare(py::init(&M::ConvertedTerm));

  // ---- the list class ----
  auto list_cls = py::reinterpret_borrow<py::class_<Terms>>(m.attr((base + "s").c_str()));
  ConstraintClassBuilder<Terms> l(list_cls, docs.list);
  // The sequence members, in the order and with the texts of the binding
  // library's bound vectors.
  l.CtorBare(py::init<>())
      .CtorBare(py::init<const Terms&>(), "Copy constructor")
      .MethodBare("append", &M::ListAppend, py::arg("x"), "Add an item to the end of the list")
      .CtorBare(py::init(&M::FromIterable), py::arg().noconvert())
      .MethodBare("clear", &M::ListClear, "Clear the contents")
      .MethodBare("extend", &M::ListExtend, py::arg("L"),
                  "Extend the list by appending all the items in the given list")
      .MethodBare("extend", &M::ListExtendIterable, py::arg("L").noconvert(),
                  "Extend the list by appending all the items in the given list")
      .MethodBare("insert", &M::ListInsert, py::arg("i"), py::arg("x"), "Insert an item at a given position.")
      .MethodBare("pop", &M::ListPop, "Remove and return the last item")
      .MethodBare("pop", &M::ListPopAt, py::arg("i"), "Remove and return the item at index ``i``")
      .MethodBare("__setitem__", &M::ListSetItem)
      .MethodBare("__getitem__", &M::ListGetSlice, py::arg("s"), "Retrieve list elements using a slice object")
      .MethodBare("__setitem__", &M::ListSetSlice, "Assign list elements using a slice object")
      .MethodBare("__delitem__", &M::ListDelItem, "Delete the list elements at index ``i``")
      .MethodBare("__delitem__", &M::ListDelSlice, "Delete list elements using a slice object")
      .MethodBare("__getitem__", &M::ListGetItem)
      .MethodBare("__iter__", &M::ListIter)
      .MethodBare("__bool__", &M::ListBool, "Check whether the list is nonempty")
      .MethodBare("__len__", &M::ListLen);
  l.Op("__iadd__", &M::template Append<Terms>)
      .Op("__iadd__", &M::template Append<Cons>)
      .Op("__iadd__", &M::template Append<Term>);
  l.Op("__add__", &M::template Sum<Terms, Terms>)
      .Op("__add__", &M::template Sum<Terms, PTerms>)
      .Op("__add__", &M::template Sum<Terms, Cons>)
      .Op("__add__", &M::template Sum<Terms, PCons>)
      .Op("__add__", &M::template Sum<Terms, Term>)
      .Op("__add__", &M::template Sum<Terms, PTerm>);
  Hooks::ListMatrix(l);
  l.OpBare("__radd__", &M::ListRAddInt);
  l.Op("__mul__", &M::ListTimesFloat).Op("__mul__", &M::ListTimesInt);
  l.Op("__rmul__", &M::ListTimesFloat).Op("__rmul__", &M::ListTimesInt);
  if constexpr (kIsInt) {
    // A float makes a new real list; an int scales the list itself.
    l.Op("__imul__", &M::ListTimesFloat).OpBare("__imul__", &M::ListScaleSelfInt);
  } else {
    // A float scales the list itself; an int scales it and hands back a copy.
    l.OpBare("__imul__", &M::ListScaleSelfFloat).Op("__imul__", &M::ListScaleCopyInt);
  }
  l.Op("__truediv__", &M::ListOver);
  l.Op("__itruediv__", &M::ListITrueDiv);
  l.Method("__floordiv__", &M::ListFloorOver);
  l.Method("__ifloordiv__", &M::ListIFloorDiv);
  l.Method("__repr__", &M::ListRepr).Method("__str__", &M::ListRepr);
  l.SetClassDoc();
  if constexpr (!kIsInt) {
    l.Op("__iadd__", &M::template Append<PCons>).Op("__iadd__", &M::template Append<PTerm>);
  }
  list_cls.attr("__array_priority__") = 10;
  // A temporary list (sum()'s running list, a chain's) appends its items in place.
  RegisterAppendFastPaths(list_cls, AppendFastPaths{&AppendSumItem<typename M::Terms, Kind, C>, &M::ListSize});
}

template <class Kind, class C>
void RegisterConstraintFunctions(py::module_& constraint) {
  using P = liborv::Poly<Kind, C>;
  RegisterConstraintBuilders<Kind, C, const P&>(constraint, [](const P& poly) -> const P& { return poly; });
}

}  // namespace corvane

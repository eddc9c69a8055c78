// The Python class of one polynomial kind, written once over (variable kind,
// coefficient type) and instantiated by the four per-kind units only; nothing
// else includes this header.
//
// PolyMethods holds the bodies (convert, call the core, convert back).
// RegisterPolyClass is the registration table: names and overloads in the
// order in which Python tries them. Overload order is behaviour: every call
// tries the overloads of a name top to bottom, first without implicit
// conversion of the arguments, then with it, and the chains of ==, !=, +, -,
// * and their reflected and in-place forms end with an overload that reads
// any other value as a term, so those operators never return NotImplemented.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>

#include "core/checked.h"
#include "core/poly.h"
#include "core/poly_ops.h"
#include "python/class_objects.h"
#include "python/docstrings.h"
#include "python/forced_unwind.h"
#include "python/poly_dict.h"
#include "python/poly_hooks.h"
#include "python/poly_registration.h"
#include "python/poly_slots.h"
#include "python/number_casters.h"
#include "python/py_args.h"
#include "python/term_caster.h"

namespace corvane {

using liborv::Index;

template <class V>
struct IsPolyValue : std::false_type {};
template <class Kind, class C>
struct IsPolyValue<liborv::Poly<Kind, C>> : std::true_type {};

// Moves a value into a new Python object of its registered class (or the
// Python number it converts to). A polynomial is wrapped the way the fast
// operator slots wrap theirs (see NewPolyObject).
template <class V>
py::object NewObject(V&& v) {
  if constexpr (IsPolyValue<V>::value) {  // an rvalue of a polynomial class
    return PolyObject(std::move(v));
  } else {
    return py::cast(std::forward<V>(v), py::return_value_policy::move);
  }
}

// A new object of polynomial class P, shown as P in signatures. The in-place
// forms that hand back a copy of their changed target make this object before
// the target changes: made after, a failure to make it (no memory) would leave
// the target changed by an operation that raised.
template <class P>
class PolyResult : public py::object {
 public:
  explicit PolyResult(P&& value) : py::object(PolyObject(std::move(value))) {}
};

template <class Kind, class C>
struct PolyMethods {
  using P = liborv::Poly<Kind, C>;
  using T = typename P::OtherPoly;     // the partner: same variables, other coefficient type
  using R = liborv::Poly<Kind, double>;  // the real class of the variable kind
  using Key = liborv::TermKey<Kind>;
  using Operand = liborv::PolyVariant<Kind>;
  static constexpr bool kIsInt = P::kIsInt;

  // The number type that the in-place forms apply to the object itself.
  using OwnNumber = std::conditional_t<kIsInt, IntArg, FloatArg>;
  // The number type whose in-place forms give a new object.
  using OtherNumber = std::conditional_t<kIsInt, FloatArg, IntArg>;
  using ValueList = ListArg<int>;
  using ValueDict = DictArg<Index, int>;
  using IndexList = ListArg<Index>;
  using IndexDict = DictArg<Index, Index>;

  // ---- construction, symbol, printing, dict form ------------------------------

  static P FromArgs(const py::args& args) { return liborv::ArgsToPoly<Kind, C>(args); }

  static char GetSymbol(const P& p) { return p.symbol; }
  static void SetSymbol(P& p, char symbol) { p.symbol = symbol; }

  static std::string Repr(const P& p) { return p.ToString(); }

  static py::dict AsDict(const P& p) { return PolyToDict(p); }

  // ---- comparison ---------------------------------------------------------------

  static bool EqSame(const P& p, const P& q) { return p.Equals(q); }
  static bool EqFloat(const P& p, FloatArg x) { return p.EqualsNumber(x.value); }
  static bool EqInt(const P& p, IntArg n) { return p.EqualsNumber(n.value); }
  static bool EqPartner(const P& p, const T& q) { return p.Equals(q); }
  static bool EqDict(const P& p, const py::dict& d) { return p.Equals(liborv::DictToPoly<Kind, C>(d)); }
  // An array or view is never read as a term: p == a declines, so that the
  // array's own comparison answers. A real number that is no Python float
  // (numpy's float32, say), which reaches this last row in the first pass,
  // compares as the float it is, as 2.5 does in the float row.
  static py::object EqTerm(const P& p, py::handle value) {
    if (IsAnyArray(value)) return NotImplemented();
    if (const auto x = RealNotIntegerValue(value.ptr())) return py::bool_(p.EqualsNumber(*x));
    auto [k, c] = liborv::TermCaster<Kind, C>::Cast(value);
    return py::bool_(p.EqualsTerm(k, c));
  }
  static bool NeSame(const P& p, const P& q) { return !EqSame(p, q); }
  static bool NeFloat(const P& p, FloatArg x) { return !EqFloat(p, x); }
  static bool NeInt(const P& p, IntArg n) { return !EqInt(p, n); }
  static bool NePartner(const P& p, const T& q) { return !EqPartner(p, q); }
  static bool NeDict(const P& p, const py::dict& d) { return !EqDict(p, d); }
  static py::object NeTerm(const P& p, py::handle value) {
    const py::object eq = EqTerm(p, value);
    return eq.is(NotImplemented()) ? eq : py::bool_(!eq.cast<bool>());
  }

  // ---- operands read from dicts and term values -------------------------------
  //
  // A dict or a term value keeps its own coefficient type (integer only when
  // every coefficient is a Python int), so that an integer class stays integer
  // with integer operands. A term value is used as a one-term polynomial.

  static Operand DictOperand(const py::dict& d) { return liborv::DictToTermMap<Kind>(d); }

  static Operand TermOperand(py::handle value) {
    auto term = liborv::TermCaster<Kind, liborv::VariantCoef>::Cast(value);
    return std::visit(
        [](auto& t) {
          using D = std::decay_t<decltype(t.second)>;
          liborv::Poly<Kind, D> d;
          d.AddTerm(std::move(t.first), t.second);
          return Operand(std::move(d));
        },
        term);
  }

  // An array or view is never read as a term: p + a, p - a and p * a
  // decline, so that the array's reflected operator takes the polynomial.
  static py::object NotImplemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

  template <class F>
  static py::object Apply(const Operand& o, F&& f) {
    return std::visit([&](const auto& d) { return NewObject(f(d)); }, o);
  }

  // p + d: a fresh polynomial with the default symbol, p's terms first.
  template <class X>
  static auto Plus(const P& p, const liborv::Poly<Kind, X>& d) {
    if constexpr (std::is_same_v<X, C>) {
      return P::Add(p, d);
    } else {
      return liborv::AddMixed(p, d);
    }
  }
  // d + p: d's terms first.
  template <class X>
  static auto PlusReflected(const liborv::Poly<Kind, X>& d, const P& p) {
    if constexpr (std::is_same_v<X, C>) {
      return P::Add(d, p);
    } else {
      return liborv::AddMixed(d, p);
    }
  }
  // p - d: the default symbol.
  template <class X>
  static auto Minus(const P& p, const liborv::Poly<Kind, X>& d) {
    if constexpr (std::is_same_v<X, C>) {
      return liborv::Difference(p, d);  // the symbol of d, which is the default
    } else {
      return liborv::SubtractMixed(p, d);
    }
  }
  // d - p: p's symbol when the result has p's class, else the default symbol.
  template <class X>
  static auto MinusReflected(const liborv::Poly<Kind, X>& d, const P& p) {
    if constexpr (std::is_same_v<X, C>) {
      return liborv::Difference(d, p);
    } else if constexpr (!kIsInt) {
      return liborv::Difference(P(d), p);
    } else {
      return liborv::SubtractMixed(d, p);
    }
  }
  template <class X>
  static auto Times(const liborv::Poly<Kind, X>& a, const liborv::Poly<Kind, X>& b) {
    return liborv::Poly<Kind, X>::Multiply(a, b);
  }
  template <class X, class Y>
  static auto Times(const liborv::Poly<Kind, X>& a, const liborv::Poly<Kind, Y>& b) {
    return liborv::Multiply(a, b);
  }

  // ---- addition --------------------------------------------------------------------

  static P AddSame(const P& p, const P& q) { return P::Add(p, q); }
  static R AddFloat(const P& p, FloatArg x) {
    R r(p);  // a copy for the real classes; the converted polynomial for the integer ones
    r.AddConstant(x.value);
    return r;
  }
  static P AddInt(const P& p, IntArg n) {
    P r(p);
    r.AddConstant(n.value);
    return r;
  }
  static R AddPartner(const P& p, const T& q) { return liborv::AddMixed(p, q); }
  static py::object AddDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return Plus(p, o); });
  }
  static py::object AddTermValue(const P& p, py::handle value) {
    if (IsAnyArray(value)) return NotImplemented();
    return Apply(TermOperand(value), [&](const auto& o) { return Plus(p, o); });
  }
  static py::object RAddDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return PlusReflected(o, p); });
  }
  static P& IAddSame(P& p, const P& q) { return p.AddPoly(q); }
  static P& IAddOwnNumber(P& p, OwnNumber v) { return p.AddConstant(v.value); }
  static auto AddOtherNumber(const P& p, OtherNumber v) {
    if constexpr (kIsInt) {
      return AddFloat(p, v);
    } else {
      return AddInt(p, v);
    }
  }

  // ---- subtraction and sign -----------------------------------------------------------

  static P SubSame(const P& p, const P& q) { return liborv::Difference(p, q); }
  static R SubFloat(const P& p, FloatArg x) {
    R r(p);
    r.AddConstant(-x.value);
    return r;
  }
  static P SubInt(const P& p, IntArg n) {
    P r(p);
    liborv::SubtractConstant(r, static_cast<C>(n.value));
    return r;
  }
  static R SubPartner(const P& p, const T& q) { return liborv::SubtractMixed(p, q); }
  static py::object SubDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return Minus(p, o); });
  }
  static py::object SubTermValue(const P& p, py::handle value) {
    if (IsAnyArray(value)) return NotImplemented();
    return Apply(TermOperand(value), [&](const auto& o) { return Minus(p, o); });
  }
  static R RSubFloat(const P& p, FloatArg x) {
    if constexpr (kIsInt) {
      R c;
      c.AddConstant(x.value);
      return liborv::SubtractMixed(c, p);
    } else {
      return liborv::ConstantMinus(x.value, p);
    }
  }
  static P RSubInt(const P& p, IntArg n) { return liborv::ConstantMinus(static_cast<C>(n.value), p); }
  static py::object RSubDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return MinusReflected(o, p); });
  }
  static py::object RSubTermValue(const P& p, py::handle value) {
    if (IsAnyArray(value)) return NotImplemented();
    return Apply(TermOperand(value), [&](const auto& o) { return MinusReflected(o, p); });
  }
  static P& ISubSame(P& p, const P& q) { return p.SubtractPoly(q); }
  static P& ISubOwnNumber(P& p, OwnNumber v) {
    liborv::SubtractConstant(p, v.value);
    return p;
  }
  static auto SubOtherNumber(const P& p, OtherNumber v) {
    if constexpr (kIsInt) {
      return SubFloat(p, v);
    } else {
      return SubInt(p, v);
    }
  }
  static P Neg(const P& p) { return liborv::Negated(p); }

  // ---- multiplication, division, power ------------------------------------------------

  static P MulSame(const P& p, const P& q) { return P::Multiply(p, q); }
  static R MulFloat(const P& p, FloatArg x) { return p.Scaled(x.value); }
  static P MulInt(const P& p, IntArg n) { return p.Scaled(n.value); }
  static R MulPartner(const P& p, const T& q) { return liborv::Multiply(p, q); }
  static py::object MulDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return Times(p, o); });
  }
  static py::object MulTermValue(const P& p, py::handle value) {
    if (IsAnyArray(value)) return NotImplemented();
    auto term = liborv::TermCaster<Kind, liborv::VariantCoef>::Cast(value);
    return std::visit([&](const auto& t) { return NewObject(liborv::MultiplyByTerm(p, t.first, t.second)); }, term);
  }
  static py::object RMulDict(const P& p, const py::dict& d) {
    return Apply(DictOperand(d), [&](const auto& o) { return Times(o, p); });
  }
  static P& IMulSame(P& p, const P& q) { return p.MultiplyAssign(q); }
  static P& IMulOwnNumber(P& p, OwnNumber v) { return p.Scale(v.value); }
  static auto MulOtherNumber(const P& p, OtherNumber v) {
    if constexpr (kIsInt) {
      return MulFloat(p, v);
    } else {
      return MulInt(p, v);
    }
  }

  static R TrueDiv(const P& p, FloatArg x) { return p.Divide(x.value); }
  // /= on a real class changes the polynomial and hands back a copy of it.
  static py::object ITrueDiv(P& p, FloatArg x) {
    if constexpr (kIsInt) {
      return NewObject(p.Divide(x.value));
    } else {
      P r = p.Divide(x.value);
      r.symbol = p.symbol;  // the copy is of p changed, which keeps its symbol
      py::object copy = NewObject(P(r));
      p.terms = std::move(r.terms);
      return copy;
    }
  }
  static std::conditional_t<kIsInt, P, void> FloorDiv(const P& p, int n) {
    if constexpr (kIsInt) {
      return p.Divide(n);
    } else {
      throw std::runtime_error("not implemented");
    }
  }
  static std::conditional_t<kIsInt, PolyResult<P>, void> IFloorDiv(P& p, int n) {
    if constexpr (kIsInt) {
      P r = p.Divide(n);  // raises before p changes (division by 0, INT_MIN // -1)
      r.symbol = p.symbol;  // the copy is of p changed, which keeps its symbol
      PolyResult<P> copy(P{r});
      p.terms = std::move(r.terms);
      return copy;
    } else {
      throw std::runtime_error("not implemented");
    }
  }
  static void CheckExponent(int n) {
    if (n < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
  }
  static P Pow(const P& p, int n) {
    CheckExponent(n);
    return p.Pow(static_cast<std::uint64_t>(n));
  }
  static PolyResult<P> IPow(P& p, int n) {
    CheckExponent(n);
    P r = p.Pow(static_cast<std::uint64_t>(n));
    PolyResult<P> copy(P{r});
    p.symbol = r.symbol;
    p.terms = std::move(r.terms);
    return copy;
  }

  // ---- logical operators (binary kinds) ---------------------------------------------------

  static P AndSame(const P& p, const P& q) { return P::Multiply(p, q); }
  static P AndBool(const P& p, bool b) { return p.And(b); }
  static P OrSame(const P& p, const P& q) { return P::Or(p, q); }
  static P OrBool(const P& p, bool b) { return p.Or(b); }
  static P XorSame(const P& p, const P& q) { return P::Xor(p, q); }
  static P XorBool(const P& p, bool b) { return b ? liborv::ConstantMinus(C(1), p) : P(p); }
  static P& IAndSame(P& p, const P& q) { return p.MultiplyAssign(q); }
  static P& IAndBool(P& p, bool b) {
    if (!b) p = P();
    return p;
  }
  static P& IOrSame(P& p, const P& q) {
    p.OrAssign(q);
    return p;
  }
  static P& IOrBool(P& p, bool b) {
    if (b) p = p.Or(true);
    return p;
  }
  static P& IXorSame(P& p, const P& q) {
    p.XorAssign(q);
    return p;
  }
  static P& IXorBool(P& p, bool b) {
    if (b) p = liborv::ConstantMinus(C(1), p);
    return p;
  }
  static P Invert(const P& p) { return liborv::ConstantMinus(C(1), p); }

  // ---- change of variables -------------------------------------------------------------------

  static P ChangeByDict(const P& p, const IndexDict& d) { return liborv::ChangeVariables(p, d.items); }
  static P ChangeByList(const P& p, const IndexList& l) { return liborv::ChangeVariables(p, l.items); }
  static P ChangeByCallable(const P& p, const py::function& f) {
    // f may change p: rename a snapshot.
    const P snapshot(p);
    return liborv::ChangeVariablesWith(snapshot,
                                       [&](Index i) { return py::cast<unsigned int>(CallPython(f, py::int_(i))); });
  }

  // ---- queries and conversions -----------------------------------------------------------------

  static std::size_t Count(const P& p) { return p.size(); }
  static bool IsNumber(const P& p) { return p.IsNumber(); }
  static bool IsLinear(const P& p) { return liborv::IsLinear(p); }
  static bool IsQuadratic(const P& p) { return liborv::IsQuadratic(p); }
  static int Degree(const P& p) { return p.Degree(); }
  static C Constant(const P& p) { return p.Constant(); }
  static Index MaxIndex(const P& p) { return p.MaxIndex(); }

  static auto ToIsing(const P& p, bool ascending) {
    if constexpr (Kind::kIsBinary) {
      return liborv::ToIsing(p, ascending);
    } else {
      return R(p);  // a copy for IsingPoly; real coefficients for IsingIntPoly
    }
  }
  static auto ToBinary(const P& p, bool ascending) {
    if constexpr (Kind::kIsBinary) {
      return P(p);
    } else {
      return liborv::ToBinary(p, ascending);
    }
  }

  static int ToInt(const P& p) {
    if constexpr (kIsInt) {
      return p.ToScalar();
    } else {
      return liborv::TruncateToInt(p.ToScalar());
    }
  }
  static double ToFloat(const P& p) { return static_cast<double>(p.ToScalar()); }

  // ---- evaluation and substitution -----------------------------------------------------------------

  static C EvaluateList(const P& p, const ValueList& l, int default_value) { return p.Evaluate(l.items, default_value); }
  static C EvaluateDict(const P& p, const ValueDict& d, int default_value) { return p.Evaluate(d.items, default_value); }
  static C EvaluateCallable(const P& p, const py::function& f) {
    // f may change p: evaluate a snapshot.
    const P snapshot(p);
    return liborv::EvaluateBy(snapshot, [&](Index i) { return py::cast<int>(CallPython(f, py::int_(i))); });
  }
  static py::object DecodeReplace(const P& p, const ValueDict& d, const py::none&) {
    P r = p.Replace(d.items);
    if (r.IsNumber()) return py::cast(r.ToScalar());
    return NewObject(std::move(r));
  }
  static P Replace(const P& p, const ValueDict& d) { return p.Replace(d.items); }
  static C EvaluateListStrict(const P& p, const ValueList& l) { return p.Evaluate(l.items); }
  static C EvaluateDictStrict(const P& p, const ValueDict& d) { return p.Evaluate(d.items); }
};

// The fast paths of the number slots (poly_slots.h): the method each
// operand pair reaches first in the overload chains registered below, for
// an object of exactly this class with another one, a float or an int of 32
// bits (p + 2 reaches the int overload, p + 2.0 the float one, a float in
// place keeps a real class's object and gives an integer class a new one).
template <class Kind, class C>
struct PolyFastSlots {
  using M = PolyMethods<Kind, C>;
  using P = typename M::P;
  static constexpr bool kIsInt = M::kIsInt;

  // A new object of the value make() returns (of this class or another),
  // made in its place.
  template <class Make>
  static PyObject* Made(Make&& make) {
    return NewPolyObjectMade(std::forward<Make>(make));
  }

  // `self`, as an in-place method returning P& gives it back.
  static PyObject* Self(PyObject* self) {
    Py_INCREF(self);
    return self;
  }

  static PyObject* Same(PolySlotOp op, PyObject* self, void* pv, const void* qv) {
    P& p = *static_cast<P*>(pv);
    const P& q = *static_cast<const P*>(qv);
    try {
      switch (op) {
        case PolySlotOp::kAdd: return Made([&] { return M::AddSame(p, q); });
        case PolySlotOp::kAddIntoTemporary:
          // The new sum made in the temporary's storage: its terms in their
          // order, then q's added, as P::Add makes them, and the default
          // symbol that a new sum has. Adding raises before it changes p,
          // and the ordinary path then repeats it and raises.
          M::IAddSame(p, q);
          p.symbol = P::DefaultSymbol();
          return Self(self);
        case PolySlotOp::kSub: return Made([&] { return M::SubSame(p, q); });
        case PolySlotOp::kMul: return Made([&] { return M::MulSame(p, q); });
        case PolySlotOp::kInPlaceAdd: M::IAddSame(p, q); return Self(self);
        case PolySlotOp::kInPlaceSub: M::ISubSame(p, q); return Self(self);
        case PolySlotOp::kInPlaceMul: M::IMulSame(p, q); return Self(self);
        default: return nullptr;
      }
    }
    CORVANE_LET_FORCED_UNWIND_THROUGH
    catch (...) {
      return nullptr;
    }
  }

  // The overloads a float or an int reaches: p + x, p - x, p * x, x - p.
  static constexpr auto NumberMethods(FloatArg) {
    return std::tuple{&M::AddFloat, &M::SubFloat, &M::MulFloat, &M::RSubFloat};
  }
  static constexpr auto NumberMethods(IntArg) { return std::tuple{&M::AddInt, &M::SubInt, &M::MulInt, &M::RSubInt}; }

  // With the class's own number type the in-place forms change the object;
  // with the other one they give a new object.
  template <class Number>
  static PyObject* WithNumber(PolySlotOp op, PyObject* self, void* pv, Number x) {
    P& p = *static_cast<P*>(pv);
    const auto [add, sub, mul, rsub] = NumberMethods(x);
    try {
      switch (op) {
        case PolySlotOp::kAdd: return Made([&] { return add(p, x); });
        case PolySlotOp::kSub: return Made([&] { return sub(p, x); });
        case PolySlotOp::kMul: return Made([&] { return mul(p, x); });
        case PolySlotOp::kReverseSub: return Made([&] { return rsub(p, x); });
        default: break;
      }
      if constexpr (std::is_same_v<Number, typename M::OwnNumber>) {
        switch (op) {
          case PolySlotOp::kInPlaceAdd: M::IAddOwnNumber(p, x); return Self(self);
          case PolySlotOp::kInPlaceSub: M::ISubOwnNumber(p, x); return Self(self);
          case PolySlotOp::kInPlaceMul: M::IMulOwnNumber(p, x); return Self(self);
          default: return nullptr;
        }
      } else {
        switch (op) {
          case PolySlotOp::kInPlaceAdd: return Made([&] { return M::AddOtherNumber(p, x); });
          case PolySlotOp::kInPlaceSub: return Made([&] { return M::SubOtherNumber(p, x); });
          case PolySlotOp::kInPlaceMul: return Made([&] { return M::MulOtherNumber(p, x); });
          default: return nullptr;
        }
      }
    }
    CORVANE_LET_FORCED_UNWIND_THROUGH
    catch (...) {
      return nullptr;
    }
  }
  static PyObject* WithFloat(PolySlotOp op, PyObject* self, void* pv, double x) {
    return WithNumber(op, self, pv, FloatArg{x});
  }
  static PyObject* WithInt(PolySlotOp op, PyObject* self, void* pv, int n) {
    return WithNumber(op, self, pv, IntArg{n});
  }

  static PyObject* Negative(const void* pv) {
    try {
      return Made([&] { return M::Neg(*static_cast<const P*>(pv)); });
    }
    CORVANE_LET_FORCED_UNWIND_THROUGH
    catch (...) {
      return nullptr;
    }
  }

  // A construction that fails raises what the bindings' own call of the
  // same initialiser raises: a Python error as it stands, a C++ exception
  // through the binding library's translators. It is not repeated: the
  // arguments' conversions may run Python code, which would run twice, and
  // a conversion that failed once could pass the second time, so that a
  // failed construction came back as a success.
  static int Construct(PyObject* self, PyObject* args) {
    try {
      auto ptr = std::make_unique<P>(M::FromArgs(py::reinterpret_borrow<py::args>(args)));
      AdoptPolyValue(self, ptr.release());
      return 0;
    }
    CORVANE_LET_FORCED_UNWIND_THROUGH
    catch (py::error_already_set& e) {
      e.restore();
    } catch (...) {
      py::detail::try_translate_exceptions();
    }
    return -1;
  }

  static PyObject* Make(PyObject* args) {
    try {
      return NewPolyObjectMade([&] { return M::FromArgs(py::reinterpret_borrow<py::args>(args)); });
    }
    CORVANE_LET_FORCED_UNWIND_THROUGH
    catch (py::error_already_set& e) {
      e.restore();
    } catch (...) {
      py::detail::try_translate_exceptions();
    }
    return nullptr;
  }

  static PolyFastPaths Paths() {
    PolyFastPaths paths;
    paths.construct = &Construct;
    paths.make = &Make;
    paths.same = &Same;
    paths.with_float = &WithFloat;
    paths.with_int = &WithInt;
    paths.negative = &Negative;
    paths.term_count = [](const void* pv) noexcept { return static_cast<const P*>(pv)->terms.size(); };
    paths.release = [](PyObject* self, void* pv) noexcept { PolyMemory<P>::Release(self, static_cast<P*>(pv)); };
    return paths;
  }
};

// Registers the names of one class through its docstring table: the first
// overload of a name carries the name's docstring, later ones none (the
// table hands each key out once).
template <class Kind, class C>
class PolyClassBuilder {
 public:
  using P = liborv::Poly<Kind, C>;

  PolyClassBuilder(py::class_<P>& cls, PolyDocstrings& docs) : cls_(cls), docs_(docs) {}

  py::class_<P>& cls() { return cls_; }
  const char* Doc(const char* name) { return liborv::GetDocstring(docs_.cls, name); }

  // An operator: when no overload takes the operands Python gets
  // NotImplemented and tries the reflected operation. One that changes its
  // left operand and returns it (P& f(P&, ...)) returns the object itself:
  // the binding library would find the object of a returned reference only
  // through its registry of instances, where the objects made by the number
  // slots and the constructor's common calls are not entered, and would
  // hand back a copy instead (the in-place forms the slots leave to the
  // methods: a numpy number, a subclass operand, &=, |=, ^=).
  template <class F>
  PolyClassBuilder& Op(const char* name, F&& f) {
    cls_.def(name, ReturningSelf(std::forward<F>(f)), py::is_operator(), Doc(name));
    return *this;
  }
  template <class F, class... Extra>
  PolyClassBuilder& Method(const char* name, F&& f, const Extra&... extra) {
    cls_.def(name, std::forward<F>(f), Doc(name), extra...);
    return *this;
  }
  template <class Init>
  PolyClassBuilder& Constructor(Init&& init) {
    cls_.def(std::forward<Init>(init), Doc("__init__"));
    return *this;
  }

 private:
  template <class... A>
  static auto ReturningSelf(P& (*f)(P&, A...)) {
    return [f](SelfObject<P> self, A... a) {
      f(py::cast<P&>(self.object), std::forward<A>(a)...);
      return self;
    };
  }
  template <class F>
  static F&& ReturningSelf(F&& f) {
    return std::forward<F>(f);
  }

  py::class_<P>& cls_;
  PolyDocstrings& docs_;
};

template <class Kind, class C>
void RegisterPolyClass(py::module_& m, const char* name) {
  using P = liborv::Poly<Kind, C>;
  using M = PolyMethods<Kind, C>;
  using Hooks = PolyOverloadHooks<Kind, C>;

  PolyDocstrings docs = MakePolyDocstrings();
  auto cls = ClassOf<P>();
  PolyClassBuilder<Kind, C> b(cls, docs);

  // ---- the table: every name with its overloads, in the order Python tries them ----
  //
  // Hook rows (Hooks::...) are the places where later areas insert their
  // overloads; see python/poly_hooks.h.

  b.Constructor(py::init<>())                 // ()
      .Constructor(py::init([](SelfArg<P> src) { return P(*src.ptr); }))  // a copy
      .Constructor(py::init(&M::FromArgs));   // term values and dicts, summed
  cls.def_property("symbol", &M::GetSymbol, &M::SetSymbol, b.Doc("symbol"));

  // Comparisons and + - *: same class, float, int, partner, [hook], dict, term value (takes anything).
  b.Op("__eq__", &M::EqSame).Op("__eq__", &M::EqFloat).Op("__eq__", &M::EqInt).Op("__eq__", &M::EqPartner)
      .Op("__eq__", &M::EqDict).Op("__eq__", &M::EqTerm);
  b.Op("__ne__", &M::NeSame).Op("__ne__", &M::NeFloat).Op("__ne__", &M::NeInt).Op("__ne__", &M::NePartner)
      .Op("__ne__", &M::NeDict).Op("__ne__", &M::NeTerm);

  b.Op("__add__", &M::AddSame).Op("__add__", &M::AddFloat).Op("__add__", &M::AddInt).Op("__add__", &M::AddPartner);
  Hooks::AddConstraintOperands(b);  // constraint, constraint term, constraint list (own, partner's each)
  b.Op("__add__", &M::AddDict).Op("__add__", &M::AddTermValue);

  b.Op("__radd__", &M::AddFloat).Op("__radd__", &M::AddInt);
  Hooks::RAddConstraintOperands(b);  // constraint list (own, partner's)
  b.Op("__radd__", &M::RAddDict).Op("__radd__", &M::AddTermValue);

  b.Op("__sub__", &M::SubSame).Op("__sub__", &M::SubFloat).Op("__sub__", &M::SubInt).Op("__sub__", &M::SubPartner)
      .Op("__sub__", &M::SubDict).Op("__sub__", &M::SubTermValue);
  b.Op("__rsub__", &M::RSubFloat).Op("__rsub__", &M::RSubInt).Op("__rsub__", &M::RSubDict)
      .Op("__rsub__", &M::RSubTermValue);

  b.Op("__pos__", [](SelfObject<P> self) { return self; });  // the same object
  b.Op("__neg__", &M::Neg);

  b.Op("__mul__", &M::MulSame).Op("__mul__", &M::MulFloat).Op("__mul__", &M::MulInt).Op("__mul__", &M::MulPartner)
      .Op("__mul__", &M::MulDict).Op("__mul__", &M::MulTermValue);
  b.Op("__rmul__", &M::MulFloat).Op("__rmul__", &M::MulInt).Op("__rmul__", &M::RMulDict)
      .Op("__rmul__", &M::MulTermValue);

  b.Op("__truediv__", &M::TrueDiv);    // float
  b.Op("__floordiv__", &M::FloorDiv);  // int ("not implemented" on the real classes)
  b.Op("__pow__", &M::Pow);            // int

  // In place: same class, then the class's own number type (changes p), then
  // the other number type (a new object): int before float in the integer
  // classes, float before int in the real classes.
  b.Op("__iadd__", &M::IAddSame).Op("__iadd__", &M::IAddOwnNumber).Op("__iadd__", &M::AddOtherNumber)
      .Op("__iadd__", &M::AddPartner);
  Hooks::IAddConstraintOperands(b);  // constraint (own), constraint list (own)
  b.Op("__iadd__", &M::AddDict).Op("__iadd__", &M::AddTermValue);
  b.Op("__isub__", &M::ISubSame).Op("__isub__", &M::ISubOwnNumber).Op("__isub__", &M::SubOtherNumber)
      .Op("__isub__", &M::SubPartner).Op("__isub__", &M::SubDict).Op("__isub__", &M::SubTermValue);
  b.Op("__imul__", &M::IMulSame).Op("__imul__", &M::IMulOwnNumber).Op("__imul__", &M::MulOtherNumber)
      .Op("__imul__", &M::MulPartner).Op("__imul__", &M::MulDict).Op("__imul__", &M::MulTermValue);

  b.Op("__itruediv__", &M::ITrueDiv);    // float
  b.Op("__ifloordiv__", &M::IFloorDiv);  // int
  b.Op("__ipow__", &M::IPow);            // int

  if constexpr (Kind::kIsBinary) {  // same class, then bool; the reflected forms bool only
    b.Op("__and__", &M::AndSame).Op("__and__", &M::AndBool);
    b.Op("__rand__", &M::AndBool);
    b.Op("__or__", &M::OrSame).Op("__or__", &M::OrBool);
    b.Op("__ror__", &M::OrBool);
    b.Op("__xor__", &M::XorSame).Op("__xor__", &M::XorBool);
    b.Op("__rxor__", &M::XorBool);
    b.Op("__iand__", &M::IAndSame).Op("__iand__", &M::IAndBool);
    b.Op("__ior__", &M::IOrSame).Op("__ior__", &M::IOrBool);
    b.Op("__ixor__", &M::IXorSame).Op("__ixor__", &M::IXorBool);
    b.Op("__invert__", &M::Invert);
  }

  b.Method("change_variables", &M::ChangeByDict)
      .Method("change_variables", &M::ChangeByList)
      .Method("change_variables", &M::ChangeByCallable);

  b.Method("count", &M::Count)
      .Method("is_number", &M::IsNumber)
      .Method("is_linear", &M::IsLinear)
      .Method("is_quadratic", &M::IsQuadratic)
      .Method("degree", &M::Degree)
      .Method("constant", &M::Constant)
      .Method("max_index", &M::MaxIndex);
  // to_Matrix is added by the matrix area, which owns the matrix classes.
  b.Method("to_Ising", &M::ToIsing, py::arg("ascending") = true)
      .Method("to_Binary", &M::ToBinary, py::arg("ascending") = true);

  b.Method("decode", &M::EvaluateList, py::arg("list"), py::arg("default") = 1)
      .Method("decode", &M::EvaluateDict, py::arg("dict"), py::arg("default") = 1)
      .Method("decode", &M::EvaluateCallable)
      .Method("decode", &M::DecodeReplace, py::arg("dict"), py::arg("default"));
  b.Method("replace_all", &M::EvaluateList, py::arg("list"), py::arg("default") = 1)
      .Method("replace_all", &M::EvaluateDict, py::arg("dict"), py::arg("default") = 1)
      .Method("replace_all", &M::EvaluateCallable);
  b.Method("replace", &M::Replace, py::arg("dict"));

  b.Method("__repr__", &M::Repr).Method("__str__", &M::Repr);
  b.Method("__int__", &M::ToInt).Method("__index__", &M::ToInt).Method("__float__", &M::ToFloat);
  cls.def("asdict", &M::AsDict);

  cls.attr("__doc__") = liborv::GetDocstring(docs.cls, "__class__");
  cls.attr("__array_priority__") = 10;

  m.def("replace_all", &M::EvaluateListStrict, liborv::GetDocstring(docs.module, "replace_all"));
  m.def("replace_all", &M::EvaluateDictStrict, liborv::GetDocstring(docs.module, "replace_all"));
  m.def("replace_all", &M::EvaluateCallable, liborv::GetDocstring(docs.module, "replace_all"));

  RegisterPolyFastPaths(cls, PolyFastSlots<Kind, C>::Paths());
}

}  // namespace corvane

template <class P>
struct pybind11::detail::handle_type_name<corvane::PolyResult<P>> {
  static constexpr auto name = const_name<P>();
};

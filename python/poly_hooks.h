// Places in the overload chains of the polynomial classes that belong to
// areas registered after the polynomials: a polynomial plus constraint
// objects gives a quadratic model. The class registration calls each hook at
// its fixed position of the chain, so an area that fills a hook adds its
// overloads exactly there and the rest of the chain keeps its order.
//
// A hook receives the class builder of one kind (PolyClassBuilder in
// python/poly_class.h) and registers with builder.Op(name, function), which
// adds the operator flag and the name's docstring. The operand classes need
// not be registered yet: the overloads only have to name their C++ types.
//
// Until the constraint and quadratic model areas exist the hooks are empty.
// Filled, a hook reads for example:
//
//   template <class Builder>
//   static void AddConstraintOperands(Builder& b) {
//     using P = liborv::Poly<Kind, C>;
//     b.Op("__add__", [](const P& p, const liborv::Constraint<Kind, C>& c) { return /* model */; });
//     b.Op("__add__", [](const P& p, const liborv::Constraint<Kind, Other>& c) { ... });
//     ...
//   }
#pragma once

namespace corvane {

template <class Kind, class C>
struct PolyOverloadHooks {
  // __add__, after the partner-polynomial overload and before the dict
  // overload, in this order: constraint of the own coefficient type, of the
  // partner's; constraint term own, partner's; constraint list own, partner's.
  // Each returns the quadratic model of a copy of the polynomial with the
  // operand (QuadratizationMethod DEFAULT).
  template <class Builder>
  static void AddConstraintOperands(Builder&) {}

  // __radd__, after the int overload and before the dict overload:
  // constraint list own, partner's.
  template <class Builder>
  static void RAddConstraintOperands(Builder&) {}

  // __iadd__, after the partner-polynomial overload and before the dict
  // overload: constraint own, constraint list own (a new model; the
  // polynomial object is left unchanged).
  template <class Builder>
  static void IAddConstraintOperands(Builder&) {}
};

}  // namespace corvane

// Places in the overload chains of the polynomial classes that belong to
// areas registered after the polynomials: a polynomial plus constraint
// objects gives a quadratic model. The class registration calls each hook at
// its fixed position of the chain, so the area that fills a hook adds its
// overloads exactly there and the rest of the chain keeps its order.
//
// A hook receives the class builder of one kind (PolyClassBuilder in
// python/poly_class.h) and registers with builder.Op(name, function), which
// adds the operator flag and the name's docstring. The operand classes need
// not be registered yet: the overloads only have to name their C++ types.
//
// The quadratic model area fills them (python/poly_model_operators.cpp), out
// of line, so that the polynomial units do not compile the model code.
#pragma once

namespace corvane {

template <class Kind, class C>
class PolyClassBuilder;

// __add__, after the partner-polynomial overload and before the dict
// overload, in this order: constraint of the own coefficient type, of the
// partner's; constraint term own, partner's; constraint list own, partner's.
// Each returns the quadratic model of a copy of the polynomial with the
// operand (QuadratizationMethod DEFAULT).
template <class Kind, class C>
void AddPolyConstraintOperands(PolyClassBuilder<Kind, C>& builder);

// __radd__, after the int overload and before the dict overload: constraint
// list own, partner's.
template <class Kind, class C>
void RAddPolyConstraintOperands(PolyClassBuilder<Kind, C>& builder);

// __iadd__, after the partner-polynomial overload and before the dict
// overload: constraint own, constraint list own, then constraint term own and
// the partner's constraint, term and list (each a new model, the same as
// __add__ gives; the polynomial object is left unchanged).
template <class Kind, class C>
void IAddPolyConstraintOperands(PolyClassBuilder<Kind, C>& builder);

template <class Kind, class C>
struct PolyOverloadHooks {
  template <class Builder>
  static void AddConstraintOperands(Builder& b) {
    AddPolyConstraintOperands<Kind, C>(b);
  }
  template <class Builder>
  static void RAddConstraintOperands(Builder& b) {
    RAddPolyConstraintOperands<Kind, C>(b);
  }
  template <class Builder>
  static void IAddConstraintOperands(Builder& b) {
    IAddPolyConstraintOperands<Kind, C>(b);
  }
};

}  // namespace corvane

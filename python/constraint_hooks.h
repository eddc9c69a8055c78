// Places in the overload chains of the constraint classes that belong to the
// quadratic model area, registered after the constraints: a constraint, term
// or list plus a polynomial or a matrix gives a quadratic model. The class
// registration calls each hook at its fixed position of the chain, so an
// area that fills a hook adds its overloads exactly there and the rest of the
// chain keeps its order.
//
// A hook receives the class builder of one kind (ConstraintClassBuilder in
// python/constraint_class.h) and registers with builder.Op(name, function)
// (operator flag, the name's docstring on its first overload) or
// builder.OpBare(name, function) (operator flag, no docstring; every
// __radd__ is registered so). The operand classes need not be registered yet:
// the overloads only name their C++ types. `self` is liborv::Constraint<K, C>
// for the constraint class, liborv::ConstraintTerm<K, C, C> for the term class
// (python/constraint_objects.h casts it) and the term vector for the list.
//
// The quadratic model area fills them out of line
// (python/constraint_model_operators.cpp), so that the constraint units do
// not compile the model code.
#pragma once

namespace corvane {

template <class Kind, class C, class Builder>
void ConstraintAddPolyOperands(Builder& constraint_class);
template <class Kind, class C, class Builder>
void ConstraintMatrixOperands(Builder& constraint_class);
template <class Kind, class C, class Builder>
void TermAddPolyOperands(Builder& term_class);
template <class Kind, class C, class Builder>
void TermMatrixOperands(Builder& term_class);
template <class Kind, class C, class Builder>
void ListMatrixOperands(Builder& list_class);

template <class Kind, class C>
struct ConstraintOverloadHooks {
  // Constraint class, __add__ after the list operands: polynomial of the own
  // coefficient type, of the partner's.
  template <class Builder>
  static void ConstraintAddPoly(Builder& b) {
    ConstraintAddPolyOperands<Kind, C>(b);
  }
  // Constraint class, right after ConstraintAddPoly: __add__ with the own
  // matrix, with the partner's; then __radd__ with the own matrix, with the
  // partner's (before __radd__ with an int).
  template <class Builder>
  static void ConstraintMatrix(Builder& b) {
    ConstraintMatrixOperands<Kind, C>(b);
  }

  // Term class, __add__ after the label property: polynomial own, partner's.
  template <class Builder>
  static void TermAddPoly(Builder& b) {
    TermAddPolyOperands<Kind, C>(b);
  }
  // Term class, right after TermAddPoly: __add__ own matrix, __radd__ own
  // matrix, __add__ partner matrix, __radd__ partner matrix.
  template <class Builder>
  static void TermMatrix(Builder& b) {
    TermMatrixOperands<Kind, C>(b);
  }

  // List class, after the __add__ overloads with terms: __add__ own matrix,
  // __radd__ own matrix, __add__ partner matrix, __radd__ partner matrix.
  template <class Builder>
  static void ListMatrix(Builder& b) {
    ListMatrixOperands<Kind, C>(b);
  }
};

}  // namespace corvane

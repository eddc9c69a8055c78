// A constraint, a constraint term or a constraint list plus a polynomial or a
// matrix gives a quadratic model: the overloads that the constraint classes
// register at their hooks (python/constraint_hooks.h). The polynomial or
// matrix is the objective, the constraint operand the model's constraint
// terms; the model is built with the default quadratization method. When one
// side has integer coefficients and the other real ones, the integer side is
// converted first and the real model results.
#include "python/constraint_objects.h"  // before any use of the term-list types

#include "core/quadratic_model.h"
#include "python/caller_poly.h"
#include "python/constraint_class.h"

namespace corvane {

namespace {

template <class Kind, class C>
struct ConstraintModelOperators {
  static constexpr bool kIsInt = std::is_same_v<C, int>;
  using OC = std::conditional_t<kIsInt, double, int>;
  using Own = liborv::QuadraticModel<Kind, C, C, C>;
  using Real = liborv::QuadraticModel<Kind, double, double, double>;
  using P = liborv::Poly<Kind, C>;
  using OP = liborv::Poly<Kind, OC>;
  using R = liborv::Poly<Kind, double>;
  using M = liborv::MatrixOf<Kind, C>;
  using OM = liborv::MatrixOf<Kind, OC>;
  using RM = liborv::MatrixOf<Kind, double>;
  using Con = liborv::Constraint<Kind, C>;
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using Terms = std::vector<Term>;
  using RealTerms = typename Real::TermList;

  static constexpr auto kDefault = liborv::QuadratizationMethod::DEFAULT;

  // The constraint operand in the real kind (a copy when it is real already).
  static liborv::Constraint<Kind, double> ToReal(const Con& c) { return liborv::Constraint<Kind, double>(c); }
  static typename Real::TermType ToReal(const Term& t) {
    if constexpr (kIsInt) {
      return liborv::ToRealTerm(t);
    } else {
      return t;
    }
  }
  static RealTerms ToReal(const Terms& l) {
    if constexpr (kIsInt) {
      RealTerms r;
      liborv::ConvertConstraintTerms<Kind>(r, l);
      return r;
    } else {
      return l;
    }
  }
  // A matrix in the real kind, of the same size.
  static RM RealMatrix(const OM& m) {
    RM r(m.size());
    r.AssignFrom(m);
    return r;
  }

  // ---- with a polynomial (constraint or term on the left) ----
  // The model reads a long objective's entries where the caller's polynomial
  // holds them until either is changed.
  template <class X>
  static Own WithPoly(const X& self, const P& p) {
    return Own(ShareCallerPoly(p), self, kDefault);
  }
  template <class X>
  static Real WithOtherPoly(const X& self, const OP& p) {
    // An integer polynomial takes the default symbol when it becomes real; a
    // real one keeps its own, and is shared as above.
    if constexpr (kIsInt) {
      return Real(ShareCallerPoly(p), ToReal(self), kDefault);
    } else {
      return Real(R(p), self, kDefault);
    }
  }

  // ---- with a matrix (either side) ----
  template <class X>
  static Own WithMatrix(const X& self, const M& m) {
    if constexpr (std::is_same_v<X, Terms>) {
      return Own(M(m), C(0), Terms(self), kDefault);
    } else {
      return Own(M(m), C(0), self, kDefault);
    }
  }
  template <class X>
  static Real WithOtherMatrix(const X& self, const OM& m) {
    if constexpr (kIsInt) {
      return Real(RM(m), 0.0, ToReal(self), kDefault);
    } else if constexpr (std::is_same_v<X, Terms>) {
      return Real(RealMatrix(m), 0.0, Terms(self), kDefault);
    } else {
      return Real(RealMatrix(m), 0.0, self, kDefault);
    }
  }
};

}  // namespace

template <class Kind, class C, class Builder>
void ConstraintAddPolyOperands(Builder& b) {
  using O = ConstraintModelOperators<Kind, C>;
  using Con = typename O::Con;
  b.Op("__add__", &O::template WithPoly<Con>).Op("__add__", &O::template WithOtherPoly<Con>);
}

template <class Kind, class C, class Builder>
void ConstraintMatrixOperands(Builder& b) {
  using O = ConstraintModelOperators<Kind, C>;
  using Con = typename O::Con;
  b.Op("__add__", &O::template WithMatrix<Con>).Op("__add__", &O::template WithOtherMatrix<Con>);
  b.OpBare("__radd__", &O::template WithMatrix<Con>).OpBare("__radd__", &O::template WithOtherMatrix<Con>);
}

template <class Kind, class C, class Builder>
void TermAddPolyOperands(Builder& b) {
  using O = ConstraintModelOperators<Kind, C>;
  using Term = typename O::Term;
  b.Op("__add__", &O::template WithPoly<Term>).Op("__add__", &O::template WithOtherPoly<Term>);
}

template <class Kind, class C, class Builder>
void TermMatrixOperands(Builder& b) {
  using O = ConstraintModelOperators<Kind, C>;
  using Term = typename O::Term;
  b.Op("__add__", &O::template WithMatrix<Term>)
      .OpBare("__radd__", &O::template WithMatrix<Term>)
      .Op("__add__", &O::template WithOtherMatrix<Term>)
      .OpBare("__radd__", &O::template WithOtherMatrix<Term>);
}

template <class Kind, class C, class Builder>
void ListMatrixOperands(Builder& b) {
  using O = ConstraintModelOperators<Kind, C>;
  using Terms = typename O::Terms;
  b.Op("__add__", &O::template WithMatrix<Terms>)
      .OpBare("__radd__", &O::template WithMatrix<Terms>)
      .Op("__add__", &O::template WithOtherMatrix<Terms>)
      .OpBare("__radd__", &O::template WithOtherMatrix<Terms>);
}

#define CORVANE_CONSTRAINT_MODEL_OPERATORS(Kind, C)                                                                 \
  template void ConstraintAddPolyOperands<Kind, C>(ConstraintClassBuilder<liborv::Constraint<Kind, C>>&);        \
  template void ConstraintMatrixOperands<Kind, C>(ConstraintClassBuilder<liborv::Constraint<Kind, C>>&);         \
  template void TermAddPolyOperands<Kind, C>(ConstraintClassBuilder<TermObject<Kind, C>>&);                      \
  template void TermMatrixOperands<Kind, C>(ConstraintClassBuilder<TermObject<Kind, C>>&);                       \
  template void ListMatrixOperands<Kind, C>(                                                                     \
      ConstraintClassBuilder<std::vector<liborv::ConstraintTerm<Kind, C, C>>>&);
CORVANE_CONSTRAINT_MODEL_OPERATORS(liborv::Binary, double)
CORVANE_CONSTRAINT_MODEL_OPERATORS(liborv::Binary, int)
CORVANE_CONSTRAINT_MODEL_OPERATORS(liborv::Ising, double)
CORVANE_CONSTRAINT_MODEL_OPERATORS(liborv::Ising, int)
#undef CORVANE_CONSTRAINT_MODEL_OPERATORS

}  // namespace corvane

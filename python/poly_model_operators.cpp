// A polynomial plus constraint objects gives a quadratic model: the overloads
// that the polynomial classes register at their hooks (python/poly_hooks.h).
// The polynomial is the objective whichever side it stands on; the model is
// built with the default quadratization method; an integer polynomial with
// real constraints, or a real polynomial with integer ones, gives the real
// model of the variable kind (integer parts converted first).
#include "python/constraint_objects.h"  // before any use of the term-list types

#include "core/quadratic_model.h"
#include "python/caller_poly.h"
#include "python/poly_class.h"

namespace corvane {

namespace {

template <class Kind, class C>
struct PolyModelOperators {
  static constexpr bool kIsInt = std::is_same_v<C, int>;
  using OC = std::conditional_t<kIsInt, double, int>;
  using P = liborv::Poly<Kind, C>;
  using R = liborv::Poly<Kind, double>;
  using Own = liborv::QuadraticModel<Kind, C, C, C>;
  using Real = liborv::QuadraticModel<Kind, double, double, double>;
  using Con = liborv::Constraint<Kind, C>;
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using List = std::vector<Term>;
  using OCon = liborv::Constraint<Kind, OC>;
  using OTerm = liborv::ConstraintTerm<Kind, OC, OC>;
  using OList = std::vector<OTerm>;
  using RealList = typename Real::TermList;

  static constexpr auto kDefault = liborv::QuadratizationMethod::DEFAULT;

  // The model reads a long objective's entries where the caller's polynomial
  // holds them until either is changed.
  static Own WithConstraint(const P& p, const Con& c) { return Own(ShareCallerPoly(p), c, kDefault); }
  static Own WithTerm(const P& p, const Term& t) { return Own(ShareCallerPoly(p), t, kDefault); }
  static Own WithList(const P& p, const List& l) { return Own(ShareCallerPoly(p), List(l), kDefault); }

  // The other coefficient type: everything real. A real polynomial keeps its
  // symbol (and is shared as above); an integer one takes the default symbol
  // when converted.
  static R RealObjective(const P& p) {
    if constexpr (kIsInt) {
      return R(p);
    } else {
      return ShareCallerPoly(p);
    }
  }
  static RealList RealTerms(const OList& l) {
    if constexpr (kIsInt) {
      return RealList(l);
    } else {
      RealList r;
      liborv::ConvertConstraintTerms<Kind>(r, l);
      return r;
    }
  }
  static Real WithOtherConstraint(const P& p, const OCon& c) {
    if constexpr (kIsInt) {
      return Real(RealObjective(p), c, kDefault);
    } else {
      return Real(RealObjective(p), liborv::Constraint<Kind, double>(c), kDefault);
    }
  }
  static Real WithOtherTerm(const P& p, const OTerm& t) {
    if constexpr (kIsInt) {
      return Real(RealObjective(p), t, kDefault);
    } else {
      return Real(RealObjective(p), liborv::ToRealTerm(t), kDefault);
    }
  }
  static Real WithOtherList(const P& p, const OList& l) { return Real(RealObjective(p), RealTerms(l), kDefault); }
};

}  // namespace

template <class Kind, class C>
void AddPolyConstraintOperands(PolyClassBuilder<Kind, C>& b) {
  using O = PolyModelOperators<Kind, C>;
  b.Op("__add__", &O::WithConstraint)
      .Op("__add__", &O::WithOtherConstraint)
      .Op("__add__", &O::WithTerm)
      .Op("__add__", &O::WithOtherTerm)
      .Op("__add__", &O::WithList)
      .Op("__add__", &O::WithOtherList);
}

template <class Kind, class C>
void RAddPolyConstraintOperands(PolyClassBuilder<Kind, C>& b) {
  using O = PolyModelOperators<Kind, C>;
  b.Op("__radd__", &O::WithList).Op("__radd__", &O::WithOtherList);
}

// p += x gives the same model as p + x for every constraint operand. The
// chain ends with an overload that reads any other value as a term (and
// raises when it is none), so a constraint term or a constraint of the other
// coefficient type would never fall back to __add__: they have overloads here
// too, after the two of the own type.
template <class Kind, class C>
void IAddPolyConstraintOperands(PolyClassBuilder<Kind, C>& b) {
  using O = PolyModelOperators<Kind, C>;
  b.Op("__iadd__", &O::WithConstraint)
      .Op("__iadd__", &O::WithList)
      .Op("__iadd__", &O::WithTerm)
      .Op("__iadd__", &O::WithOtherConstraint)
      .Op("__iadd__", &O::WithOtherTerm)
      .Op("__iadd__", &O::WithOtherList);
}

#define CORVANE_POLY_MODEL_OPERATORS(Kind, C)                                          \
  template void AddPolyConstraintOperands<Kind, C>(PolyClassBuilder<Kind, C>&);      \
  template void RAddPolyConstraintOperands<Kind, C>(PolyClassBuilder<Kind, C>&);     \
  template void IAddPolyConstraintOperands<Kind, C>(PolyClassBuilder<Kind, C>&);
CORVANE_POLY_MODEL_OPERATORS(liborv::Binary, double)
CORVANE_POLY_MODEL_OPERATORS(liborv::Binary, int)
CORVANE_POLY_MODEL_OPERATORS(liborv::Ising, double)
CORVANE_POLY_MODEL_OPERATORS(liborv::Ising, int)
#undef CORVANE_POLY_MODEL_OPERATORS

}  // namespace corvane

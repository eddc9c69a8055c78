// The reduction routines behind Quadratizer::Quadratize, as far as they are
// built: every term of degree at most two passes unchanged under every method.
// The reductions of terms of degree three or more (the Ishikawa positive-term
// and the negative-term rules, the substitution methods and the Ising term
// reduction) come with the quadratic model; until then such a term raises
// std::logic_error rather than producing a penalty that is not quadratic.
#include <stdexcept>
#include <string>

#include "core/quadratizer.h"

namespace liborv {

namespace {

[[noreturn]] void ThrowReductionMissing(std::size_t degree) {
  throw std::logic_error("reducing a term of degree " + std::to_string(degree) +
                         " to degree two is not available in this build");
}

template <class Kind, class C>
Poly<Kind, C> PassQuadraticTerms(const Poly<Kind, C>& p) {
  Poly<Kind, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [k, c] : p.terms) {
    if (k.size() > 2) ThrowReductionMissing(k.size());
    r.AddTerm(k, c);
  }
  return r;
}

}  // namespace

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeIshikawaKzfd(const Poly<Binary, C>& p, Quadratizer&) {
  return PassQuadraticTerms(p);
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeIshikawa(const Poly<Binary, C>& p, Quadratizer&) {
  return PassQuadraticTerms(p);
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitution(const Poly<Binary, C>& p, SubstitutionMap&, Quadratizer&) {
  return PassQuadraticTerms(p);
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitutionKzfd(const Poly<Binary, C>& p, SubstitutionMap&,
                                                        Quadratizer&) {
  return PassQuadraticTerms(p);
}

template <class C>
Poly<Binary, C> Quadratizer::QuadratizeSubstitutionQueue(const Poly<Binary, C>& p, SubstitutionMap&,
                                                         Quadratizer&) {
  return PassQuadraticTerms(p);
}

template <class C>
void Quadratizer::ReduceIsingTerm(const TermKey<Ising>& key, C coef, Poly<Ising, C>& out, Quadratizer&) {
  if (key.size() > 2) ThrowReductionMissing(key.size());
  out.AddTerm(key, coef);
}

#define LIBORV_REDUCTIONS_INSTANTIATE(C)                                                                  \
  template Poly<Binary, C> Quadratizer::QuadratizeIshikawaKzfd<C>(const Poly<Binary, C>&, Quadratizer&); \
  template Poly<Binary, C> Quadratizer::QuadratizeIshikawa<C>(const Poly<Binary, C>&, Quadratizer&);     \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitution<C>(const Poly<Binary, C>&, SubstitutionMap&, \
                                                                  Quadratizer&);                           \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitutionKzfd<C>(const Poly<Binary, C>&,             \
                                                                      SubstitutionMap&, Quadratizer&);     \
  template Poly<Binary, C> Quadratizer::QuadratizeSubstitutionQueue<C>(const Poly<Binary, C>&,            \
                                                                       SubstitutionMap&, Quadratizer&);    \
  template void Quadratizer::ReduceIsingTerm<C>(const TermKey<Ising>&, C, Poly<Ising, C>&, Quadratizer&);
LIBORV_REDUCTIONS_INSTANTIATE(double)
LIBORV_REDUCTIONS_INSTANTIATE(int)
#undef LIBORV_REDUCTIONS_INSTANTIATE

}  // namespace liborv

// The quadratizer's counter, the dispatch from a quadratization method to its
// reduction routine, and the renumbering of input variables into logical ones.
#include "core/quadratizer.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

namespace liborv {

Index Quadratizer::NewIndex() {
  if (next_index_ == std::numeric_limits<Index>::max()) {
    throw std::overflow_error("no variable index left: a model holds at most 4294967295 variables");
  }
  return next_index_++;
}

template <class Kind, class C>
Poly<Kind, C> Quadratizer::Quadratize(const Poly<Kind, C>& p) {
  if constexpr (Kind::kIsBinary) {
    switch (static_cast<std::int32_t>(method_)) {
      case 1:
        return QuadratizeSubstitution<C>(p, substitution_map_, *this);
      case 2:
        return QuadratizeSubstitutionKzfd<C>(p, substitution_map_, *this);
      case 3:
        return QuadratizeIshikawa<C>(p, *this);
      case 4:
        return QuadratizeSubstitutionQueue<C>(p, substitution_map_, *this);
      default:
        return QuadratizeIshikawaKzfd<C>(p, *this);
    }
  } else {
    Poly<Ising, C> r;  // takes the current IsingDefaultSymbol
    for (const auto& [k, c] : p.terms) ReduceIsingTerm<C>(k, c, r, *this);
    return r;
  }
}

template <class Kind, class C>
void Quadratizer::RegisterVariables(const Poly<Kind, C>& p) {
  std::set<Index> vars;
  for (const auto& kv : p.terms) vars.insert(kv.first.begin(), kv.first.end());
  for (Index v : vars) {
    if (index_map_.find(v) == index_map_.end()) {
      Index logical = NewIndex();
      index_map_.emplace(v, logical);
    }
  }
}

template <class Kind, class C>
Poly<Kind, C> Quadratizer::ChangeVariables(const Poly<Kind, C>& p) {
  Poly<Kind, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [k, c] : p.terms) {
    IndexVector mapped;
    mapped.reserve(k.size());
    for (Index v : k) {
      auto it = index_map_.find(v);
      if (it != index_map_.end()) {
        mapped.push_back(it->second);
      } else {
        Index logical = NewIndex();
        index_map_.emplace(v, logical);
        mapped.push_back(logical);
      }
    }
    r.AddTerm(TermKey<Kind>(mapped), c);
  }
  return r;
}

#define LIBORV_QUADRATIZER_INSTANTIATE(Kind, C)                                     \
  template Poly<Kind, C> Quadratizer::Quadratize<Kind, C>(const Poly<Kind, C>&);   \
  template void Quadratizer::RegisterVariables<Kind, C>(const Poly<Kind, C>&);     \
  template Poly<Kind, C> Quadratizer::ChangeVariables<Kind, C>(const Poly<Kind, C>&);
LIBORV_QUADRATIZER_INSTANTIATE(Binary, double)
LIBORV_QUADRATIZER_INSTANTIATE(Binary, int)
LIBORV_QUADRATIZER_INSTANTIATE(Ising, double)
LIBORV_QUADRATIZER_INSTANTIATE(Ising, int)
#undef LIBORV_QUADRATIZER_INSTANTIATE

}  // namespace liborv

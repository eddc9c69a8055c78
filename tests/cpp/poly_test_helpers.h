// Polynomials written out in a test: shared by the constraint, client and
// solver tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/poly.h"

namespace corvane_test {

// The polynomial with the given terms ({indices}, coefficient), added in order.
template <class P>
P Make(std::initializer_list<std::pair<std::vector<liborv::Index>, typename P::coef_type>> terms) {
  P p;
  for (const auto& [indices, c] : terms) p.AddTerm(typename P::Key(indices), c);
  return p;
}

// Sum of the single variables with the given indices.
template <class P>
P Vars(std::initializer_list<liborv::Index> indices) {
  P p;
  for (liborv::Index i : indices) p.AddVariable(i);
  return p;
}

// A term-map hash that sends the keys `collides` picks to one hash value, as
// 64-bit collisions would, and every other key to its own hash.
template <class Kind, bool (*collides)(const liborv::TermKey<Kind>&), std::uint64_t kForced = 7>
struct ForcedHash {
  std::size_t operator()(const liborv::TermKey<Kind>& k) const noexcept {
    return collides(k) ? static_cast<std::size_t>(kForced) : liborv::TermKeyHash<Kind>()(k);
  }
};

template <class Kind>
bool AllCollide(const liborv::TermKey<Kind>&) {
  return true;
}

// A term map whose keys all share one hash.
template <class Kind, class C>
using CollidingMap =
    liborv::TermHashMap<liborv::TermKey<Kind>, C, ForcedHash<Kind, AllCollide<Kind>>, liborv::TermKeyEqual<Kind>>;

}  // namespace corvane_test

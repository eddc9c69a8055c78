#include "core/linear_product.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace liborv {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The position of each term's variable among the sorted distinct variables,
// kNone for the constant term.
template <class Map>
std::vector<std::uint32_t> LocalIds(const Map& terms, const std::vector<Index>& vars) {
  std::vector<std::uint32_t> ids;
  ids.reserve(terms.size());
  for (const auto& kv : terms) {
    if (kv.first.empty()) {
      ids.push_back(kNone);
    } else {
      ids.push_back(static_cast<std::uint32_t>(std::lower_bound(vars.begin(), vars.end(), kv.first[0]) - vars.begin()));
    }
  }
  return ids;
}

// Number of product classes over m variables: the constant, m single
// variables and m(m-1)/2 pairs.
std::uint64_t ClassCount(std::uint64_t m) { return 1 + m + m * (m - 1) / 2; }

}  // namespace

template <class Kind, class C>
std::optional<Poly<Kind, C>> MultiplyLinear(const Poly<Kind, C>& p, const Poly<Kind, C>& q) {
  using Key = TermKey<Kind>;
  if (p.terms.empty() || q.terms.empty()) return std::nullopt;
  std::size_t linear_p = 0, linear_q = 0;
  for (const auto& kv : p.terms) {
    if (kv.first.size() > 1) return std::nullopt;
    linear_p += kv.first.size();
  }
  for (const auto& kv : q.terms) {
    if (kv.first.size() > 1) return std::nullopt;
    linear_q += kv.first.size();
  }
  // The table holds one 32-bit slot per class; it is used only while it is
  // not much larger than the number of pairs visited anyway. The keys of one
  // polynomial are distinct, so there are at least max(linear_p, linear_q)
  // variables.
  const std::uint64_t work = static_cast<std::uint64_t>(p.terms.size()) * q.terms.size();
  const std::uint64_t budget = 4 * work + 4096;
  const std::uint64_t least = std::max(linear_p, linear_q);
  if (least > (std::uint64_t(1) << 31) || ClassCount(least) > budget) return std::nullopt;

  std::vector<Index> vars;
  vars.reserve(linear_p + linear_q);
  for (const auto& kv : p.terms) {
    if (!kv.first.empty()) vars.push_back(kv.first[0]);
  }
  if (&p != &q) {
    for (const auto& kv : q.terms) {
      if (!kv.first.empty()) vars.push_back(kv.first[0]);
    }
  }
  std::sort(vars.begin(), vars.end());
  vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
  const std::uint64_t m = vars.size();
  const std::uint64_t classes = ClassCount(m);
  if (classes > budget || classes >= kNone) return std::nullopt;

  const std::vector<std::uint32_t> ids_p = LocalIds(p.terms, vars);
  const std::vector<std::uint32_t> ids_q = &p == &q ? ids_p : LocalIds(q.terms, vars);

  // One product term: variables a < b by position (kNone where absent).
  struct Slot {
    std::uint32_t a;
    std::uint32_t b;
    C coef;
  };
  auto class_of = [m](std::uint32_t a, std::uint32_t b) -> std::size_t {
    if (a == kNone) return 0;
    if (b == kNone) return 1 + a;
    return static_cast<std::size_t>(1 + m + static_cast<std::uint64_t>(b) * (b - 1) / 2 + a);
  };
  std::vector<std::uint32_t> where(static_cast<std::size_t>(classes), kNone);
  std::vector<Slot> sim;
  sim.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(classes, work)));

  // The pairs in the order of the general product, with its insertions,
  // sums and erasures (the last term moves into an erased place).
  std::size_t i = 0;
  for (const auto& [kp, cp] : p.terms) {
    const std::uint32_t u = ids_p[i++];
    std::size_t j = 0;
    for (const auto& [kq, cq] : q.terms) {
      const std::uint32_t v = ids_q[j++];
      const C coef = MulCoef(cp, cq);
      if (IsZero(coef)) continue;
      std::uint32_t a, b;
      if (u == v) {
        // Also both constant: a constant again.
        a = (Kind::kIsBinary && u != kNone) ? u : kNone;
        b = kNone;
      } else if (u == kNone || v == kNone) {
        a = std::min(u, v);  // the variable (kNone is the largest value)
        b = kNone;
      } else {
        a = std::min(u, v);
        b = std::max(u, v);
      }
      const std::size_t cls = class_of(a, b);
      const std::uint32_t pos = where[cls];
      if (pos == kNone) {
        where[cls] = static_cast<std::uint32_t>(sim.size());
        sim.push_back({a, b, coef});
        continue;
      }
      const C sum = AddCoef(sim[pos].coef, coef);
      if (!IsZero(sum)) {
        sim[pos].coef = sum;
        continue;
      }
      where[cls] = kNone;
      if (pos + 1 != sim.size()) {
        sim[pos] = sim.back();
        where[class_of(sim[pos].a, sim[pos].b)] = pos;
      }
      sim.pop_back();
    }
  }

  // Distinct keys of at most two indices (inline, so made without
  // allocating), written in place; the index is left to the first lookup (a
  // penalty is mostly only summed into others).
  Poly<Kind, C> r;
  r.terms.AssignInPlace(sim.size(), [&](std::pair<Key, C>* out) noexcept {
    for (std::size_t i = 0; i < sim.size(); ++i) {
      const Slot& s = sim[i];
      Index ix[2];
      std::size_t d = 0;
      if (s.a != kNone) ix[d++] = vars[s.a];
      if (s.b != kNone) ix[d++] = vars[s.b];
      new (out + i) std::pair<Key, C>(Key::FromNormalized(IndexVector::Short(ix, d)), s.coef);
    }
  });
  return r;
}

template std::optional<Poly<Binary, double>> MultiplyLinear(const Poly<Binary, double>&, const Poly<Binary, double>&);
template std::optional<Poly<Binary, int>> MultiplyLinear(const Poly<Binary, int>&, const Poly<Binary, int>&);
template std::optional<Poly<Ising, double>> MultiplyLinear(const Poly<Ising, double>&, const Poly<Ising, double>&);
template std::optional<Poly<Ising, int>> MultiplyLinear(const Poly<Ising, int>&, const Poly<Ising, int>&);

}  // namespace liborv

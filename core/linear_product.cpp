#include "core/linear_product.h"
#include "core/wide_poly.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace liborv {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The terms of a factor, by position: a polynomial's entries, or the terms of
// a wide sum (the wide road of an integer product).
template <class Kind, class C>
struct EntriesView {
  const std::pair<TermKey<Kind>, C>* e;
  std::size_t n;
  std::size_t size() const { return n; }
  const TermKey<Kind>& key(std::size_t i) const { return e[i].first; }
  C coef(std::size_t i) const { return e[i].second; }
};
template <class Kind, class C>
EntriesView<Kind, C> ViewOf(const Poly<Kind, C>& p) {
  return {p.terms.begin().operator->(), p.terms.size()};
}
template <class Kind>
struct WideView {
  const WidePoly<Kind>* w;
  std::size_t size() const { return w->size(); }
  const TermKey<Kind>& key(std::size_t i) const { return w->key(i); }
  WideInt coef(std::size_t i) const { return w->value(i); }
};

// The position of each term's variable among the sorted distinct variables,
// kNone for the constant term.
template <class View>
std::vector<std::uint32_t> LocalIds(const View& terms, const std::vector<Index>& vars) {
  std::vector<std::uint32_t> ids;
  ids.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const auto& key = terms.key(i);
    if (key.empty()) {
      ids.push_back(kNone);
    } else {
      ids.push_back(static_cast<std::uint32_t>(std::lower_bound(vars.begin(), vars.end(), key[0]) - vars.begin()));
    }
  }
  return ids;
}

// Number of product classes over m variables: the constant, m single
// variables and m(m-1)/2 pairs.
std::uint64_t ClassCount(std::uint64_t m) { return 1 + m + m * (m - 1) / 2; }

// One product term: variables a < b by position (kNone where absent).
template <class C>
struct ProductSlot {
  std::uint32_t a;
  std::uint32_t b;
  C coef;
};

// The product terms in the making: room for as many as there can be (one
// per class, and no more than pairs visited), so adding one is a store with
// no check (std::vector's push_back call and capacity test per pair cost
// more than the rest of the square's loop).
template <class C>
class SlotList {
 public:
  explicit SlotList(std::size_t room) : slots_(new ProductSlot<C>[room]) {}
  void push_back(const ProductSlot<C>& s) { slots_[size_++] = s; }
  void pop_back() { --size_; }
  ProductSlot<C>& back() { return slots_[size_ - 1]; }
  ProductSlot<C>& operator[](std::size_t i) { return slots_[i]; }
  const ProductSlot<C>& operator[](std::size_t i) const { return slots_[i]; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<ProductSlot<C>[]> slots_;
  std::size_t size_ = 0;
};

// Adds `term` into the product term of its class `cls`, as the term map adds
// a pair's product: made when new, else summed, and erased when the sum falls
// within the zero tolerance (the last term takes its place; where_of(term)
// gives the table slot of a moved term's class, or null when its class is
// not in the table).
template <class C, class WhereOf>
void AddProduct(SlotList<C>& sim, std::vector<std::uint32_t>& where, std::size_t cls, const ProductSlot<C>& term,
                WhereOf&& where_of) {
  const std::uint32_t pos = where[cls];
  if (pos == kNone) {
    where[cls] = static_cast<std::uint32_t>(sim.size());
    sim.push_back(term);
    return;
  }
  const C sum = AddCoef(sim[pos].coef, term.coef);
  if (!IsZero(sum)) {
    sim[pos].coef = sum;
    return;
  }
  where[cls] = kNone;
  if (pos + 1 != sim.size()) {
    sim[pos] = sim.back();
    if (std::uint32_t* w = where_of(sim[pos])) *w = pos;
  }
  sim.pop_back();
}

// Distinct keys of at most two indices (inline, so made without
// allocating), written in place; the index is left to the first lookup (a
// penalty is mostly only summed into others).
template <class Kind, class C>
Poly<Kind, C> Assemble(const SlotList<C>& sim, const std::vector<Index>& vars) {
  using Key = TermKey<Kind>;
  Poly<Kind, C> r;
  r.terms.AssignInPlace(sim.size(), [&](std::pair<Key, C>* out) noexcept {
    for (std::size_t i = 0; i < sim.size(); ++i) {
      const ProductSlot<C>& s = sim[i];
      // The variables fill the key's words from the first (a < b, kNone last).
      const std::size_t d = (s.a != kNone) + (s.b != kNone);
      const Index i0 = s.a != kNone ? vars[s.a] : 0;
      const Index i1 = s.b != kNone ? vars[s.b] : 0;
      ConstructShortEntry<Kind, C>(out + i, s.coef, d, i0, i1, Index(0));
    }
  });
  return r;
}

// The same terms as wide sums.
template <class Kind>
WidePoly<Kind> AssembleWide(const SlotList<WideInt>& sim, const std::vector<Index>& vars) {
  WidePoly<Kind> r;
  r.Reserve(sim.size());
  for (std::size_t i = 0; i < sim.size(); ++i) {
    const ProductSlot<WideInt>& s = sim[i];
    const std::size_t d = (s.a != kNone) + (s.b != kNone);
    TermKey<Kind> key;
    key.indices.AssignShort(d, s.a != kNone ? vars[s.a] : 0, s.b != kNone ? vars[s.b] : 0, 0);
    r.AppendUnique(std::move(key), s.coef);
  }
  return r;
}

// The product terms of p q (views of factors of degree at most one) with
// coefficients of type A (C, or WideInt) and the sorted variables
// they index; nothing when the table would be too large. `same` tells that p
// and q are one polynomial (a square).
template <class Kind, class A, class PView, class QView>
std::optional<std::pair<SlotList<A>, std::vector<Index>>> LinearSlots(const PView& p, const QView& q, bool same) {
  if (p.size() == 0 || q.size() == 0) return std::nullopt;
  std::size_t linear_p = 0, linear_q = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p.key(i).size() > 1) return std::nullopt;
    linear_p += p.key(i).size();
  }
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q.key(i).size() > 1) return std::nullopt;
    linear_q += q.key(i).size();
  }
  // The table holds one 32-bit slot per class; it is used only while it is
  // not much larger than the number of pairs visited anyway. The keys of one
  // polynomial are distinct, so there are at least max(linear_p, linear_q)
  // variables.
  const std::uint64_t work = static_cast<std::uint64_t>(p.size()) * q.size();
  const std::uint64_t budget = 4 * work + 4096;
  const std::uint64_t least = std::max(linear_p, linear_q);
  if (least > (std::uint64_t(1) << 31) || ClassCount(least) > budget) return std::nullopt;

  std::vector<Index> vars;
  vars.reserve(linear_p + linear_q);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!p.key(i).empty()) vars.push_back(p.key(i)[0]);
  }
  if (!same) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (!q.key(i).empty()) vars.push_back(q.key(i)[0]);
    }
  }
  std::sort(vars.begin(), vars.end());
  vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
  const std::uint64_t m = vars.size();
  const std::uint64_t classes = ClassCount(m);
  if (classes > budget || classes >= kNone) return std::nullopt;

  const std::vector<std::uint32_t> ids_p = LocalIds(p, vars);
  const std::vector<std::uint32_t> ids_q = same ? ids_p : LocalIds(q, vars);
  // Products in A (checked for the integer kinds).
  const auto mul = [](auto a, auto b) { return MulCoef(static_cast<A>(a), static_cast<A>(b)); };

  auto class_of = [m](std::uint32_t a, std::uint32_t b) -> std::size_t {
    if (a == kNone) return 0;
    if (b == kNone) return 1 + a;
    return static_cast<std::size_t>(1 + m + static_cast<std::uint64_t>(b) * (b - 1) / 2 + a);
  };
  SlotList<A> sim(static_cast<std::size_t>(std::min<std::uint64_t>(classes, work)));

  if (same) {
    // A square (every equality and one-hot penalty): the pair of terms i, j
    // and the pair j, i of two different variables give the same product, and
    // nothing else falls into their class, so the class is made at the first
    // of the two visits with the sum the second one completes (prod + prod,
    // the same operation on the same values). Only the constant and the
    // single variables gather several contributions; they keep the table.
    std::vector<std::uint32_t> where(static_cast<std::size_t>(1 + m), kNone);
    auto single_slot = [&](const ProductSlot<A>& t) -> std::uint32_t* {
      return t.b == kNone ? &where[t.a == kNone ? 0 : 1 + t.a] : nullptr;
    };
    auto single = [&](std::uint32_t a, A coef) {
      if (IsZero(coef)) return;
      AddProduct(sim, where, a == kNone ? 0 : 1 + a, {a, kNone, coef}, single_slot);
    };
    const std::size_t k = p.size();
    std::size_t constant_at = k;
    for (std::size_t i = 0; i < k; ++i) {
      if (ids_p[i] == kNone) {
        constant_at = i;
        break;
      }
    }
    // The visits in the general order; those of a pair's second visit (j < i,
    // both variables) change nothing and are left out.
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint32_t u = ids_p[i];
      const auto ci = p.coef(i);
      if (u == kNone) {
        for (std::size_t j = 0; j < k; ++j) single(ids_p[j], mul(ci, p.coef(j)));
        continue;
      }
      if (constant_at < i) single(u, mul(ci, p.coef(constant_at)));
      single(Kind::kIsBinary ? u : kNone, mul(ci, ci));
      for (std::size_t j = i + 1; j < k; ++j) {
        const std::uint32_t v = ids_p[j];
        const A prod = mul(ci, p.coef(j));
        if (v == kNone) {
          single(u, prod);
          continue;
        }
        if (IsZero(prod)) continue;
        sim.push_back({std::min(u, v), std::max(u, v), AddCoef(prod, prod)});
      }
    }
    return std::make_pair(std::move(sim), std::move(vars));
  }

  std::vector<std::uint32_t> where(static_cast<std::size_t>(classes), kNone);

  // The pairs in the order of the general product, with its insertions,
  // sums and erasures (the last term moves into an erased place).
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::uint32_t u = ids_p[i];
    const auto cp = p.coef(i);
    for (std::size_t j = 0; j < q.size(); ++j) {
      const std::uint32_t v = ids_q[j];
      const A coef = mul(cp, q.coef(j));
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
      AddProduct(sim, where, class_of(a, b), {a, b, coef},
                 [&](const ProductSlot<A>& t) { return &where[class_of(t.a, t.b)]; });
    }
  }
  return std::make_pair(std::move(sim), std::move(vars));
}

}  // namespace

template <class Kind, class C>
std::optional<Poly<Kind, C>> MultiplyLinear(const Poly<Kind, C>& p, const Poly<Kind, C>& q) {
  auto slots = LinearSlots<Kind, C>(ViewOf(p), ViewOf(q), &p == &q);
  if (!slots) return std::nullopt;
  return Assemble<Kind, C>(slots->first, slots->second);
}

template <class Kind>
std::optional<WidePoly<Kind>> MultiplyLinearWide(const WidePoly<Kind>& p, const WidePoly<Kind>& q) {
  auto slots = LinearSlots<Kind, WideInt>(WideView<Kind>{&p}, WideView<Kind>{&q}, &p == &q);
  if (!slots) return std::nullopt;
  return AssembleWide<Kind>(slots->first, slots->second);
}

template std::optional<Poly<Binary, double>> MultiplyLinear(const Poly<Binary, double>&, const Poly<Binary, double>&);
template std::optional<Poly<Binary, int>> MultiplyLinear(const Poly<Binary, int>&, const Poly<Binary, int>&);
template std::optional<Poly<Ising, double>> MultiplyLinear(const Poly<Ising, double>&, const Poly<Ising, double>&);
template std::optional<Poly<Ising, int>> MultiplyLinear(const Poly<Ising, int>&, const Poly<Ising, int>&);
template std::optional<WidePoly<Binary>> MultiplyLinearWide(const WidePoly<Binary>&, const WidePoly<Binary>&);
template std::optional<WidePoly<Ising>> MultiplyLinearWide(const WidePoly<Ising>&, const WidePoly<Ising>&);

}  // namespace liborv

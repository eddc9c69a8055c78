// Out-of-line members of liborv::Poly, instantiated here for the four kinds.
#include "core/poly.h"

#include "core/linear_product.h"
#include "core/parallel_chunks.h"
#include "core/poly_ops.h"
#include "core/text_stream.h"
#include "core/wide_poly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

namespace liborv {

// ---- term keys ----------------------------------------------------------------

template <class Kind>
int TermKey<Kind>::Evaluate(const std::vector<int>& values) const {
  if (!indices.empty() && indices.back() >= values.size()) {
    throw std::out_of_range("list size is too small");
  }
  ExactProduct prod(1);
  for (Index i : indices) prod.Multiply(values[i]);
  return CheckedNarrow(prod.Value());
}

void AppendSymbol(std::string& out, char symbol) {
  unsigned char c = static_cast<unsigned char>(symbol);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {
template <class Kind>
char& PrintSymbolOf() {
  if constexpr (Kind::kIsBinary) {
    return BinaryPrintSymbol;
  } else {
    return IsingDefaultSymbol;
  }
}

// Sets the process-wide print character for the length of one print and puts
// the old one back on every exit path.
template <class Kind>
class PrintSymbolScope {
 public:
  explicit PrintSymbolScope(char symbol) : saved_(PrintSymbolOf<Kind>()) { PrintSymbolOf<Kind>() = symbol; }
  ~PrintSymbolScope() { PrintSymbolOf<Kind>() = saved_; }
  PrintSymbolScope(const PrintSymbolScope&) = delete;
  PrintSymbolScope& operator=(const PrintSymbolScope&) = delete;

 private:
  char saved_;
};
}  // namespace

template <class Kind>
std::string TermKey<Kind>::Print() const {
  std::string out;
  const char symbol = PrintSymbolOf<Kind>();
  bool first = true;
  for (Index i : indices) {
    if (!first) out.push_back(' ');
    first = false;
    AppendSymbol(out, symbol);
    out.push_back('_');
    out += std::to_string(i);
  }
  return out;
}

template class TermKey<Binary>;
template class TermKey<Ising>;

// ---- construction ---------------------------------------------------------------

template <class Kind, class C>
Poly<Kind, C>::Poly(int c) : symbol(DefaultSymbol()) {
  AddTerm(Key(), static_cast<C>(c));
}

template <class Kind, class C>
Poly<Kind, C>::Poly(double c) : symbol(DefaultSymbol()) {
  if constexpr (kIsInt) {
    AddTerm(Key(), TruncateToInt(c));
  } else {
    AddTerm(Key(), c);
  }
}

template <class Kind, class C>
Poly<Kind, C>::Poly(const std::vector<Term>& ts) : symbol(DefaultSymbol()) {
  ExactSteps<Poly> sum(*this);  // terms whose keys meet are summed, in 64 bits past 32
  for (const auto& t : ts) sum.AddTerm(t.first, t.second);
  sum.Finish();
}

template <class Kind, class C>
Poly<Kind, C>::Poly(const OtherPoly& o) : symbol(DefaultSymbol()) {
  terms.ReserveEntries(o.terms.size());
  for (const auto& [k, c] : o.terms) {
    if constexpr (kIsInt) {
      AppendDistinct(k, TruncateToInt(c));
    } else {
      AppendDistinct(k, static_cast<double>(c));
    }
  }
}

template <class Kind, class C>
const Poly<Kind, C>& Poly<Kind, C>::Zero() {
  static const Poly zero(std::vector<Term>{Term(Key(), C(0))});
  return zero;
}

template <class Kind, class C>
const Poly<Kind, C>& Poly<Kind, C>::One() {
  static const Poly one(std::vector<Term>{Term(Key(), C(1))});
  return one;
}

// ---- additions --------------------------------------------------------------

template <class Kind, class C>
void Poly<Kind, C>::CheckAddOverflow(const Poly& q, int sign) const {
  if constexpr (kIsInt) {
    for (const auto& [k, c] : q.terms) {
      std::int64_t add = sign > 0 ? std::int64_t(c) : -std::int64_t(c);
      auto it = terms.find(k);
      std::int64_t cur = it == terms.end() ? 0 : it->second;
      CheckedNarrow(cur + add);
    }
  }
}

namespace {

// What p += q and p -= q take before they change p: room for q's terms in
// p's entries and index (the entries grown as appending grows them), the
// index built if p may outgrow the linear search, and copies of q's keys
// that are held on the heap, in q's order. The additions that
// follow then allocate nothing, so that running out of memory leaves p as it
// was instead of holding part of q.
template <class Map, class QMap>
std::vector<typename Map::key_type> RoomToAdd(Map& terms, const QMap& q) {
  std::size_t more = q.size();
  if (!terms.HasRoomFor(more)) {
    // Only q's keys new to p need room. Counted, a sum over keys p holds
    // already neither grows p nor gives a small p an index.
    more = 0;
    for (const auto& kv : q) more += terms.contains(kv.first) ? 0 : 1;
  }
  const std::size_t n = terms.size() + more;
  terms.reserve(n > terms.entry_capacity() ? std::max(n, 2 * terms.entry_capacity()) : n);
  if (n >= Map::kLinearMax) terms.EnsureIndex();
  std::vector<typename Map::key_type> heap_keys;
  for (const auto& kv : q)
    if (!kv.first.indices.IsInline()) heap_keys.push_back(kv.first);
  return heap_keys;
}

// Hands each of q's keys to add(key, value): a key held inline as it is, a
// key held on the heap as its copy from RoomToAdd, moved.
template <class QMap, class Key, class F>
void ForEachPrepared(const QMap& q, std::vector<Key>& heap_keys, F&& add) {
  std::size_t next = 0;
  for (const auto& kv : q) {
    if (kv.first.indices.IsInline()) {
      add(kv.first, kv.second);
    } else {
      add(std::move(heap_keys[next++]), kv.second);
    }
  }
}

}  // namespace

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::AddPoly(const Poly& q) {
  if (&q == this) {
    // p += p: read q in full first.
    Poly copy(q);
    return AddPoly(copy);
  }
  CheckAddOverflow(q, +1);
  std::vector<Key> heap_keys = RoomToAdd(terms, q.terms);
  if (heap_keys.empty()) {
    ForEachPrefetching(terms, q.terms, [&](const auto& kv) { AddTerm(kv.first, kv.second); });
  } else {
    ForEachPrepared(q.terms, heap_keys, [&](auto&& k, C c) { AddTerm(std::forward<decltype(k)>(k), c); });
  }
  return *this;
}

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::AddPoly(const OtherPoly& q)
  requires(!kIsIntCoef<C>)
{
  std::vector<Key> heap_keys = RoomToAdd(terms, q.terms);
  if (heap_keys.empty()) {
    ForEachPrefetching(terms, q.terms,
                       [&](const auto& kv) { AddTerm(kv.first, static_cast<double>(kv.second)); });
  } else {
    ForEachPrepared(q.terms, heap_keys,
                    [&](auto&& k, int c) { AddTerm(std::forward<decltype(k)>(k), static_cast<double>(c)); });
  }
  return *this;
}

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::SubtractPoly(const Poly& q) {
  if (&q == this) {
    // As with an equal copy of q: zero, unless a coefficient is infinite or
    // NaN, whose difference with itself is NaN.
    *this = Difference(*this, q);
    return *this;
  }
  CheckAddOverflow(q, -1);
  std::vector<Key> heap_keys = RoomToAdd(terms, q.terms);
  // Subtracted, not negated and added: -INT_MIN does not fit even where the
  // difference does.
  ForEachPrepared(q.terms, heap_keys, [this](auto&& k, C c) { SubtractTerm(*this, std::forward<decltype(k)>(k), c); });
  return *this;
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Add(const Poly& p, const Poly& q) {
  Poly r;
  r.terms.ReserveEntries(p.terms.size() + q.terms.size());
  // p's terms, distinct and non-zero, go in without lookups: the index is
  // built from them in one pass at q's first term (sized for both), or
  // never when q has none.
  for (const auto& [k, c] : p.terms) r.AppendDistinct(k, c);
  r.AddPoly(q);
  return r;
}

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::Negate() {
  if constexpr (kIsInt) {
    for (const auto& kv : terms) CheckedNeg(kv.second);
  }
  for (auto it = terms.begin(); it != terms.end(); ++it) it.value() = -it->second;
  return *this;
}

template <class Kind, class C>
void Poly<Kind, C>::AssignTerms(const OtherPoly& src)
  requires kIsIntCoef<C>
{
  // Convert everything first so that a failure leaves the target unchanged.
  std::vector<std::pair<const Key*, int>> converted;
  converted.reserve(src.terms.size());
  for (const auto& [k, c] : src.terms) converted.emplace_back(&k, TruncateToInt(c));
  terms.clear();
  terms.ReserveEntries(converted.size());
  for (const auto& [k, c] : converted) AppendDistinct(*k, c);
}

// ---- queries --------------------------------------------------------------------

template <class Kind, class C>
C Poly<Kind, C>::ToScalar() const {
  if (terms.empty()) return C(0);
  if (terms.size() == 1 && terms.begin()->first.empty()) return terms.begin()->second;
  throw std::bad_cast();
}

template <class Kind, class C>
Index Poly<Kind, C>::MaxIndex() const {
  Index m = 0;
  for (const auto& kv : terms) {
    if (!kv.first.empty()) m = std::max(m, kv.first.back());
  }
  return m;
}

template <class Kind, class C>
int Poly<Kind, C>::Degree() const {
  if (terms.empty()) return -1;
  const auto* entries = terms.begin().operator->();
  const auto part = [entries](std::size_t begin, std::size_t end) {
    std::size_t d = 0;
    for (std::size_t i = begin; i < end; ++i) d = std::max(d, entries[i].first.size());
    return d;
  };
  // A model reads the degree of its whole objective; a large one is read in
  // parts on the process's CPUs.
  std::size_t d = 0;
  for (std::size_t m : MapParts<std::size_t>(terms.size(), kParallelScanTermsPerThread, part)) d = std::max(d, m);
  return static_cast<int>(d);
}

template <class Kind, class C>
C Poly<Kind, C>::Constant() const {
  auto it = terms.find(Key());
  return it == terms.end() ? C(0) : it->second;
}

// ---- arithmetic -------------------------------------------------------------------

namespace {

template <class P>
P ProductOf(const P& p, const P& q) {
  P r;
  if (p.terms.empty() || q.terms.empty()) return r;
  // One term by one term (a variable by a variable, a scaled variable by
  // another, as products written term by term are): the one product term the
  // loop below makes, without the tables of the linear product.
  if (p.terms.size() == 1 && q.terms.size() == 1) {
    const auto& [kp, cp] = *p.terms.begin();
    const auto& [kq, cq] = *q.terms.begin();
    r.AddTerm(MultiplyTermKeys(kp, kq), MulCoef(cp, cq));
    return r;
  }
  if (auto linear = MultiplyLinear(p, q)) return std::move(*linear);
  r.terms.reserve(std::max(p.terms.size(), q.terms.size()));
  for (const auto& [kp, cp] : p.terms) {
    for (const auto& [kq, cq] : q.terms) r.AddTerm(MultiplyTermKeys(kp, kq), MulCoef(cp, cq));
  }
  return r;
}

}  // namespace

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Multiply(const Poly& p, const Poly& q) {
  return ExactIfOverflow<Poly>([&] { return ProductOf(p, q); },
                               [&](auto wide) {
                                 using W = typename decltype(wide)::type;
                                 return W::Product(W(p), W(q)).Narrow();
                               });
}

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::MultiplyAssign(const Poly& q) {
  Poly r = Multiply(*this, q);
  terms = std::move(r.terms);
  return *this;
}

template <class Kind, class C>
void Poly<Kind, C>::MultiplyAssign(const Key& k) {
  Poly r = MultiplyTerm(k);
  terms = std::move(r.terms);
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::MultiplyTerm(const Key& k) const {
  Poly r;
  r.terms.reserve(terms.size());
  ExactSteps<Poly> sum(r);  // keys may meet (x x = x, s s = 1): summed, in 64 bits past 32
  for (const auto& [kp, cp] : terms) sum.AddTerm(MultiplyTermKeys(kp, k), cp);
  sum.Finish();
  return r;
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Scaled(int a) const {
  Poly r;
  if (a == 0 || terms.empty()) return r;
  r.terms.ReserveEntries(terms.size());
  for (const auto& [k, c] : terms) r.AppendDistinct(k, MulCoef(c, static_cast<C>(a)));
  return r;
}

template <class Kind, class C>
typename Poly<Kind, C>::RealPoly Poly<Kind, C>::Scaled(double x) const {
  RealPoly r;
  if (IsZero(x)) return r;  // a NaN factor is no zero: its products carry it
  r.terms.ReserveEntries(terms.size());
  for (const auto& [k, c] : terms) r.AppendDistinct(k, x * static_cast<double>(c));
  return r;
}

template <class Kind, class C>
Poly<Kind, C>& Poly<Kind, C>::Scale(C x) {
  if (!(std::fabs(static_cast<double>(x)) > kZeroTolerance) && !std::isnan(static_cast<double>(x))) {
    terms.clear();
    return *this;
  }
  if constexpr (kIsInt) {
    for (const auto& kv : terms) CheckedMul(kv.second, x);
  }
  // Products that fall under the zero rule are erased, so the normal form
  // holds. Their keys are copied before any coefficient changes, so that
  // running out of memory leaves p as it was. (A nonzero integer factor
  // makes no product zero.)
  std::vector<Key> dropped;
  if constexpr (!kIsInt) {
    for (const auto& kv : terms)
      if (IsZero(static_cast<C>(kv.second * x))) dropped.push_back(kv.first);
  }
  // The erasures look their keys up: an index they would build is built now.
  if (!dropped.empty() && terms.size() > Map::kLinearMax) terms.EnsureIndex();
  for (auto it = terms.begin(); it != terms.end(); ++it) {
    const C v = static_cast<C>(it->second * x);
    if (!IsZero(v)) it.value() = v;
  }
  for (const auto& k : dropped) terms.erase(k);
  return *this;
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Divide(C d) const {
  Poly r;
  if constexpr (kIsInt) {
    if (d == 0) throw ZeroDivisionError();
  }
  r.terms.ReserveEntries(terms.size());
  for (const auto& [k, c] : terms) {
    if constexpr (kIsInt) {
      r.AppendDistinct(k, CheckedDiv(c, d));
    } else {
      r.AppendDistinct(k, c / d);
    }
  }
  return r;
}

template <class Kind, class C>
typename Poly<Kind, C>::RealPoly Poly<Kind, C>::Divide(double d) const
  requires kIsIntCoef<C>
{
  RealPoly r;
  r.terms.ReserveEntries(terms.size());
  for (const auto& [k, c] : terms) r.AppendDistinct(k, static_cast<double>(c) / d);
  return r;
}

namespace {

// Whether two term maps hold the same entries in the same order, each
// coefficient with the same bits (a NaN is the NaN it was).
template <class Map>
bool SameEntries(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first)) return false;
    if (std::memcmp(&i->second, &j->second, sizeof i->second) != 0) return false;
  }
  return true;
}

// p ** n by squaring: about 2 log2(n) products.
template <class P>
P PowBySquaring(const P& p, std::uint64_t n) {
  P r = P::One();
  P base(p);
  for (;;) {
    if (n & 1) {
      r.MultiplyAssign(base);
      if (r.terms.empty()) break;  // zero stays zero
    }
    n >>= 1;
    if (n == 0) break;
    base.MultiplyAssign(base);
  }
  return r;
}

// r = p ** n, r holding p on entry (n >= 1): n - 1 products by p in turn
// (times), whose sums and the zero rule give the bits of the result:
// squaring would round and drop terms otherwise. Each product depends only
// on the one before it, so a power that comes back to itself after one
// product or two (x x is x, s s is 1, coefficients grown to infinity) has
// its result known there (same compares two states), and a large exponent
// returns at once. One that has not come back after kProductsInTurn
// products (a coefficient that creeps towards infinity or zero) takes the
// rest of its exponent with rest(r, m), which would otherwise take minutes.
template <class S, class Times, class Same, class Rest>
void PowInTurn(S& r, std::uint64_t n, const Times& times, const Same& same, const Rest& rest) {
  constexpr std::uint64_t kProductsInTurn = std::uint64_t{1} << 16;
  S last, before_last;  // r one product and two products ago
  for (std::uint64_t k = 1; k < n; ++k) {
    if (k > kProductsInTurn) {
      rest(r, n - k);
      break;
    }
    if (k + 1 == n) {  // the last product: nothing left to skip
      times(r);
      break;
    }
    last = r;
    times(r);
    if (same(r, last)) break;
    if (k >= 2 && same(r, before_last)) {
      // From here r and last alternate; n - 1 - k products remain.
      if ((n - 1 - k) % 2 == 1) r = std::move(last);
      break;
    }
    before_last = std::move(last);
  }
}

}  // namespace

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Pow(std::uint64_t n) const {
  if (n == 0) return One();
  Poly r(*this);  // p's symbol is kept
  const auto in_32_bits = [&] {
    PowInTurn(
        r, n, [this](Poly& x) { x.MultiplyAssign(*this); },
        [](const Poly& a, const Poly& b) { return SameEntries(a.terms, b.terms); },
        [this](Poly& x, std::uint64_t m) { x.MultiplyAssign(PowBySquaring(*this, m)); });
  };
  ExactIfOverflow<Poly>(in_32_bits, [&](auto wide) {
    // A power on the way left 32 bits, which the result need not (p ** 3
    // of p ** 2 that does not fit): the same products again in 64 bits.
    // An integer power that has not come back within kProductsInTurn
    // products has a point where |p| >= 2, so it leaves 64 bits long
    // before: the rest goes on in turn.
    using W = typename decltype(wide)::type;
    const W base(*this);
    W w(base);
    const auto times = [&base](W& x) { x = W::Product(x, base); };
    PowInTurn(w, n, times, [](const W& a, const W& b) { return a.SameTerms(b); },
              [&times](W& x, std::uint64_t m) {
                for (; m > 0; --m) times(x);
              });
    w.NarrowInto(r);
  });
  return r;
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::SubtractFromConstant(C a, Poly p) {
  p.Negate();
  p.AddConstant(a);
  return p;
}

// The logical combinations of the integer kinds are made again with 64-bit
// sums when a partial sum overflows (the same terms in the same order).

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Xor(const Poly& p, const Poly& q)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly e = Multiply(p.Scaled(2), q);
    Poly r = Add(p, q);
    r.SubtractPoly(e);
    return r;
  };
  return ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    return W::Xor(W(p), W(q)).Narrow();
  });
}

template <class Kind, class C>
void Poly<Kind, C>::XorAssign(const Poly& q)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly u = SubtractFromConstant(C(1), Scaled(2));
    Poly v = Multiply(u, q);
    AddPoly(v);
  };
  ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    W::PlusComplementTimes(W(*this), 2, W(q)).NarrowInto(*this);
  });
}

template <class Kind, class C>
void Poly<Kind, C>::XorAssign(const Key& k)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly u = SubtractFromConstant(C(1), Scaled(2));
    AddPoly(u.MultiplyTerm(k));
  };
  ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    W::PlusComplementTimes(W(*this), 2, k).NarrowInto(*this);
  });
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Or(const Poly& p, const Poly& q)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly r = Add(p, q);
    r.SubtractPoly(Multiply(p, q));
    return r;
  };
  return ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    return W::Or(W(p), W(q)).Narrow();
  });
}

template <class Kind, class C>
void Poly<Kind, C>::OrAssign(const Poly& q)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly u = SubtractFromConstant(C(1), *this);
    AddPoly(Multiply(u, q));
  };
  ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    W::PlusComplementTimes(W(*this), 1, W(q)).NarrowInto(*this);
  });
}

template <class Kind, class C>
void Poly<Kind, C>::OrAssign(const Key& k)
  requires Kind::kIsBinary
{
  const auto in_turn = [&] {
    Poly u = SubtractFromConstant(C(1), *this);
    AddPoly(u.MultiplyTerm(k));
  };
  ExactIfOverflow<Poly>(in_turn, [&](auto wide) {
    using W = typename decltype(wide)::type;
    W::PlusComplementTimes(W(*this), 1, k).NarrowInto(*this);
  });
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Or(bool b) const
  requires Kind::kIsBinary
{
  if (b) return Poly(std::vector<Term>{Term(Key(), C(1))});
  return *this;
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::And(bool b) const
  requires Kind::kIsBinary
{
  if (!b) return Poly();
  return *this;
}

// ---- equality -----------------------------------------------------------------------

namespace {
inline bool CoefEqual(int a, int b) { return a == b; }
// Within the tolerance; equal infinities are equal too (their difference is
// NaN), and a NaN equals nothing.
inline bool CoefEqual(double a, double b) { return a == b || std::fabs(b - a) <= kZeroTolerance; }
inline bool CoefEqual(int a, double b) { return CoefEqual(static_cast<double>(a), b); }
inline bool CoefEqual(double a, int b) { return CoefEqual(a, static_cast<double>(b)); }

template <class P, class Q>
bool PolyEquals(const P& p, const Q& q) {
  if (p.terms.size() != q.terms.size()) return false;
  for (const auto& [k, a] : p.terms) {
    auto it = q.terms.find(k);
    if (it == q.terms.end() || !CoefEqual(a, it->second)) return false;
  }
  return true;
}

template <class P, class X>
bool PolyEqualsNumber(const P& p, X x) {
  if (p.terms.empty()) return IsZero(x);
  if (p.terms.size() == 1 && p.terms.begin()->first.empty()) return CoefEqual(p.terms.begin()->second, x);
  return false;
}
}  // namespace

template <class Kind, class C>
bool Poly<Kind, C>::Equals(const Poly& o) const {
  return PolyEquals(*this, o);
}
template <class Kind, class C>
bool Poly<Kind, C>::Equals(const OtherPoly& o) const {
  return PolyEquals(*this, o);
}
template <class Kind, class C>
bool Poly<Kind, C>::EqualsNumber(int x) const {
  return PolyEqualsNumber(*this, x);
}
template <class Kind, class C>
bool Poly<Kind, C>::EqualsNumber(double x) const {
  return PolyEqualsNumber(*this, x);
}

template <class Kind, class C>
bool Poly<Kind, C>::EqualsTerm(const Key& k, C c) const {
  if (terms.empty()) return IsZero(c);
  if (terms.size() != 1) return false;
  const auto& [k2, c2] = *terms.begin();
  return k2 == k && c2 == c;
}

// ---- evaluation ---------------------------------------------------------------------

template <class Kind, class C>
C Poly<Kind, C>::Evaluate(const std::vector<int>& values) const {
  return EvaluateWith([&](Index i) -> int {
    if (i >= values.size()) throw std::out_of_range("list size is too small");
    return values[i];
  });
}

template <class Kind, class C>
C Poly<Kind, C>::Evaluate(const std::vector<int>& values, int default_value) const {
  return EvaluateWith([&](Index i) -> int { return i < values.size() ? values[i] : default_value; });
}

template <class Kind, class C>
C Poly<Kind, C>::Evaluate(const std::unordered_map<Index, int>& values) const {
  // The text of the map's checked lookup is spelled out: the standard
  // library's own wording differs between versions ("_Map_base::at" in
  // older ones), and callers see it as the IndexError message.
  return EvaluateWith([&](Index i) -> int {
    auto it = values.find(i);
    if (it == values.end()) throw std::out_of_range("_Map_base::at");
    return it->second;
  });
}

template <class Kind, class C>
C Poly<Kind, C>::Evaluate(const std::unordered_map<Index, int>& values, int default_value) const {
  return EvaluateWith([&](Index i) -> int {
    auto it = values.find(i);
    return it == values.end() ? default_value : it->second;
  });
}

template <class Kind, class C>
Poly<Kind, C> Poly<Kind, C>::Replace(const std::unordered_map<Index, int>& values) const {
  Poly r;
  ExactSteps<Poly> sum(r);  // terms that meet are summed, in 64 bits past 32
  for (const auto& [k, c] : terms) {
    // The integer kinds multiply exactly; the real kinds form the product of
    // the values in double, as their evaluation does.
    std::conditional_t<kIsInt, ExactProduct, double> factor(1);
    IndexVector kept;
    for (Index i : k.indices) {
      auto it = values.find(i);
      if (it == values.end()) {
        kept.push_back(i);
      } else if constexpr (kIsInt) {
        factor.Multiply(it->second);
      } else {
        factor *= static_cast<double>(it->second);
      }
    }
    // A term's own product may leave 32 bits when the terms it meets bring
    // the sum back; only a coefficient of the result must fit.
    if constexpr (kIsInt) {
      factor.Multiply(c);
      sum.AddExactTerm(Key::FromNormalized(std::move(kept)), factor.Value());
    } else {
      sum.AddTerm(Key::FromNormalized(std::move(kept)), factor * c);
    }
  }
  sum.Finish();
  return r;
}

// ---- printing -------------------------------------------------------------------------

template <class Kind, class C>
std::vector<const typename Poly<Kind, C>::Map::value_type*> Poly<Kind, C>::SortedTerms() const {
  std::vector<const typename Map::value_type*> v;
  v.reserve(terms.size());
  for (const auto& kv : terms) v.push_back(&kv);
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) {
    if (a != b && a->first == b->first) throw std::logic_error("Duplicated key found in Expression");
    return TermKeyPrintLess(a->first, b->first);
  });
  return v;
}

namespace {
template <class Kind, class C>
void PrintTerm(std::ostream& os, const TermKey<Kind>& k, C c) {
  auto is = [](C a, C b) {
    if constexpr (std::is_same_v<C, int>) {
      return a == b;
    } else {
      return std::fabs(a - b) <= kZeroTolerance;
    }
  };
  if (is(c, C(0))) return;
  if (is(c, C(1))) {
    if (k.empty()) {
      os << c;
    } else {
      os << k.Print();
    }
  } else if (is(c, C(-1))) {
    os << "- ";
    if (k.empty()) {
      os << (c < 0 ? -c : c);
    } else {
      os << k.Print();
    }
  } else if (c > 0) {
    os << c;
    if (!k.empty()) os << ' ' << k.Print();
  } else {
    // Negative, or NaN. The magnitude of INT_MIN is printed from 64 bits.
    os << "- ";
    if constexpr (std::is_same_v<C, int>) {
      os << -static_cast<std::int64_t>(c);
    } else {
      os << std::fabs(c);
    }
    if (!k.empty()) os << ' ' << k.Print();
  }
}
}  // namespace

template <class Kind, class C>
std::ostream& Poly<Kind, C>::Print(std::ostream& os) const {
  if (terms.empty()) return os << "0";
  if (terms.size() == 1 && terms.begin()->first.empty()) return os << terms.begin()->second;
  auto sorted = SortedTerms();
  PrintSymbolScope<Kind> scope(symbol);
  bool first = true;
  for (const auto* t : sorted) {
    // A stored coefficient that prints as nothing gets no separator either.
    if (IsZero(t->second)) continue;
    if (!first) os << (t->second > 0 ? " + " : " ");
    first = false;
    PrintTerm(os, t->first, t->second);
  }
  if (first) os << "0";
  return os;
}

template <class Kind, class C>
std::string Poly<Kind, C>::ToString() const {
  TextStream os;
  Print(os);
  return os.str();
}

template class Poly<Binary, double>;
template class Poly<Binary, int>;
template class Poly<Ising, double>;
template class Poly<Ising, int>;

// ---- mixed coefficient types ------------------------------------------------------------

template <class Kind>
Poly<Kind, double> Multiply(const Poly<Kind, int>& p, const Poly<Kind, double>& q) {
  Poly<Kind, double> r;
  if (p.terms.empty() || q.terms.empty()) return r;
  for (const auto& [kp, cp] : p.terms) {
    for (const auto& [kq, cq] : q.terms) r.AddTerm(MultiplyTermKeys(kp, kq), static_cast<double>(cp) * cq);
  }
  return r;
}

template <class Kind>
Poly<Kind, double> Multiply(const Poly<Kind, double>& p, const Poly<Kind, int>& q) {
  Poly<Kind, double> r;
  if (p.terms.empty() || q.terms.empty()) return r;
  for (const auto& [kp, cp] : p.terms) {
    for (const auto& [kq, cq] : q.terms) r.AddTerm(MultiplyTermKeys(kp, kq), cp * static_cast<double>(cq));
  }
  return r;
}

template Poly<Binary, double> Multiply(const Poly<Binary, int>&, const Poly<Binary, double>&);
template Poly<Binary, double> Multiply(const Poly<Binary, double>&, const Poly<Binary, int>&);
template Poly<Ising, double> Multiply(const Poly<Ising, int>&, const Poly<Ising, double>&);
template Poly<Ising, double> Multiply(const Poly<Ising, double>&, const Poly<Ising, int>&);

}  // namespace liborv

// The polynomial value of the whole system: a symbol character and a hash map
// from term key to coefficient, over binary or Ising variables with 32-bit
// integer or double coefficients.
//
// Normal form, kept by every operation: no stored coefficient is zero (an int
// 0, a double of magnitude at most 1e-10), every key is normalised, and the
// constant term is the entry of the empty key.
//
// Integer coefficient arithmetic never wraps: a result outside the 32-bit range
// raises std::overflow_error and leaves the polynomial operated on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>


#include "core/checked.h"
#include "core/term_map.h"
#include "core/hash_mix.h"
#include "core/term_key.h"

namespace liborv {

template <class Kind>
struct TermKeyHash {
  std::size_t operator()(const TermKey<Kind>& k) const noexcept {
    // A short key (every term of degree three or less) is taken as its two
    // 64-bit words, two multiplications instead of a chain of steps per
    // index; a longer key by its indices. Then spread, so that the low bits,
    // which pick the slot, and the bits the index keeps as a tag are well
    // mixed.
    std::uint64_t h;
    if (k.indices.IsInline()) {
      std::uint64_t a, b;
      k.indices.InlineWords(a, b);
      h = a * 0x9e3779b97f4a7c15ULL ^ b * 0xc2b2ae3d27d4eb4fULL;
    } else {
      h = k.hash();
    }
    return static_cast<std::size_t>(MixBits(h));
  }
};

template <class Kind>
struct TermKeyEqual {
  bool operator()(const TermKey<Kind>& a, const TermKey<Kind>& b) const noexcept {
    return a.indices == b.indices;
  }
};

template <class Kind, class C>
using TermMap = TermHashMap<TermKey<Kind>, C, TermKeyHash<Kind>, TermKeyEqual<Kind>>;

template <class Kind, class C>
class Poly;

template <class C>
inline constexpr bool kIsIntCoef = std::is_same_v<C, int>;

template <class Kind, class C>
class Poly {
  static_assert(std::is_same_v<C, int> || std::is_same_v<C, double>);

 public:
  using kind_type = Kind;
  using coef_type = C;
  using Key = TermKey<Kind>;
  using Map = TermMap<Kind, C>;
  using Term = std::pair<Key, C>;
  using RealPoly = Poly<Kind, double>;
  static constexpr bool kIsInt = kIsIntCoef<C>;
  static constexpr bool kIsBinary = Kind::kIsBinary;
  // The coefficient type of the sibling kind (same variables).
  using OtherCoef = std::conditional_t<kIsIntCoef<C>, double, int>;
  using OtherPoly = Poly<Kind, OtherCoef>;

  char symbol;
  Map terms;

  static char DefaultSymbol() { return Kind::kIsBinary ? 'q' : IsingDefaultSymbol; }

  Poly() : symbol(DefaultSymbol()) {}
  // A constant: an int is converted exactly, a double is truncated toward
  // zero for the integer kinds (non-finite or out-of-range values raise).
  explicit Poly(int c);
  explicit Poly(double c);
  // From a sequence of terms, added in order under the zero rule.
  explicit Poly(const std::vector<Term>& ts);
  // Between the coefficient types of one variable kind; the result takes the
  // default symbol of its kind.
  explicit Poly(const OtherPoly& o);

  Poly(const Poly&) = default;
  Poly(Poly&&) noexcept = default;
  Poly& operator=(const Poly&) = default;
  Poly& operator=(Poly&&) noexcept = default;

  // The constant zero and one polynomials of the kind, built once.
  static const Poly& Zero();
  static const Poly& One();

  // ---- primitive additions -------------------------------------------------
  // AddTerm of a key absent from the polynomial and distinct from every key
  // appended before it (the terms of one polynomial, mapped one to one):
  // the zero rule holds, and no lookup is made, so the term map builds its
  // index only at its first lookup. A large result inserted into its index
  // term by term took one cache miss a term (2M terms: 0.5 s instead of
  // tens of milliseconds).
  void AppendDistinct(const Key& k, C c) {
    if (!IsZero(c)) terms.AppendUnique(k, c);
  }
  void AddTerm(const Key& k, C c) {
    if (IsZero(c)) return;
    auto res = terms.try_emplace(k, c);
    if (!res.second) SumInto(res.first, c);
  }
  void AddTerm(Key&& k, C c) {
    if (IsZero(c)) return;
    auto res = terms.try_emplace(std::move(k), c);
    if (!res.second) SumInto(res.first, c);
  }
  void AddTerm(const Key& k, int c)
    requires(!kIsIntCoef<C>)
  {
    AddTerm(k, static_cast<double>(c));
  }
  Poly& AddTermRef(const Key& k, C c) {
    AddTerm(k, c);
    return *this;
  }
  void AddVariable(Key k) { AddTerm(std::move(k), C(1)); }
  void AddVariable(Index i) { AddTerm(Key{i}, C(1)); }
  Poly& AddConstant(C c) {
    AddTerm(Key(), c);
    return *this;
  }
  Poly& AddConstant(int c)
    requires(!kIsIntCoef<C>)
  {
    return AddConstant(static_cast<double>(c));
  }
  // p += q; for the integer kinds all sums are checked before any is stored.
  Poly& AddPoly(const Poly& q);
  Poly& AddPoly(const OtherPoly& q)
    requires(!kIsIntCoef<C>);
  // p -= q, with the same guarantee.
  Poly& SubtractPoly(const Poly& q);
  // A new polynomial with the default symbol: p then q added.
  static Poly Add(const Poly& p, const Poly& q);
  // Negates every coefficient in place (checked for the integer kinds).
  Poly& Negate();
  // Replaces the terms by those of a real polynomial truncated toward zero.
  void AssignTerms(const OtherPoly& src)
    requires kIsIntCoef<C>;

  // ---- queries -------------------------------------------------------------
  std::size_t size() const { return terms.size(); }
  bool empty() const { return terms.empty(); }
  // The number a constant polynomial stands for; std::bad_cast otherwise.
  C ToScalar() const;
  // The largest variable index of any term, 0 when none has a variable.
  Index MaxIndex() const;
  // The largest degree of a term, -1 for the empty polynomial.
  int Degree() const;
  // The coefficient of the constant term, 0 when there is none.
  C Constant() const;
  bool IsNumber() const { return terms.empty() || (terms.size() == 1 && terms.begin()->first.empty()); }

  // ---- arithmetic ----------------------------------------------------------
  static Poly Multiply(const Poly& p, const Poly& q);
  Poly& MultiplyAssign(const Poly& q);
  void MultiplyAssign(const Key& k);
  Poly MultiplyTerm(const Key& k) const;
  Poly Scaled(int a) const;
  RealPoly Scaled(double x) const;
  // In place; terms whose product is zero under the zero rule are erased.
  Poly& Scale(C x);
  // Coefficient by coefficient; an integer divisor 0 raises ZeroDivisionError
  // and INT_MIN / -1 raises std::overflow_error.
  Poly Divide(C d) const;
  RealPoly Divide(double d) const
    requires kIsIntCoef<C>;
  Poly Pow(std::uint64_t n) const;
  static Poly SubtractFromConstant(C a, Poly p);

  // Binary kinds only: logical combinations on 0/1 values.
  static Poly Xor(const Poly& p, const Poly& q)
    requires Kind::kIsBinary;
  void XorAssign(const Poly& q)
    requires Kind::kIsBinary;
  void XorAssign(const Key& k)
    requires Kind::kIsBinary;
  static Poly Or(const Poly& p, const Poly& q)
    requires Kind::kIsBinary;
  void OrAssign(const Poly& q)
    requires Kind::kIsBinary;
  void OrAssign(const Key& k)
    requires Kind::kIsBinary;
  Poly Or(bool b) const
    requires Kind::kIsBinary;
  Poly And(bool b) const
    requires Kind::kIsBinary;

  // ---- equality ------------------------------------------------------------
  // Exact for two integer polynomials, within 1e-10 as soon as one is real.
  bool Equals(const Poly& o) const;
  bool Equals(const OtherPoly& o) const;
  bool EqualsNumber(int x) const;
  bool EqualsNumber(double x) const;
  bool EqualsTerm(const Key& k, C c) const;

  // ---- evaluation and replacement -----------------------------------------
  // Integer kinds accumulate exactly and raise std::overflow_error when the
  // value leaves the 32-bit range; a variable not covered by the values
  // raises std::out_of_range ("list size is too small" for lists).
  C Evaluate(const std::vector<int>& values) const;
  C Evaluate(const std::vector<int>& values, int default_value) const;
  C Evaluate(const std::unordered_map<Index, int>& values) const;
  C Evaluate(const std::unordered_map<Index, int>& values, int default_value) const;
  // The value with any lookup of variable values, called once per occurrence
  // of a variable in a term, in term-map order (callers that cannot rule out
  // a change of the polynomial meanwhile evaluate a copy).
  template <class Lookup>
  C EvaluateWith(Lookup&& value_of) const {
    if constexpr (kIsInt) {
      // Terms may cancel: only the value must fit, each term's product
      // within 64 bits. The sum goes on in 128 bits once it leaves 64.
      const auto product = [&value_of](const Key& k, C c) {
        ExactProduct prod(c);
        for (Index i : k.indices) prod.Multiply(static_cast<int>(value_of(i)));
        return prod.Value();
      };
      auto it = terms.begin();
      const auto end = terms.end();
      std::int64_t sum = 0, term = 0, next = 0;
      for (; it != end; ++it) {
        term = product(it->first, it->second);
        if (__builtin_add_overflow(sum, term, &next)) break;
        sum = next;
      }
      if (it == end) return CheckedNarrow(sum);
      WideInt wide = WideInt(sum) + term;  // two 64-bit values: no overflow
      for (++it; it != end; ++it) wide = CheckedAddWide(wide, product(it->first, it->second));
      return NarrowWide(wide);
    } else {
      double sum = 0.0;
      for (const auto& [k, c] : terms) {
        double prod = 1.0;
        for (Index i : k.indices) prod *= static_cast<double>(static_cast<int>(value_of(i)));
        sum += prod * c;
      }
      return sum;
    }
  }
  // Fixes the variables of the map to their values; a new polynomial with the
  // default symbol.
  Poly Replace(const std::unordered_map<Index, int>& values) const;

  // ---- printing ------------------------------------------------------------
  std::ostream& Print(std::ostream& os) const;
  std::string ToString() const;

  // Terms sorted in printing order (highest degree first, then by indices).
  std::vector<const typename Map::value_type*> SortedTerms() const;

  // ---- operators for the other subsystems ---------------------------------
  Poly& operator+=(const Poly& q) { return AddPoly(q); }
  Poly& operator-=(const Poly& q) { return SubtractPoly(q); }
  Poly& operator*=(const Poly& q) { return MultiplyAssign(q); }
  friend Poly operator+(Poly p, const Poly& q) {
    p.AddPoly(q);
    return p;
  }
  friend Poly operator-(Poly p, const Poly& q) {
    p.SubtractPoly(q);
    return p;
  }
  friend Poly operator-(Poly p) {
    p.Negate();
    return p;
  }
  friend Poly operator*(const Poly& p, const Poly& q) { return Multiply(p, q); }
  bool operator==(const Poly& o) const { return Equals(o); }
  bool operator==(const OtherPoly& o) const { return Equals(o); }

 private:
  template <class It>
  void SumInto(It it, C c) {
    C s = AddCoef(it->second, c);
    if (IsZero(s)) {
      terms.erase(it);
    } else {
      it.value() = s;
    }
  }
  // For the integer kinds: raises before anything changes if adding `sign`
  // times q to this polynomial would overflow somewhere.
  void CheckAddOverflow(const Poly& q, int sign) const;
};

template <class Kind, class C>
std::ostream& operator<<(std::ostream& os, const Poly<Kind, C>& p) {
  return p.Print(os);
}

// ---- binary / Ising conversion ---------------------------------------------
// s = 2x - 1 when ascending is true, s = 1 - 2x when false. Terms of degree 31
// or more raise std::invalid_argument before any expansion (2^31 terms).
template <class C>
Poly<Binary, C> ToBinary(const Poly<Ising, C>& p, bool ascending);
template <class C>
Poly<Ising, double> ToIsing(const Poly<Binary, C>& p, bool ascending);
// The degree of ToIsing(p, ·), found without expanding a term, so that a
// consumer of degree 2 at most refuses a higher one before its 2^k pieces
// are made. A term of degree k expands into pieces of its coefficient over
// 2^k: under the zero rule a small one leaves nothing, and the top piece of
// a term of the highest degree that stays is the only piece of its key. -1
// when nothing is left. (ToBinary keeps the highest degree: the top piece of
// a term is its coefficient times 2^k, never zero.)
template <class C>
int IsingDegree(const Poly<Binary, C>& p);
template <class C>
Poly<Binary, C> TermToBinary(const TermKey<Ising>& k, bool ascending);
Poly<Ising, double> TermToIsing(const TermKey<Binary>& k, bool ascending);

// ---- mixed coefficient types ------------------------------------------------
template <class Kind>
Poly<Kind, double> Multiply(const Poly<Kind, int>& p, const Poly<Kind, double>& q);
template <class Kind>
Poly<Kind, double> Multiply(const Poly<Kind, double>& p, const Poly<Kind, int>& q);

using BinaryPolyD = Poly<Binary, double>;
using BinaryPolyI = Poly<Binary, int>;
using IsingPolyD = Poly<Ising, double>;
using IsingPolyI = Poly<Ising, int>;

extern template class Poly<Binary, double>;
extern template class Poly<Binary, int>;
extern template class Poly<Ising, double>;
extern template class Poly<Ising, int>;

}  // namespace liborv

// Change of variables between binary (0/1) and Ising (-1/+1) polynomials.
#include <stdexcept>
#include <string>

#include "core/poly.h"
#include "core/subsets.h"
#include "core/wide_poly.h"

namespace liborv {

namespace {

// Expansions of degree k have 2^k terms; the weights are 32-bit integers.
constexpr std::size_t kMaxConvertibleDegree = 30;

template <class Kind>
void CheckConvertibleDegree(const TermKey<Kind>& k) {
  if (k.size() > kMaxConvertibleDegree) {
    throw std::invalid_argument("cannot convert a term of degree " + std::to_string(k.size()) +
                                " between binary and Ising variables: the expansion would have 2^" +
                                std::to_string(k.size()) + " terms (the limit is degree 30)");
  }
}

// Whether every piece of the Ising expansion of a binary term of degree k
// (at most 30) with coefficient c is zero under the zero rule: the pieces
// are +-c / 2^k, made as TermToIsing and Scale make them.
template <class C>
bool IsingPiecesVanish(std::size_t k, C c) {
  return IsZero((1.0 / static_cast<double>(1 << k)) * static_cast<double>(c));
}

// Calls f(subset key indices, subset size) for every subset of the key's
// indices: the empty one first, then by size, each size in lexicographic
// order of positions.
template <class F>
void ForEachSubset(const IndexVector& idx, F&& f) {
  f(IndexVector{}, 0);
  for (std::size_t m = 1; m <= idx.size(); ++m) {
    ForEachSubsetOfSize(idx, m, [&](IndexVector sub) { f(std::move(sub), m); });
  }
}

}  // namespace

template <class C>
Poly<Binary, C> TermToBinary(const TermKey<Ising>& key, bool ascending) {
  CheckConvertibleDegree(key);
  Poly<Binary, C> r;
  const std::size_t k = key.size();
  r.terms.reserve(std::size_t(1) << k);
  ForEachSubset(key.indices, [&](IndexVector sub, std::size_t m) {
    // Coefficient 2^m with sign (-1)^(k-m) (ascending) or (-1)^m (descending).
    bool negative = ascending ? ((k - m) % 2 == 1) : (m % 2 == 1);
    int w = 1 << m;
    r.AddTerm(TermKey<Binary>::FromNormalized(std::move(sub)), static_cast<C>(negative ? -w : w));
  });
  return r;
}

Poly<Ising, double> TermToIsing(const TermKey<Binary>& key, bool ascending) {
  CheckConvertibleDegree(key);
  Poly<Ising, double> r;
  const std::size_t k = key.size();
  r.terms.reserve(std::size_t(1) << k);
  const double w = 1.0 / static_cast<double>(1 << k);
  ForEachSubset(key.indices, [&](IndexVector sub, std::size_t m) {
    bool negative = !ascending && (m % 2 == 1);
    r.AddTerm(TermKey<Ising>::FromNormalized(std::move(sub)), negative ? -w : w);
  });
  return r;
}

template <class C>
Poly<Binary, C> ToBinary(const Poly<Ising, C>& p, bool ascending) {
  for (const auto& kv : p.terms) CheckConvertibleDegree(kv.first);
  Poly<Binary, C> r;
  // Each term's expansion scaled and added: an integer sum past 32 bits goes
  // on in 64 bits.
  ExactSteps<Poly<Binary, C>> sum(r);
  for (const auto& [k, c] : p.terms) {
    sum.Step(
        [&](Poly<Binary, C>& acc) {
          Poly<Binary, C> e = TermToBinary<C>(k, ascending);
          e.Scale(c);
          acc.AddPoly(e);
        },
        [&](auto& w) { w.AddAll(TermToBinary<C>(k, ascending), c); });
  }
  sum.Finish();
  return r;
}

template <class C>
Poly<Ising, double> ToIsing(const Poly<Binary, C>& p, bool ascending) {
  for (const auto& kv : p.terms) CheckConvertibleDegree(kv.first);
  Poly<Ising, double> r;
  for (const auto& [k, c] : p.terms) {
    // Nothing of such a term is left, and its expansion has 2^k pieces.
    if (IsingPiecesVanish(k.size(), c)) continue;
    Poly<Ising, double> e = TermToIsing(k, ascending);
    e.Scale(static_cast<double>(c));
    r.AddPoly(e);
  }
  return r;
}

template <class C>
int IsingDegree(const Poly<Binary, C>& p) {
  int degree = -1;
  for (const auto& [k, c] : p.terms) {
    const int d = static_cast<int>(k.size());
    // A degree past the conversion's limit counts as it is: it is refused.
    if (d > degree && (k.size() > kMaxConvertibleDegree || !IsingPiecesVanish(k.size(), c))) degree = d;
  }
  return degree;
}

template Poly<Binary, double> TermToBinary<double>(const TermKey<Ising>&, bool);
template Poly<Binary, int> TermToBinary<int>(const TermKey<Ising>&, bool);
template Poly<Binary, double> ToBinary(const Poly<Ising, double>&, bool);
template Poly<Binary, int> ToBinary(const Poly<Ising, int>&, bool);
template Poly<Ising, double> ToIsing(const Poly<Binary, double>&, bool);
template Poly<Ising, double> ToIsing(const Poly<Binary, int>&, bool);
template int IsingDegree(const Poly<Binary, double>&);
template int IsingDegree(const Poly<Binary, int>&);

}  // namespace liborv

// Large sums of polynomials into one new polynomial, on the machine's cores,
// with the very result of adding every term in turn on one thread.
//
// The one-thread sum adds the terms of the sources, one after another, into an
// empty polynomial with Poly::AddTerm: a term within the zero tolerance is not
// added, a sum that falls within it leaves the map (the last entry moving into
// its place), and the entries stay in the order of their first addition. On
// several threads:
//   * the input terms are dealt into shards by their key's hash, each shard
//     keeping its terms in input order;
//   * each shard sums its terms into a table of its own, so that every term's
//     coefficient sees the same additions in the same order as on one thread
//     (floating-point sums are not reassociated);
//   * no entry of the one-thread sum ever leaves it unless some coefficient
//     falls within the zero tolerance on the way, which a shard sees; then the
//     threads' work is dropped and the sum is made on one thread (the common
//     models never cancel);
//   * otherwise the order of the one-thread sum is the order of first
//     appearance: first appearances are ranked with a prefix sum, and every
//     shard writes its entries into their final places. The result's index is
//     built at its first lookup.
// Small sums, and any sum on one CPU, are made on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "core/poly.h"

namespace liborv {

// One source of terms: the entries of a term map (or any array of key and
// coefficient), real or integer, each coefficient converted to double and,
// when weighted, multiplied by the weight.
template <class Kind>
struct TermSource {
  const std::pair<TermKey<Kind>, double>* real = nullptr;
  const std::pair<TermKey<Kind>, int>* integer = nullptr;
  std::size_t size = 0;
  bool weighted = false;
  double weight = 1.0;

  static TermSource Of(const TermMap<Kind, double>& m) { return {m.begin().operator->(), nullptr, m.size()}; }
  static TermSource Of(const TermMap<Kind, double>& m, double weight) {
    return {m.begin().operator->(), nullptr, m.size(), true, weight};
  }
  static TermSource Of(const TermMap<Kind, int>& m, double weight) {
    return {nullptr, m.begin().operator->(), m.size(), true, weight};
  }
};

// Below this many input terms a sum is made on one thread: its map still
// fits the caches well enough that dealing the terms and the threads' passes
// cost more than they save (measured: 212k and 428k terms summed in 8 and
// 14 ms on one thread, 12 and 20 ms on two, 12 and 13 ms on six). Above it,
// every thread gets at least kParallelSumTermsPerThread of them: threads are
// started for every pass of the sum, and on a loaded machine each may wait
// for a CPU.
inline constexpr std::size_t kParallelSumMinTerms = 500000;
inline constexpr std::size_t kParallelSumTermsPerThread = 100000;
// A sum whose keys have two indices or fewer, none of two indices repeated,
// is made without lookups (on one thread per 128k terms) from this many input
// terms: below it the hash table stays in the caches and costs less than the
// passes over the terms that replace it (measured, fresh processes on six
// CPUs: the 30-city model's logical_model_poly, 55k terms, 1.0 ms with
// lookups and 1.2 ms without; the 60-city one, 424k terms, 15.6 ms with
// lookups, 9.2 ms without on one thread, 6.3 ms on three; the 100-city one,
// 2.0M terms, 48 ms sharded on six threads, 21 ms without lookups).
inline constexpr std::size_t kPairsApartMinTerms = std::size_t(1) << 17;

// How a sum may use threads (tests ask for a given number).
struct SumThreads {
  std::size_t workers = 0;  // 0: as many as the terms and the CPUs this process may run on allow
  std::size_t min_terms = kParallelSumMinTerms;
  bool* ran_parallel = nullptr;  // set to whether the result came from the threads
  bool* pairs_apart = nullptr;   // set to whether it came from the sum of keys of two indices all different
  std::size_t pairs_apart_min_terms = kPairsApartMinTerms;
};

// The terms of the sources in order, added with AddTerm into an empty
// polynomial (its entries with room for `spare` more terms when made on one
// thread).
template <class Kind>
Poly<Kind, double> SumTermSources(std::span<const TermSource<Kind>> sources, std::size_t spare = 0,
                                  const SumThreads& threads = {});

// The sum of the sources as by SumTermSources when no key can be in two of
// them (KeyBounds, sources of keys of IndexVector::kInline indices or
// fewer): then it is their terms one after another (those within the zero
// tolerance left out), copied on several threads when large. Nothing when
// some two sources may meet. Sums of renamed copies of one polynomial (the
// steps of a tour) are the common case.
template <class Kind>
std::optional<Poly<Kind, double>> SumApartSources(std::span<const TermSource<Kind>> sources);

// S, the sum of the sources as by SumTermSources, plus `other`, a polynomial
// whose keys are distinct, the larger of the two taken as the base: when S
// has at least as many terms as other, other's terms are added into S in
// order; otherwise S's terms are added in order into a copy of other. The
// result's index is built at its first lookup.
template <class Kind>
Poly<Kind, double> SumTermSourcesWith(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>& other,
                                      const SumThreads& threads = {});

extern template std::optional<Poly<Binary, double>> SumApartSources(std::span<const TermSource<Binary>>);
extern template std::optional<Poly<Ising, double>> SumApartSources(std::span<const TermSource<Ising>>);
extern template Poly<Binary, double> SumTermSources(std::span<const TermSource<Binary>>, std::size_t,
                                                    const SumThreads&);
extern template Poly<Ising, double> SumTermSources(std::span<const TermSource<Ising>>, std::size_t,
                                                   const SumThreads&);
extern template Poly<Binary, double> SumTermSourcesWith(std::span<const TermSource<Binary>>,
                                                        const TermMap<Binary, double>&, const SumThreads&);
extern template Poly<Ising, double> SumTermSourcesWith(std::span<const TermSource<Ising>>,
                                                       const TermMap<Ising, double>&, const SumThreads&);

}  // namespace liborv

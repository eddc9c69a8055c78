// What the C++ benchmarks share: the best-of timing of a text writer and the
// random quadratic polynomials the body benchmarks write.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <string>

#include "core/poly.h"

namespace corvane_bench {

// Best of `runs` timings of make(), in seconds; keeps the last text.
inline double Best(int runs, const std::function<std::string()>& make, std::string& text) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    text = make();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Adds random quadratic terms x_i x_j (i != j, both below 100000) with
// coefficients drawn from `value` until `poly` has `terms` terms.
inline void AddRandomQuadraticTerms(liborv::Poly<liborv::Binary, double>& poly, std::size_t terms,
                                    std::mt19937_64& rng, std::uniform_real_distribution<double>& value) {
  std::uniform_int_distribution<liborv::Index> index(0, 99999);
  while (poly.size() < terms) {
    liborv::Index i = index(rng), j = index(rng);
    if (i == j) continue;
    poly.AddTerm(liborv::TermKey<liborv::Binary>{i, j}, value(rng));
  }
}

}  // namespace corvane_bench

// Subsets of a term's variables: the changes between 0/1 and spin variables
// write a term over every subset of its variables, and the range
// constraints' integer-values test sums coefficients over them.
#pragma once

#include <cstddef>
#include <vector>

#include "core/term_key.h"

namespace liborv {

// Calls f(subset) for every subset of m of idx's indices (0 < m <= size), in
// lexicographic order of their positions.
template <class F>
void ForEachSubsetOfSize(const IndexVector& idx, std::size_t m, F&& f) {
  const std::size_t k = idx.size();
  std::vector<std::size_t> pos(m);
  for (std::size_t i = 0; i < m; ++i) pos[i] = i;
  while (true) {
    IndexVector sub;
    for (std::size_t i = 0; i < m; ++i) sub.push_back(idx[pos[i]]);
    f(std::move(sub));
    // Next combination of m positions out of k.
    std::size_t i = m;
    while (i > 0 && pos[i - 1] == k - m + (i - 1)) --i;
    if (i == 0) break;
    ++pos[i - 1];
    for (std::size_t j = i; j < m; ++j) pos[j] = pos[j - 1] + 1;
  }
}

}  // namespace liborv

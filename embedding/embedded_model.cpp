/*
 * Turns a logical polynomial and a finished embedding into the polynomial a machine receives, in
 * two stages. MakeCliqueEmbedding builds the logical matrix and has EmbedPoly divide each
 * coefficient over the vertices or couplers that carry it. AddChainStrength then works on a copy
 * of that polynomial and adds the chain couplings, sized per variable from the matrix.
 * CouplingNorms gets the same norms straight from the polynomial's terms, and both fall back on
 * ScaledNorm when a sum of squares overflows.
 */
#include "embedding/embedded_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/checked.h"

namespace liborv::minor_embedding {

namespace {

[[noreturn]] void ThrowIncomplete() { throw std::runtime_error("Complete embedding not found."); }

// c / k in the kind's arithmetic.
template <class C>
C Share(C c, std::size_t k) {
  if constexpr (kIsIntCoef<C>) {
    // The cast keeps the division signed: dividing an int by a std::size_t would first turn a
    // negative coefficient into a huge unsigned number. With it, -7 over 2 gives -3.
    return c / static_cast<int>(k);
  } else {
    return c / static_cast<double>(k);
  }
}

}  // namespace

template <class Kind, class C>
void CliqueEmbedding<Kind, C>::EmbedPoly(const Poly<Kind, C>& logical, bool balanced_split) {
  using Key = TermKey<Kind>;
  const bool balanced = balanced_split && Kind::kIsBinary;
  for (const auto& [key, c] : logical.terms) {
    if (key.empty()) {
      physical_poly.AddTerm(Key(), c);
    } else if (key.size() == 1) {
      const auto& cell = embedding.Cell(key[0], key[0]);
      if (cell.empty()) ThrowIncomplete();
      const C share = Share(c, cell.size());
      // Diagonal cells hold pairs (r, r), so the first end alone names the vertex.
      for (const auto& [a, b] : cell) physical_poly.AddTerm(Key{a}, share);
    } else if (key.size() == 2) {
      const std::uint32_t i = key[0], j = key[1];
      const auto& cell = embedding.Cell(i, j);
      if (cell.empty()) ThrowIncomplete();
      const C q = Share(c, cell.size());
      for (const auto& [u, v] : cell) physical_poly.AddTerm(Key{u, v}, q);
      if (!balanced) continue;
      for (std::uint32_t chain_of : {i, j}) {
        const auto& chain = embedding.chains[chain_of];
        // Half of c goes to each chain, hence the factor 2. For real c = 4, one coupler and two
        // chains of 2 vertices, each vertex gets 1 and each coupler end -2: with both chains at 1
        // the linear terms sum to 4 - 4 = 0, and with one chain at 1 to 2 - 2 = 0.
        const C spread = Share(c, 2 * chain.size());
        for (std::uint32_t r : chain) physical_poly.AddTerm(Key{r}, spread);
      }
      C half;
      if constexpr (kIsIntCoef<C>) {
        half = -(q / 2);
      } else {
        half = 0.5 * (-q);
      }
      for (const auto& [u, v] : cell) {
        physical_poly.AddTerm(Key{u}, half);
        physical_poly.AddTerm(Key{v}, half);
      }
    } else {
      throw std::invalid_argument("argument poly must be quadratic equation");
    }
  }
}

template <class Kind, class C>
CliqueEmbedding<Kind, C> MakeCliqueEmbedding(const Poly<Kind, C>& logical, Embedding embedding, bool balanced_split) {
  // Read before the embedding is moved into the record below.
  const std::uint64_t n = embedding.num_variables;
  CliqueEmbedding<Kind, C> record{PolyToMatrix(logical, n, MatrixOf<Kind, C>()).first, Poly<Kind, C>(),
                                  std::move(embedding)};
  record.EmbedPoly(logical, balanced_split);
  return record;
}

void CheckChainStrength(double chain_strength_ratio, double norm_floor) {
  // Written so that NaN fails too.
  if (!(chain_strength_ratio >= 0.0) || !(norm_floor >= 0.0)) {
    throw std::out_of_range("chain_strength_ratio must be >= 0");
  }
}

namespace {

// The norm of finite values whose sum of squares passes the largest double
// (couplings above about 1e154): each value is divided by the largest first.
// Used only where the plain sum overflows, so that every other norm stays
// the plain sum's square root, bit for bit.
double ScaledNorm(const std::vector<double>& values) {
  double largest = 0.0;
  for (double x : values) largest = std::max(largest, std::abs(x));
  // Returns 0 or infinity unchanged, since the division below would give 0 / 0 or inf / inf, which
  // is NaN.
  if (!std::isfinite(largest) || largest == 0.0) return std::sqrt(largest);
  double sum = 0.0;
  for (double x : values) sum += (x / largest) * (x / largest);
  // The scaled sum lies between 1 and the number of values, so it cannot overflow. For 3e200 and
  // 4e200 it is 0.5625 + 1, and the result is 4e200 * 1.25 = 5e200.
  return largest * std::sqrt(sum);
}

}  // namespace

template <class Kind, class C>
std::vector<double> CouplingNorms(const Poly<Kind, C>& logical, std::uint64_t n) {
  std::vector<double> sums(n, 0.0);
  for (const auto& [key, c] : logical.terms) {
    if (key.size() != 2) continue;
    const double x = static_cast<double>(c);
    sums[key[0]] += x * x;
    sums[key[1]] += x * x;
  }
  // The couplings of the variables whose sum overflowed, gathered only when
  // one did.
  std::vector<std::vector<double>> overflowed;
  if (std::any_of(sums.begin(), sums.end(), [](double s) { return std::isinf(s); })) {
    overflowed.resize(n);
    for (const auto& [key, c] : logical.terms) {
      if (key.size() != 2) continue;
      for (Index e : key) {
        if (std::isinf(sums[e])) overflowed[e].push_back(static_cast<double>(c));
      }
    }
  }
  // The lists in overflowed are indexed only for an infinite sum, which is exactly when they were
  // allocated. Each sum is replaced by its own norm, so later entries are still tested as sums.
  for (std::uint64_t e = 0; e < n; ++e) sums[e] = std::isinf(sums[e]) ? ScaledNorm(overflowed[e]) : std::sqrt(sums[e]);
  return sums;
}

template <class C>
C ChainStrengthOf(double norm, double chain_strength_ratio, double norm_floor) {
  const double s = (norm > norm_floor ? norm : norm_floor) * chain_strength_ratio;
  if constexpr (kIsIntCoef<C>) {
    const double t = std::trunc(s);
    // The negated test also rejects NaN, which an infinite norm times a ratio of 0 produces. It
    // must precede the cast, which is undefined for a value outside int. A strength of 7.5 becomes
    // 7.
    if (!(t <= static_cast<double>(std::numeric_limits<int>::max()))) ThrowIntOverflow();
    return static_cast<int>(t);
  } else {
    return s;
  }
}

template <class Kind, class C>
PhysicalModel<Kind, C> AddChainStrength(const CliqueEmbedding<Kind, C>& record, double chain_strength_ratio,
                                        double norm_floor) {
  CheckChainStrength(chain_strength_ratio, norm_floor);
  const auto& m = record.logical_matrix;
  const std::uint64_t n = m.size();
  PhysicalModel<Kind, C> out{record.embedding.vertex_to_variable, {}, record.physical_poly};
  out.chains.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    out.chains.push_back(record.embedding.chains[e]);
    // The logical matrix is upper-triangular, so the smaller index must come first whichever side
    // of the diagonal j is on.
    const auto coupling = [&](std::uint64_t j) { return static_cast<double>(m(std::min(e, j), std::max(e, j))); };
    double square_sum = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) {
      if (j == e) continue;
      square_sum += coupling(j) * coupling(j);
    }
    double norm = std::sqrt(square_sum);
    if (std::isinf(square_sum)) {
      std::vector<double> values;
      values.reserve(n);
      for (std::uint64_t j = 0; j < n; ++j) {
        if (j != e) values.push_back(coupling(j));
      }
      norm = ScaledNorm(values);
    }
    const C strength = ChainStrengthOf<C>(norm, chain_strength_ratio, norm_floor);
    // A chain of one vertex has no couplers and so gains no terms, whatever its strength.
    for (const auto& [u, v] : record.embedding.chain_couplers[e]) AddChainCoupler(out.poly, u, v, strength);
  }
  return out;
}

// The header declares these instantiations extern, so the template bodies here are compiled only
// for the combinations listed below. A new kind or coefficient type has to be added to both lists.
#define LIBORV_EMBEDDED_MODEL_INSTANTIATE(Kind, C)                                                   \
  template struct CliqueEmbedding<Kind, C>;                                                         \
  template CliqueEmbedding<Kind, C> MakeCliqueEmbedding(const Poly<Kind, C>&, Embedding, bool);     \
  template PhysicalModel<Kind, C> AddChainStrength(const CliqueEmbedding<Kind, C>&, double, double); \
  template std::vector<double> CouplingNorms(const Poly<Kind, C>&, std::uint64_t);
LIBORV_EMBEDDED_MODEL_INSTANTIATE(Binary, double)
LIBORV_EMBEDDED_MODEL_INSTANTIATE(Binary, int)
LIBORV_EMBEDDED_MODEL_INSTANTIATE(Ising, double)
LIBORV_EMBEDDED_MODEL_INSTANTIATE(Ising, int)
template double ChainStrengthOf<double>(double, double, double);
template int ChainStrengthOf<int>(double, double, double);

}  // namespace liborv::minor_embedding

// The logical model matrix written by row ranges on several threads: every
// cell and constant must have the bits of one thread walking the term lists,
// and of the polynomial sum of the penalties added to the objective's matrix.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/logical_matrix_cells.h"
#include "poly_test_helpers.h"

using namespace liborv;

namespace {

constexpr std::uint64_t kN = 10;

// Keys of degree 0 to 2 over kN variables, drawn from a small pool so that
// every cell gets many additions: cancellations, sums that fall within the
// zero tolerance and start again, tiny terms, large and small magnitudes.
template <class Kind, class C>
std::vector<Poly<Kind, C>> RandomPenalties(std::uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<Index> var(0, kN - 1);
  std::uniform_int_distribution<int> degree(0, 2);
  std::vector<C> coefs;
  if constexpr (std::is_same_v<C, int>) {
    coefs = {1, -1, 2, -2, 3, 7};
  } else {
    coefs = {1, -1, -1 + 1e-12, 0.3, 1e16, -1e16, 5e-11, 0.5, -0.5, 1e-5};
  }
  std::uniform_int_distribution<std::size_t> pick(0, coefs.size() - 1);
  std::vector<Poly<Kind, C>> out;
  for (int p = 0; p < count; ++p) {
    Poly<Kind, C> poly;
    for (int t = 0; t < 12; ++t) {
      std::vector<Index> idx;
      for (int d = degree(rng); d > 0; --d) idx.push_back(var(rng));
      poly.AddTerm(typename Poly<Kind, C>::Key(idx), coefs[pick(rng)]);
    }
    out.push_back(std::move(poly));
  }
  return out;
}

// An objective with one term per cell and -0 among its coefficients.
template <class Kind>
Poly<Kind, double> Objective(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-2, 2);
  Poly<Kind, double> p;
  p.terms.AppendUnique(typename Poly<Kind, double>::Key(), -0.0);
  for (Index i = 0; i < kN; ++i) {
    for (Index j = i; j < kN; ++j) {
      if ((i + j) % 3 == 0) continue;
      const double c = (i * j) % 5 == 1 ? -0.0 : value(rng);
      p.terms.AppendUnique(i == j ? typename Poly<Kind, double>::Key{i} : typename Poly<Kind, double>::Key{i, j}, c);
    }
  }
  return p;
}

template <class Kind>
bool SameBits(const MatrixOf<Kind, double>& a, const MatrixOf<Kind, double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.cell_count() * sizeof(double)) == 0;
}

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

enum class Source { kPolynomial, kCached, kNone };

struct Case {
  std::string name;
  std::vector<std::uint64_t> bounds;
};

// One range (the plain loops), several, a thread per row (the terms of every
// column spread over all threads), empty ranges (the first one still takes
// the constants), and the ranges the model itself would use.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"one range", {0, kN}},
      {"two ranges", {0, 4, kN}},
      {"a range per row", {}},
      {"empty ranges", {0, 0, 3, 3, 7, kN, kN}},
      {"by cells, 3", RowRangesByCells(kN, 3)},
      {"by cells, 7", RowRangesByCells(kN, 7)},
  };
  for (std::uint64_t r = 0; r <= kN; ++r) cases[2].bounds.push_back(r);
  return cases;
}

template <class Kind, class C>
void CheckEveryRangeGivesTheOneThreadBits(bool against_poly_sum) {
  using M = MatrixOf<Kind, double>;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const auto penalties = RandomPenalties<Kind, C>(seed, 40);
    const std::vector<double> weights = {1.0, 2.0, -1.0, 0.5, 1e-6};
    std::vector<WeightedPenalty<Kind, C>> weighted;
    for (std::size_t i = 0; i < penalties.size(); ++i) {
      weighted.push_back({&penalties[i], weights[i % weights.size()]});
    }
    const Poly<Kind, double> objective = Objective<Kind>(seed);
    M cached = PolyToMatrix<Kind, double>(objective, kN, M()).first;
    cached(2, 5) = -0.0;
    for (Source source : {Source::kPolynomial, Source::kCached, Source::kNone}) {
      const M* from = source == Source::kCached ? &cached : nullptr;
      const Poly<Kind, double>* poly = source == Source::kPolynomial ? &objective : nullptr;
      M one(kN);
      const LogicalModelCells one_sums = FillLogicalModelCells<Kind, C>(
          one, weighted, from, poly, std::vector<std::uint64_t>{0, kN});
      if (against_poly_sum) {
        // The cells of the polynomial sum of the penalties added into the
        // objective's matrix: what the model's logical matrix must hold.
        Poly<Kind, double> sum;
        for (const auto& [p, w] : weighted) sum.AddPoly(p->Scaled(w));
        M start = from ? *from : poly ? PolyToMatrix<Kind, double>(*poly, kN, M()).first : M(kN);
        const auto [expected, constant] = PolyToMatrix<Kind, double>(sum, kN, std::move(start));
        EXPECT_TRUE(SameBits<Kind>(one, expected)) << seed << " " << static_cast<int>(source);
        EXPECT_EQ(one_sums.present, sum.size());
        EXPECT_EQ(Bits(one_sums.penalty_constant), Bits(constant));
        if (poly) {
          EXPECT_EQ(Bits(one_sums.objective_constant), Bits(PolyToMatrix<Kind, double>(*poly, kN, M()).second));
        }
      }
      for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name + ", seed " + std::to_string(seed) + ", source " +
                     std::to_string(static_cast<int>(source)));
        M many(kN);
        const LogicalModelCells sums = FillLogicalModelCells<Kind, C>(many, weighted, from, poly, c.bounds);
        EXPECT_TRUE(sums.fits);
        EXPECT_TRUE(SameBits<Kind>(many, one));
        EXPECT_EQ(sums.present, one_sums.present);
        EXPECT_EQ(Bits(sums.penalty_constant), Bits(one_sums.penalty_constant));
        EXPECT_EQ(Bits(sums.objective_constant), Bits(one_sums.objective_constant));
      }
    }
  }
}

TEST(LogicalMatrixCells, EveryRowRangeGivesTheOneThreadBits) {
  CheckEveryRangeGivesTheOneThreadBits<Binary, double>(true);
  CheckEveryRangeGivesTheOneThreadBits<Ising, double>(true);
  CheckEveryRangeGivesTheOneThreadBits<Binary, int>(false);
}

// A term the matrix cannot hold (degree 3, an index of the matrix's size, as
// first or last index) in the first or last penalty or in the objective is
// met whichever thread's rows it would land in, and nothing is written out of
// the matrix (the sanitizer build checks the writes).
TEST(LogicalMatrixCells, ATermThatDoesNotFitIsMetOnEveryRowRange) {
  using Key = Poly<Binary, double>::Key;
  const std::vector<Key> misfits = {Key{1, 2, 3}, Key{7, 8, 9}, Key{2, kN}, Key{kN}, Key{kN, kN + 1}, Key{0, kN + 5}};
  for (const Key& bad : misfits) {
    for (int where = 0; where < 3; ++where) {
      auto penalties = RandomPenalties<Binary, double>(7, 4);
      Poly<Binary, double> objective = Objective<Binary>(7);
      Poly<Binary, double>& target = where == 0 ? penalties.front() : where == 1 ? penalties.back() : objective;
      target.terms.AppendUnique(bad, 0.75);
      std::vector<WeightedPenalty<Binary, double>> weighted;
      for (const auto& p : penalties) weighted.push_back({&p, 2.0});
      for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name + ", key of size " + std::to_string(bad.size()) + ", place " + std::to_string(where));
        MatrixOf<Binary, double> m(kN);
        EXPECT_FALSE((FillLogicalModelCells<Binary, double>(m, weighted, nullptr, &objective, c.bounds).fits));
      }
    }
  }
}

TEST(LogicalMatrixCells, RowRangesShareTheCells) {
  for (const auto& [n, chunks] : std::vector<std::pair<std::uint64_t, std::size_t>>{
           {0, 1}, {1, 4}, {3, 8}, {10, 3}, {10000, 6}, {10001, 7}}) {
    const auto bounds = RowRangesByCells(n, chunks);
    ASSERT_EQ(bounds.size(), chunks + 1) << n;
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), n);
    const std::uint64_t cells = n * (n + 1) / 2;
    for (std::size_t k = 0; k < chunks; ++k) {
      ASSERT_LE(bounds[k], bounds[k + 1]) << n;
      // Each range holds its share of the cells, give or take one row.
      const std::uint64_t first = MatrixOf<Binary, double>::Position(n, bounds[k], bounds[k]);
      const std::uint64_t last = MatrixOf<Binary, double>::Position(n, bounds[k + 1], bounds[k + 1]);
      EXPECT_LE(last - first, cells / chunks + n + 1) << n << " " << k;
    }
  }
}

}  // namespace

// Energies of many solutions: bit for bit the one-solution loops, whatever the
// kernel, the grouping of solutions and the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/matrix_energies.h"

namespace {

using liborv::IsingMatrix;
using liborv::QuboMatrix;
using liborv::matrix_detail::BulkKernel;

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<BulkKernel> AvailableKernels() {
  std::vector<BulkKernel> kernels{BulkKernel::kOneByOne};
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) kernels.push_back(BulkKernel::kAvx2);
  if (__builtin_cpu_supports("avx512f")) kernels.push_back(BulkKernel::kAvx512);
#endif
  return kernels;
}

enum class Values { kReal, kBinary, kSpins, kNonFinite };

// A random matrix of size n and `count` solutions of `len` values.
struct Case {
  QuboMatrix<double> m;
  std::vector<double> xs;
};

Case MakeCase(std::uint64_t n, std::uint64_t count, std::uint64_t len, Values values, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> real(-3.0, 3.0);
  Case c{QuboMatrix<double>(n), std::vector<double>(count * len)};
  double* cells = c.m.data();
  for (std::uint64_t k = 0; k < c.m.cell_count(); ++k) cells[k] = real(rng);
  if (values == Values::kNonFinite && c.m.cell_count() > 2) {
    cells[c.m.cell_count() / 2] = std::numeric_limits<double>::infinity();
    cells[1] = std::numeric_limits<double>::quiet_NaN();
  }
  for (double& x : c.xs) {
    switch (values) {
      case Values::kReal:
        x = real(rng);
        break;
      case Values::kSpins:
        x = (rng() & 1) ? 1.0 : -1.0;
        break;
      default:
        x = static_cast<double>(rng() & 1);
        break;
    }
  }
  return c;
}

struct Shape {
  std::uint64_t n, count, len;
};

class BulkKernels : public ::testing::TestWithParam<Shape> {};

// Every kernel gives each solution's one-solution quadratic form, bit for
// bit: the group sizes cover a lone solution, partial and full vectors and
// groups, leftovers and several batches; the sizes cover row tiles with
// remainders, several row and column blocks, and solutions shorter and longer
// than the matrix.
TEST_P(BulkKernels, EqualTheOneSolutionLoop) {
  const Shape s = GetParam();
  for (Values values : {Values::kReal, Values::kBinary, Values::kSpins, Values::kNonFinite}) {
    const Case c = MakeCase(s.n, s.count, s.len, values, static_cast<unsigned>(s.n * 131 + s.count));
    const std::uint64_t L = std::min(s.n, s.len);
    for (BulkKernel kernel : AvailableKernels()) {
      std::vector<double> out(s.count, -7.0);
      const bool finite = liborv::matrix_detail::AllCellsFinite(c.m.data(), c.m.cell_count());
      EXPECT_EQ(finite, values != Values::kNonFinite || c.m.cell_count() <= 2);
      liborv::matrix_detail::RealQuadraticForms(kernel, c.m.data(), s.n, c.xs.data(), s.count, s.len, out.data(),
                                                finite);
      for (std::uint64_t j = 0; j < s.count; ++j) {
        const double expected =
            L == 0 ? 0.0 : liborv::matrix_detail::RealQuadraticFormScalar(c.m.data(), s.n, c.xs.data() + j * s.len, L);
        ASSERT_TRUE(SameBits(out[j], expected)) << "kernel " << static_cast<int>(kernel) << " values "
                                                << static_cast<int>(values) << " solution " << j << ": " << out[j]
                                                << " vs " << expected;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BulkKernels,
                         ::testing::Values(Shape{0, 5, 0}, Shape{3, 0, 3}, Shape{1, 9, 1}, Shape{5, 1, 5},
                                           Shape{7, 3, 7}, Shape{7, 4, 7}, Shape{9, 8, 9}, Shape{13, 17, 13},
                                           Shape{20, 24, 11}, Shape{11, 25, 20}, Shape{33, 50, 33},
                                           Shape{66, 61, 66}, Shape{300, 200, 290}, Shape{261, 197, 300},
                                           Shape{530, 30, 530}));

// The threaded entry point against the one-solution members, for the four
// matrix kinds, with enough work to be split over threads.
TEST(EvaluateMany, EqualsTheOneSolutionMembers) {
  const std::uint64_t n = 150, count = 400;
  const Case c = MakeCase(n, count, n, Values::kReal, 5);
  std::vector<double> out(count);
  liborv::EvaluateMany(c.m, c.xs.data(), count, n, out.data());
  IsingMatrix<double> ising(n);
  std::copy_n(c.m.data(), c.m.cell_count(), ising.data());
  std::vector<double> ising_out(count);
  liborv::EvaluateMany(ising, c.xs.data(), count, n, ising_out.data());
  for (std::uint64_t j = 0; j < count; ++j) {
    ASSERT_TRUE(SameBits(out[j], c.m.QuadraticForm(c.xs.data() + j * n, n))) << j;
    ASSERT_TRUE(SameBits(ising_out[j], ising.Evaluate(c.xs.data() + j * n, n))) << j;
  }

  QuboMatrix<int> qi(n);
  IsingMatrix<int> ii(n);
  for (std::uint64_t k = 0; k < qi.cell_count(); ++k) qi.data()[k] = ii.data()[k] = static_cast<int>(k % 7) - 3;
  std::vector<int> xi(count * n);
  for (std::uint64_t k = 0; k < xi.size(); ++k) xi[k] = (k * 2654435761u >> 7) % 2 ? 1 : -1;
  std::vector<int> qo(count), io(count);
  liborv::EvaluateMany(qi, xi.data(), count, n, qo.data());
  liborv::EvaluateMany(ii, xi.data(), count, n, io.data());
  for (std::uint64_t j = 0; j < count; ++j) {
    ASSERT_EQ(qo[j], qi.QuadraticForm(xi.data() + j * n, n)) << j;
    ASSERT_EQ(io[j], ii.Evaluate(xi.data() + j * n, n)) << j;
  }
}

// An integer energy out of range raises, whichever thread meets it.
TEST(EvaluateMany, IntegerOverflowRaises) {
  const std::uint64_t n = 200, count = 300;
  QuboMatrix<int> m(n);
  m(0, 0) = std::numeric_limits<int>::max();
  std::vector<int> xs(count * n, 0);
  xs[(count - 1) * n] = 2;  // only the last solution overflows
  std::vector<int> out(count);
  EXPECT_THROW(liborv::EvaluateMany(m, xs.data(), count, n, out.data()), std::overflow_error);
}

}  // namespace

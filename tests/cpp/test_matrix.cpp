/*
 * Checks the matrices that store a quadratic form over n variables as the n(n+1)/2 cells of the
 * upper triangle, row by row. Packed builds a matrix from literal cells and CellsOf reads them
 * back raw, so most tests are a literal in, an operation, and a literal out. The tests go from
 * storage and dense input through equality and arithmetic to polynomials, the change between 0/1
 * and ±1 variables, and energies. Integer matrices must give exact results or throw, while real
 * ones follow floating-point rules. Random data is used where an identity or a plain loop can
 * supply the expected value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "core/matrix.h"

using namespace liborv;

namespace {

using QD = QuboMatrix<double>;
using QI = QuboMatrix<int>;
using JD = IsingMatrix<double>;
using JI = IsingMatrix<int>;

// The ends of the int range drive the overflow tests. The range is lopsided: negating kMin, or
// dividing it by -1, gives 2^31, one more than kMax.
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A matrix from its packed upper triangle.
template <class M>
M Packed(std::uint64_t n, std::vector<typename M::value_type> cells) {
  // The constructor tells the layout from the number of cells, so this needs exactly n(n+1)/2 of
  // them. A list of n*n would be read as a full square and lose what lies below its diagonal.
  return M(n, cells);
}

// Copies the cells in storage order, so comparing two such vectors is exact. The == of matrices
// forgives tiny differences between reals and would hide them. An empty matrix has null data and
// no cells, which gives an empty vector.
template <class M>
std::vector<typename M::value_type> CellsOf(const M& m) {
  return std::vector<typename M::value_type>(m.data(), m.data() + m.cell_count());
}

// The quadratic form in the plain loop order, to hold the blocked kernel to.
double NaiveQuadraticForm(const QD& m, const std::vector<double>& x) {
  // Only the leading L by L block counts: extra entries of x are ignored, and a short x drops the
  // last rows and columns.
  const std::uint64_t L = std::min<std::uint64_t>(m.size(), x.size());
  double result = 0.0;
  for (std::uint64_t i = 0; i < L; ++i) {
    // Each row is summed first and multiplied by x[i] once. Floating-point sums depend on their
    // order, so regrouping this loop would change the last bits that the kernel test compares.
    double row = 0.0;
    for (std::uint64_t k = i; k < L; ++k) row += m(i, k) * x[k];
    result += row * x[i];
  }
  return result;
}

}  // namespace

// ---- storage --------------------------------------------------------------------------

TEST(MatrixStorage, SizeConstructionIsZeroAndPacked) {
  // The third number of each triple is the expected place in the packed data. Row i starts after
  // the i rows above it, which hold n, n-1, ... cells: for n = 3, cell (1, 2) is at 3 + 1 = 4 and
  // cell (2, 2) at 3 + 2 = 5.
  QD m(3);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.cell_count(), 6u);
  for (double c : CellsOf(m)) EXPECT_EQ(c, 0.0);
  const std::uint64_t expected[][3] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 1, 3}, {1, 2, 4}, {2, 2, 5}};
  for (const auto& e : expected) {
    m(e[0], e[1]) = static_cast<double>(e[2]);
    EXPECT_EQ(m.data()[e[2]], static_cast<double>(e[2]));
    EXPECT_EQ(QD::Position(3, e[0], e[1]), e[2]);
  }
  EXPECT_EQ(QD().size(), 0u);
  EXPECT_EQ(QD().data(), nullptr);
}

// Below the diagonal no cell is stored. A const read can answer 0 there, but the non-const
// operator would have to return a reference to a cell, so it throws even when the caller only
// wants to read. Indices outside the matrix throw in both, also when they lie below the diagonal,
// as (5, 1) does.
TEST(MatrixStorage, EveryAccessChecksBothIndices) {
  QI m(2);
  const QI& cm = m;
  EXPECT_THROW(m(1, 0), std::out_of_range);
  EXPECT_EQ(cm(1, 0), 0);
  for (auto [i, j] : std::initializer_list<std::pair<unsigned, unsigned>>{{0, 2}, {2, 2}, {2, 0}, {5, 1}}) {
    EXPECT_THROW(m(i, j), std::out_of_range) << i << "," << j;
    EXPECT_THROW(cm(i, j), std::out_of_range) << i << "," << j;
  }
  try {
    m(1, 0) = 1;
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "bad index");
  }
  EXPECT_THROW(QD()(0, 0), std::out_of_range);
}

// Computed in 64 bits, n(n+1)/2 wraps for these sizes: 2^32 would give 2^31 cells, the largest
// value 0 cells and the one before it a single cell. A small allocation would then succeed and
// later writes would run past it.
TEST(MatrixStorage, HugeSizesAreRefusedNotShortAllocated) {
  for (std::uint64_t n : {std::uint64_t{1} << 32, std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint64_t>::max() - 1}) {
    EXPECT_THROW(QD{n}, std::bad_alloc) << n;
    EXPECT_THROW(JI{n}, std::bad_alloc) << n;
    QD m(1);
    EXPECT_THROW(m.Resize(n), std::bad_alloc);
    // A refused Resize must leave the matrix at its old size.
    EXPECT_EQ(m.size(), 1u);
  }
}

// The start of a row depends on n, so resizing has to move cells and not just lengthen the array:
// the 4 at (1, 1) is cell 3 when n = 3 and cell 5 when n = 5. Shrinking to 2 drops the last column
// for good, so growing to 3 again brings zeros and not the old 3, 5 and 6.
TEST(MatrixStorage, ResizeKeepsTheLeadingBlock) {
  QI m = Packed<QI>(3, {1, 2, 3, 4, 5, 6});
  m.Resize(5);
  EXPECT_EQ(m, Packed<QI>(5, {1, 2, 3, 0, 0, 4, 5, 0, 0, 6, 0, 0, 0, 0, 0}));
  m.Resize(2);
  EXPECT_EQ(m, Packed<QI>(2, {1, 2, 4}));
  m.Resize(3);
  EXPECT_EQ(m, Packed<QI>(3, {1, 2, 0, 4, 0, 0}));
  QD e;
  e.Resize(2);
  EXPECT_EQ(e, QD(2));
}

TEST(MatrixStorage, CopiesAreDeep) {
  QD a = Packed<QD>(2, {1, 2, 3});
  QD b = a;
  b(0, 1) = 9;
  EXPECT_EQ(a(0, 1), 2);
  QD c = std::move(b);
  EXPECT_EQ(c(0, 1), 9);
}

// Reals are cut toward zero on the way to int: -2.7 becomes -2 and 7.99 becomes 7. The sizes must
// match, because AssignFrom does not resize its target.
TEST(MatrixStorage, AssignFromConvertsAndChecks) {
  QI i(3);
  i.AssignFrom(Packed<QD>(3, {-2.7, 2.7, -0.5, 7.99, 3, -3}));
  EXPECT_EQ(CellsOf(i), (std::vector<int>{-2, 2, 0, 7, 3, -3}));
  QD d(3);
  d.AssignFrom(i);
  EXPECT_EQ(CellsOf(d), (std::vector<double>{-2, 2, 0, 7, 3, -3}));
  EXPECT_THROW(i.AssignFrom(QD(2)), std::invalid_argument);
  // A value that no int holds leaves the target as it was.
  EXPECT_THROW(i.AssignFrom(Packed<QD>(3, {1, 1, 1, 1, 1, kNaN})), std::invalid_argument);
  EXPECT_THROW(i.AssignFrom(Packed<QD>(3, {1, 1, 1, 1, 1, 3e9})), std::overflow_error);
  // The bad value was in the last cell, behind five that convert. Storing each cell as it was
  // converted would have left ones in the first five.
  EXPECT_EQ(CellsOf(i), (std::vector<int>{-2, 2, 0, 7, 3, -3}));
}

// Cells below the diagonal print as 0 although none is stored. Reals show six significant digits,
// so 1234567 loses its last one, and a negative zero keeps its sign.
TEST(MatrixStorage, PrintsTheFullSquare) {
  EXPECT_EQ(QD().ToString(), "[]");
  EXPECT_EQ(Packed<JI>(2, {1, 2, 3}).ToString(), "[[1, 2],\n [0, 3]]");
  EXPECT_EQ(Packed<QD>(3, {1, 2.5, 0, -1, 1e-07, 1234567}).ToString(),
            "[[1, 2.5, 0],\n [0, -1, 1e-07],\n [0, 0, 1.23457e+06]]");
  EXPECT_EQ(Packed<QI>(1, {5}).ToString(), "[[5]]");
  EXPECT_EQ(Packed<QD>(1, {-0.0}).ToString(), "[[-0]]");
}

// ---- construction from dense data ----------------------------------------------------

TEST(MatrixDense, FlatLayouts) {
  // Nine values are a full square in row order, six are the packed triangle. From the square the
  // entries below the diagonal (4, 7 and 8) are dropped, not added to their mirror cells. A count
  // that is neither n*n nor n(n+1)/2 is refused.
  const QD expected = Packed<QD>(3, {1, 2, 3, 5, 6, 9});
  EXPECT_EQ(QD(3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}), expected);
  EXPECT_EQ(QD(3, std::vector<double>{1, 2, 3, 5, 6, 9}), expected);
  for (std::size_t count : {5, 7, 8, 0, 10}) {
    EXPECT_THROW(QD(3, std::vector<double>(count, 1.0)), std::invalid_argument) << count;
  }
  EXPECT_EQ(QD(0, std::vector<double>{}).size(), 0u);
  EXPECT_THROW(QD(0, std::vector<double>{1}), std::invalid_argument);
  EXPECT_EQ(QD(1, std::vector<int>{4})(0, 0), 4.0);
  // The count is checked before the cells are allocated.
  EXPECT_THROW(QD(std::uint64_t{1} << 28, std::vector<double>{}), std::invalid_argument);
  // Here the size itself is impossible, and that is reported ahead of the wrong count.
  EXPECT_THROW(QD(std::uint64_t{1} << 32, std::vector<double>{}), std::bad_alloc);
}

TEST(MatrixDense, RowLayouts) {
  using Rows = std::vector<std::vector<double>>;
  // Rows may all have n entries, or row i may have the n - i entries from the diagonal on. The two
  // shapes cannot be mixed within one input, and a single row of one entry fits both.
  const QD expected = Packed<QD>(2, {1, 2, 4});
  EXPECT_EQ(QD(Rows{{1, 2}, {3, 4}}), expected);
  EXPECT_EQ(QD(Rows{{1, 2}, {4}}), expected);
  EXPECT_EQ(QD(Rows{}).size(), 0u);
  EXPECT_EQ(QD(Rows{{7}}), Packed<QD>(1, {7}));
  for (const Rows& bad : {Rows{{1}, {2, 3}}, Rows{{}}, Rows{{1, 2, 3}, {1, 2, 3}, {1}}, Rows{{1, 2}}, Rows{{1, 2, 3}, {1, 2, 3}}}) {
    EXPECT_THROW(QD{bad}, std::invalid_argument);
  }
}

// A plain cast would turn 4294967295 into -1 and 2^32 + 5 into 5, so the range is checked in the
// source type. NaN and infinities are invalid arguments, while finite values out of range are
// overflows.
TEST(MatrixDense, IntegerTargetsRefuseWhatNoIntHolds) {
  EXPECT_EQ(CellsOf(QI(2, std::vector<double>{2.9, -2.9, -0.5})), (std::vector<int>{2, -2, 0}));
  EXPECT_EQ(CellsOf(QI(1, std::vector<std::uint32_t>{2147483647u})), (std::vector<int>{kMax}));
  EXPECT_EQ(CellsOf(QI(1, std::vector<std::int64_t>{-2147483648LL})), (std::vector<int>{kMin}));
  EXPECT_THROW(QI(1, std::vector<std::uint32_t>{4294967295u}), std::overflow_error);
  EXPECT_THROW(QI(1, std::vector<std::int64_t>{(1LL << 32) + 5}), std::overflow_error);
  EXPECT_THROW(QI(1, std::vector<std::uint64_t>{1ULL << 63}), std::overflow_error);
  EXPECT_THROW(QI(1, std::vector<double>{kNaN}), std::invalid_argument);
  EXPECT_THROW(QI(1, std::vector<double>{-kInf}), std::invalid_argument);
  EXPECT_THROW(QI(1, std::vector<double>{2147483648.0}), std::overflow_error);
  // Real targets round to the nearest double.
  EXPECT_EQ(QD(1, std::vector<std::uint64_t>{~0ULL})(0, 0), 18446744073709551616.0);
  // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53.
  EXPECT_EQ(QD(1, std::vector<std::int64_t>{(1LL << 53) + 1})(0, 0), 9007199254740992.0);
  EXPECT_EQ(QD(1, std::vector<float>{0.1f})(0, 0), static_cast<double>(0.1f));
}

TEST(MatrixDense, SquareInputNeverReadsBelowTheDiagonal) {
  // A row source that fails the test when an entry left of the diagonal is read.
  struct Row {
    std::uint64_t i, n;
    std::uint64_t size() const { return n; }
    double operator[](std::uint64_t j) const {
      // EXPECT_GE records the failure and lets the read go on, so one run reports every wrong
      // access.
      EXPECT_GE(j, i) << "entry below the diagonal was read";
      return static_cast<double>(10 * i + j);
    }
  };
  struct Rows {
    std::uint64_t n;
    std::uint64_t size() const { return n; }
    Row operator[](std::uint64_t i) const { return Row{i, n}; }
  };
  // Any type with size() and operator[] serves as rows, so the probe can stand in for a container.
  QD m{Rows{3}};
  EXPECT_EQ(m, Packed<QD>(3, {0, 1, 2, 11, 12, 22}));
  EXPECT_TRUE(m.EqualsRows(std::vector<std::vector<double>>{{0, 1, 2}, {0, 11, 12}, {0, 0, 22}}));
}

// ---- equality -------------------------------------------------------------------------

TEST(MatrixEquality, MatrixOperands) {
  EXPECT_EQ(QD(), QD());
  EXPECT_NE(QD(2), QD(3));
  EXPECT_EQ(Packed<QI>(1, {3}), Packed<QI>(1, {3}));
  EXPECT_NE(Packed<QI>(1, {3}), Packed<QI>(1, {4}));
  EXPECT_TRUE(Packed<QI>(1, {3}) == Packed<QD>(1, {3.00000000001}));
  // Between two matrices a difference of 1e-10 already counts as unequal, while the 1e-11 above
  // passes.
  EXPECT_FALSE(Packed<QD>(1, {1e-10}) == QD(1));
  EXPECT_FALSE(Packed<QD>(1, {kNaN}) == Packed<QD>(1, {5}));
  EXPECT_FALSE(Packed<QD>(1, {kNaN}) == Packed<QD>(1, {kNaN}));
  EXPECT_FALSE(Packed<QI>(1, {5}) == Packed<QD>(1, {kNaN}));
  const double inf = std::numeric_limits<double>::infinity();
  // The difference of two equal infinities is NaN, so a test of the difference alone would call
  // them unequal.
  EXPECT_TRUE(Packed<QD>(1, {inf}) == Packed<QD>(1, {inf}));
  EXPECT_FALSE(Packed<QD>(1, {inf}) == Packed<QD>(1, {-inf}));
}

TEST(MatrixEquality, DenseOperands) {
  using RowsI = std::vector<std::vector<int>>;
  using RowsD = std::vector<std::vector<double>>;
  // Comparing is stricter than constructing: the dense side must be the full square with zeros,
  // within the tolerance, below the diagonal. Rows in the packed shape, such as {1, 2}, {0}, are
  // accepted by the constructor but are never equal here.
  const QD m = Packed<QD>(2, {1, 2, 1});
  EXPECT_TRUE(m == (RowsI{{1, 2}, {0, 1}}));
  EXPECT_FALSE(m == (RowsI{{1, 2}, {2, 1}}));  // the lower triangle is not folded in
  EXPECT_FALSE(m == (RowsI{{1, 1}, {1, 1}}));
  EXPECT_FALSE(m == (RowsI{{1, 2}, {0}}));
  EXPECT_FALSE(m == (RowsI{{1, 2}, {0, 1, 0}}));
  EXPECT_FALSE(m == (RowsI{{1, 2}}));
  EXPECT_TRUE(m == (RowsD{{1, 2}, {1e-11, 1}}));
  EXPECT_FALSE(m == (RowsD{{1, 2}, {1e-9, 1}}));
  EXPECT_TRUE(QD() == RowsD{});
  EXPECT_FALSE(QD() == RowsD{{}});
  // Against dense rows a difference of exactly 1e-10 still counts as equal, unlike between two
  // matrices.
  EXPECT_TRUE(Packed<QD>(1, {1e-10}) == (RowsD{{0.0}}));
  EXPECT_FALSE(Packed<QD>(1, {5}) == (RowsD{{kNaN}}));
  EXPECT_FALSE(Packed<QD>(1, {kNaN}) == (RowsD{{kNaN}}));
  // NaN below the diagonal must also fail, though no stored cell corresponds to it.
  EXPECT_FALSE(Packed<QD>(2, {1, 0, 1}) == (RowsD{{1, 0}, {kNaN, 1}}));
  EXPECT_FALSE(Packed<QI>(1, {5}) == (RowsD{{kNaN}}));
  EXPECT_FALSE(Packed<QI>(1, {5}) == (std::vector<std::vector<float>>{{std::numeric_limits<float>::quiet_NaN()}}));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(Packed<QD>(1, {inf}) == (RowsD{{inf}}));
}

// The usual C++ conversions would turn -1 into the largest unsigned value and make the first two
// comparisons true. The third fails if the wide value is narrowed to int before comparing.
TEST(MatrixEquality, IntegerMatrixComparesIntegersByValue) {
  const QI minus_one = Packed<QI>(1, {-1});
  EXPECT_FALSE(minus_one == (std::vector<std::vector<std::uint32_t>>{{4294967295u}}));
  EXPECT_FALSE(minus_one == (std::vector<std::vector<std::uint64_t>>{{~0ULL}}));
  EXPECT_FALSE(minus_one == (std::vector<std::vector<std::int64_t>>{{4294967295LL}}));
  EXPECT_TRUE(minus_one == (std::vector<std::vector<std::int64_t>>{{-1}}));
  EXPECT_TRUE(Packed<QI>(1, {7}) == (std::vector<std::vector<std::uint64_t>>{{7}}));
  // float32 data is compared as the double it is: 16777217 is no float.
  EXPECT_FALSE(Packed<QI>(1, {16777217}) == (std::vector<std::vector<float>>{{16777216.0f}}));
  EXPECT_TRUE(Packed<QI>(1, {16777216}) == (std::vector<std::vector<float>>{{16777216.0f}}));
  EXPECT_TRUE(Packed<QD>(1, {9007199254740992.0}) ==
              (std::vector<std::vector<std::int64_t>>{{(1LL << 53) + 1}}));
}

// ---- arithmetic -----------------------------------------------------------------------

TEST(MatrixArithmetic, SumsTakeTheLargerSize) {
  // The smaller operand acts as if padded with zeros, matched by row and column and not by packed
  // position: the third cell of right is (1, 1) and is added to 22, not to 13.
  const QD left = Packed<QD>(3, {11, 12, 13, 22, 23, 33});
  const QD right = Packed<QD>(2, {0.5, 0.5, 0.5});
  EXPECT_EQ(left + right, Packed<QD>(3, {11.5, 12.5, 13, 22.5, 23, 33}));
  EXPECT_EQ(left - right, Packed<QD>(3, {10.5, 11.5, 13, 21.5, 23, 33}));
  EXPECT_EQ(right + left, left + right);
  // Cells that only the right operand has are subtracted from zero, so they change sign. In the
  // int case below that means 0 - kMin, which does not fit.
  EXPECT_EQ(right - left, Packed<QD>(3, {-10.5, -11.5, -13, -21.5, -23, -33}));
  EXPECT_EQ(QD() + QD(2), QD(2));
  EXPECT_EQ(right + QD(), right);
  const QI small = Packed<QI>(1, {1});
  EXPECT_THROW(small - Packed<QI>(2, {0, 0, std::numeric_limits<int>::min()}), std::overflow_error);
  QD a = left;
  // With the same object on both sides, a cell must not be read as the right operand after it has
  // been overwritten.
  a += a;
  EXPECT_EQ(a, left * 2);
  const QD& same = a;  // an alias, as a caller's would be: the point is the aliasing
  a -= same;
  EXPECT_EQ(a, QD(3));
}

TEST(MatrixArithmetic, CoefficientTypesCombine) {
  const QI i = Packed<QI>(2, {7, -7, 14});
  // The result is real as soon as either operand is. Two ints stay int, and their division cuts
  // toward zero, so -7 / 2 is -3.
  static_assert(std::is_same_v<decltype(i + QD(2)), QD>);
  static_assert(std::is_same_v<decltype(QD(2) - i), QD>);
  static_assert(std::is_same_v<decltype(i * 2), QI>);
  static_assert(std::is_same_v<decltype(i * 0.5), QD>);
  static_assert(std::is_same_v<decltype(2.0 * i), QD>);
  static_assert(std::is_same_v<decltype(i / 2), QI>);
  static_assert(std::is_same_v<decltype(i / 2.0), QD>);
  EXPECT_EQ(i / 2, Packed<QI>(2, {3, -3, 7}));
  EXPECT_EQ(i / 2.0, Packed<QD>(2, {3.5, -3.5, 7}));
  EXPECT_EQ(2 * i, i * 2);
  QD d = Packed<QD>(2, {1, -1, 0});
  d += i;
  EXPECT_EQ(d, Packed<QD>(2, {8, -8, 14}));
  // Division of reals by zero does not throw: 1, -1 and 0 give infinity, minus infinity and NaN.
  const QD q = Packed<QD>(2, {1, -1, 0}) / 0.0;
  EXPECT_EQ(q(0, 0), kInf);
  EXPECT_EQ(q(0, 1), -kInf);
  EXPECT_TRUE(std::isnan(q(1, 1)));
}

TEST(MatrixArithmetic, IntegerFailuresLeaveTheOperandUnchanged) {
  // Each operation fails at one end of the matrix: += at kMax in the last cell, -= at kMin in the
  // first. Since m is reused without a reset, a partial write by any of them would show in the
  // comparison after them.
  const QI start = Packed<QI>(2, {kMin, 1, kMax});
  QI m = start;
  EXPECT_THROW(m /= 0, ZeroDivisionError);
  EXPECT_THROW(m /= -1, std::overflow_error);
  EXPECT_THROW(m *= 2, std::overflow_error);
  EXPECT_THROW(m += Packed<QI>(2, {0, 0, 1}), std::overflow_error);
  EXPECT_THROW(m -= Packed<QI>(2, {1, 0, 0}), std::overflow_error);
  EXPECT_EQ(CellsOf(m), CellsOf(start));
  EXPECT_THROW(m / 0, ZeroDivisionError);
  // The divisor is checked even when there is no cell to divide.
  EXPECT_THROW(QI() / 0, ZeroDivisionError);
  EXPECT_THROW(m * -1, std::overflow_error);
  m /= 1;
  m *= 1;
  EXPECT_EQ(CellsOf(m), CellsOf(start));
}

// ---- polynomials ----------------------------------------------------------------------

TEST(MatrixPoly, ConvertToMatrixSizes) {
  using P = Poly<Binary, double>;
  // The matrix gets one row more than the largest index and at least one row, so a constant alone
  // still gives a 1 by 1 zero matrix. The constant has no cell and comes back as the second value,
  // which is why ToPoly is compared with p less 4.
  auto [m0, c0] = ConvertToMatrix(P());
  EXPECT_EQ(m0, QD(1));
  EXPECT_EQ(c0, 0.0);
  auto [m1, c1] = ConvertToMatrix(P(3.0));
  EXPECT_EQ(m1, QD(1));
  EXPECT_EQ(c1, 3.0);
  P p;
  p.AddTerm(P::Key({0, 1}), 2.0);
  p.AddTerm(P::Key({1}), -1.0);
  p.AddConstant(4.0);
  auto [m2, c2] = ConvertToMatrix(p);
  EXPECT_EQ(m2, Packed<QD>(2, {0, 2, -1}));
  EXPECT_EQ(c2, 4.0);
  EXPECT_TRUE(m2.ToPoly().Equals(p - P(4.0)));
  auto [m3, c3] = PolyToMatrix(p, 4, QD());
  EXPECT_EQ(m3.size(), 4u);
  EXPECT_EQ(m3(0, 1), 2.0);
  EXPECT_EQ(m3(1, 1), -1.0);
}

TEST(MatrixPoly, RefusedPolynomialsWriteNothing) {
  using P = Poly<Ising, int>;
  P cubic;
  cubic.AddTerm(P::Key({0, 1, 2}), 1);
  EXPECT_THROW(ConvertToMatrix(cubic), std::invalid_argument);
  EXPECT_THROW(PolyToMatrix(cubic, 5, JI()), std::invalid_argument);
  P wide;
  wide.AddTerm(P::Key({0, 7}), 1);
  // Index 7 needs 8 rows, so 7 is the largest size that must be refused.
  EXPECT_THROW(PolyToMatrix(wide, 7, JI()), std::out_of_range);
  EXPECT_THROW(PolyToMatrix(wide, 0, JI()), std::out_of_range);
  EXPECT_EQ(PolyToMatrix(wide, 8, JI()).first(0, 7), 1);
  // The largest index asks for 2^32 rows: refused as too large, not wrapped.
  P top;
  top.AddTerm(P::Key({4294967295u}), 1);
  EXPECT_THROW(ConvertToMatrix(top), std::bad_alloc);
}

// A cell within the zero tolerance makes no term. A diagonal cell becomes a term of one variable,
// because the diagonal holds the linear part in both kinds.
TEST(MatrixPoly, ToPolySkipsZeroCellsAndKeepsTheDiagonalLinear) {
  EXPECT_TRUE(Packed<QD>(2, {0, 1e-11, 0}).ToPoly().empty());
  EXPECT_TRUE(QI(3).ToPoly().empty());
  using P = Poly<Ising, int>;
  const P p = Packed<JI>(2, {2, -1, 0}).ToPoly();
  P expected;
  expected.AddTerm(P::Key({0}), 2);
  expected.AddTerm(P::Key({0, 1}), -1);
  EXPECT_TRUE(p.Equals(expected));
  EXPECT_EQ(p.symbol, IsingDefaultSymbol);
  EXPECT_EQ(Packed<QI>(1, {1}).ToPoly().symbol, 'q');
}

// ---- binary and Ising forms ------------------------------------------------------------

namespace {

// The vectors are packed cells for n = 3. With ascending set, q = 0 stands for s = -1 (s = 2q -
// 1); otherwise q = 0 stands for s = 1 (s = 1 - 2q). The constant is what must be added to the
// result's energy to get the source's.
struct KindConversionCase {
  std::vector<double> source;
  bool ascending;
  std::vector<double> result;
  double constant;
};

class IsingToQubo : public ::testing::TestWithParam<KindConversionCase> {};
class QuboToIsing : public ::testing::TestWithParam<KindConversionCase> {};

}  // namespace

TEST_P(IsingToQubo, Example) {
  const auto& c = GetParam();
  auto [q, k] = Packed<JD>(3, c.source).ToQuboMatrix(c.ascending);
  EXPECT_EQ(CellsOf(q), c.result);
  EXPECT_EQ(k, c.constant);
}

// A pair cell J becomes 4J and takes 2J from both its diagonal cells, and a diagonal cell h gives
// 2h, or -2h when not ascending. The first cell is thus 2*1 - 2*(2 - 3) = 4, or -2 + 2 = 0. The
// constant is the sum of the pair cells, 3, because the diagonal sums to 0.
INSTANTIATE_TEST_SUITE_P(Examples, IsingToQubo,
                         ::testing::Values(KindConversionCase{{1, 2, -3, 0.5, 4, -1.5}, true, {4, 8, -12, -11, 16, -5}, 3},
                                           KindConversionCase{{1, 2, -3, 0.5, 4, -1.5}, false, {0, 8, -12, -13, 16, 1}, 3}));

TEST_P(QuboToIsing, Example) {
  const auto& c = GetParam();
  auto [j, k] = Packed<QD>(3, c.source).ToIsingMatrix(c.ascending);
  EXPECT_EQ(CellsOf(j), c.result);
  EXPECT_EQ(k, c.constant);
}

// Backwards, a pair cell Q becomes Q/4 and adds Q/4 to both its diagonal cells, which start from
// half their value: the first is 1/2 + (2 - 3)/4 = 0.25. The other direction flips the sign of the
// diagonal alone.
INSTANTIATE_TEST_SUITE_P(
    Examples, QuboToIsing,
    ::testing::Values(KindConversionCase{{1, 2, -3, 0.5, 4, -1.5}, true, {0.25, 0.5, -0.75, 1.75, 1, -0.5}, 0.75},
                      KindConversionCase{{1, 2, -3, 0.5, 4, -1.5}, false, {-0.25, 0.5, -0.75, -1.75, 1, 0.5}, 0.75}));

TEST(MatrixKinds, IntegerConversionsAreExactOrRefused) {
  // Every diagonal cell even and every cell above it a multiple of 4: exact.
  auto [j, c] = Packed<QI>(3, {2, 4, -8, 6, 12, -2}).ToIsingMatrix(true);
  auto [jd, cd] = Packed<QD>(3, {2, 4, -8, 6, 12, -2}).ToIsingMatrix(true);
  EXPECT_TRUE(j == jd);
  EXPECT_EQ(c, cd);
  auto [jf, cf] = Packed<QI>(3, {2, 4, -8, 6, 12, -2}).ToIsingMatrix(false);
  auto [jfd, cfd] = Packed<QD>(3, {2, 4, -8, 6, 12, -2}).ToIsingMatrix(false);
  EXPECT_TRUE(jf == jfd);
  EXPECT_EQ(cf, cfd);
  // The earlier truncating result would have been silently wrong here.
  EXPECT_THROW(Packed<QI>(3, {3, -5, 6, -3, 7, -1}).ToIsingMatrix(true), std::invalid_argument);
  // Halving 3, or taking a quarter of 2 in the next case, leaves a fraction that no int cell can
  // hold.
  EXPECT_THROW(Packed<QI>(1, {3}).ToIsingMatrix(true), std::invalid_argument);
  EXPECT_THROW(Packed<QI>(2, {0, 2, 0}).ToIsingMatrix(true), std::invalid_argument);
  // 3s with s = 2q - 1 is 6q - 3.
  auto [q1, k1] = Packed<JI>(1, {3}).ToQuboMatrix(true);
  EXPECT_EQ(q1(0, 0), 6);
  EXPECT_EQ(k1, -3);
  EXPECT_THROW(Packed<JI>(2, {0, kMax / 2, 0}).ToQuboMatrix(true), std::overflow_error);
  EXPECT_THROW(Packed<JI>(1, {kMax}).ToQuboMatrix(true), std::overflow_error);
  auto [e, ec] = QI().ToIsingMatrix(true);
  EXPECT_EQ(e.size(), 0u);
  EXPECT_EQ(ec, 0);
}

TEST(MatrixKinds, EnergyIdentityHoldsBothWays) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> coef(-3, 3);
  for (bool ascending : {true, false}) {
    const std::uint64_t n = 5;
    JD j(n);
    for (std::uint64_t k = 0; k < j.cell_count(); ++k) j.data()[k] = coef(gen);
    auto [q, c] = j.ToQuboMatrix(ascending);
    auto [back, c2] = q.ToIsingMatrix(ascending);
    // Going there and back restores the energy, so the two constants must cancel.
    EXPECT_NEAR(c + c2, 0.0, 1e-12);
    for (std::uint64_t k = 0; k < j.cell_count(); ++k) EXPECT_NEAR(back.data()[k], j.data()[k], 1e-12);
    // Goes through all 32 assignments, bit i being variable i: bits = 5 gives q = 1, 0, 1, 0, 0
    // and, ascending, s = 1, -1, 1, -1, -1.
    for (unsigned bits = 0; bits < (1u << n); ++bits) {
      std::vector<double> qs(n), ss(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        qs[i] = (bits >> i) & 1;
        ss[i] = ascending ? 2 * qs[i] - 1 : 1 - 2 * qs[i];
      }
      EXPECT_NEAR(j.Evaluate(ss), q.QuadraticForm(qs) + c, 1e-9);
    }
  }
}

// ---- energy ----------------------------------------------------------------------------

namespace {

// One vector with its expected energy under the same cells read as binary and as Ising. They
// differ only on the diagonal, where the Ising kind counts d*x and the quadratic form d*x*x.
struct EnergyCase {
  std::vector<double> x;
  double binary;
  double ising;
};

class MatrixEnergy : public ::testing::TestWithParam<EnergyCase> {};

}  // namespace

TEST_P(MatrixEnergy, RealMatrices) {
  const std::vector<double> cells{1, 2, -3, 0.5, 4, -1.5};
  const auto& c = GetParam();
  EXPECT_EQ(Packed<QD>(3, cells).QuadraticForm(c.x), c.binary);
  EXPECT_EQ(Packed<JD>(3, cells).Evaluate(c.x), c.ising);
}

// The Ising values equal the quadratic form plus d*(x - 1) for each diagonal cell d, which is d*x
// when x is 1 or -1. A 0 is no spin and gives -d: the first case is -3.5 - 0.5 = -4. A fourth
// entry is ignored, and two entries use the leading block, 1 + 2 + 0.5 = 3.5.
INSTANTIATE_TEST_SUITE_P(Examples, MatrixEnergy,
                         ::testing::Values(EnergyCase{{1, 0, 1}, -3.5, -4}, EnergyCase{{1, 1, 1}, 3, 3},
                                           EnergyCase{{1, 1, 1, 1}, 3, 3}, EnergyCase{{1, 1}, 3.5, 3.5},
                                           EnergyCase{{1}, 1, 1}, EnergyCase{{}, 0, 0},
                                           EnergyCase{{1, -1, 1}, -9, -10}));

// Only the final energy has to fit an int. The cases that throw end outside the range, and those
// that pass it on the way and come back must succeed.
TEST(MatrixEnergyInt, ExactOrRaises) {
  const std::vector<int> cells{2, 4, -6, 1, 8, -3};
  EXPECT_EQ(Packed<QI>(3, cells).Evaluate(std::vector<int>{1, 0, 1}), -7);
  EXPECT_EQ(Packed<JI>(3, cells).Evaluate(std::vector<int>{1, -1, 1}), -20);
  EXPECT_EQ(QI().Evaluate(std::vector<int>{1, 1}), 0);
  EXPECT_THROW(Packed<QI>(2, {kMax, 1, 0}).Evaluate(std::vector<int>{1, 1}), std::overflow_error);
  EXPECT_THROW(Packed<QI>(1, {2}).Evaluate(std::vector<int>{kMax}), std::overflow_error);
  // The quadratic part alone leaves the 32-bit range, the Ising energy does not.
  EXPECT_EQ(Packed<JI>(2, {kMax, 0, kMax}).Evaluate(std::vector<int>{1, -1}), 0);
  // Intermediate sums may leave the range as long as the result is back in it.
  EXPECT_EQ(Packed<QI>(2, {kMax, kMax, kMin}).Evaluate(std::vector<int>{1, 1}), kMax - 1);
}

// The constant must be added before the range check. Here kMax + 1 alone does not fit, but with -5
// it is kMax - 4.
TEST(MatrixEnergyInt, WithAConstantNarrowedOnce) {
  // Energies of 2^31 and -2^31 - 1 that fit with their constants.
  EXPECT_EQ(Packed<QI>(2, {kMax, 1, 0}).EvaluatePlus(std::vector<int>{1, 1}, -5), kMax - 4);
  EXPECT_EQ(Packed<JI>(2, {kMin, 0, -1}).EvaluatePlus(std::vector<int>{1, 1}, 7), kMin + 6);
  EXPECT_THROW(Packed<QI>(2, {kMax, 1, 0}).EvaluatePlus(std::vector<int>{1, 1}, 5), std::overflow_error);
  EXPECT_THROW(Packed<JI>(1, {kMin}).EvaluatePlus(std::vector<int>{1}, -1), std::overflow_error);
  // The real kinds add the constant to the energy, as Evaluate(x) + c.
  EXPECT_EQ(Packed<JD>(2, {1.5, 2, -1}).EvaluatePlus(std::vector<int>{1, -1}, 0.25), 0.75);
}

TEST(MatrixEnergyReal, BlockedKernelMatchesThePlainLoopBitForBit) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> coef(-1, 1);
  // The sizes fall just below, on and just above 8, 16 and 20, so whole blocks and leftover rows
  // and columns both occur; 0 covers null data.
  for (std::uint64_t n : {0, 1, 7, 8, 9, 15, 16, 17, 19, 20, 21, 32, 35, 63, 100}) {
    QD m(n);
    for (std::uint64_t k = 0; k < m.cell_count(); ++k) m.data()[k] = coef(gen) * 1e3;
    // The vector is as long as the matrix, shorter and longer. For the short one the kernels need
    // n and L separately: n sets where each packed row starts, L where the sums stop.
    for (std::uint64_t len : {n, n / 2, n + 3}) {
      std::vector<double> x(len);
      for (auto& v : x) v = coef(gen);
      const double expected = NaiveQuadraticForm(m, x);
      const std::uint64_t L = std::min(n, len);
      EXPECT_EQ(m.QuadraticForm(x), expected) << n << " " << len;
      EXPECT_EQ(matrix_detail::RealQuadraticFormScalar(m.data(), n, x.data(), L), expected) << n << " " << len;
#ifdef LIBORV_HAVE_AVX2_KERNEL
      // Being compiled in does not mean the CPU has AVX2, and running its instructions without it
      // would kill the test program.
      if (matrix_detail::HaveAvx2()) {
        EXPECT_EQ(matrix_detail::RealQuadraticFormAvx2(m.data(), n, x.data(), L), expected) << n << " " << len;
      }
#endif
    }
  }
  const std::vector<int> solution{1, 0, 1};
  EXPECT_EQ(Packed<QD>(3, {1, 2, -3, 0.5, 4, -1.5}).Evaluate(solution), -3.5);
  EXPECT_EQ(Packed<JD>(3, {1, 2, -3, 0.5, 4, -1.5}).Evaluate(solution), -4);
}

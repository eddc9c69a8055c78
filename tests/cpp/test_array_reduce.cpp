// Reductions of arrays and views: folds over a strided walk and the grouping
// of sums along axes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/array_reduce.h"
#include "poly_test_helpers.h"

namespace {

using liborv::ArrayShape;
using liborv::Binary;
using liborv::PolyFold;
using P = liborv::Poly<Binary, double>;
using PI = liborv::Poly<Binary, int>;
using A = liborv::PolyArray<Binary, double>;
using AI = liborv::PolyArray<Binary, int>;
using corvane_test::Vars;

// Gives element k the variable q_k, so the text of a result names the elements that were folded
// into it. The tests reduce such arrays directly and through a transposed view, which makes memory
// order and walk order differ. Constants take the place of variables where rounding or integer
// overflow decides the result.
A Symbols(ArrayShape shape) {
  A a(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = Vars<P>({static_cast<liborv::Index>(k)});
  return a;
}

// The transpose of a 2-D array, as a view would read it.
liborv::ConstAccess<Binary, double> Transposed(const A& a) {
  // Swaps extents and strides and copies nothing: a (2, 3) array reads as (3, 2) with strides (1,
  // 3). The view points into a, which has to outlive it.
  return {a.data(), {a.shape()[1], a.shape()[0]}, {1, static_cast<std::ptrdiff_t>(a.shape()[1])}};
}

TEST(ArrayFolds, AStridedWalkFoldsInItsOwnRowMajorOrder) {
  const A a = Symbols({2, 2});  // q_0 q_1 / q_2 q_3
  const auto t = Transposed(a);  // q_0 q_2 / q_1 q_3
  // The walk reads q_0, q_2, q_1, q_3, but the sum prints by variable index.
  EXPECT_EQ(liborv::FoldElements(PolyFold::kSum, t).ToString(), "q_0 + q_1 + q_2 + q_3");
  // Pairs in walk order: the inner cursor starts after the outer one.
  EXPECT_EQ(liborv::FoldElements(PolyFold::kPairSum, t).ToString(),
            "q_0 q_1 + q_0 q_2 + q_0 q_3 + q_1 q_2 + q_1 q_3 + q_2 q_3");
  EXPECT_EQ(liborv::FoldElements(PolyFold::kProduct, a.Read()).ToString(), "q_0 q_1 q_2 q_3");
  const A empty({0, 3});
  // An empty fold gives the neutral value: 1 for a product, 0 for a union.
  EXPECT_EQ(liborv::FoldElements(PolyFold::kProduct, empty.Read()).ToString(), "1");
  EXPECT_EQ(liborv::FoldElements(PolyFold::kUnion, empty.Read()).ToString(), "0");
}

TEST(ArraySumAlongAxes, RunsAreSummedBeforeTheyAreJoined) {
  A a({2, 1, 2});
  // The runs along the last axis sum to 2 and about 6e-11. The exact 2.0 expected below means the
  // tiny run sum is dropped before joining; adding all four in turn would give about
  // 2.00000000006.
  const double values[] = {1, 1, 1, -0.99999999994};
  for (int k = 0; k < 4; ++k) a[k] = P(values[k]);
  const A r = liborv::SumAlongAxes(a.Read(), {0, 2});
  ASSERT_EQ(r.shape(), ArrayShape({1}));
  EXPECT_EQ(r[0].ToScalar(), 2.0);
}

TEST(ArraySumAlongAxes, ShapesOfTheResult) {
  const A a = Symbols({2, 3});
  EXPECT_EQ(liborv::SumAlongAxes(a.Read(), {0}).shape(), ArrayShape({3}));
  EXPECT_EQ(liborv::SumAlongAxes(a.Read(), {-1}).shape(), ArrayShape({2}));
  EXPECT_EQ(liborv::SumAlongAxes(a.Read(), {0, 1}).shape(), ArrayShape({}));
  EXPECT_EQ(liborv::SumAlongAxes(a.Read(), {}).shape(), ArrayShape({2, 3}));
  // The view is (3, 2), so summing its axis 0 adds up a row of a, and element 1 is the second row.
  EXPECT_EQ(liborv::SumAlongAxes(Transposed(a), {0})[1].ToString(), "q_3 + q_4 + q_5");
}

TEST(ArraySumAlongAxes, AxisErrors) {
  const A a = Symbols({2, 3});
  // Valid axes here are -2 to 1. Order and duplicates are judged after negative axes are
  // converted: in {0, -2} the -2 becomes 0 and repeats the first.
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      {{2}, "Axis 2 out of bounds for reduction."},
      {{-3}, "Axis -3 out of bounds for reduction."},
      {{-3, 0}, "Axis -3 out of bounds for reduction."},
      {{1, 0}, "Reducing axes should be sorted and should not contain duplicates"},
      {{0, -2}, "Reducing axes should be sorted and should not contain duplicates"},
  };
  for (const auto& [axes, message] : cases) {
    try {
      liborv::SumAlongAxes(a.Read(), axes);
      ADD_FAILURE() << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(ArraySumAlongAxes, IntegerSumsRaiseInsteadOfWrapping) {
  AI a({2, 1});
  // This is the largest 32-bit integer, so adding 1 cannot be represented.
  a[0] = PI(2147483647);
  a[1] = PI(1);
  EXPECT_THROW(liborv::SumAlongAxes(a.Read(), {0}), std::overflow_error);
}

}  // namespace

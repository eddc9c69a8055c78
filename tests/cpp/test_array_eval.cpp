// Element-wise array operations: broadcasting, the element operations, the
// commits into arrays and views, and the threaded kernel agreeing with one
// thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/array_eval.h"
#include "core/array_eval_kernel.h"
#include "core/array_layout.h"
#include "core/errors.h"

namespace {

using liborv::ArrayShape;
using liborv::Binary;
using liborv::ElementOp;
using liborv::Ising;
using P = liborv::Poly<Binary, double>;
using PI = liborv::Poly<Binary, int>;
using A = liborv::PolyArray<Binary, double>;
using AI = liborv::PolyArray<Binary, int>;
using V1 = liborv::PolyArrayView<Binary, double, 1>;

// Fills a new array in row-major order with constant polynomials start, start + 1 and so on, so
// each element's value tells its position. Numbers({2, 1}, 10) holds 10 and 11.
A Numbers(ArrayShape shape, int start = 0) {
  A a(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = P(start + static_cast<int>(k));
  return a;
}

// Visits the elements through Read(), so a strided or reversed view is listed in its own logical
// order and not in storage order. Arrays and views can therefore be checked the same way.
template <class Arr>
std::vector<std::string> Texts(const Arr& a) {
  std::vector<std::string> out;
  a.Read().ForEach([&](const auto& p) { out.push_back(p.ToString()); });
  return out;
}

TEST(ArrayEval, BroadcastShapes) {
  struct Case {
    ArrayShape a, b, want;
  };
  // Shapes are aligned at their last axis and a length of 1 stretches to the other side. For {4,
  // 1, 2} with {3, 1}, 2 against 1 gives 2, 1 against 3 gives 3, and the unmatched 4 stays. A 1
  // also stretches to 0, so the result may be empty.
  for (const Case& c : std::vector<Case>{{{}, {}, {}},
                                         {{3}, {}, {3}},
                                         {{2, 1}, {1, 3}, {2, 3}},
                                         {{1}, {0}, {0}},
                                         {{4, 1, 2}, {3, 1}, {4, 3, 2}}}) {
    EXPECT_EQ(liborv::BroadcastShape(c.a, c.b), c.want);
    EXPECT_EQ(liborv::BroadcastShape(c.b, c.a), c.want);
  }
  // The last axes are 3 and 2; neither is 1, so no stretching can reconcile them.
  EXPECT_THROW(liborv::BroadcastShape({2, 3}, {2}), std::runtime_error);
}

TEST(ArrayEval, KeptShapeErrors) {
  struct Case {
    ArrayShape target, operand;
    std::string message;  // empty: accepted
  };
  const std::string incompatible = "Incompatible dimension of arrays, compile in DEBUG for more info";
  // With the shape kept, the operand may stretch but the target may not. {1, 2, 3} is refused for
  // its extra axis although it also holds six elements, and a target axis of 1 may neither grow to
  // 2 nor shrink to 0.
  for (const Case& c : std::vector<Case>{{{2, 3}, {3}, ""},
                                         {{2, 3}, {1, 3}, ""},
                                         {{2, 3}, {1, 2, 3}, "Broadcast shape has fewer elements than original expression."},
                                         {{2, 3}, {2}, incompatible},
                                         {{1, 3}, {0, 3}, incompatible},
                                         {{1, 3}, {2, 3}, incompatible}}) {
    if (c.message.empty()) {
      EXPECT_EQ(liborv::EvaluateShape(c.target, c.operand, true), c.target);
      continue;
    }
    try {
      liborv::EvaluateShape(c.target, c.operand, true);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The comparison is against a std::string, so it checks the characters of the message and
      // not the pointer.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ArrayEval, BroadcastSumOfAColumnAndARow) {
  const A col = Numbers({2, 1}, 10);
  const A row = Numbers({3});
  const A r = liborv::Evaluate(col.Read(), row.Read(), ElementOp::kAdd);
  EXPECT_EQ(r.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"10", "11", "12", "11", "12", "13"}));
}

TEST(ArrayEval, StridedAndReversedViewsAreReadAndWrittenInPlace) {
  A a = Numbers({6});
  // Every second element, backwards: positions 5, 3, 1.
  const V1 v(a.buffer(), 5, {3}, {-2});
  const P one(1);
  // The reversed subtraction takes the element from the scalar: 1 - 5, 1 - 3 and 1 - 1, in the
  // view's order.
  A r = liborv::Evaluate(v.Read(), liborv::ScalarAccess(one), ElementOp::kRSub, true);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"-4", "-2", "0"}));
  // The results go back through the view's negative stride: -4 lands at position 5, -2 at 3 and 0
  // at 1, while positions 0, 2 and 4 keep their values.
  liborv::CommitResult(v.Access(), std::move(r));
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"0", "0", "2", "-2", "4", "-4"}));
}

TEST(ArrayEval, ArrayCommitKeepsTheStorageUnlessTheShapeChanges) {
  A a = Numbers({3});
  // This view shares the array's storage, so it shows whether a commit wrote in place or moved the
  // array to other storage.
  const V1 before(a);
  const auto* storage = a.data();
  liborv::CommitResult(a, liborv::Evaluate(a.Read(), a.Read(), ElementOp::kAdd));
  EXPECT_EQ(a.data(), storage);
  EXPECT_EQ(Texts(before), (std::vector<std::string>{"0", "2", "4"}));
  const A col = Numbers({2, 1});
  // {3} against {2, 1} gives {2, 3}, which the three-element storage cannot hold, so the array
  // moves to new storage while the view stays on the old.
  liborv::CommitResult(a, liborv::Evaluate(a.Read(), col.Read(), ElementOp::kMul));
  EXPECT_EQ(a.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(Texts(before), (std::vector<std::string>{"0", "2", "4"}));  // the old storage, still alive
}

TEST(ArrayEval, IntegerKindsRaiseInsteadOfWrapping) {
  AI a({2});
  a[0] = PI(2147483647);
  // The smallest int is written as a difference because 2147483648 does not fit an int literal. It
  // has no positive counterpart, so both negating it and dividing it by -1 overflow.
  a[1] = PI(-2147483647 - 1);
  const PI one(1);
  EXPECT_THROW(liborv::Evaluate(a.Read(), liborv::ScalarAccess(one), ElementOp::kAdd), std::overflow_error);
  EXPECT_THROW(liborv::Evaluate(a.Read(), liborv::ScalarAccess(one), ElementOp::kNeg), std::overflow_error);
  EXPECT_THROW(liborv::Evaluate(a.Read(), liborv::ScalarAccess(-1), ElementOp::kFloorDiv), std::overflow_error);
  // With no elements to visit, these errors can only come from checking the scalar itself, apart
  // from the element loop.
  const AI empty(ArrayShape{0});
  EXPECT_THROW(liborv::Evaluate(empty.Read(), liborv::ScalarAccess(0), ElementOp::kFloorDiv),
               liborv::ZeroDivisionError);
  EXPECT_THROW(liborv::Evaluate(empty.Read(), liborv::ScalarAccess(-1), ElementOp::kPow), std::invalid_argument);
}

TEST(ArrayEval, AnIntegerKindMeetsARealOperandInItsRealTwin) {
  AI a({2});
  a[0] = PI(3);
  a[1] = PI(-7);
  const A r = liborv::Evaluate(a.Read(), liborv::ScalarAccess(2.0), ElementOp::kTrueDiv);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"1.5", "-3.5"}));
  // An integer divisor keeps the integer kind; -7 / 2 gives -3 here, where rounding down would
  // give -4.
  const AI q = liborv::Evaluate(a.Read(), liborv::ScalarAccess(2), ElementOp::kFloorDiv);
  EXPECT_EQ(Texts(q), (std::vector<std::string>{"1", "-3"}));  // toward zero
  const P half(0.5);
  const A s = liborv::Evaluate(a.Read(), liborv::ScalarAccess(half), ElementOp::kRSub);
  EXPECT_EQ(Texts(s), (std::vector<std::string>{"-2.5", "7.5"}));
}

TEST(ArrayEval, PowersBySquaring) {
  liborv::Poly<Ising, double> s;
  s.AddVariable(liborv::Index{0});
  // For a spin, s * s = 1, so an odd power is s and an even one is 1. The exponent is near the int
  // limit, which repeated squaring handles in about 31 rounds instead of two billion
  // multiplications.
  EXPECT_EQ(s.Pow(2147483647).ToString(), s.ToString());
  EXPECT_EQ(s.Pow(2147483646).ToString(), "1");
  P x;
  x.AddVariable(liborv::Index{0});
  x.AddConstant(1);  // (x + 1)^n = 1 + (2^n - 1) x on binary variables
  EXPECT_EQ(x.Pow(5).ToString(), P::Multiply(x, P::Multiply(x, P::Multiply(x, P::Multiply(x, x)))).ToString());
  EXPECT_EQ(x.Pow(0).ToString(), "1");
}

// Chunks split over threads give one thread's elements, and the error of the
// first failing element in row-major order.
TEST(ArrayEval, ThreadedChunksEqualOneThread) {
  const std::size_t n = 50000;
  std::vector<int> out_many(n), out_one(n);
  struct Work final : liborv::ChunkWork {
    std::vector<int>* out;
    std::size_t fail_at;
    // Handles the half-open range [begin, end) and writes only those slots, so chunks running at
    // once need no lock. Neither field has a default, so both must be set before the first run.
    void Run(std::size_t begin, std::size_t end, const liborv::ChunkControl&) override {
      for (std::size_t k = begin; k < end; ++k) {
        if (k >= fail_at && k % 1000 == 7) throw std::runtime_error(std::to_string(k));
        (*out)[k] = static_cast<int>(k * 3);
      }
    }
  };
  Work w;
  w.out = &out_many;
  // No index reaches n, so this turns the failure off.
  w.fail_at = n;
  liborv::RunChunks(n, 8, w);
  w.out = &out_one;
  liborv::RunChunks(n, 1, w);
  EXPECT_EQ(out_many, out_one);
  w.fail_at = 30000;  // fails in a late chunk; chunks after it may stop
  try {
    liborv::RunChunks(n, 8, w);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // 30007 is the first index from 30000 on that leaves 7 modulo 1000. Later chunks can fail too,
    // at 40007 for example, and even sooner in time, yet the lowest index must be the one
    // reported.
    EXPECT_STREQ(e.what(), "30007");
  }
}

// The broadcast kernel split into any number of chunks, so that chunks start
// in the middle of a row and of a plane, reads every element where one
// thread does. Both operands wrap inner axes with strides of their own, and
// each broadcasts along others: a(i, 0, l, k), stored with its last axis
// reversed, against b(j, l, 0), and a against a scalar. The size is small,
// so the split is forced here rather than left to the machine's CPUs.
TEST(ArrayEval, BroadcastChunksStartingAnywhereReadEveryElement) {
  const int I = 2, J = 4, L = 3, K = 7;
  std::vector<int> a_data(I * L * K);  // a(i, 0, l, k) = 1000 i + 10 l + k
  for (int i = 0; i < I; ++i) {
    for (int l = 0; l < L; ++l) {
      for (int k = 0; k < K; ++k) a_data[static_cast<std::size_t>((i * L + l) * K + (K - 1 - k))] = 1000 * i + 10 * l + k;
    }
  }
  // The pointer starts at the end of the first stored row, so that stride -1 walks k upwards. a(1,
  // 0, 2, 3) is at 6 + 21 + 14 - 3 = 38, which holds 1023. The stride 5 belongs to an axis of
  // length 1 and must never move the pointer; the 9 in b is the same kind of trap.
  const liborv::StridedAccess<const int> a{a_data.data() + (K - 1), {2, 1, 3, 7}, {L * K, 5, K, -1}};
  std::vector<int> b_data(J * L);  // b(j, l, 0) = 10 j + l
  for (int j = 0; j < J; ++j) {
    for (int l = 0; l < L; ++l) b_data[static_cast<std::size_t>(j * L + l)] = 10 * j + l;
  }
  const liborv::StridedAccess<const int> b{b_data.data(), {4, 3, 1}, {L, 1, 9}};
  const int scalar = -4;
  using Out = std::pair<int, int>;
  // Keeping both operands as a pair shows exactly which elements were read; in a sum, two wrong
  // reads could cancel out.
  auto pair_of = [](int x, int y) { return Out(x, y); };
  const ArrayShape shape{2, 4, 3, 7};
  for (const bool scalar_b : {false, true}) {
    const liborv::StridedAccess<const int> other = scalar_b ? liborv::ScalarAccess(scalar) : b;
    std::vector<Out> want;
    // The expected pairs come from the index formulas alone, without strides, in row-major order.
    for (int i = 0; i < I; ++i) {
      for (int j = 0; j < J; ++j) {
        for (int l = 0; l < L; ++l) {
          for (int k = 0; k < K; ++k) want.emplace_back(1000 * i + 10 * l + k, scalar_b ? scalar : 10 * j + l);
        }
      }
    }
    // There are 168 elements in rows of 7, so an even split into 5 chunks, for instance, has to
    // cut inside rows.
    for (std::size_t workers = 1; workers <= 24; ++workers) {
      // No expected pair has a negative first value, so a slot that no chunk wrote stands out.
      std::vector<Out> got(want.size(), Out(-1, -1));
      liborv::BroadcastWork<Out, const int, const int, decltype(pair_of)> work(a, other, shape, pair_of, got);
      liborv::RunChunks(got.size(), workers, work);
      EXPECT_EQ(got, want) << workers << " chunks, scalar operand " << scalar_b;
    }
  }
}

TEST(ArrayEval, ABigBroadcastEqualsItsSmallPieces) {
  const A col = Numbers({300, 1});
  const A row = Numbers({100}, 1000);
  const A r = liborv::Evaluate(col.Read(), row.Read(), ElementOp::kMul);
  // Stops the test on a wrong size, since the loops below index up to the last rows.
  ASSERT_EQ(r.size(), 30000u);
  // The steps 37 and 13 sample rows and columns across the whole result. At i = 37, j = 13 the
  // element is 37 * 1013 = 37481.
  for (std::size_t i = 0; i < 300; i += 37) {
    for (std::size_t j = 0; j < 100; j += 13) {
      EXPECT_EQ(r[i * 100 + j].ToString(), P(static_cast<int>(i * (1000 + j))).ToString());
    }
  }
}

}  // namespace

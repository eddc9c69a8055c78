// Polynomial arrays: storage and sharing, the strided access, printing, the
// nested-shape rules of the conversions, einsum, folds and symbol generators.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/poly_array.h"
#include "poly_test_helpers.h"

namespace {

using liborv::ArrayShape;
using liborv::Binary;
using liborv::Ising;
using P = liborv::Poly<Binary, double>;
using PI = liborv::Poly<Binary, int>;
using A = liborv::PolyArray<Binary, double>;
using AI = liborv::PolyArray<Binary, int>;
using V1 = liborv::PolyArrayView<Binary, double, 1>;
using V2 = liborv::PolyArrayView<Binary, double, 2>;
using corvane_test::Vars;

// Element k holds the constant k in row-major order, so a printed element tells its position in
// the buffer. Element 0 prints as "0".
A Numbers(ArrayShape shape) {
  A a(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = P(static_cast<int>(k));
  return a;
}

// Lists the elements as text in the order ForEach visits them, so one comparison covers both the
// order and the values.
std::vector<std::string> Texts(const liborv::ConstAccess<Binary, double>& a) {
  std::vector<std::string> out;
  a.ForEach([&](const P& p) { out.push_back(p.ToString()); });
  return out;
}

TEST(PolyArray, ShapeSizeAndStrides) {
  // A shape without dimensions has one element, the empty product.
  EXPECT_EQ(liborv::ShapeSize({}), 1u);
  EXPECT_EQ(liborv::ShapeSize({2, 3}), 6u);
  EXPECT_EQ(liborv::ShapeSize({2, 0, 3}), 0u);
  // The extents besides the zero multiply to 2^62, which is within the bound, so the array is
  // simply empty.
  EXPECT_EQ(liborv::ShapeSize({std::size_t(1) << 31, 0, std::size_t(1) << 31}), 0u);
  // The other extents of an array without elements bound its strides.
  EXPECT_THROW(liborv::ShapeSize({std::size_t(1) << 40, 0, std::size_t(1) << 40}), std::invalid_argument);
  EXPECT_THROW(liborv::ShapeSize({0, std::size_t(1) << 63}), std::invalid_argument);
  // The largest extent accepted is 2^63 - 1, the top of a signed 64-bit integer; one more, on the
  // line above, raises.
  EXPECT_EQ(liborv::ShapeSize({0, (std::size_t(1) << 63) - 1}), 0u);
  EXPECT_THROW(liborv::ShapeSize({std::size_t(1) << 40, std::size_t(1) << 40}), std::invalid_argument);
  // Strides count elements, not bytes: a step along the first dimension skips 3 * 4 = 12.
  EXPECT_EQ(liborv::RowMajorStrides({2, 3, 4}), (liborv::ArrayStrides{12, 4, 1}));
  // A dimension of extent 1 is never stepped along and gets the stride 0.
  EXPECT_EQ(liborv::RowMajorStrides({2, 1, 4}), (liborv::ArrayStrides{4, 0, 1}));
  EXPECT_EQ(liborv::RowMajorStrides({1}), (liborv::ArrayStrides{0}));
}

TEST(PolyArray, ConstructionAndDeepCopies) {
  A zero_d;
  EXPECT_EQ(zero_d.size(), 1u);
  EXPECT_EQ(zero_d.ndim(), 0u);
  A a = Numbers({2, 3});
  A b = a;
  EXPECT_NE(a.buffer(), b.buffer());
  // Writing to the copy must not reach a; the assignment below then brings the old value back,
  // again in a buffer of its own.
  b[0] = P(7);
  EXPECT_EQ(a[0].ToString(), "0");
  b = a;
  EXPECT_EQ(b[0].ToString(), "0");
  EXPECT_NE(a.buffer(), b.buffer());
  A moved = std::move(b);
  EXPECT_EQ(moved.size(), 6u);
  EXPECT_EQ(b.size(), 0u);  // a moved-from array is empty, never without a buffer
  EXPECT_EQ(b.shape(), ArrayShape{0});
  // The shape asks for 2 elements but the buffer brings 3; the two must agree.
  EXPECT_THROW(A(ArrayShape{2}, A::Buffer(3)), std::logic_error);
  // 2^60 * 4 = 2^62 passes the bound on sizes, so it is the allocation that fails, with another
  // exception than a bad shape.
  EXPECT_THROW(A(ArrayShape{std::size_t(1) << 60, 4}), std::bad_alloc);
}

TEST(PolyArray, ViewsShareTheBufferAndOutliveAShapeChange) {
  A a = Numbers({2, 3});
  V1 whole(a);
  // A view made from a view points at the same buffer as the array, not at a copy.
  V2 deeper(whole);
  EXPECT_EQ(deeper.buffer(), a.buffer());
  // Column 1 of a, as a view: offset 1, shape (2,), stride 3.
  V2 column(a.buffer(), 1, {2}, {3});
  EXPECT_EQ(Texts(liborv::ConstAccess<Binary, double>{column.Access().first, column.shape(), column.strides()}),
            (std::vector<std::string>{"1", "4"}));
  // The pointer already includes the offset 1, and indexing it directly ignores the strides, so
  // [3] is element 4 of a.
  column.Access().first[3] = P(40);  // writes through
  EXPECT_EQ(a[4].ToString(), "40");
  a.SetShape({3, 2});  // same elements, same buffer
  EXPECT_EQ(a.buffer(), whole.buffer());
  a = Numbers({5});  // a new buffer: the views keep the old one
  EXPECT_NE(a.buffer(), whole.buffer());
  // The 40 written through the column is still seen here, which shows that the old buffer lives on
  // and that its views share it.
  EXPECT_EQ(whole.Access().first[4].ToString(), "40");
  // The three owners are whole, deeper and column; a gave up its share when it was assigned.
  EXPECT_EQ(whole.buffer().use_count(), 3);
}

TEST(StridedAccess, VisitsInRowMajorOrderWithAnyStrides) {
  A a = Numbers({3, 4});
  // The accesses below are built on this plain pointer, so a has to stay alive and keep its buffer
  // while they are used.
  const P* base = a.data();
  // Reversed rows, every second column from the last: a[::-1, ::-2].
  liborv::ConstAccess<Binary, double> rev{base + 11, {3, 2}, {-4, -2}};
  // From element 11 the last dimension steps by -2 to 9, then the row steps by -4 to 7 and 5, then
  // to 3 and 1.
  EXPECT_EQ(Texts(rev), (std::vector<std::string>{"11", "9", "7", "5", "3", "1"}));
  // Swapping extents and strides walks down the columns: 0, 4, 8, then 1.
  liborv::ConstAccess<Binary, double> transposed{base, {4, 3}, {1, 4}};
  EXPECT_EQ(Texts(transposed).front(), "0");
  EXPECT_EQ(Texts(transposed)[1], "4");
  // With stride 0 in both dimensions the same element is visited 2 * 2 = 4 times.
  liborv::ConstAccess<Binary, double> broadcast{base + 2, {2, 2}, {0, 0}};
  EXPECT_EQ(Texts(broadcast), (std::vector<std::string>(4, "2")));
  liborv::ConstAccess<Binary, double> empty{base, {2, 0}, {0, 1}};
  EXPECT_TRUE(Texts(empty).empty());
  // Without dimensions there is still one visit, as with the size of an empty shape.
  liborv::ConstAccess<Binary, double> scalar{base + 5, {}, {}};
  EXPECT_EQ(Texts(scalar), (std::vector<std::string>{"5"}));
  EXPECT_EQ(liborv::CopyToArray(rev).shape(), (ArrayShape{3, 2}));
  // The copy is packed in visiting order, so its second element is the second one visited,
  // whatever the strides of the source were.
  EXPECT_EQ(liborv::CopyToArray(rev)[1].ToString(), "9");
}

TEST(PolyArray, SingleElementAndEvaluation) {
  // Any number of dimensions will do as long as there is exactly one element; two elements or none
  // raise below.
  A a = Numbers({1, 1});
  EXPECT_EQ(liborv::SingleElement(a.Read()).ToString(), "0");
  EXPECT_THROW(liborv::SingleElement(Numbers({2}).Read()), std::bad_cast);
  EXPECT_THROW(liborv::SingleElement(Numbers({0}).Read()), std::bad_cast);
  AI big(ArrayShape{1});
  big[0] = PI(1 << 30);
  // Turns the constant 2^30 into 2^30 q_0, so that the value given to the variable decides whether
  // the result fits.
  big[0].MultiplyAssign(Vars<PI>({0}));
  int out = 0;
  // 2^30 * 4 = 2^32 does not fit in the int output.
  EXPECT_THROW(liborv::EvaluateInto(big.Read(), std::vector<int>{4}, 1, &out), std::overflow_error);
  // The list is empty, so variable 0 takes the default 1 and the value stays 2^30.
  liborv::EvaluateInto(big.Read(), std::vector<int>{}, 1, &out);
  EXPECT_EQ(out, 1 << 30);
}

TEST(PolyArray, PrintingLayout) {
  A a(ArrayShape{2, 2});
  a[0] = Vars<P>({0});
  a[1] = Vars<P>({1});
  a[1].Scale(2);
  a[3] = Vars<P>({0, 1});
  // Elements are right-aligned to the widest text, here the 9 characters of "q_0 + q_1", across
  // all columns. Element 2 was never set and prints as 0.
  EXPECT_EQ(liborv::ArrayToString(a.Read()), "[[      q_0,     2 q_1],\n [        0, q_0 + q_1]]");
  // Without elements the extents are not shown: shape (0, 3) prints like a plain empty list.
  EXPECT_EQ(liborv::ArrayToString(Numbers({0, 3}).Read()), "[]");
  EXPECT_EQ(liborv::ArrayToString(Numbers({}).Read()), "0");
  EXPECT_EQ(liborv::ArrayToString(Numbers({1, 1, 1}).Read()), "[[[0]]]");
  // 1001 elements: summarised, the width from the shown elements only.
  EXPECT_EQ(liborv::ArrayToString(Numbers({1001}).Read()), "[   0,    1,    2, ...,  998,  999, 1000]");
}

TEST(NestedShape, RegularAndRaggedNestings) {
  // Each case is the walk of one Python value, as the conversion reports it.
  auto run = [](std::initializer_list<std::tuple<char, std::size_t, std::size_t>> events) {
    liborv::NestedShape s;
    // E enters a sequence, F is a leaf and L leaves a sequence with its number of items; the count
    // is unused for the first two. The depth is the number of sequences around the item, so the
    // outermost is entered at 0 and its direct leaves are at 1.
    for (const auto& [what, depth, count] : events) {
      if (what == 'E') s.Enter(depth);
      if (what == 'L') s.Leave(depth, count);
      if (what == 'F') s.Leaf(depth);
    }
    return s.Shape();
  };
  // [[1, 2], [3, 4]]
  EXPECT_EQ(run({{'E', 0, 0}, {'E', 1, 0}, {'F', 2, 0}, {'F', 2, 0}, {'L', 1, 2}, {'E', 1, 0}, {'F', 2, 0},
                 {'F', 2, 0}, {'L', 1, 2}, {'L', 0, 2}}),
            (ArrayShape{2, 2}));
  // [[], []]
  EXPECT_EQ(run({{'E', 0, 0}, {'E', 1, 0}, {'L', 1, 0}, {'E', 1, 0}, {'L', 1, 0}, {'L', 0, 2}}), (ArrayShape{2, 0}));
  // []
  EXPECT_EQ(run({{'E', 0, 0}, {'L', 0, 0}}), (ArrayShape{0}));
  // [[1, 2], [3]]: the second row is shorter.
  EXPECT_THROW(run({{'E', 0, 0}, {'E', 1, 0}, {'F', 2, 0}, {'F', 2, 0}, {'L', 1, 2}, {'E', 1, 0}, {'F', 2, 0},
                    {'L', 1, 1}}),
               std::invalid_argument);
  // [1, [2, 3]]: a sequence where a leaf was.
  EXPECT_THROW(run({{'E', 0, 0}, {'F', 1, 0}, {'E', 1, 0}}), std::invalid_argument);
  // [[1, 2], 3]: a leaf where a sequence was.
  EXPECT_THROW(run({{'E', 0, 0}, {'E', 1, 0}, {'F', 2, 0}, {'F', 2, 0}, {'L', 1, 2}, {'F', 1, 0}}),
               std::invalid_argument);
  // [[], [1]]: the empty row came first.
  EXPECT_THROW(run({{'E', 0, 0}, {'E', 1, 0}, {'L', 1, 0}, {'E', 1, 0}, {'F', 2, 0}, {'L', 1, 1}}),
               std::invalid_argument);
  try {
    // This is [[1], []]: the rows differ in length, so the outer dimension is the one that holds,
    // and the message must say 1.
    run({{'E', 0, 0}, {'E', 1, 0}, {'F', 2, 0}, {'L', 1, 1}, {'E', 1, 0}, {'L', 1, 0}});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("inhomogeneous shape after 1 dimensions"), std::string::npos);
  }
}

TEST(Einsum, ContractsAndChecks) {
  A a(ArrayShape{2, 3});
  // a is [[q_0, q_1, q_2], [q_3, q_4, q_5]] and b is [[0, 1], [2, 3], [4, 5]], which makes the
  // product below easy to follow by hand.
  for (liborv::Index k = 0; k < 6; ++k) a[k] = Vars<P>({k});
  A b = Numbers({3, 2});
  A ab = liborv::Einsum<Binary, double>("ij,jk->ik", {a.Read(), b.Read()});
  EXPECT_EQ(ab.shape(), (ArrayShape{2, 2}));
  EXPECT_EQ(ab[0].ToString(), "2 q_1 + 4 q_2");  // 0 q_0 + 2 q_1 + 4 q_2
  // Without an arrow both indices are summed, so the first element is the sum of all six
  // variables.
  EXPECT_EQ((liborv::Einsum<Binary, double>("ij", {a.Read()})[0].ToString()), "q_0 + q_1 + q_2 + q_3 + q_4 + q_5");
  // Starting at element 0 with stride 3 picks the first column of a, q_0 and q_3.
  const A column = liborv::CopyToArray<Binary, double>({a.data(), {2}, {3}});
  A self = liborv::Einsum<Binary, double>("i,i->", {column.Read(), column.Read()});
  EXPECT_EQ(self.ndim(), 0u);
  EXPECT_EQ(self[0].ToString(), "q_0 + q_3");  // x * x = x
  // Returns the text of the exception, so the checks below pin the exact wording; "no error"
  // stands for a call that went through.
  auto error = [&](const std::string& subscripts, std::vector<liborv::ConstAccess<Binary, double>> ops) {
    try {
      liborv::Einsum<Binary, double>(subscripts, ops);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error("ij->iij", {a.Read()}), "einstein sum subscripts string includes output subscript 'i' multiple times");
  EXPECT_EQ(error("i", {a.Read()}), "dimension of array does not match the number of indices in equation");
  // A repeated index asks for equal extents, but this array has 2 rows and 3 columns.
  EXPECT_EQ(error("ii", {a.Read()}), "operands could not be broadcast together with remapped shapes");
  EXPECT_EQ(error("ij,", {a.Read()}),
            "fewer operands provided to einstein sum function than specified in the subscripts string");
  EXPECT_EQ(error("ij", {a.Read(), a.Read()}),
            "more operands provided to einstein sum function than specified in the subscripts string");
  AI big(ArrayShape{2});
  big[0] = PI(1 << 30);
  big[1] = PI(1 << 30);
  // Each element fits, but the sum 2^30 + 2^30 = 2^31 does not.
  EXPECT_THROW((liborv::Einsum<Binary, int>("i", {big.Read()})), std::overflow_error);
}

TEST(Einsum, MonomialProductsMatchPolynomialProducts) {
  using PS = liborv::Poly<Ising, double>;
  liborv::PolyArray<Ising, double> s(ArrayShape{3});
  s[0] = Vars<PS>({0});
  s[1] = Vars<PS>({0, 1});  // s0 + s1: not a monomial
  s[2] = PS(0.5);
  // Mixes a single variable, a sum of two and a constant, so a shortcut for monomials and the
  // general product have to agree. By hand: 1 + (2 + 2 s_0 s_1) + 0.25 = 3.25 + 2 s_0 s_1.
  auto r = liborv::Einsum<Ising, double>("i,i", {s.Read(), s.Read()});
  PS want;
  for (std::size_t k = 0; k < 3; ++k) want.AddPoly(PS::Multiply(s[k], s[k]));
  EXPECT_TRUE(r[0].Equals(want));
}

TEST(ArrayListFolds, SumPairSumProductUnionXor) {
  std::vector<P> xs = {Vars<P>({0}), Vars<P>({1}), Vars<P>({2})};
  // The folds take pointers to the polynomials, so xs must not grow or go away while these lists
  // are in use.
  std::vector<const P*> items = {&xs[0], &xs[1], &xs[2]};
  const std::vector<const P*> two = {&xs[0], &xs[1]};
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kSum, items).ToString(), "q_0 + q_1 + q_2");
  // Each pair of different positions is multiplied once; no element is paired with itself.
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kPairSum, items).ToString(), "q_0 q_1 + q_0 q_2 + q_1 q_2");
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kProduct, items).ToString(), "q_0 q_1 q_2");
  // The product of no factors is 1.
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kProduct, std::vector<const P*>{}).ToString(), "1");
  // Union folds with a + b - ab and symmetric difference with a + b - 2ab, which differ just in
  // the weight of the product.
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kUnion, two).ToString(), "- q_0 q_1 + q_0 + q_1");
  EXPECT_EQ(liborv::FoldPolys(liborv::PolyFold::kSymmetricDifference, two).ToString(), "- 2 q_0 q_1 + q_0 + q_1");
}

TEST(SymbolGenerator, NumbersAndStopsAtTheLastIndex) {
  liborv::SymbolGenerator2<Binary, double> g;
  EXPECT_EQ(g.Scalar().ToString(), "q_0");
  // Scalar took number 0, so the four elements get 1 to 4 in row-major order.
  A a = g.Array({2, 2});
  EXPECT_EQ(a[3].ToString(), "q_4");
  // An array without elements uses up no number: next is still 5 afterwards.
  EXPECT_EQ(g.Array({3, 0}).size(), 0u);
  EXPECT_EQ(g.next(), 5u);
  liborv::SymbolGenerator2<Binary, double> last(4294967295u);
  // Two numbers are asked for but one is left. The check comes before any is taken, so next has
  // not moved and the last index can still be used below.
  EXPECT_THROW(last.Array({2}), std::overflow_error);
  EXPECT_EQ(last.next(), 4294967295u);
  EXPECT_EQ(last.Array({1})[0].ToString(), "q_4294967295");
  // The last index is now spent, and the counter must raise instead of wrapping round to 0.
  EXPECT_THROW(last.Scalar(), std::overflow_error);
  // A shape whose size can't be represented is refused as a bad shape, not as a lack of indices.
  EXPECT_THROW(g.Array({std::size_t(1) << 40, std::size_t(1) << 40}), std::invalid_argument);
}

}  // namespace

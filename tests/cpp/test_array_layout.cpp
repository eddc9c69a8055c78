// Layouts of arrays and views: index keys, transposition, diagonals,
// reshaping, roll axes and broadcasting; and the element work built on them
// (fill, broadcast assignment with overlap, roll).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/array_layout.h"
#include "core/poly_array_ops.h"

namespace {

using liborv::ArrayShape;
using liborv::ArrayStrides;
using liborv::Binary;
using liborv::KeyItem;
using liborv::StridedLayout;
using P = liborv::Poly<Binary, double>;
using A = liborv::PolyArray<Binary, double>;

// Checks the layout functions on plain shapes, strides and offsets first: a key or a request goes
// in, and the layout or the exact error text that comes out is compared. The key tests take their
// keys from the small helpers and constants below and mostly resolve them against one fixed (2, 3,
// 4) layout, so an expected offset is a sum of index times stride. The later tests run element
// operations on real arrays whose elements start as their own positions, so the values read back
// show which element went where. The shared constants do not change, so the tests need no
// particular order.
KeyItem I(std::int64_t i) { return KeyItem::Index(i); }
// Takes start, stop and step in that order; m needs at least three entries, since the loop reads
// m[0] to m[2]. An open member stays as KeyItem::Of left it, so Slice({kOpen, kOpen, -1}) sets the
// step alone.
KeyItem Slice(std::vector<std::int64_t> m) {  // INT64_MIN: open member
  KeyItem k = KeyItem::Of(KeyItem::kSlice);
  for (int j = 0; j < 3; ++j) {
    if (m[j] != std::numeric_limits<std::int64_t>::min()) {
      k.member[j] = KeyItem::kValue;
      k.value[j] = m[j];
    }
  }
  return k;
}
// Must stay equal to the value Slice tests for. The least 64-bit value can therefore not be given
// as a real slice member.
constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::min();
const KeyItem kNew = KeyItem::Of(KeyItem::kNewAxis);
const KeyItem kDots = KeyItem::Of(KeyItem::kEllipsis);
// Resolves to the generic "Invalid index/slice" error, which lets the order tests show whether an
// entry was reached before another check failed.
const KeyItem kBad = KeyItem::Of(KeyItem::kInvalid);

// Row-major strides of (2, 3, 4): (12, 4, 1).
const ArrayShape kShape{2, 3, 4};
// Each stride is the product of the later extents, so position (i, j, k) lies at 12i + 4j + k and
// the last element at 23.
const ArrayStrides kStrides{12, 4, 1};

// A key with the layout expected of it. Where element is true, shape and strides are not compared,
// so those rows leave them empty and the offset alone locates the element.
struct KeyCase {
  const char* name;
  liborv::KeyItems key;
  bool element;
  ArrayShape shape;
  ArrayStrides strides;
  std::ptrdiff_t offset;
};

class ResolveKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ResolveKeyTest, GivesNumpysLayout) {
  const KeyCase& c = GetParam();
  const liborv::ResolvedKey r = liborv::ResolveKey(c.key, kShape, kStrides);
  EXPECT_EQ(r.element, c.element);
  EXPECT_EQ(r.layout.offset, c.offset);
  if (!c.element) {
    EXPECT_EQ(r.layout.shape, c.shape);
    EXPECT_EQ(r.layout.strides, c.strides);
  }
}

// Offsets add start times stride over the axes. In "negative", -1, -3 and -4 become 1, 0 and 0,
// which gives 12. In "stepped", axis 1 from 1 by 2 has one position, adding 4 with stride 8, and
// axis 2 takes 0 and 3 with stride 3. "backward_from_end" starts at 3 and steps to 1, stopping
// before 0. "against_step" cannot get from 0 up to 2 with step -1, so its extent is 0 while the
// stride is still -12.
INSTANTIATE_TEST_SUITE_P(
    Keys, ResolveKeyTest,
    ::testing::Values(KeyCase{"empty", {}, false, {2, 3, 4}, {12, 4, 1}, 0},
                      KeyCase{"element", {I(1), I(2), I(3)}, true, {}, {}, 12 + 8 + 3},
                      KeyCase{"negative", {I(-1), I(-3), I(-4)}, true, {}, {}, 12},
                      KeyCase{"one_int", {I(1)}, false, {3, 4}, {4, 1}, 12},
                      KeyCase{"ellipsis_int", {kDots, I(2)}, false, {2, 3}, {12, 4}, 2},
                      KeyCase{"new_axes", {kNew, I(0), kNew}, false, {1, 1, 3, 4}, {0, 0, 4, 1}, 0},
                      KeyCase{"element_with_new_axis", {I(0), kNew, I(1), kDots, I(2)}, true, {}, {}, 6},
                      KeyCase{"reversed", {Slice({kOpen, kOpen, -1})}, false, {2, 3, 4}, {-12, 4, 1}, 12},
                      KeyCase{"stepped", {I(0), Slice({1, kOpen, 2}), Slice({kOpen, kOpen, 3})}, false, {1, 2},
                              {8, 3}, 4},
                      KeyCase{"clamped", {Slice({-5, 5, kOpen})}, false, {2, 3, 4}, {12, 4, 1}, 0},
                      KeyCase{"against_step", {Slice({0, 2, -1})}, false, {0, 3, 4}, {-12, 4, 1}, 0},
                      KeyCase{"backward_from_end", {kDots, Slice({kOpen, 0, -2})}, false, {2, 3, 2},
                              {12, 4, -2}, 3},
                      KeyCase{"one_position", {kDots, Slice({1, 2, kOpen})}, false, {2, 3, 1}, {12, 4, 1}, 1}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Index errors arrive as std::out_of_range and malformed keys as std::invalid_argument. Neither
// type derives from the other, so the order of the handlers does not matter; an exception of
// another type leaves this function and fails the test.
void ExpectKeyError(const liborv::KeyItems& key, const std::string& what, bool index_error) {
  try {
    liborv::ResolveKey(key, kShape, kStrides);
    FAIL() << "no error for " << what;
  } catch (const std::out_of_range& e) {
    EXPECT_TRUE(index_error);
    // One side is a std::string, so this compares the text and not two pointers.
    EXPECT_EQ(e.what(), what);
  } catch (const std::invalid_argument& e) {
    EXPECT_FALSE(index_error);
    EXPECT_EQ(e.what(), what);
  }
}

TEST(ResolveKey, ErrorsComeInKeyOrder) {
  ExpectKeyError({kDots, I(0), kDots}, "an index can only have a single ellipsis ('...')", true);
  // The number of entries is checked before their content: four entries for three axes fail on the
  // count although the first is malformed.
  ExpectKeyError({kBad, I(0), I(0), I(0)}, "too many indices for array: array is 3-dimensional, but 4 were indexed",
                 true);
  // Once the count fits, the first failing entry decides. Here the index comes before the
  // malformed entry and is reported; with {kBad, I(9)} the malformed entry comes first and hides
  // the bad index.
  ExpectKeyError({I(2), kBad}, "index 2 is out of bounds for axis 0 with size 2", true);
  ExpectKeyError({I(0), I(-4)}, "index -4 is out of bounds for axis 1 with size 3", true);
  ExpectKeyError({kBad, I(9)}, "Invalid index/slice", false);
  ExpectKeyError({Slice({kOpen, kOpen, 0})}, "slice step cannot be zero", false);
  // This slice has two faults, a bad start and a zero step. The bad member is reported, so members
  // are checked before the step value.
  KeyItem bad_start = Slice({kOpen, kOpen, 0});
  bad_start.member[0] = KeyItem::kBad;
  ExpectKeyError({bad_start}, "Invalid index/slice", false);
}

// Plain integer indices raise the same exception type as a key, but their text starts with
// "IndexError: ". Fewer indices than axes are accepted: one index into (4, 5) leaves shape (5).
TEST(ResolveKey, IntegerArgumentsNameTheirError) {
  const std::int64_t idx[3] = {0, 0, 0};
  try {
    liborv::ResolveIndices(idx, 3, {4, 5}, {5, 1});
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "IndexError: too many indices for array: array is 2-dimensional, but 3 were indexed");
  }
  EXPECT_EQ(liborv::ResolveIndices(idx, 1, {4, 5}, {5, 1}).layout.shape, ArrayShape({5}));
}

TEST(ResolveKey, HugeEmptyAxesCompareInFullWidth) {
  // An empty array may have an axis as long as the largest signed 64-bit
  // value, which the slice arithmetic must not overflow.
  const std::size_t huge = std::numeric_limits<std::ptrdiff_t>::max();
  const ArrayShape shape{0, huge};
  const ArrayStrides strides{0, 1};
  const KeyItem all = Slice({kOpen, kOpen, kOpen});
  // Start -3 becomes huge - 3, which leaves three positions. The expected offset is 0 and not huge
  // - 3, as the axis of length 0 leaves no element to point at.
  liborv::ResolvedKey r = liborv::ResolveKey(liborv::KeyItems{all, Slice({-3, kOpen, kOpen})}, shape, strides);
  EXPECT_EQ(r.layout.shape, ArrayShape({0, 3}));
  EXPECT_EQ(r.layout.offset, 0);
  r = liborv::ResolveKey(liborv::KeyItems{all, Slice({kOpen, kOpen, 2})}, shape, strides);
  // huge is odd, so step 2 takes the positions 0, 2, ... up to huge - 1, which are huge / 2 + 1.
  // Rounding up as (huge + 1) / 2 in signed 64-bit arithmetic would overflow.
  EXPECT_EQ(r.layout.shape, ArrayShape({0, huge / 2 + 1}));
  r = liborv::ResolveKey(liborv::KeyItems{all, I(-1)}, shape, strides);
  EXPECT_EQ(r.layout.shape, ArrayShape({0}));
  EXPECT_THROW(liborv::ResolveKey(liborv::KeyItems{I(0), I(0)}, shape, strides), std::out_of_range);
}

TEST(ResolveKey, RegionAlwaysGivesARegionOfNoDimension) {
  // The last argument asks for a region even when each axis is indexed. Without it the same key
  // gives an element at the same offset, 12 + 8 + 3.
  const auto r = liborv::ResolveKey(liborv::KeyItems{I(1), I(2), I(3)}, kShape, kStrides, true);
  EXPECT_FALSE(r.element);
  EXPECT_TRUE(r.layout.shape.empty());
  EXPECT_EQ(r.layout.offset, 23);
}

TEST(Layouts, Transposition) {
  const StridedLayout l{kShape, kStrides, 5};
  // Entry k names the old axis that becomes axis k: new axis 0 is old axis 1, with extent 3 and
  // stride 4. The offset stays 5 because permuting does not move the first element.
  const StridedLayout t = liborv::PermutedAxes(l, {1, 2, 0});
  EXPECT_EQ(t.shape, ArrayShape({3, 4, 2}));
  EXPECT_EQ(t.strides, ArrayStrides({4, 1, 12}));
  EXPECT_EQ(t.offset, 5);
  EXPECT_EQ(liborv::ReversedAxes(l).shape, ArrayShape({4, 3, 2}));
  for (const std::vector<int>& p : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2, 3}}) {
    // The inner handler compares the text and rethrows; without the rethrow EXPECT_THROW would see
    // no exception and fail.
    EXPECT_THROW(
        try { liborv::PermutedAxes(l, p); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Permutation does not have the same size as shape");
          throw;
        },
        std::runtime_error);
  }
  // These have the right length and so get past the size check: a repeated axis, a negative one
  // and one past the end. A permutation does not count negative axes from the end, unlike
  // RollAxis.
  for (const std::vector<int>& p : {std::vector<int>{0, 0, 1}, std::vector<int>{-1, 0, 1}, std::vector<int>{3, 0, 1}}) {
    EXPECT_THROW(
        try { liborv::PermutedAxes(l, p); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Permutation contains wrong axis");
          throw;
        },
        std::runtime_error);
  }
}

TEST(Layouts, Diagonal) {
  const StridedLayout l{{3, 4}, {4, 1}, 0};
  // One step along the diagonal moves a row and a column, so the stride is 4 + 1 = 5. Diagonal 1
  // starts at column 1 and has min(3, 4 - 1) = 3 elements.
  StridedLayout d = liborv::DiagonalLayout(l, 1, 0, 1);
  EXPECT_EQ(d.shape, ArrayShape({3}));
  EXPECT_EQ(d.strides, ArrayStrides({5}));
  EXPECT_EQ(d.offset, 1);
  // A negative diagonal starts further down: row 2 gives offset 2 * 4 = 8 and leaves min(3 - 2, 4)
  // = 1 element.
  d = liborv::DiagonalLayout(l, -2, 0, 1);
  EXPECT_EQ(d.shape, ArrayShape({1}));
  EXPECT_EQ(d.offset, 8);
  // Diagonal 7 lies past the last column, so it is empty and its offset stays 0 instead of 7.
  d = liborv::DiagonalLayout(l, 7, 0, 1);
  EXPECT_EQ(d.shape, ArrayShape({0}));
  EXPECT_EQ(d.offset, 0);
  // The axis not used stays in front and the diagonal comes last, with stride 4 + 2 = 6.
  d = liborv::DiagonalLayout({{2, 2, 2}, {4, 2, 1}, 0}, 0, 0, 1);
  EXPECT_EQ(d.shape, ArrayShape({2, 2}));
  EXPECT_EQ(d.strides, ArrayStrides({1, 6}));
  EXPECT_THROW(liborv::DiagonalLayout({{3}, {1}, 0}, 0, 0, 1), std::invalid_argument);
  EXPECT_THROW(liborv::DiagonalLayout(l, 0, 0, 2), std::invalid_argument);
  EXPECT_THROW(liborv::DiagonalLayout(l, 0, 1, 1), std::invalid_argument);
}

// A null error marks an accepted request. An empty shape alone could not tell, since {} is also
// the right result for a single element.
struct ReshapeCase {
  std::vector<int> request;
  std::size_t count;
  ArrayShape shape;  // empty with `error` set: refused
  const char* error;
};

TEST(Layouts, ReshapedExtents) {
  const char* kMismatch = "Negative axis size cannot be inferred. Shape mismatch.";
  const char* kCount = "Cannot reshape with incorrect number of elements. Do you mean to resize?";
  // A single -1 takes the count divided by the other extents: {-1, 3} of 6 gives 2. Without a -1,
  // a product that does not divide the count gets the first message (4 of 6), and one that divides
  // it but differs gets the second (3 of 6). {-1, 0} of 0 is refused because any extent would fit.
  // {-2, -3} multiplies to 6, so the product alone would let it through. The long request is 2^65,
  // which would wrap to 0 in 64 bits and falsely match a count of 0.
  const std::vector<ReshapeCase> cases = {
      {{2, 3}, 6, {2, 3}, nullptr},      {{-1, 3}, 6, {2, 3}, nullptr},  {{2, -1}, 6, {2, 3}, nullptr},
      {{}, 1, {}, nullptr},              {{0, 5}, 0, {0, 5}, nullptr},   {{-1}, 0, {0}, nullptr},
      {{-1, 5}, 0, {0, 5}, nullptr},     {{4}, 6, {}, kMismatch},        {{-1, 4}, 6, {}, kMismatch},
      {{3}, 6, {}, kCount},              {{}, 6, {}, kCount},            {{2, 0}, 6, {}, kCount},
      {{-1, -1}, 6, {}, kMismatch},      {{-2, -3}, 6, {}, kMismatch},   {{-1, 0}, 0, {}, kMismatch},
      {{65536, 65536, 65536, 65536, 2}, 6, {}, kMismatch},
      {{65536, 65536, 65536, 65536, 2}, 0, {}, kCount},
      // An extent below -1 is refused also where no element count could tell.
      {{-2}, 0, {}, kMismatch},          {{-1, -2}, 0, {}, kMismatch},
  };
  for (const ReshapeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request) + " of " + std::to_string(c.count));
    if (c.error == nullptr) {
      EXPECT_EQ(liborv::ReshapedExtents(c.request, c.count), c.shape);
    } else {
      try {
        liborv::ReshapedExtents(c.request, c.count);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

// With three dimensions the accepted axes are -3 to 2, and -1 means 2. With none, even axis 0 is
// refused.
TEST(Layouts, RollAxis) {
  EXPECT_EQ(liborv::RollAxis(-1, 3), 2u);
  EXPECT_EQ(liborv::RollAxis(0, 3), 0u);
  EXPECT_THROW(liborv::RollAxis(3, 3), std::runtime_error);
  EXPECT_THROW(liborv::RollAxis(-4, 3), std::runtime_error);
  EXPECT_THROW(liborv::RollAxis(0, 0), std::runtime_error);
}

TEST(Layouts, Broadcast) {
  const StridedLayout row{{3}, {1}, 2};
  // Axes are matched from the last one. The added leading axis gets stride 0, so both rows read
  // the same three elements.
  StridedLayout b = liborv::BroadcastLayout(row, {2, 3});
  EXPECT_EQ(b.shape, ArrayShape({2, 3}));
  EXPECT_EQ(b.strides, ArrayStrides({0, 1}));
  EXPECT_EQ(b.offset, 2);
  b = liborv::BroadcastLayout({{2, 1}, {1, 0}, 0}, {2, 3});
  EXPECT_EQ(b.strides, ArrayStrides({1, 0}));
  // Length 1 also stretches to length 0, which leaves nothing to read.
  b = liborv::BroadcastLayout({{1}, {0}, 0}, {0});
  EXPECT_EQ(b.shape, ArrayShape({0}));
  auto refused = [](StridedLayout v, ArrayShape region, const char* what) {
    try {
      liborv::BroadcastLayout(v, region);
      ADD_FAILURE() << what;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), what);
    }
  };
  const char* kFewer = "Broadcast shape has fewer elements than original expression.";
  const char* kIncompatible = "Incompatible dimension of arrays, compile in DEBUG for more info";
  // The number of axes must fit too: a leading axis of length 1 is not dropped to suit a region
  // with one axis.
  refused({{1, 3}, {0, 1}, 0}, {3}, kFewer);
  refused({{2}, {1}, 0}, {2, 3}, kIncompatible);
  // Stretching goes one way: the region's own length 1 does not grow to the value's 2.
  refused({{2, 3}, {3, 1}, 0}, {1, 3}, kIncompatible);
  refused({{0}, {1}, 0}, {1}, kIncompatible);
  refused({{3}, {1}, 0}, {0}, kIncompatible);
}

// Each element is the constant polynomial of its own position, so a value seen later tells where
// it was read from.
A Numbers(std::size_t n) {
  A a(ArrayShape{n});
  for (std::size_t k = 0; k < n; ++k) a[k] = P(static_cast<int>(k));
  return a;
}

// Flattens the array in walk order, so a 2 by 3 array compares as six numbers in a row.
std::vector<double> Values(const A& a) {
  std::vector<double> out;
  a.Read().ForEach([&](const P& p) { out.push_back(p.ToScalar()); });
  return out;
}

TEST(ArrayOps, AssignmentReadsTheWholeValueFirst) {
  A a = Numbers(4);
  // a[1:] = a[:-1]
  liborv::AssignBroadcast(liborv::StridedAccess<P>{a.data() + 1, {3}, {1}},
                          liborv::ConstAccess<Binary, double>{a.data(), {3}, {1}});
  // Copying forward element by element would read values already overwritten and give 0, 0, 0, 0.
  EXPECT_EQ(Values(a), std::vector<double>({0, 0, 1, 2}));
  // a[::-1] = a
  a = Numbers(4);
  // The target starts at the last element and walks back. Writing without reading the source first
  // would give 0, 1, 1, 0.
  liborv::AssignBroadcast(liborv::StridedAccess<P>{a.data() + 3, {4}, {-1}}, a.Read());
  EXPECT_EQ(Values(a), std::vector<double>({3, 2, 1, 0}));
  // a[0:3] = a[1:2]: one element fills
  a = Numbers(4);
  liborv::AssignBroadcast(liborv::StridedAccess<P>{a.data(), {3}, {1}},
                          liborv::ConstAccess<Binary, double>{a.data() + 1, {1}, {0}});
  EXPECT_EQ(Values(a), std::vector<double>({1, 1, 1, 3}));
}

TEST(ArrayOps, FailedBroadcastWritesNothing) {
  A a = Numbers(4);
  const A v = Numbers(3);
  // Length 3 does not stretch to 4, and the error has to come before the first write for the
  // values below to hold.
  EXPECT_THROW(liborv::AssignBroadcast(a.Access(), v.Read()), std::runtime_error);
  EXPECT_EQ(Values(a), std::vector<double>({0, 1, 2, 3}));
}

TEST(ArrayOps, RowBroadcastRepeats) {
  A a(ArrayShape{2, 3});
  const A row = Numbers(3);
  liborv::AssignBroadcast(a.Access(), row.Read());
  EXPECT_EQ(Values(a), std::vector<double>({0, 1, 2, 0, 1, 2}));
}

TEST(ArrayOps, FillWithOneOfItsOwnElements) {
  A a = Numbers(3);
  // The fill value refers to an element of the target, so it has to keep its value until the last
  // write is done.
  liborv::FillElements(a.Access(), a[2]);
  EXPECT_EQ(Values(a), std::vector<double>({2, 2, 2}));
}

TEST(ArrayOps, Roll) {
  A a = Numbers(6);
  a.SetShape({2, 3});
  // A flat roll crosses rows: the 5 at the end of the second row moves to the front of the first.
  EXPECT_EQ(Values(liborv::RollFlat(a.Read(), 1)), std::vector<double>({5, 0, 1, 2, 3, 4}));
  // Shifts wrap at the length: -7 over six elements is -1, one place to the left.
  EXPECT_EQ(Values(liborv::RollFlat(a.Read(), -7)), std::vector<double>({1, 2, 3, 4, 5, 0}));
  // Along axis 1 each row rolls by itself, so 2 and 5 return to the front of their own rows.
  EXPECT_EQ(Values(liborv::RollAlong(a.Read(), 1, 1)), std::vector<double>({2, 0, 1, 5, 3, 4}));
  // -5 over two rows is an odd shift, so the rows change places.
  EXPECT_EQ(Values(liborv::RollAlong(a.Read(), -5, 0)), std::vector<double>({3, 4, 5, 0, 1, 2}));
  // An axis of length 0 cannot serve as a divisor for reducing the shift, so empty arrays have to
  // come back with their shape before that.
  const A empty(ArrayShape{0, 3});
  EXPECT_EQ(liborv::RollFlat(empty.Read(), 4).shape(), ArrayShape({0, 3}));
  EXPECT_EQ(liborv::RollAlong(empty.Read(), -4, 0).shape(), ArrayShape({0, 3}));
}

TEST(ArrayOps, ConstantsRefuseVariables) {
  A a = Numbers(2);
  double out[2];
  liborv::ConstantsInto(a.Read(), out);
  EXPECT_EQ(out[1], 1.0);
  // The element now holds a variable and has no single number to give, so the conversion throws
  // instead of dropping the term.
  a[1].AddVariable(3);
  EXPECT_THROW(liborv::ConstantsInto(a.Read(), out), std::bad_cast);
}

}  // namespace

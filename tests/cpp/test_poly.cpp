/*
 * Checks the arithmetic, conversion, printing and evaluation of liborv polynomials over binary and
 * Ising variables, with int and double coefficients. Inputs are mostly built from literal index
 * lists and coefficients through one helper, and results are compared with Equals, which ignores
 * the print symbol, so symbols get checks of their own. Three rules run through the cases: terms
 * that vanish are not stored, integer overflow raises instead of wrapping, and a failed in-place
 * operation leaves its target as it was. The printing tests also touch global symbol variables,
 * which one of them changes and sets back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "core/poly.h"

using namespace liborv;

namespace {

// Terms go in through AddTerm, so equal keys are summed and vanishing coefficients are dropped,
// just as in the code under test. A symbol of 0 means none was given and leaves the polynomial's
// default letter in place.
template <class P>
P Make(std::initializer_list<std::pair<std::vector<Index>, typename P::coef_type>> ts, char symbol = 0) {
  P p;
  if (symbol) p.symbol = symbol;
  for (const auto& [idx, c] : ts) p.AddTerm(typename P::Key(idx), c);
  return p;
}

using BD = Poly<Binary, double>;
using BI = Poly<Binary, int>;
using SD = Poly<Ising, double>;
using SI = Poly<Ising, int>;

// The negative range reaches one further than the positive: -kMin is 2147483648, which no int
// holds. Several overflow cases below rest on this.
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

}  // namespace

// ---- construction and the zero rule ---------------------------------------------

TEST(PolyZeroRule, RealTolerance) {
  BD p;
  // The tolerance is inclusive: a coefficient of exactly 1e-10 is dropped, while 1.5e-10 below is
  // kept.
  p.AddTerm(BD::Key({0}), 1e-10);
  EXPECT_TRUE(p.empty());
  p.AddTerm(BD::Key({0}), 1.5e-10);
  EXPECT_EQ(p.size(), 1u);
  BD q = Make<BD>({{{1}, 0.5}});
  // The rule looks at the sum, not the addend. 0.5 + (-0.5 + 1e-11) leaves about 1e-11, so a term
  // that was already stored has to be erased.
  q.AddTerm(BD::Key({1}), -0.5 + 1e-11);
  EXPECT_TRUE(q.empty());
}

TEST(PolyZeroRule, IntegerSumsAndZeros) {
  BI p = Make<BI>({{{1}, 3}});
  // Adding 0 must neither change nor remove the stored 3; the -3 that follows brings the sum to
  // exactly 0 and erases the key.
  p.AddTerm(BI::Key({1}), 0);
  EXPECT_EQ(p.terms.at(BI::Key({1})), 3);
  p.AddTerm(BI::Key({1}), -3);
  EXPECT_TRUE(p.empty());
}

TEST(PolyZeroRule, NanIsStored) {
  BD p;
  // A NaN compares false with everything, so a zero test must be written such that NaN does not
  // count as small. Once stored it also survives the addition of 1.0.
  p.AddTerm(BD::Key({0}), std::nan(""));
  p.AddTerm(BD::Key({0}), 1.0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(std::isnan(p.terms.begin()->second));
}

TEST(PolyOverflow, IntegerAdditionRaisesAndKeepsTheValue) {
  BI p = Make<BI>({{{0}, kMax}, {{1}, 5}});
  // kMax + 1 does not fit, and the check has to come before the write, since the old value must
  // still be there after the throw.
  EXPECT_THROW(p.AddTerm(BI::Key({0}), 1), std::overflow_error);
  EXPECT_EQ(p.terms.at(BI::Key({0})), kMax);
  // A polynomial sum that overflows on one term changes no term at all.
  BI q = Make<BI>({{{1}, 7}, {{0}, 1}});
  BI before = p;
  // Key 0 overflows with kMax + 1, but key 1 could be added as 5 + 7 = 12. Finding 5 afterwards
  // shows that no part of the sum was applied, whichever key was handled first.
  EXPECT_THROW(p.AddPoly(q), std::overflow_error);
  EXPECT_TRUE(p.Equals(before));
  EXPECT_EQ(p.terms.at(BI::Key({1})), 5);
  // Key 2 is absent from p, so the new coefficient would be 0 - kMin = 2147483648. Inserting a
  // negated term needs the overflow check as much as adding to an existing one.
  EXPECT_THROW(p.SubtractPoly(Make<BI>({{{2}, kMin}})), std::overflow_error);
  EXPECT_TRUE(p.Equals(before));
}

TEST(PolyConstruction, FromNumbers) {
  // Real numbers are cut toward zero, not rounded or floored: 2.9 gives 2 and -2.9 gives -2. 0.9
  // becomes 0 and therefore stores no term.
  EXPECT_EQ(BI(2.9).Constant(), 2);
  EXPECT_EQ(BI(-2.9).Constant(), -2);
  EXPECT_TRUE(BI(0.9).empty());
  EXPECT_TRUE(BD(1e-11).empty());
  EXPECT_TRUE(BD(0).empty());
  // NaN and a number out of range raise different exceptions, so callers can tell the two apart.
  EXPECT_THROW(BI(std::nan("")), std::invalid_argument);
  EXPECT_THROW(BI(1e12), std::overflow_error);
}

TEST(PolyConstruction, TermSequenceSumsEqualKeys) {
  // The sequence constructor sums repeated keys instead of letting the last one win: 1 - 1 leaves
  // nothing, 1 + 2 gives 3.
  EXPECT_TRUE(BD(std::vector<BD::Term>{{BD::Key({1}), 1.0}, {BD::Key({1}), -1.0}}).empty());
  BD p(std::vector<BD::Term>{{BD::Key({1}), 1.0}, {BD::Key({1}), 2.0}});
  EXPECT_DOUBLE_EQ(p.terms.at(BD::Key({1})), 3.0);
}

TEST(PolyConstruction, ConversionsTakeTheDefaultSymbol) {
  BI bi = Make<BI>({{{0}, 2}}, 'z');
  // Converting the coefficient type does not carry the 'z' over; the result gets the default
  // letter of its variable kind, 'q' for binary and 's' for Ising.
  BD bd(bi);
  EXPECT_EQ(bd.symbol, 'q');
  SI si = Make<SI>({{{0}, 2}}, 'z');
  EXPECT_EQ(SD(si).symbol, 's');
  BD r = Make<BD>({{{0}, 0.5}, {{1}, 1.5}, {{}, -1.7}});
  // Each coefficient is truncated by itself: 0.5 becomes 0 and its term disappears, 1.5 becomes 1
  // and -1.7 becomes -1.
  BI ri(r);
  EXPECT_TRUE(ri.Equals(Make<BI>({{{1}, 1}, {{}, -1}})));
  BD big = Make<BD>({{{0}, 3e9}});
  EXPECT_THROW(BI{big}, std::overflow_error);
  BD z1 = Make<BD>({}, 'z'), z2 = Make<BD>({}, 'z');
  // Even two operands that agree on 'z' give a sum with the default symbol.
  EXPECT_EQ(BD::Add(z1, z2).symbol, 'q');
}

TEST(PolyConstruction, AssignTermsTruncatesAndKeepsSymbol) {
  BI p = Make<BI>({{{5}, 9}}, 'z');
  // The old terms are replaced, not added to: key 5 is gone afterwards. 2.7 is cut to 2 and 0.4 to
  // 0, which leaves a single term.
  p.AssignTerms(Make<BD>({{{0}, 2.7}, {{1}, 0.4}}));
  EXPECT_EQ(p.symbol, 'z');
  EXPECT_TRUE(p.Equals(Make<BI>({{{0}, 2}})));
  BI before = p;
  // A coefficient that can't be converted must be found before the target is touched, so p still
  // equals its copy.
  EXPECT_THROW(p.AssignTerms(Make<BD>({{{0}, std::nan("")}})), std::invalid_argument);
  EXPECT_TRUE(p.Equals(before));
}

TEST(PolyConstants, ZeroAndOne) {
  EXPECT_TRUE(BD::Zero().empty());
  EXPECT_TRUE(SI::Zero().empty());
  // One is a single term under the empty key, whereas Zero has no terms at all.
  EXPECT_EQ(BI::One().size(), 1u);
  EXPECT_EQ(BI::One().Constant(), 1);
  EXPECT_EQ(SD::One().symbol, 's');
  EXPECT_EQ(BD::One().symbol, 'q');
}

TEST(PolyQueries, ToScalarAndMaxIndex) {
  EXPECT_EQ(BI().ToScalar(), 0);
  EXPECT_EQ(BI(5).ToScalar(), 5);
  // A scalar may have no variable term, whether or not a constant stands beside it; the empty
  // polynomial reads as 0.
  EXPECT_THROW(Make<BI>({{{0}, 1}}).ToScalar(), std::bad_cast);
  EXPECT_THROW(Make<BI>({{{}, 5}, {{0}, 1}}).ToScalar(), std::bad_cast);
  // A MaxIndex of 0 is ambiguous: it is returned for an empty polynomial, for a constant and for
  // one whose highest variable is 0.
  EXPECT_EQ(BD().MaxIndex(), 0u);
  EXPECT_EQ(BD(3).MaxIndex(), 0u);
  EXPECT_EQ(Make<BD>({{{3, 7}, 1}, {{5}, 2}}).MaxIndex(), 7u);
  EXPECT_EQ(Make<BD>({{{4294967295u}, 1}}).MaxIndex(), 4294967295u);
  // Degree, unlike MaxIndex, tells the empty polynomial (-1) from a constant (0).
  EXPECT_EQ(BD().Degree(), -1);
  EXPECT_EQ(BD(3).Degree(), 0);
  EXPECT_EQ(Make<BD>({{{3, 7}, 1}, {{5}, 2}}).Degree(), 2);
}

// ---- arithmetic -----------------------------------------------------------------------

TEST(PolyArithmetic, ProductsFollowTheVariableRule) {
  BD x0x1 = Make<BD>({{{0}, 1}, {{1}, 1}});
  BD x0mx1 = Make<BD>({{{0}, 1}, {{1}, -1}});
  // For binary variables x * x = x, so (x0 + x1)(x0 - x1) = x0 - x0 x1 + x0 x1 - x1 = x0 - x1: the
  // product equals its second factor.
  EXPECT_TRUE(BD::Multiply(x0x1, x0mx1).Equals(x0mx1));
  SD s = Make<SD>({{{0}, 1}, {{1}, 1}});
  // For Ising variables s * s = 1, so (s0 + s1)^2 = 1 + 2 s0 s1 + 1.
  EXPECT_TRUE(SD::Multiply(s, s).Equals(Make<SD>({{{}, 2}, {{0, 1}, 2}})));
  SD s0 = Make<SD>({{{0}, 1}});
  EXPECT_TRUE(SD::Multiply(s0, s0).Equals(SD(1)));
  BD empty;
  EXPECT_TRUE(BD::Multiply(empty, x0x1).empty());
  BD z = Make<BD>({{{0}, 1}}, 'z');
  // Multiplying by the constant 1 still makes a new polynomial with the default symbol.
  EXPECT_EQ(BD::Multiply(z, BD(1)).symbol, 'q');
}

TEST(PolyArithmetic, InPlaceProducts) {
  BD p = Make<BD>({{{0}, 1}, {{1}, 1}}, 'z');
  // The argument is the target itself, so the product must not read terms that it has already
  // overwritten. The in-place form keeps the 'z' that Multiply would drop.
  p.MultiplyAssign(p);
  EXPECT_EQ(p.symbol, 'z');
  EXPECT_TRUE(p.Equals(Make<BD>({{{0}, 1}, {{1}, 1}, {{0, 1}, 2}})));
  BD q = Make<BD>({{{0}, 1}, {{0, 1}, 1}});
  BD q0 = q;
  // The empty key is the monomial 1 and changes nothing.
  q.MultiplyAssign(BD::Key());
  EXPECT_TRUE(q.Equals(q0));
  // Multiplying by x1 sends both x0 and x0 x1 to the key x0 x1, so the keys collide and their
  // coefficients must be summed to 2.
  q.MultiplyAssign(BD::Key({1}));
  EXPECT_TRUE(q.Equals(Make<BD>({{{0, 1}, 2}})));
}

TEST(PolyArithmetic, ScalingAndItsZeroRule) {
  BD p = Make<BD>({{{0}, 1e-6}}, 'z');
  // 1e-6 * 1e-5 = 1e-11 falls under the tolerance, although neither factor does.
  EXPECT_TRUE(p.Scaled(1e-5).empty());
  EXPECT_TRUE(p.Scaled(0).empty());
  EXPECT_EQ(p.Scaled(0).symbol, 'q');
  // NaN is no small factor: every product carries it, as in place.
  const BD nan_scaled = p.Scaled(std::nan(""));
  ASSERT_EQ(nan_scaled.size(), 1u);
  EXPECT_TRUE(std::isnan(nan_scaled.terms.begin()->second));
  // In-place scaling keeps the normal form too: a vanishing product is erased.
  BD s = p;
  s.Scale(1e-5);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.symbol, 'z');
  BD n = p;
  n.Scale(std::nan(""));
  EXPECT_TRUE(std::isnan(n.terms.begin()->second));
  // A real factor on an integer polynomial gives a real result: 3 * 0.5 stays 1.5 and is not
  // truncated.
  EXPECT_TRUE(Make<BI>({{{0}, 3}}).Scaled(0.5).Equals(Make<BD>({{{0}, 1.5}})));
}

TEST(PolyArithmetic, IntegerScalingOverflowRaises) {
  BI p = Make<BI>({{{0}, 1073741824}, {{1}, 1}});
  // 2^30 * 2 = 2^31 is one more than an int can hold.
  EXPECT_THROW(p.Scaled(2), std::overflow_error);
  BI before = p;
  // The x1 term alone could be scaled to 4; the comparison with the copy shows that it was not.
  EXPECT_THROW(p.Scale(4), std::overflow_error);
  EXPECT_TRUE(p.Equals(before));
  EXPECT_THROW(Make<BI>({{{0}, kMin}}).Negate(), std::overflow_error);
  // 65536 * 65536 = 2^32, so the product of two coefficients needs a check as well as their sum.
  EXPECT_THROW(BI::Multiply(Make<BI>({{{0}, 65536}}), Make<BI>({{{1}, 65536}})), std::overflow_error);
}

TEST(PolyArithmetic, Division) {
  BI p = Make<BI>({{{0}, -7}, {{}, 3}});
  // Integer division cuts toward zero: -7 / 2 is -3, where flooring would give -4, and 3 / 2 is 1.
  EXPECT_TRUE(p.Divide(2).Equals(Make<BI>({{{0}, -3}, {{}, 1}})));
  EXPECT_TRUE(Make<BI>({{{0}, 1}, {{}, 1}}).Divide(2).empty());
  // The type of the divisor decides the result: the double 2.0 gives real coefficients, the int 2
  // above does not.
  EXPECT_TRUE(Make<BI>({{{0}, 3}}).Divide(2.0).Equals(Make<BD>({{{0}, 1.5}})));
  // Real division by zero follows floating point and stores an infinity. The integer form raises
  // instead, even for the empty polynomial, which has no coefficient to divide.
  EXPECT_TRUE(std::isinf(Make<BD>({{{0}, 1}}).Divide(0.0).terms.begin()->second));
  EXPECT_THROW(p.Divide(0), ZeroDivisionError);
  EXPECT_THROW(BI().Divide(0), ZeroDivisionError);
  // The one integer quotient that overflows: 2147483648 does not fit.
  EXPECT_THROW(Make<BI>({{{0}, kMin}}).Divide(-1), std::overflow_error);
}

TEST(PolyArithmetic, Powers) {
  BD x = Make<BD>({{{0}, 1}, {{}, 1}}, 'z');
  // The zero polynomial to the power 0 is 1, by the usual convention for powers.
  EXPECT_TRUE(BD().Pow(0).Equals(BD(1)));
  EXPECT_TRUE(BD().Pow(3).empty());
  // (x0 + 1)^2 = x0 + 2 x0 + 1 = 3 x0 + 1, since x0^2 is x0. The Ising case below gives 1 + 2 s0 +
  // 1 instead.
  EXPECT_TRUE(x.Pow(2).Equals(Make<BD>({{{0}, 3}, {{}, 1}})));
  EXPECT_EQ(x.Pow(2).symbol, 'z');
  // Power 0 returns a fresh constant, so the 'z' that Pow(2) keeps is lost here.
  EXPECT_EQ(x.Pow(0).symbol, 'q');
  SD s = Make<SD>({{{0}, 1}, {{}, 1}});
  EXPECT_TRUE(s.Pow(2).Equals(Make<SD>({{{0}, 2}, {{}, 2}})));
  // Under x * x = x the key stays x0 while the coefficient grows to 2^40.
  EXPECT_THROW(Make<BI>({{{0}, 2}}).Pow(40), std::overflow_error);
}

TEST(PolyArithmetic, SubtractFromConstantAndLogic) {
  BD x0 = Make<BD>({{{0}, 1}}, 'z');
  BD r = BD::SubtractFromConstant(1, x0);
  EXPECT_TRUE(r.Equals(Make<BD>({{{0}, -1}, {{}, 1}})));
  EXPECT_EQ(r.symbol, 'z');
  EXPECT_TRUE(BD::SubtractFromConstant(1, BD(1)).empty());
  BD x1 = Make<BD>({{{1}, 1}});
  // Xor is a + b - 2ab; for equal operands that is x0 + x0 - 2 x0 = 0.
  EXPECT_TRUE(BD::Xor(x0, x0).empty());
  EXPECT_TRUE(BD::Xor(x0, x1).Equals(Make<BD>({{{0}, 1}, {{1}, 1}, {{0, 1}, -2}})));
  EXPECT_EQ(BD::Xor(x0, x1).symbol, 'q');
  BD acc = Make<BD>({}, 'y');
  acc.XorAssign(x1);
  EXPECT_TRUE(acc.Equals(x1));
  EXPECT_EQ(acc.symbol, 'y');
  // The operand is the accumulator itself, so it must be read in full before it is changed;
  // anything xor itself is empty.
  acc.XorAssign(acc);
  EXPECT_TRUE(acc.empty());
  BD o = x0;
  // Or is a + b - ab, which gives x0 again for equal operands: x0 + x0 - x0.
  o.OrAssign(x0);
  EXPECT_TRUE(o.Equals(x0));
  o.OrAssign(BD::Key({1}));
  EXPECT_TRUE(o.Equals(BD::Or(x0, x1)));
  // Or with true is the constant 1 whatever the operand holds and takes the default symbol; or
  // with false hands back the polynomial with its own.
  EXPECT_TRUE(x0.Or(true).Equals(BD(1)));
  EXPECT_EQ(x0.Or(true).symbol, 'q');
  EXPECT_EQ(x0.Or(false).symbol, 'z');
  EXPECT_TRUE(x0.And(false).empty());
  EXPECT_TRUE(x0.And(true).Equals(x0));
}

// An integer polynomial xor a variable's key, where 2p passes 32 bits on the
// way but p + (1 - 2p) x_k fits: made again exactly, with the key taken into
// every term of the complement.
TEST(PolyArithmetic, XorWithAKeyPastThirtyTwoBitsOnTheWay) {
  BI x = Make<BI>({{{0}, 1 << 30}, {{}, 3}});
  // With p = 2^30 x0 + 3 the complement 1 - 2p is -2^31 x0 - 5. The 2p on the way holds +2^31,
  // which does not fit, but the final -2^31 does. Times x1 this gives the two new terms.
  x.XorAssign(BI::Key({1}));
  EXPECT_TRUE(x.Equals(Make<BI>({{{0}, 1 << 30}, {{}, 3}, {{1}, -5}, {{0, 1}, std::numeric_limits<int>::min()}})));
}

// ---- printing -----------------------------------------------------------------------------

namespace {
struct PrintCase {
  BD poly;
  std::string text;
};
}  // namespace

TEST(PolyPrint, WorkedExamples) {
  // Longer terms come first, and terms of equal length go by their indices. A leading minus is set
  // off by a space before a variable but not before a lone constant. Coefficients within the
  // tolerance of 1 or -1 are left out, as in 1.00000000001, and others show six significant
  // digits.
  std::vector<PrintCase> cases = {
      {Make<BD>({{{0, 1}, 2}, {{1}, -1}, {{}, 0.5}}), "2 q_0 q_1 - q_1 + 0.5"},
      {Make<BD>({{{0}, -1}, {{}, 3}}), "- q_0 + 3"},
      {Make<BD>({{{0, 2}, 1}, {{0, 1, 2}, 1}, {{1}, 1}, {{0}, 1}}), "q_0 q_1 q_2 + q_0 q_2 + q_0 + q_1"},
      {Make<BD>({{{4}, -1}}), "- q_4"},
      {Make<BD>({{{}, -1}}), "-1"},
      {Make<BD>({{{0}, 1234567}, {{1}, 0.00001}}), "1.23457e+06 q_0 + 1e-05 q_1"},
      {BD(), "0"},
      {BD(3.0), "3"},
      {Make<BD>({{{0}, 1.00000000001}}), "q_0"},
      {Make<BD>({{{0}, -0.99999999999}, {{1}, 2}}), "- q_0 + 2 q_1"},
      {Make<BD>({{{5, 6}, 1}, {{0}, 1}}), "q_5 q_6 + q_0"},
      {Make<BD>({{{1, 2}, 1}, {{0, 9}, 1}}), "q_0 q_9 + q_1 q_2"},
      {Make<BD>({{{4294967295u}, 1}}), "q_4294967295"},
      {Make<BD>({{{0}, 1.0 / 3}}), "0.333333 q_0"},
      {Make<BD>({{{0}, std::numeric_limits<double>::infinity()}}), "inf q_0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.poly.ToString(), c.text);
}

TEST(PolyPrint, IntegerAndIsing) {
  EXPECT_EQ(Make<SI>({{{3}, -2}, {{0, 1}, 1}}).ToString(), "s_0 s_1 - 2 s_3");
  // The sign is written apart from the magnitude, and 2147483648 is no int, so kMin can't simply
  // be negated before printing.
  EXPECT_EQ(Make<BI>({{{0}, kMin}, {{}, 1}}).ToString(), "- 2147483648 q_0 + 1");
  EXPECT_EQ(Make<BI>({{{}, -1}}).ToString(), "-1");
}

TEST(PolyPrint, OwnSymbolAndRestoredGlobals) {
  EXPECT_EQ(Make<BD>({{{0}, 1}, {{1}, 1}}, 'x').ToString(), "x_0 + x_1");
  EXPECT_EQ(BinaryPrintSymbol, 'x');
  // The global now differs from the polynomial's own letter 'z', so the next two checks show that
  // the own letter is printed and that the global comes back unchanged.
  BinaryPrintSymbol = 'w';
  EXPECT_EQ(Make<BD>({{{0}, 1}, {{1}, 1}}, 'z').ToString(), "z_0 + z_1");
  EXPECT_EQ(BinaryPrintSymbol, 'w');
  // The variable is global to the test process, so it is set back for whatever runs next.
  BinaryPrintSymbol = 'x';
  EXPECT_EQ(Make<SD>({{{0}, 1}, {{1}, 1}}, 't').ToString(), "t_0 + t_1");
  EXPECT_EQ(IsingDefaultSymbol, 's');
  // A symbol beyond ASCII is written as UTF-8.
  EXPECT_EQ(Make<BD>({{{0}, 1}, {{1}, 1}}, char(0xE9)).ToString(), "\xC3\xA9_0 + \xC3\xA9_1");
}

// ---- binary / Ising conversion ------------------------------------------------------------

TEST(PolyConversion, IsingToBinary) {
  SD s0 = Make<SD>({{{0}, 1}});
  // The flag picks the substitution: s = 2q - 1 when true, s = 1 - 2q when false.
  EXPECT_TRUE(ToBinary(s0, true).Equals(Make<BD>({{{0}, 2}, {{}, -1}})));
  EXPECT_TRUE(ToBinary(s0, false).Equals(Make<BD>({{{0}, -2}, {{}, 1}})));
  SD s01 = Make<SD>({{{0, 1}, 1}});
  // (2q0 - 1)(2q1 - 1) = 4 q0 q1 - 2 q0 - 2 q1 + 1. The other substitution flips both signs, which
  // cancel, so this one result serves for both flags.
  BD e01 = Make<BD>({{{0, 1}, 4}, {{0}, -2}, {{1}, -2}, {{}, 1}});
  EXPECT_TRUE(ToBinary(s01, true).Equals(e01));
  EXPECT_TRUE(ToBinary(s01, false).Equals(e01));
  SD s012 = Make<SD>({{{0, 1, 2}, 1}});
  BD e012 = Make<BD>({{{0, 1, 2}, 8},
                      {{0, 1}, -4},
                      {{0, 2}, -4},
                      {{1, 2}, -4},
                      {{0}, 2},
                      {{1}, 2},
                      {{2}, 2},
                      {{}, -1}});
  EXPECT_TRUE(ToBinary(s012, true).Equals(e012));
  // Three factors change sign, an odd number, so the flag now negates the whole result.
  EXPECT_TRUE(ToBinary(s012, false).Equals(e012.Scaled(-1)));
  // 2 q0 - 1 + 1: the constant made by the expansion cancels the one given and must be dropped.
  EXPECT_TRUE(ToBinary(Make<SD>({{{0}, 1}, {{}, 1}}), true).Equals(Make<BD>({{{0}, 2}})));
  EXPECT_EQ(ToBinary(Make<SD>({}, 'z'), true).symbol, 'q');
}

TEST(PolyConversion, BinaryToIsing) {
  // The inverse substitutions are q = (1 + s) / 2 for true and q = (1 - s) / 2 for false.
  EXPECT_TRUE(ToIsing(Make<BD>({{{0}, 1}}), true).Equals(Make<SD>({{{0}, 0.5}, {{}, 0.5}})));
  EXPECT_TRUE(ToIsing(Make<BD>({{{0}, 1}}), false).Equals(Make<SD>({{{0}, -0.5}, {{}, 0.5}})));
  EXPECT_TRUE(ToIsing(Make<BD>({{{0, 1}, 1}}), false)
                  .Equals(Make<SD>({{{0, 1}, 0.25}, {{0}, -0.25}, {{1}, -0.25}, {{}, 0.25}})));
  // A term of three variables spreads over all 2^3 = 8 subsets with weight 1/8 each, negative for
  // subsets of odd size under this flag.
  SD t = ToIsing(Make<BD>({{{0, 1, 2}, 1}}), false);
  EXPECT_EQ(t.size(), 8u);
  EXPECT_DOUBLE_EQ(t.terms.at(SD::Key({0, 1, 2})), -0.125);
  EXPECT_DOUBLE_EQ(t.terms.at(SD::Key({0, 1})), 0.125);
  EXPECT_TRUE(ToIsing(Make<BI>({{{0}, 3}}), true).Equals(Make<SD>({{{0}, 1.5}, {{}, 1.5}})));
  // Each of the 32 pieces is 1e-9 / 32, about 3e-11, so the zero rule drops them all.
  EXPECT_TRUE(ToIsing(Make<BD>({{{0, 1, 2, 3, 4}, 1e-9}}), true).empty());
}

// The degree told before a conversion is the degree the conversion gives:
// terms whose pieces all fall under the zero rule count for nothing, and a
// lower term left with cancelled pieces does not lower it.
TEST(PolyConversion, IsingDegreeIsTheDegreeOfTheConversion) {
  const std::vector<BD> cases = {
      BD(),
      Make<BD>({{{}, 2.0}}),
      Make<BD>({{{0, 1, 2}, 8e-10}}),                        // pieces at the tolerance
      Make<BD>({{{0, 1, 2}, 8.1e-10}, {{0, 1}, 1.0}}),       // just above: degree 3
      Make<BD>({{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1e-8}, {{4}, -1.0}, {{}, 3.0}}),
      Make<BD>({{{0, 1, 2}, 1e-10 * 4}, {{0, 1}, 4e-10}, {{0}, -0.5}}),
      Make<BD>({{{0, 1, 2}, std::nan("")}}),
      Make<BD>({{{3, 4}, std::numeric_limits<double>::infinity()}}),
  };
  // The polynomial is streamed into the message so that a failure names its case.
  for (const BD& p : cases) EXPECT_EQ(IsingDegree(p), ToIsing(p, true).Degree()) << p;
  EXPECT_EQ(IsingDegree(Make<BI>({{{0, 1, 2}, 1}, {{0}, 1}})), 3);
  std::vector<Index> deg31(31);
  for (Index i = 0; i < 31; ++i) deg31[i] = i;
  // 1e-3 / 2^31 is about 5e-13 and would fall under the tolerance, yet the answer is 31: a term
  // too long to be expanded still counts with its full length.
  EXPECT_EQ(IsingDegree(Make<BD>({{deg31, 1e-3}, {{0}, 1.0}})), 31);  // refused by the conversion
}

TEST(PolyConversion, RoundTripsAndLimits) {
  SI s = Make<SI>({{{0, 1, 2, 3}, 3}, {{1, 4}, -2}, {{5}, 7}, {{}, 1}});
  BI b = ToBinary(s, true);
  // The way back goes through halves, so it yields real coefficients; Equals compares them with
  // the integer original.
  SD back = ToIsing(b, true);
  EXPECT_TRUE(back.Equals(s));
  std::vector<Index> deg31(31);
  for (Index i = 0; i < 31; ++i) deg31[i] = i;
  EXPECT_THROW(ToBinary(Make<SD>({{deg31, 1.0}}), true), std::invalid_argument);
  EXPECT_THROW(ToIsing(Make<BD>({{deg31, 1.0}}), true), std::invalid_argument);
  // Integer expansion weights overflow: raised, not wrapped.
  EXPECT_THROW(ToBinary(Make<SI>({{{0, 1, 2}, 1 << 28}}), true), std::overflow_error);
}

// ---- equality, evaluation and replacement -----------------------------------------------------

TEST(PolyEquality, TolerancesAndKinds) {
  EXPECT_TRUE(BD().Equals(BD()));
  EXPECT_FALSE(BD().Equals(Make<BD>({{{0}, 1}})));
  // A gap of 5e-11 is within the tolerance, one of 1e-7 is not. Comparison also works between real
  // and integer coefficients, in either order.
  EXPECT_TRUE(Make<BD>({{{0}, 1.0}}).Equals(Make<BD>({{{0}, 1.00000000005}})));
  EXPECT_FALSE(Make<BD>({{{0}, 1.0}}).Equals(Make<BD>({{{0}, 1.0000001}})));
  EXPECT_TRUE(Make<BD>({{{0}, 2.00000000001}}).Equals(Make<BI>({{{0}, 2}})));
  EXPECT_TRUE(Make<BI>({{{0}, 2}}).Equals(Make<BD>({{{0}, 2.0}})));
  // Both sides have two terms, so the sizes agree and the keys have to decide.
  EXPECT_FALSE(Make<BD>({{{0}, 1}, {{1}, 1}}).Equals(Make<BD>({{{0}, 1}, {{2}, 1}})));
  EXPECT_TRUE(Make<BD>({{{0}, 1}}, 'a').Equals(Make<BD>({{{0}, 1}}, 'b')));
  // NaN equals nothing, not even a NaN under the same key.
  EXPECT_FALSE(Make<BD>({{{0}, std::nan("")}}).Equals(Make<BD>({{{0}, std::nan("")}})));
}

TEST(PolyEquality, NumbersAndTerms) {
  EXPECT_TRUE(BD().EqualsNumber(0));
  EXPECT_TRUE(BD().EqualsNumber(1e-11));
  EXPECT_FALSE(BD().EqualsNumber(1));
  EXPECT_TRUE(BD(3).EqualsNumber(3.00000000001));
  EXPECT_FALSE(BI(3).EqualsNumber(4));
  EXPECT_FALSE(Make<BD>({{{0}, 1}}).EqualsNumber(1));
  BD h = Make<BD>({{{0}, 0.5}});
  EXPECT_TRUE(h.EqualsTerm(BD::Key({0}), 0.5));
  // Against a single term the coefficient must match exactly: a gap of 1e-12 fails here, though
  // Equals would accept it. An empty polynomial still matches a term that the zero rule would
  // drop.
  EXPECT_FALSE(h.EqualsTerm(BD::Key({0}), 0.5 + 1e-12));
  EXPECT_TRUE(BD().EqualsTerm(BD::Key({1, 2}), 1e-11));
}

TEST(PolyEvaluate, ListsMapsAndDefaults) {
  BI p = Make<BI>({{{0, 1}, 2}, {{1}, -1}, {{}, 1}});
  EXPECT_EQ(p.Evaluate(std::vector<int>{1, 1}), 2);
  EXPECT_EQ(p.Evaluate(std::vector<int>{1, 0}), 1);
  // The list ends before variable 1. Without a default that raises; with the default 0 on the next
  // line both terms in x1 vanish and the constant 1 remains.
  EXPECT_THROW(p.Evaluate(std::vector<int>{1}), std::out_of_range);
  EXPECT_EQ(p.Evaluate(std::vector<int>{1}, 0), 1);
  EXPECT_THROW(Make<BI>({{{5}, 3}}).Evaluate(std::vector<int>{1, 1}), std::out_of_range);
  EXPECT_EQ(BI().Evaluate(std::vector<int>{}), 0);
  BD q = Make<BD>({{{0, 1}, 1}});
  EXPECT_THROW(q.Evaluate(std::unordered_map<Index, int>{{0, 1}}), std::out_of_range);
  // The missing variable 1 takes the default, so the value is 1 * 1.
  EXPECT_DOUBLE_EQ(q.Evaluate(std::unordered_map<Index, int>{{0, 1}}, 1), 1.0);
}

TEST(PolyEvaluate, IntegerOverflowRaises) {
  BI p = Make<BI>({{{0}, kMax}, {{1}, 1}});
  EXPECT_THROW(p.Evaluate(std::vector<int>{1, 1}), std::overflow_error);
  // The same coefficients with x1 = -1 give kMax - 1, which fits.
  EXPECT_EQ(p.Evaluate(std::vector<int>{1, -1}), kMax - 1);
  // An intermediate term outside 32 bits is fine when the sum fits.
  BI q = Make<BI>({{{0}, kMax}, {{1}, -kMax}});
  EXPECT_EQ(q.Evaluate(std::vector<int>{2, 2}), 0);
  // A zero value makes its term 0, however large the other values are.
  BI r = Make<BI>({{{0, 1, 2, 3}, kMax}, {{4}, 3}});
  // The zero sits at index 3 here and at index 0 on the next line, so the result can't depend on
  // whether it is met after or before the large values. The x4 term leaves 3 * 1 = 3.
  EXPECT_EQ(r.Evaluate(std::vector<int>{kMax, kMax, kMax, 0, 1}), 3);
  EXPECT_EQ(r.Evaluate(std::vector<int>{0, kMax, kMax, kMax, 1}), 3);
  EXPECT_THROW(r.Evaluate(std::vector<int>{kMax, kMax, kMax, 1, 1}), std::overflow_error);
}

TEST(PolyReplace, FixesVariables) {
  BI p = Make<BI>({{{0, 1}, 2}, {{1}, 3}}, 'z');
  // Fixing x0 = 1 turns 2 x0 x1 into 2 x1, which falls on the existing key and is added: 2 + 3 =
  // 5.
  EXPECT_TRUE(p.Replace({{0, 1}}).Equals(Make<BI>({{{1}, 5}})));
  EXPECT_TRUE(p.Replace({{0, 0}}).Equals(Make<BI>({{{1}, 3}})));
  EXPECT_TRUE(p.Replace({{1, 0}}).empty());
  EXPECT_TRUE(p.Replace({{0, 1}, {1, 1}}).Equals(BI(5)));
  // x1 - x1: terms that merge and cancel must disappear.
  EXPECT_TRUE(Make<BI>({{{0, 1}, 1}, {{1}, -1}}).Replace({{0, 1}}).empty());
  // The symbol is reset to the default even when nothing is replaced.
  EXPECT_EQ(p.Replace({}).symbol, 'q');
  EXPECT_TRUE(p.Replace({}).Equals(p));
  EXPECT_TRUE(Make<SI>({{{0, 1}, 1}}).Replace({{0, -1}}).Equals(Make<SI>({{{1}, -1}})));
  // Values are not limited to the variable's own range; 5 is simply multiplied in.
  EXPECT_TRUE(Make<BI>({{{0}, 1}}).Replace({{0, 5}}).Equals(BI(5)));
  EXPECT_THROW(Make<BI>({{{0}, kMax}}).Replace({{0, 2}}), std::overflow_error);
}

TEST(PolyReplace, LargeValuesAsEvaluationTakesThem) {
  const std::unordered_map<Index, int> big{{0, kMax}, {1, kMax}, {2, kMax}};
  // Integer kinds: a zero value cancels the term before any overflow counts.
  std::unordered_map<Index, int> with_zero = big;
  with_zero[3] = 0;
  BI p = Make<BI>({{{0, 1, 2, 3}, 1}, {{4}, 2}});
  EXPECT_TRUE(p.Replace(with_zero).Equals(Make<BI>({{{4}, 2}})));
  // Variable 3 has no value here, so the term keeps x3, but its coefficient would be kMax^3, about
  // 2^93.
  EXPECT_THROW(p.Replace(big), std::overflow_error);
  // Real kinds: the product of the values is a real number, the same value
  // that evaluation gives.
  SD s = Make<SD>({{{0, 1, 2}, 0.5}});
  const double expected = 0.5 * std::pow(double(kMax), 3);
  // All three variables are fixed, so what is left is a constant and ToScalar accepts it.
  EXPECT_DOUBLE_EQ(s.Replace(big).ToScalar(), expected);
  EXPECT_DOUBLE_EQ(s.Evaluate(big), expected);
}

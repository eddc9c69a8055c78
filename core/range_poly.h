// Value ranges of polynomials and the integer encodings that turn the slack of
// an inequality into new variables.
//
// A range constraint asks that an integer-valued polynomial f take a value in
// an integer interval [lo, hi]. Its penalty brings in a slack polynomial y over
// new ancillary variables whose attainable values are exactly lo, ..., hi (for
// the Ising kinds: twice those values) and penalises the square of f - y (of
// 2f - y), so that its least value over the ancillary variables is zero
// exactly when f lies in the interval. The encodings differ only in how they
// build y: how many variables, with which weights, drawn in which order.
#pragma once

#include <cstdint>
#include <utility>

#include "core/poly.h"
#include "core/quadratizer.h"

namespace liborv {

// How the slack of a range constraint over binary variables is encoded. Every
// value outside 0 to 4 means Default. The Ising kinds ignore it.
enum class IntegerEncodingMethod : std::int32_t {
  Unary = 0,
  Binary = 1,
  InverseBinary = 2,
  Linear = 3,
  InverseLinear = 4,
  Default = 5,
};

// The least and the greatest value of p, bounded term by term: a binary term
// counts as taking 0 or its coefficient, an Ising term -|c| or |c|, each
// independently of the others (so the result encloses the true range and
// equals it when no variable occurs in two terms). The integer kinds add in
// 64 bits and raise std::overflow_error when an end leaves the 32-bit range.
template <class Kind, class C>
std::pair<C, C> GetRange(const Poly<Kind, C>& p);

// Adds an integer to the constant term; for the integer kinds the new constant
// is checked (std::overflow_error), also when -c itself would not fit.
template <class Kind, class C>
void AddIntConstant(Poly<Kind, C>& p, std::int64_t c);

namespace constraint {

// Rounds each end to the nearest integer (halves away from zero). An end that
// lies further than 1e-10 from it, is not finite or leaves the 32-bit range
// raises std::invalid_argument "The given polynomial must be a subset of
// integers.".
std::pair<int, int> ToIntegerRange(double lo, double hi);

// Raises the same error unless p takes only integer values: written over
// binary variables, every coefficient, the constant included, lies within
// 1e-10 of an integer. An Ising polynomial is tested without being written
// out (its sets of variables level by level); the levels beyond 2^21 sums in
// all are left untested.
template <class Kind>
void CheckIntegerValued(const Poly<Kind, double>& p);

// The integer range [min, max] that the range constraints work with: for the
// real kinds GetRange, ToIntegerRange, then CheckIntegerValued; for the
// integer kinds GetRange itself.
template <class Kind, class C>
std::pair<int, int> IntegerRange(const Poly<Kind, C>& p);

}  // namespace constraint

namespace range_poly {

// The most slack variables that a unary (or Ising) slack may have: its square
// holds a term for every pair of them.
inline constexpr std::int64_t kMaxUnarySlack = 100000;

// floor(log2 n), and 0 for n = 0.
constexpr std::uint32_t Log2Floor(std::uint32_t n) {
  std::uint32_t r = 0;
  constexpr std::uint32_t masks[] = {0xFFFF0000u, 0xFF00u, 0xF0u, 0xCu, 0x2u};
  constexpr std::uint32_t shifts[] = {16, 8, 4, 2, 1};
  for (int i = 0; i < 5; ++i) {
    if (n & masks[i]) {
      n >>= shifts[i];
      r += shifts[i];
    }
  }
  return r;
}

// floor(sqrt n) through double precision, exact for every n below 2^31.
int FloorSqrt(std::int64_t n);

// Variable counts of the encodings for a range of width n = hi - lo >= 1.
std::uint32_t LinearVariableCount(std::uint32_t n);
std::uint32_t BinaryVariableCount(std::uint32_t n);

// Raises std::invalid_argument naming the range when a slack of hi - lo
// variables of weight 1 would exceed kMaxUnarySlack.
void CheckUnarySlackSize(int lo, int hi);

// Raises std::overflow_error when hi - lo + 1 does not fit in 32 bits.
void CheckRangeWidth(int lo, int hi);

// The penalty generator of a binary-variable range constraint over [lo, hi]:
// y = Encoding::Encode(lo, hi, q) draws every slack index first, then the
// square of f - y is quadratized with q (whose own ancillary indices follow).
template <class Encoding, class P>
struct SlackPenalty {
  int lo;
  int hi;
  Encoding encoding;
  P operator()(const P& f, Quadratizer& q) const;
};

// Policy tag of the remainder steps: a remainder ends by applying itself to
// the one-value interval [a, a], which gives the constant a.
struct Recur {};

// The part of a range that the power-of-two weights leave uncovered, as one
// variable: the constant a when a = b, else a + (b - a) x.
template <class R = Recur>
struct Monomial {
  template <class C>
  static Poly<Binary, C> Remainder(int a, int b, Quadratizer& q);
};

// The uncovered part as at most two variables: the constant a when a = b,
// a + x when b = a + 1, else a + (m - m/2) x1 + (m/2) x2 with m = b - a and
// x1 drawn first.
template <class R = Recur>
struct Binomial {
  template <class C>
  static Poly<Binary, C> Remainder(int a, int b, Quadratizer& q);
};

// Each Encode(lo, hi, q) returns the slack polynomial over [lo, hi] (symbol q)
// and advances q's counter by the number of variables it creates. lo = hi
// gives the constant lo; so does hi < lo, which no constraint asks for.

// lo + x_1 + ... + x_n with n = hi - lo (at most kMaxUnarySlack).
struct UnaryEncoding {
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<UnaryEncoding, P>;
};

// lo + 1 x + 2 x + ... + 2^(c-1) x (+ r x), c = floor(log2(hi - lo + 1)).
template <class RemainderPolicy = Monomial<>>
struct BinaryEncoding {
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<BinaryEncoding, P>;
};

// hi minus the weights of the binary encoding, drawn in the same order.
template <class RemainderPolicy = Monomial<>>
struct InvBinaryEncoding {
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<InvBinaryEncoding, P>;
};

// lo + weights 1, 1, 2, 2, ..., c-1, c-1, c (c = floor(sqrt(hi - lo))) and at
// most two remainder weights.
template <class RemainderPolicy = Binomial<>>
struct Linear {
  // The linear weights alone (no constant) and their sum c*c; draws 2c - 1
  // indices: the pairs in increasing weight, then the single weight c.
  template <class C>
  static std::pair<Poly<Binary, C>, int> Slack(int lo, int hi, Quadratizer& q);
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<Linear, P>;
};

// hi minus the weights of the linear encoding, drawn in the same order.
template <class RemainderPolicy = Binomial<>>
struct InvLinear {
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<InvLinear, P>;
};

// The unary or the binary encoding, whichever the variable counts favour:
// unary for hi - lo <= 4, binary from 5 on. The linear one is never built.
template <bool kConsiderLinear = false>
struct AutoSelectedEncoding {
  static_assert(!kConsiderLinear, "only the unary/binary choice exists");
  static bool ChoosesBinary(int lo, int hi);
  template <class C>
  static Poly<Binary, C> Encode(int lo, int hi, Quadratizer& q);
  template <class P>
  using Penalty = SlackPenalty<AutoSelectedEncoding, P>;
};

// The slack generator of the Ising kinds, whatever the method: y = (lo + hi)
// + s_k + ... + s_(k+n-1) with n = hi - lo new spins (k the counter on entry),
// and the penalty is the square of 2f - y, quadratized with q. y takes exactly
// the values 2v for v = lo, ..., hi.
template <class P>
struct IsingSlackPenalty {
  int lo;
  int hi;
  P operator()(const P& f, Quadratizer& q) const;
};

}  // namespace range_poly
}  // namespace liborv

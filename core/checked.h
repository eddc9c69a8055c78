// Integer coefficient arithmetic without silent wrap-around.
//
// Coefficients of the integer kinds are 32-bit. A sum, product or negation that
// leaves that range would make a wrong model without anyone noticing, so every
// such operation goes through these helpers and raises std::overflow_error
// instead. Real arithmetic is plain IEEE arithmetic and has no helper here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/errors.h"

namespace liborv {

[[noreturn]] inline void ThrowIntOverflow() {
  throw std::overflow_error("integer overflow: the result does not fit in a 32-bit integer");
}

// a + b, a - b and a b in T, raising instead of wrapping; the named forms
// below fix T for their callers' conversions.
template <class T>
T CheckedSumOf(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}
template <class T>
T CheckedDifferenceOf(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}
template <class T>
T CheckedProductOf(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}

inline int CheckedAdd(int a, int b) { return CheckedSumOf(a, b); }
inline int CheckedSub(int a, int b) { return CheckedDifferenceOf(a, b); }
inline int CheckedMul(int a, int b) { return CheckedProductOf(a, b); }
inline int CheckedNeg(int a) {
  if (a == std::numeric_limits<int>::min()) ThrowIntOverflow();
  return -a;
}
// Truncating integer division as C++ defines it, with the two undefined cases
// turned into errors.
inline int CheckedDiv(int a, int b) {
  if (b == 0) throw ZeroDivisionError();
  if (b == -1 && a == std::numeric_limits<int>::min()) ThrowIntOverflow();
  return a / b;
}
// v as a 32-bit integer, raising when it does not fit.
template <class T>
int NarrowedOf(T v) {
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) ThrowIntOverflow();
  return static_cast<int>(v);
}
inline int CheckedNarrow(std::int64_t v) { return NarrowedOf(v); }
inline std::int64_t CheckedAdd64(std::int64_t a, std::int64_t b) { return CheckedSumOf(a, b); }
inline std::int64_t CheckedMul64(std::int64_t a, std::int64_t b) { return CheckedProductOf(a, b); }

// The coefficients of an integer operation made again because its 32-bit
// partial sums overflowed (WidePoly): 128 bits, so that what passes on the
// way to a 32-bit result is exact far beyond 2^63 (the product of three
// factors near 2^31 before a zero factor, sums that pass 2^63 and come back).
// Checked too: a partial sum beyond 2^127 raises.
__extension__ typedef __int128 WideInt;
inline WideInt CheckedAddWide(WideInt a, WideInt b) { return CheckedSumOf(a, b); }
inline WideInt CheckedMulWide(WideInt a, WideInt b) { return CheckedProductOf(a, b); }
inline int NarrowWide(WideInt v) { return NarrowedOf(v); }

// The product of integer factors, exact in 64 bits. A zero factor makes the
// product 0 whatever the other factors are, so only a product that really
// leaves 64 bits raises, and only when it is read.
class ExactProduct {
 public:
  explicit ExactProduct(std::int64_t start) : value_(start), zero_(start == 0) {}
  void Multiply(std::int64_t factor) {
    if (zero_) return;
    if (factor == 0) {
      zero_ = true;
    } else if (!overflow_ && __builtin_mul_overflow(value_, factor, &value_)) {
      overflow_ = true;
    }
  }
  std::int64_t Value() const {
    if (zero_) return 0;
    if (overflow_) ThrowIntOverflow();
    return value_;
  }

 private:
  std::int64_t value_;
  bool zero_;
  bool overflow_ = false;
};

// Truncation of a real number toward zero into a 32-bit integer, for every
// place where a real value is stored as an integer coefficient.
inline int TruncateToInt(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("cannot store a non-finite real number as an integer");
  double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) ThrowIntOverflow();
  return static_cast<int>(t);
}

// Milliseconds from a real timing value (a client's timing record, a
// solver's execution time): truncated toward zero. A value that is not finite
// raises std::invalid_argument, one outside 64 bits std::overflow_error.
inline std::int64_t TruncateMilliseconds(double milliseconds) {
  if (!std::isfinite(milliseconds)) throw std::invalid_argument("the execution time is not a finite number");
  const double t = std::trunc(milliseconds);
  // 2^63 is exact as a double; every smaller truncated value converts.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
    throw std::overflow_error("the execution time does not fit in a 64-bit integer");
  }
  return static_cast<std::int64_t>(t);
}
// Milliseconds already whole (an integer time divided exactly): as they are.
inline std::int64_t TruncateMilliseconds(std::int64_t milliseconds) { return milliseconds; }

// Coefficient helpers shared by both coefficient types.
inline constexpr double kZeroTolerance = 1e-10;
inline bool IsZero(int c) { return c == 0; }
inline bool IsZero(double c) { return std::fabs(c) <= kZeroTolerance; }
inline int AddCoef(int a, int b) { return CheckedAdd(a, b); }
inline double AddCoef(double a, double b) { return a + b; }
inline int MulCoef(int a, int b) { return CheckedMul(a, b); }
inline double MulCoef(double a, double b) { return a * b; }
// 64-bit sums of integer coefficients (an integer operation whose 32-bit
// partial sums overflowed): checked too.
inline bool IsZero(std::int64_t c) { return c == 0; }
inline std::int64_t AddCoef(std::int64_t a, std::int64_t b) { return CheckedAdd64(a, b); }
inline std::int64_t MulCoef(std::int64_t a, std::int64_t b) { return CheckedMul64(a, b); }
inline bool IsZero(WideInt c) { return c == 0; }
inline WideInt AddCoef(WideInt a, WideInt b) { return CheckedAddWide(a, b); }
inline WideInt MulCoef(WideInt a, WideInt b) { return CheckedMulWide(a, b); }
inline int NegCoef(int a) { return CheckedNeg(a); }
inline double NegCoef(double a) { return -a; }

}  // namespace liborv

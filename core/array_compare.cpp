/*
 * Tests a polynomial array for equality or inequality with a polynomial or number operand. The
 * result shape is settled first and handed back through the reference. The broadcast kernel then
 * calls one lambda per position, which picks the comparison at compile time from the operand type.
 */
#include "core/array_compare.h"

#include <type_traits>

#include "core/array_eval_kernel.h"
#include "core/array_layout.h"

namespace liborv {

template <class Kind, class C, class O>
std::vector<unsigned char> BroadcastEqual(const ConstAccess<Kind, C>& a, const StridedAccess<const O>& b, bool negate,
                                          ArrayShape& shape) {
  shape = BroadcastShape(a.shape, b.shape);
  // Large shapes run this lambda on several threads, so it captures only a copy of the flag.
  return BroadcastEvaluate<unsigned char>(a, b, shape, [negate](const Poly<Kind, C>& p, const O& q) -> unsigned char {
    bool equal;
    if constexpr (std::is_arithmetic_v<O>) {
      equal = p.EqualsNumber(q);
    } else {
      equal = p.Equals(q);
    }
    // With negate set, an equal pair gives 0 and an unequal pair 1.
    return equal != negate;
  });
}

#define LIBORV_ARRAY_COMPARE_INSTANCE(K, C, ...)                                                     \
  template std::vector<unsigned char> BroadcastEqual(const ConstAccess<K, C>&,                        \
                                                     const StridedAccess<const __VA_ARGS__>&, bool, ArrayShape&);
#define LIBORV_ARRAY_COMPARE_KIND(K, C, T)            \
  LIBORV_ARRAY_COMPARE_INSTANCE(K, C, Poly<K, C>)     \
  LIBORV_ARRAY_COMPARE_INSTANCE(K, C, Poly<K, T>)     \
  LIBORV_ARRAY_COMPARE_INSTANCE(K, C, int)            \
  LIBORV_ARRAY_COMPARE_INSTANCE(K, C, double)
LIBORV_ARRAY_COMPARE_KIND(Binary, double, int)
LIBORV_ARRAY_COMPARE_KIND(Binary, int, double)
LIBORV_ARRAY_COMPARE_KIND(Ising, double, int)
LIBORV_ARRAY_COMPARE_KIND(Ising, int, double)
#undef LIBORV_ARRAY_COMPARE_KIND
#undef LIBORV_ARRAY_COMPARE_INSTANCE

}  // namespace liborv

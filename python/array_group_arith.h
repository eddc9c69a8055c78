// Groups 3, 5 and 7 of an array class body (see array_class.h): the
// element-wise arithmetic operators, the power and the sign operators.
#pragma once

#include "python/array_context.h"

namespace corvane {

// 3: __add__ __radd__ __iadd__ __sub__ __rsub__ __isub__ __mul__ __rmul__
//    __imul__ __truediv__ __itruediv__ __floordiv__ __ifloordiv__.
template <class Kind, class C, int Level>
void RegisterArithmeticGroup(ArrayClassContext<Kind, C, Level>&) {
  // The arithmetic operators go here.
}

// 5: __pow__ __ipow__.
template <class Kind, class C, int Level>
void RegisterPowerGroup(ArrayClassContext<Kind, C, Level>&) {
  // The power operators go here.
}

// 7: __pos__ __neg__.
template <class Kind, class C, int Level>
void RegisterSignGroup(ArrayClassContext<Kind, C, Level>&) {
  // The sign operators go here.
}

}  // namespace corvane

// Groups 4 and 6 of an array class body (see array_class.h): the logical
// operators of the binary kinds and the comparisons.
#pragma once

#include "python/array_context.h"

namespace corvane {

// 4 (binary kinds only): __and__ __rand__ __iand__ __or__ __ror__ __ior__
//    __xor__ __rxor__ __ixor__ __invert__.
template <class Kind, class C, int Level>
void RegisterLogicalGroup(ArrayClassContext<Kind, C, Level>&) {
  // The logical operators go here.
}

// 6: __eq__ and __ne__, one overload per operand kind.
template <class Kind, class C, int Level>
void RegisterComparisonGroup(ArrayClassContext<Kind, C, Level>&) {
  // The comparisons go here.
}

}  // namespace corvane

// Group 2 of an array class body (see array_class.h): __len__, __getitem__
// (int; int, int; int, int, int; tuple; slice) and the twenty-four
// __setitem__ overloads (value kinds in operand order, each with the keys
// tuple, slice, object).
#pragma once

#include "python/array_context.h"

namespace corvane {

template <class Kind, class C, int Level>
void RegisterItemGroup(ArrayClassContext<Kind, C, Level>&) {
  // Indexing and item assignment go here.
}

}  // namespace corvane

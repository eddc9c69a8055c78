// The class body of one array or view class, written once over (variable
// kind, coefficient type, view level) and instantiated by the sixteen units
// array_<kind>_<level>.cpp only; nothing else includes this header.
//
// The body is nine groups, registered in this order, which is the order in
// which Python tries the overloads of every name (later groups never add to a
// name an earlier group has):
//   1 constructors, properties, shape methods      array_group_construct.h
//   2 __len__, __getitem__, __setitem__            array_group_items.h
//   3 + - * / // and their reflected, in-place forms  array_group_arith.h
//   4 & | ^ ~ (binary kinds)                       array_group_logical.h
//   5 ** and **=                                   array_group_arith.h
//   6 == !=                                        array_group_logical.h
//   7 unary + and -                                array_group_arith.h
//   8 numbers, __iter__, printing, decoding        array_group_scalars.h
//   9 __array_priority__, the module functions that take the class
//     (reductions, constraint builders)            array_group_module.h
#pragma once

#include "python/array_group_arith.h"
#include "python/array_group_construct.h"
#include "python/array_group_items.h"
#include "python/array_group_logical.h"
#include "python/array_group_module.h"
#include "python/array_group_scalars.h"
#include "python/array_types.h"

namespace corvane {

template <class Kind, class C, int Level>
void RegisterPolyArrayClass(py::module_& m, py::module_& constraint) {
  auto cls = ArrayClass<Kind, C, Level>();
  ArrayClassContext<Kind, C, Level> ctx{m, constraint, cls};
  RegisterConstructionGroup(ctx);   // 1
  RegisterItemGroup(ctx);           // 2
  RegisterArithmeticGroup(ctx);     // 3
  RegisterLogicalGroup(ctx);        // 4
  RegisterPowerGroup(ctx);          // 5
  RegisterComparisonGroup(ctx);     // 6
  RegisterSignGroup(ctx);           // 7
  RegisterScalarGroup(ctx);         // 8
  RegisterModuleGroup(ctx);         // 9
}

}  // namespace corvane

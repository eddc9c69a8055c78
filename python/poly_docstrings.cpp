/*
 * Fills one docstring table for the class and one for the module, entering kNoDocstring under each
 * name listed here, and returns both by value.
 */
#include "python/poly_registration.h"

namespace corvane {

PolyDocstrings MakePolyDocstrings() {
  using liborv::AddDocstring;
  using liborv::kNoDocstring;
  PolyDocstrings d;
  AddDocstring(d.cls, "__class__", kNoDocstring);
  // Constant pointers to string literals, so the list is set up once and shared by all calls; a
  // method left out gets no entry from the loop below.
  static const char* const kMethods[] = {
      "__init__", "symbol", "__eq__", "__ne__", "__add__", "__radd__", "__sub__", "__rsub__",
      "__pos__", "__neg__", "__mul__", "__rmul__", "__truediv__", "__floordiv__", "__pow__", "__iadd__",
      "__isub__", "__imul__", "__itruediv__", "__ifloordiv__", "__ipow__", "change_variables", "count",
      "is_number", "is_linear", "is_quadratic", "degree", "to_Ising", "to_Binary", "replace_all", "replace",
      "__repr__", "__str__", "__int__", "__index__", "__float__"};
  for (const char* name : kMethods) AddDocstring(d.cls, name, "", kNoDocstring);
  // The name replace_all is entered twice: above in the class table for the method, here in the
  // module table for the function.
  AddDocstring(d.module, "replace_all", kNoDocstring);
  AddDocstring(d.module, "gen_symbols", kNoDocstring);
  for (const char* name : {"decode_solution", "sum_poly", "pair_sum", "product"}) {
    AddDocstring(d.module, name, "", kNoDocstring);
  }
  return d;
}

}  // namespace corvane

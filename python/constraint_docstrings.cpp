#include "python/constraint_registration.h"

namespace corvane {

namespace {

void Fill(liborv::DocstringRegistry& table, std::initializer_list<const char*> members) {
  liborv::AddDocstring(table, "__class__", liborv::kNoDocstring);
  for (const char* name : members) liborv::AddDocstring(table, name, "", liborv::kNoDocstring);
}

}  // namespace

ConstraintDocstrings MakeConstraintDocstrings() {
  ConstraintDocstrings d;
  Fill(d.constraint, {"__init__", "penalty", "label", "is_satisfied", "__add__", "__mul__", "__rmul__",
                      "__truediv__", "__floordiv__", "__repr__", "__str__"});
  Fill(d.term, {"__init__", "__add__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
                "__floordiv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__", "__str__"});
  Fill(d.term_ref, {"__imul__", "__itruediv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__",
                    "__str__"});
  Fill(d.list, {"__init__", "__add__", "__iadd__", "__mul__", "__rmul__", "__imul__", "__truediv__",
                "__itruediv__", "__floordiv__", "__ifloordiv__", "__repr__", "__str__"});
  return d;
}

}  // namespace corvane

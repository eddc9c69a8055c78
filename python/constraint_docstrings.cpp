// The docstring tables of one family of constraint classes. Every entry reads
// "no docstring"; the member entries are stored in the two-part form with an
// empty first part, so that no line break precedes the text.
#include <boost/format.hpp>

#include "python/constraint_registration.h"

namespace corvane {

namespace {

void Fill(liborv::DocstringRegistry& table, std::initializer_list<const char*> members) {
  liborv::AddDocstring(table, "__class__", boost::format(liborv::kNoDocstring));
  for (const char* name : members) {
    liborv::AddDocstring(table, name, boost::format(""), boost::format(liborv::kNoDocstring));
  }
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

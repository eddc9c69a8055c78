// The docstring texts of ClientSolution, which every client area keeps in its
// own table (whichever area registers the class first uses its table).
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

// "__class__", "values", "energy" and "frequency" of ClientSolution.
inline void AddClientSolutionDocstrings(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides infomation about the physical model solution obtained by the client.");
  AddDocstring(t, "values",
               "A list of the values of variables for the solution.\n"
               "The index of the list corresponds to the index of the input variables.\n\n:type: :obj:`list`\n");
  AddDocstring(t, "energy", "The energy value of the solution.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "frequency", "The number of identical solutions.\n\n:type: :obj:`int`\n");
}

}  // namespace liborv::client

// The docstring tables of the Gurobi client's Python classes.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

struct GurobiClientDocstrings {
  DocstringTable status;
  DocstringTable timing;
  DocstringTable solution;
  DocstringTable result;
  DocstringTable client;
  DocstringTable parameters;
};

// Fills empty tables with every text of the Gurobi classes.
void MakeGurobiClientDocstrings(GurobiClientDocstrings& docs);

}  // namespace liborv::client

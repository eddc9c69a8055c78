// The docstring tables of the ABS client's Python classes, one per class.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

struct ABSDocstringTables {
  DocstringTable timing;
  DocstringTable solution;
  DocstringTable result;
  DocstringTable client;
  DocstringTable parameters;
};

ABSDocstringTables MakeABSDocstringTables();

}  // namespace liborv::client

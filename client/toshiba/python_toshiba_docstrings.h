// The docstring tables of the Toshiba SBM client's Python classes, one per
// class.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

struct ToshibaClientDocstrings {
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable statistics;
  DocstringTable result;
  DocstringTable solution;
  DocstringTable timing;
};

ToshibaClientDocstrings MakeToshibaClientDocstrings();

}  // namespace liborv::client

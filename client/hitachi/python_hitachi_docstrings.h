// The docstring tables of the Hitachi CMOS annealing client's Python classes,
// one per class.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

struct HitachiClientDocstrings {
  DocstringTable outputs;
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable result;
  DocstringTable solution;
  DocstringTable timing;
};

HitachiClientDocstrings MakeHitachiClientDocstrings();

}  // namespace liborv::client

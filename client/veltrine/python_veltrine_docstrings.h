// The docstring tables of the Veltrine client's Python classes, one per class.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

// Where the parameter docstrings send readers to compare plans.
inline constexpr const char* kVeltrinePricingUrl = "https://veltrine.example/en/pricing";

struct VeltrineClientDocstrings {
  DocstringTable outputs;
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable result;
  DocstringTable solution;
  DocstringTable timing;
  DocstringTable execution_parameters;
};

VeltrineClientDocstrings MakeVeltrineClientDocstrings();

}  // namespace liborv::client

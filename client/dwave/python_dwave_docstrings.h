// The docstring tables of the D-Wave clients' Python classes.
#pragma once

#include "python/docstrings.h"

namespace liborv::client {

struct DWaveDocstrings {
  DocstringTable timing;
  DocstringTable solution;
  DocstringTable result;
  DocstringTable client;
  DocstringTable parameters;
};

// Every text of the D-Wave sampler classes (DWaveSamplerClient and its
// parameter, result and timing classes).
DWaveDocstrings MakeDWaveSamplerClientDocstrings();
// Every text of the Leap hybrid classes.
DWaveDocstrings MakeLeapHybridSamplerClientDocstrings();

}  // namespace liborv::client

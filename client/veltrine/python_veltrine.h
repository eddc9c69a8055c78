// The pieces of the Veltrine client's Python registration that live in
// separate units (to keep each unit's compile time down).
#pragma once

#include <pybind11/pybind11.h>

#include "client/veltrine/veltrine_client.h"
#include "python/docstrings.h"

namespace liborv::client {

using VeltrineClientClass = pybind11::class_<VeltrineClient>;
using VeltrineResultClass = pybind11::class_<VeltrineClientResult>;
using VeltrineTimingClass = pybind11::class_<Timing<VeltrineClient>>;
using VeltrineExecutionParametersClass = pybind11::class_<VeltrineClientResult::ExecutionParameters>;

// The `solve` overloads, in the order in which Python tries them: the four
// polynomial kinds, then the four matrix kinds with a constant. Only the last
// carries the `solve` docstring, which then follows all signatures in help().
void DefineVeltrineSolve(VeltrineClientClass& cls, DocstringTable& docs);

void DefineVeltrineResult(VeltrineResultClass& cls, DocstringTable& docs);
void DefineVeltrineTiming(VeltrineTimingClass& cls, DocstringTable& docs);
void DefineVeltrineExecutionParameters(VeltrineExecutionParametersClass& cls, DocstringTable& docs);

}  // namespace liborv::client

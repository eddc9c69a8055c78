// The tune overloads of the Python GurobiClient, kept in a unit of their own
// so that the quadratic-model headers stay out of the other Gurobi bindings.
#pragma once

#include <pybind11/pybind11.h>

#include "client/gurobi/gurobi_client.h"
#include "python/docstrings.h"

namespace corvane {

// The twelve tune overloads in the order Python tries them; the "tune" text
// goes on the last.
void DefTuneOverloads(pybind11::class_<liborv::client::GurobiClient>& cls, liborv::DocstringTable& docs);

}  // namespace corvane

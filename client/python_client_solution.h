// The one Python class ClientSolution of the `client` submodule, shared by
// every client's results. Whichever client area registers first creates it;
// the others find it already there.
//
//   // in a client area's registration, where its result class is defined:
//   liborv::client::RegisterClientSolutionOnce(client, solution_docs, class_doc);
//   // results then hand out their solutions as ClientSolution objects,
//   // e.g. with py::return_value_policy::reference_internal.
#pragma once

#include <pybind11/pybind11.h>

#include "client/client_result.h"
#include "python/docstrings.h"

namespace liborv::client {

// Defines on `cls`, in this order, the read-only properties `values` (a new
// list of int on every access), `energy` (float; NaN when the client gave
// none) and `frequency` (int), each with the text the table holds under its
// own name.
void RegisterClientSolution(pybind11::class_<ClientSolution<double>>& cls, DocstringRegistry& table);

// Reads and increments the process-wide count of client-area registrations;
// the area that reads 0 creates the class "ClientSolution" in `client` (with
// `class_doc` as its docstring, none when null) and calls
// RegisterClientSolution. Returns whether this call created it.
bool RegisterClientSolutionOnce(pybind11::module_& client, DocstringRegistry& table, const char* class_doc);

}  // namespace liborv::client

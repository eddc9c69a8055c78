// What the D-Wave clients share of their calls into the Ocean packages: the
// Python handles they keep, the keyword values made from their settings, and
// the public SAPI endpoint. Included only by the D-Wave binding units.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "client/dwave/dwave_client.h"

namespace liborv::client::dwave {

// A shared handle of `object`. With `close` set, the last owner calls the
// object's close() (when it has one; its errors are dropped) before the
// reference goes.
PyHandle MakeHandle(pybind11::object object, bool close);

// None for an unset text, else a str decoded from UTF-8.
pybind11::object OptionalText(const std::optional<std::string>& text);

// The first of `names` that imports; the last one's ImportError when none does.
pybind11::module_ ImportFirst(std::initializer_list<const char*> names);

// The keywords token, endpoint and proxy of a client's settings, the token
// and endpoint resolved for the proxy (ResolveEndpoint).
pybind11::dict ResolvedKeywords(std::optional<std::string> token, std::optional<std::string> url,
                                std::optional<std::string> proxy);

// The name of a solver object: its `name`, else its `id` (newer cloud clients
// give "name;graph_id=..." as the id).
std::string SolverObjectName(const pybind11::handle& solver);

}  // namespace liborv::client::dwave

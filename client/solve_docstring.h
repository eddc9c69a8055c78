// The docstring of the eight model overloads of a client's `solve`
// (client/python_client_solve.h): the overloads, the arguments, the result
// class and an example that builds f = 2 q0 q1 - q0 - q2 + 1 and solves it.
#pragma once

#include <string>

namespace liborv::client {

// `client_class` and `result_class` are the Python names ("ToshibaClient",
// "ToshibaClientResult"); `setup` holds the example's lines after the client
// is made, each indented by eight spaces and ending in "\n".
std::string ModelSolveDocstring(const std::string& client_class, const std::string& result_class,
                                const std::string& setup);

}  // namespace liborv::client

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

// The "Args:" entries of the model overloads (without the "Args:" line): the
// polynomial under the name `poly_name`, the matrix and its constant.
std::string ModelArgsDocstring(const std::string& poly_name);

// The first lines of the example's code block: the imports (`client_class`
// from corvane.client) and f = 2 q0 q1 - q0 - q2 + 1, then an empty line.
std::string ModelExampleHead(const std::string& client_class);

}  // namespace liborv::client

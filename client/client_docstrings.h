// Docstring texts that several client areas share: those of ClientSolution,
// and the `solve` text of the clients whose `solve` takes the four polynomial
// and the four matrix kinds. The texts differ by client only in names and in
// the setup lines of the example, which are data here.
#pragma once

#include <string>

#include "python/docstrings.h"

namespace liborv::client {

// "__class__", "values", "energy" and "frequency" of ClientSolution.
inline void AddClientSolutionDocstrings(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides infomation about the physical model solution obtained by the client.");
  AddDocstring(t, "values",
               "A list of the values of variables for the solution.\n"
               "The index of the list corresponds to the index of the input variables.\n\n:type: :obj:`list`\n");
  AddDocstring(t, "energy", "The energy value of the solution.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "frequency", "The number of identical solutions.\n\n:type: :obj:`int`\n");
}

// The `solve` text: overloads, arguments, the result class `result_class`
// (its name in corvane.client) and an example that imports `client_class`,
// builds it and runs `setup`, lines of the code block (each indented by eight
// blanks and ended by "\n").
inline std::string ClientSolveDocstring(const std::string& client_class, const std::string& result_class,
                                        const std::string& setup) {
  return "Solves a given polynomial or matrix model.\n"
         "\n"
         ".. rubric:: Overloads\n"
         "\n"
         "#. .. method:: solve(poly)\n"
         "#. .. method:: solve(matrix, constant)\n"
         "\n"
         "Args:\n"
         "    poly (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or "
         ":obj:`~corvane.IsingIntPoly`):\n"
         "        * Input polynomial model\n"
         "    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or "
         ":obj:`~corvane.IsingIntMatrix`):\n"
         "        * Input matrix model\n"
         "    constant (:obj:`int` or :obj:`float`, optional):\n"
         "        * A constant value to be added to the above matrix. The type is set in accordance with the "
         "coefficients of the matrix.\n"
         "\n"
         "Returns:\n"
         "    :obj:`~corvane.client." +
         result_class +
         "`: A result class that provides information about execution.\n"
         "\n"
         ".. admonition:: Example\n"
         "\n"
         "    .. code-block:: python\n"
         "\n"
         "        from corvane import BinarySymbolGenerator\n"
         "        from corvane.client import " +
         client_class +
         "\n"
         "\n"
         "        gen = BinarySymbolGenerator()\n"
         "        q = gen.array(3)\n"
         "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1  # BinaryPoly type input model\n"
         "\n"
         "        client = " +
         client_class + "()\n" + setup +
         "\n"
         "        result = client.solve(f)\n"
         "\n"
         "    >>> f\n"
         "    2 q_0 q_1 - q_0 - q_2 + 1\n"
         "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
         "    ['energy = -1.0, q = [1. 0. 1.]']\n";
}

}  // namespace liborv::client

#include "client/solve_docstring.h"

namespace liborv::client {

std::string ModelArgsDocstring(const std::string& poly_name) {
  return "    " + poly_name +
         " (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or "
         ":obj:`~corvane.IsingIntPoly`):\n"
         "        * Input polynomial model\n"
         "    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or "
         ":obj:`~corvane.IsingIntMatrix`):\n"
         "        * Input matrix model\n"
         "    constant (:obj:`int` or :obj:`float`, optional):\n"
         "        * A constant value to be added to the above matrix. The type is set in accordance with the "
         "coefficients of the matrix.\n";
}

std::string ModelExampleHead(const std::string& client_class) {
  return "        from corvane import BinarySymbolGenerator\n"
         "        from corvane.client import " +
         client_class +
         "\n"
         "\n"
         "        gen = BinarySymbolGenerator()\n"
         "        q = gen.array(3)\n"
         "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1  # BinaryPoly type input model\n"
         "\n";
}

std::string ModelSolveDocstring(const std::string& client_class, const std::string& result_class,
                                const std::string& setup) {
  return "Solves a given polynomial or matrix model.\n"
         "\n"
         ".. rubric:: Overloads\n"
         "\n"
         "#. .. method:: solve(poly)\n"
         "#. .. method:: solve(matrix, constant)\n"
         "\n"
         "Args:\n" +
         ModelArgsDocstring("poly") +
         "\n"
         "Returns:\n"
         "    :obj:`~corvane.client." +
         result_class +
         "`: A result class that provides information about execution.\n"
         "\n"
         ".. admonition:: Example\n"
         "\n"
         "    .. code-block:: python\n"
         "\n" +
         ModelExampleHead(client_class) +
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

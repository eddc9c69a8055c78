// The docstrings of the Solver class.
#include <string>

#include "python/solver_bindings.h"

namespace corvane {

// Builds the table that the Solver's registration reads with liborv::GetDocstring, one entry per
// key. A key has to match the one asked for at registration, as "solve" does in
// DefineSolvePolyOverloads. AddDocstring is called in two forms: key and text, or key, signature
// line and text for the callables. Each text is one run of adjacent literals that the language
// joins before std::string is built, so a literal without its closing \n runs into the next line,
// and a comma between two literals would split the text into separate arguments.
liborv::DocstringRegistry MakeSolverDocstrings() {
  liborv::DocstringRegistry docs;
  // Text of the class itself, so its key names no member. The label client-top is also referred to
  // by the `solve` and `client` texts, and renaming it means changing all three.
  liborv::AddDocstring(docs, "__class__",
                       std::string("A class that provides an interface for solving input and logical models with a specified client.\n"
                                   "The ``solver`` class abstracts the hardware specifications of the Ising machines and provides an interface that integrates the differences among various Ising machine clients.\n"
                                   "\n"
                                   "Note:\n"
                                   "    Acceptable clients are described in the :ref:`references<client-top>`\n"));
  // The signature is passed apart from the text, so the text does not repeat it. The example's
  // printed energy can be checked by hand: with q = [1, 1, 0], 2 * 1 * 1 * 0 - 1 * 1 + 0 + 1 = 0,
  // and each other assignment gives at least 1. Whoever changes f has to work out both printed
  // outputs again.
  liborv::AddDocstring(docs, "__init__", "__init__(client=None)",
                       std::string("Constructor\n"
                                   "\n"
                                   "Args:\n"
                                   "    client (``client``, optional): Client object. Defaults to ``None``.\n"
                                   "    chain_strength (float/optional): A parameter for controlling the quadratic interactions within the connected physical bits of a given solver for forming chains. It is set to 1.0 by default.\n"
                                   "\n"
                                   ".. admonition:: Example\n"
                                   "\n"
                                   "    .. code-block:: python\n"
                                   "\n"
                                   "        from corvane import BinarySymbolGenerator, Solver\n"
                                   "        from corvane.client import VeltrineClient\n"
                                   "\n"
                                   "        gen = BinarySymbolGenerator()\n"
                                   "        q = gen.array(3)\n"
                                   "        f = 2 * q[0] * q[1] * q[2] - q[0] * q[1] + q[2] + 1\n"
                                   "\n"
                                   "        client = VeltrineClient()\n"
                                   "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
                                   "        client.parameters.timeout = 1000  # timeout 1second\n"
                                   "\n"
                                   "        solver = Solver(client)\n"
                                   "        result = solver.solve(f)\n"
                                   "\n"
                                   "    >>> f\n"
                                   "    2 q_0 q_1 q_2 - q_0 q_1 + q_2 + 1\n"
                                   "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
                                   "    ['energy = 0.0, q = [1. 1. 0.]']\n"));
  // One text serves all eighteen overloads, since only the first one registered takes it; hence
  // the open signature and the list of forms. The list's order has no effect on dispatch, which
  // tries polynomials before models. The names model, poly, matrix, constant and constraint are
  // the py::arg names of the overloads, so they are what callers write as keywords. The constant's
  // type follows the matrix: 0.5 with an integer matrix matches no overload and raises TypeError.
  liborv::AddDocstring(docs, "solve", "solve(*args, **kwargs)",
                       std::string("Solve a given input or logical model.\n"
                                   "\n"
                                   "    .. rubric:: Overloads\n"
                                   "\n"
                                   "    #.  solve(*model*)\n"
                                   "    #.  solve(*poly*)\n"
                                   "    #.  solve(*matrix*, *constant*)\n"
                                   "    #.  solve(*constraint*)\n"
                                   "\n"
                                   "    Args:\n"
                                   "        model (:obj:`BinaryQuadraticModel`, :obj:`BinaryIntQuadraticModel`, :obj:`IsingQuadraticModel` or :obj:`IsingIntQuadraticModel`):\n"
                                   "            * Input quadratic model.\n"
                                   "        poly (:obj:`BinaryPoly`, :obj:`BinaryIntPoly`, :obj:`IsingPoly` or :obj:`IsingIntPoly`):\n"
                                   "            * Input polynomial. It is internally converted to a Quadratic Model.\n"
                                   "        matrix (:obj:`BinaryMatrix`, :obj:`BinaryIntMatrix`, :obj:`IsingMatrix` or :obj:`IsingIntMatrix`):\n"
                                   "            * Input matrix. It is internally converted to a Quadratic Model.\n"
                                   "        constant (:obj:`int` or :obj:`float`, optional):\n"
                                   "            * A constant value added to the above matrix. The type is according to the coefficients of the matrix.\n"
                                   "        constraint (:obj:`BinaryConstraint`, :obj:`BinaryConstraintTerm`, :obj:`BinaryConstraints`, :obj:`BinaryIntConstraint`, :obj:`BinaryIntConstraintTerm` or :obj:`BinaryIntConstraints`):\n"
                                   "            * Input constraint(s).\n"
                                   "\n"
                                   "    Returns:\n"
                                   "        :class:`~corvane.client.SolverResult`: Solver's result class whose type is depending on the client. See :ref:`client-top` for each client's ClientResult class for further details.\n"
                                   "\n"));
  // Has no :type: line, unlike the other results, because the class depends on the client in use.
  liborv::AddDocstring(docs, "client_result",
                       std::string("Gives the result class of the physical model, returned by the client used as the driver for the solver class.\n"
                                   "For more details, see the result class of the client used for the driver. For example, :obj:`~corvane.client.VeltrineClientResult` if Corvane Annealing Engine client is used.\n"));
  // Being unfiltered, this result can hold solutions that break a constraint, and its solutions
  // have no is_feasible to tell them apart, as those returned by `solve` do. The empty line before
  // :type: is needed: without it reStructuredText reads the field as part of the paragraph.
  liborv::AddDocstring(docs, "logical_result",
                       std::string("Gives the result class of the logical model.\n"
                                   "The result of the logical model is the one before the filtering based on constraints.\n"
                                   "\n"
                                   ":type: :obj:`~corvane.LogicalResult`\n"));
  // No single type can be named here either: the value is one of the clients listed in
  // SolverClients.
  liborv::AddDocstring(docs, "client",
                       std::string("A client class of Corvane SDK.\n"
                                   "Select one client class from :ref:`reference of clients <client-top>`.\n"));
  liborv::AddDocstring(docs, "embedding_time_limit", std::string());
  // The default of 1.0 is also written in the __init__ text, so a change to it has to reach both.
  liborv::AddDocstring(docs, "chain_strength",
                       std::string("A parameter for controlling the quadratic interactions within the connected physical bits of a given solver for forming chains.\n"
                                   "Set to 1.0 by default.\n"
                                   "\n"
                                   ":type: :obj:`float`\n"));
  liborv::AddDocstring(docs, "filter_solution",
                       std::string("Boolean value that specifies whether the solutions are filtered based on given constraints.\n"
                                   "Set to :obj:`True` by default.\n"
                                   "If set to :obj:`False`, the solutions that do not satisfy the constraint condtions will also be output.\n"
                                   "\n"
                                   ":type: :obj:`bool`\n"));
  // Position carries meaning only while this is True: the first solution of a result is then the
  // best one, otherwise merely the first the machine gave.
  liborv::AddDocstring(docs, "sort_solution",
                       std::string("Boolean value that specify whether the output solutions are sorted in order of best solution first.\n"
                                   "Set to :obj:`True` by default. If set to :obj:`False`, solutions are output in the order given by the Ising machine used as the driver.\n"
                                   "\n"
                                   ":type: :obj:`bool`\n"));
  // True is the setting that drops repeats: of three identical solutions, True leaves one and
  // False all three.
  liborv::AddDocstring(docs, "deduplicate",
                       std::string("Boolean value that specifies whether to output identical solutions found in the calculation.\n"
                                   "When set to :obj:`True`, only one of multiple identical solutions will be output. When set to :obj:`False`, all of multiple identical solutions will be output.\n"
                                   "Set to :obj:`True` by default.\n"
                                   "\n"
                                   ":type: :obj:`bool`\n"));
  // The unit is part of the contract, as the value is a bare int: 1500 means one and a half
  // seconds.
  liborv::AddDocstring(docs, "execution_time",
                       std::string("The execution time in the most recent job, measured in milliseconds.\n"
                                   "\n"
                                   ":type: :obj:`int`\n"));
  // Returned by value, so the caller owns the table. It has to be kept in a named variable,
  // because DefineSolvePolyOverloads takes it by non-const reference, which a temporary cannot
  // bind to.
  return docs;
}

}  // namespace corvane

/*
 * Builds the help texts of the Gurobi client's Python classes and files them by name into one
 * table per class. TuneText and SolveText assemble the two long entries from fixed text and from
 * pieces that the client docstring helpers return, and MakeGurobiClientDocstrings puts them beside
 * the short ones. Binding code later asks a table for a text by its name, as DefTuneOverloads does
 * with "tune", so the tables have to be filled before the classes are bound and a key has to match
 * the name asked for.
 */
#include "client/gurobi/python_gurobi_docstrings.h"

#include "client/client_docstrings.h"
#include "client/solve_docstring.h"

namespace liborv::client {

namespace {

// One text serves all twelve tune overloads, because it is attached to the last one alone. It
// therefore has to describe the polynomial, matrix and model forms together. The model argument is
// written out here, and the remaining arguments come from ModelArgsDocstring.
std::string TuneText() {
  // Indentation is part of the meaning, since the text is reStructuredText: the code-block
  // directive stands at four spaces and its code at eight. A code line moved back to four would
  // end the block. The example uses f without defining it, so ModelExampleHead has to supply it.
  return std::string(
             "Tune parameters for a given model.\n"
             "\n"
             ".. rubric:: Overloads\n"
             "\n"
             "#. .. method:: tune(poly)\n"
             "#. .. method:: tune(matrix, constant)\n"
             "#. .. method:: tune(model)\n"
             "\n"
             "Args:\n"
             "    model (:obj:`BinaryQuadraticModel`, :obj:`BinaryIntQuadraticModel`, :obj:`IsingQuadraticModel` or "
             ":obj:`IsingIntQuadraticModel`):\n"
             "        * Input quadratic model.\n") +
         ModelArgsDocstring("poly") +
         "\n"
         "Returns:\n"
         "    :obj:`str` or :obj:`None`: The path of the parameter file that tuning wrote, or None when tuning "
         "found no parameter set.\n"
         "\n"
         ".. admonition:: Example\n"
         "\n"
         "    .. code-block:: python\n"
         "\n" +
         ModelExampleHead("GurobiClient") +
         "        client = GurobiClient()\n"
         "        client.parameters.time_limit = 10  # time_limit 10 second\n"
         "        prmfile = client.tune(f)\n"
         "        if prmfile is not None:\n"
         "            client.parameters.prmfile = prmfile\n"
         "        client.solve(f)\n";
}

// No model form is listed, unlike in TuneText. The lines with >>> stand at four spaces after a
// blank line, which closes the code block and starts a doctest block. The printed result has to
// agree with the printed polynomial: q = [1, 0, 1] gives 0 - 1 - 1 + 1 = -1.
std::string SolveText() {
  return std::string(
             "Solves a given polynomial or matrix model.\n"
             "\n"
             ".. rubric:: Overloads\n"
             "\n"
             "#. .. method:: solve(poly)\n"
             "#. .. method:: solve(matrix, constant)\n"
             "\n"
             "Args:\n") +
         ModelArgsDocstring("poly") +
         "\n"
         "Returns:\n"
         "    :obj:`~corvane.client.GurobiClientResult`: A result class that provides information about execution.\n"
         "\n"
         ".. admonition:: Example\n"
         "\n"
         "    .. code-block:: python\n"
         "\n" +
         ModelExampleHead("GurobiClient") +
         "        client = GurobiClient()\n"
         "        client.parameters.time_limit = 1  # time_limit 1 second\n"
         "        result = client.solve(f)\n"
         "\n"
         "    >>> f\n"
         "    2 q_0 q_1 - q_0 - q_2 + 1\n"
         "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
         "    ['energy = -1.0, q = [1. 0. 1.]']\n";
}

}  // namespace

// Expects empty tables. The same key may appear in two tables with different meanings, so the
// table passed matters as much as the name.
void MakeGurobiClientDocstrings(GurobiClientDocstrings& docs) {
  // The key "__class__" carries the text of the class itself; the other keys name its members.
  AddDocstring(docs.parameters, "__class__", "A parameter class of Gurobi client.");
  AddDocstring(docs.parameters, "time_limit", "Set the time limit in seconds.\n\n:type: :obj:`float`\n");
  AddDocstring(docs.parameters, "tune_time_limit", "Set the time limit of tuning in seconds.\n\n:type: :obj:`float`\n");
  AddDocstring(docs.parameters, "prmfile", "Parameter file name.\n\n:type: :obj:`str`\n");
  AddDocstring(docs.parameters, "threads",
               "The number of threads to apply to parallel algorithms.\nAn integer value ranging between 0 "
               "(automatic setting) to NProc can be set.\n\n:type: :obj:`int`\n");
  AddDocstring(docs.parameters, "node_file_start",
               "The max amount of memory (GB) used to store nodes.\n                If exceed, a file to store "
               "nodes will be made.\n\n:type: :obj:`float`\n");
  AddDocstring(docs.parameters, "node_file_dir",
               "The path to directory where node file will be located.\n\n:type: :obj:`str`\n        ");
  AddDocstring(docs.parameters, "logfile", "The logfile name.\n\n:type: :obj:`str`\n        ");
  AddDocstring(docs.parameters, "mip_focus", "Strategy of optimization.\n\n:type: :obj:`int`\n        ");
  AddDocstring(docs.parameters, "heuristics", "the ratio of runtime devoted to heuristics.\n\n:type: :obj:`double`\n");
  // The counterpart of prmfile: tuning writes to this path, while prmfile names a file to use.
  // When it is not set, the client makes a file in the temporary directory and tune returns that
  // path.
  AddDocstring(docs.parameters, "tune_file",
               "The path where to locate the output parameter file of tuning result.\n\n:type: :obj:`str`\n");

  AddDocstring(docs.client, "__class__", "A class for using Gurobi client.");
  // An empty text is entered on purpose as the entry for this name; "__call__" of the timing class
  // is treated alike.
  AddDocstring(docs.client, "__init__", "");
  AddDocstring(docs.client, "parameters",
               "Obtains the parameter class of :obj:`~corvane.client.GurobiClient`.\n\n:type: "
               ":class:`~corvane.client.GurobiClientParameters`\n");
  AddDocstring(docs.client, "version", "The version of Gurobi client.\n\n:type: :obj:`str`\n");
  AddDocstring(docs.client, "num_bits", "The maximum number of available variables.\n\n:type: :obj:`int`\n");
  AddDocstring(docs.client, "gurobi_path", "The filepath to the shared library file of gurobi.\n\n:type: :obj:`str`\n");
  // Gurobi picks the format from the file name's suffix, which is why the text has to list the
  // suffixes.
  AddDocstring(docs.client, "write_model",
               "Set or get the file path to save the model. The default value is an empty string, so saving is "
               "disabled. Valid extentions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua or .dlp "
               "for writing the dualized model (only pure LP).\n\n:type: :obj:`str`\n");
  AddDocstring(docs.client, "write_solution",
               "Set or get the file path to save the solution. The default value is an empty string, so saving is "
               "disabled. Valid extentions are .sol or .json.\n\n:type: :obj:`str`\n");
  // Binding code looks this entry up in the client table under exactly this name.
  AddDocstring(docs.client, "tune", TuneText());
  AddDocstring(docs.client, "solve", SolveText());

  AddDocstring(docs.result, "__class__",
               "A class that provides information about the execution results obtained by "
               ":obj:`~corvane.client.GurobiClient`.");
  AddDocstring(docs.result, "status",
               "Obtains the information on the optimization status.\n\n:type: "
               ":obj:`~corvane.client.GurobiClientResultStatus`\n");
  AddDocstring(docs.result, "timing",
               "Provides the timing-related information.\n\n:type: :obj:`~corvane.client.GurobiClientResultTiming`\n");
  AddDocstring(docs.result, "solutions",
               "A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.\n\n:type: "
               ":obj:`list`\n");
  AddDocstring(docs.result, "annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");

  // The solution class is not specific to Gurobi, so its texts come from the shared client helper.
  AddClientSolutionDocstrings(docs.solution);

  AddDocstring(docs.timing, "__class__", "A class that provides various types of execution time-related information.");
  AddDocstring(docs.timing, "runtime", "Runtime in seconds.\n\n:type: :obj:`float`\n");
  AddDocstring(docs.timing, "__call__", "");

  AddDocstring(docs.status, "__class__", "A class that provides information about the status of optimization.");
  AddDocstring(docs.status, "optimal", "Whether the solution is optimal or not.\n\n:type: :obj:`bool`\n");
  // Tells how a run ended, whereas "time_limit" in the parameters table is the limit in seconds.
  AddDocstring(docs.status, "time_limit",
               "Whether the optimization ended due to time limit or not.\n\n:type: :obj:`bool`\n");
  AddDocstring(docs.status, "value", "The value of the status code.\n\n:type: :obj:`int`\n");
  AddDocstring(docs.status, "status_code", "Description of the status.\n\n:type: :obj:`str`\n");
}

}  // namespace liborv::client

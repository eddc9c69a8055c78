/*
 * Builds the Python help texts of the Toshiba client as six name-to-text tables, one for each
 * bound class. MakeToshibaClientDocstrings is the entry point: it makes empty tables, has one
 * helper fill each and returns them by value. The helpers file each text under a Python name, and
 * the registration code looks it up with GetDocstring under that same name, so a key has to change
 * together with its property. Member gives attribute texts a common layout with a type line, while
 * class texts go in as plain strings.
 */
#include "client/toshiba/python_toshiba_docstrings.h"

#include <string>

#include "client/client_docstrings.h"
#include "client/solve_docstring.h"

namespace liborv::client {

namespace {

// The vendor's manual and the article that defines the constant C are cited
// by title: no address of theirs is known here.
const std::string kManual = "*Simulated Bifurcation Machine User Manual*";
// Both constants are built at run time during static initialization, so the tables must not be
// requested from another unit's static initializer, which may run first. Their text has no full
// stop, because the sentences that use them add it themselves.
const std::string kArticle = "page 2 of *the 2019 journal article that introduced simulated bifurcation*";

// A member's text: its description, a blank line and its type line.
std::string Member(const std::string& description, const std::string& type) {
  // The blank line closes the description paragraph, so that Sphinx reads the type line as a field
  // and not as more prose. With the type "float" the text ends in a line that marks float as an
  // object reference. A type that starts with "~" is displayed by the last part of its name only.
  return description + "\n\n:type: :obj:`" + type + "`\n";
}

// Fills the table for the parameter class. The defaults named in these texts are not sent by the
// client: MakeQuery leaves an unset parameter out of the query, and the service then applies its
// own.
void AddParameters(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A parameter class for the Toshiba client in Veltrine Corvane SDK.\n"
               "For more information, see the Calculation parameters section of " +
                   kManual + " .\n");
  AddDocstring(t, "steps",
               Member("Specifies the number of steps in SBM calculation.\n"
                      "The value 0 means automatic setup where the number of steps is dynamically determined.\n"
                      "Assumed 0 if no value is specified.",
                      "int"));
  // Zero and unset differ here: a stored 0 is sent as loops=0 and asks for repetition up to the
  // time limit, while an unset value sends nothing.
  AddDocstring(t, "loops",
               Member("Specifies the number of loops in SBM calculation.\n"
                      "SBM searches for a better solution through repeated calculations.\n"
                      "If 0 is specified, calculation will be repeated to the maximum calculation time.\n"
                      "Assumed 1 if no value is specified.",
                      "int"));
  AddDocstring(t, "timeout", Member("Specifies the maximum calculation time in seconds.", "float"));
  AddDocstring(t, "maxwait",
               Member("Specifies the maximum waiting time in seconds for each request.\n"
                      "If time specified by maxwait passes during the wait in a queue, the request ends with a "
                      "timeout error.",
                      "float"));
  // The service compares the target with its own value, which lacks the constant term that the
  // client adds to the energies afterwards. With a constant of 5, a wanted total energy of -7
  // needs a target of -12.
  AddDocstring(t, "target",
               Member("Specifies the end condition of calculation.\n"
                      "The calculation will stop when the value of the objective function reaches the target value.",
                      "int"));
  AddDocstring(t, "prefer",
               Member("Specifies the strategy for calculation.\n"
                      "Select ``\"speed\"`` or ``\"auto\"``.\n\n"
                      "    - ``\"speed\"``: A setup where calculation time is prioritized over accuracy.\n"
                      "    - ``\"auto\"``: A standard setup.",
                      "str"));
  AddDocstring(t, "stats",
               Member("Specifies how to output statistical information.\n"
                      "Specify one from ``\"none\"``, ``\"summary\"``, or ``\"full\"``.\n\n"
                      "    - ``\"none\"``: outputs nothing.\n"
                      "    - ``\"summary\"``: outputs the average, standard deviation, and the best frequency.\n"
                      "    - ``\"full\"``: outputs the average, standard deviation, and a histogram.",
                      "str"));
  // The backslash is doubled because \x starts a hexadecimal escape in a C++ literal; Sphinx has
  // to receive a single one for the math role.
  AddDocstring(t, "C",
               Member("A parameter for the calculation.\n"
                      "For the definition, see :math:`\\xi_0` in " +
                          kArticle +
                          " .\n"
                          "Specified by a positive floating point number.\n"
                          "If set to 0, the constant C is automatically determined and applied to calculation.",
                      "float"));
  AddDocstring(t, "dt",
               Member("Specifies the time differential between one step and the next in calculation.\n"
                      "Specified as a positive floating point number.\n"
                      "Assumed 1.0 if it is not specified.",
                      "float"));
  AddDocstring(t, "maxout",
               Member("Specifies the maximum number of output solutions.\n"
                      "With maxout as the upper limit, the solutions found are output in order from the one with the "
                      "best value of the objective function.\n"
                      "The maximum possible value is 1000.",
                      "int"));
  // The choice is a real number here but comes back as a code in the result's algo: 2.0 is
  // reported as 0 and 1.5 as 1.
  AddDocstring(t, "algo",
               Member("A parameter for selecting the algorithm for calculation.\n\n"
                      "    - :math:`1.5`: bSBM algorithm is selected.\n"
                      "    - :math:`2.0`: dSBM algorithm is selected.\n\n"
                      "Assumed 2.0 if no value is specified.",
                      "float"));
  AddDocstring(t, "deeper",
               Member("The number of steps in the deeper algorithm (simulated annealing method).", "int"));
}



void AddClient(DocstringTable& t) {
  const std::string dump =
      "Set or get the file path to save request data. The default value is an empty string, so saving is disabled.";
  AddDocstring(t, "__class__", "A class for using the Toshiba client in Veltrine Corvane SDK.");
  AddDocstring(t, "__init__", "");
  AddDocstring(t, "url", Member("URL address of the SBM instance.", "str"));
  AddDocstring(t, "proxy", Member("Set or get the address of proxy server.", "str"));
  AddDocstring(t, "write_request_data", Member(dump, "str"));
  AddDocstring(t, "write_response_data", Member(dump, "str"));
  // These five words are the ones IsSolverName accepts, and the solver setter throws
  // std::invalid_argument for others, so the two lists have to agree. The setting steers the model
  // overloads of solve; the data overloads post to a solver fixed by their data type.
  AddDocstring(t, "solver",
               Member("Specifies the type of SBM solver.\n"
                      "Can be selected from ``\"ising\"``, ``\"autoising\"``, ``\"tsp\"``, ``\"qap\"``, and "
                      "``\"shift\"``.\n"
                      "Set to ``\"ising\"`` by default.",
                      "str"));
  AddDocstring(t, "parameters",
               Member("The parameters of the Toshiba SBM client in Veltrine Corvane SDK.",
                      "~corvane.client.ToshibaClientParameters"));
  AddDocstring(t, "version", Member("The version of the Toshiba SBM client in Veltrine Corvane SDK.", "str"));
  AddDocstring(t, "num_bits", Member("The maximum number of available variables.", "int"));
  // This text serves the model overloads; the data overloads are registered without a docstring.
  // The last argument is literal Python source, so its eight leading spaces and its line ends are
  // part of the text and must fit the example around it.
  AddDocstring(t, "solve",
               ModelSolveDocstring("ToshibaClient", "ToshibaClientResult",
                                   "        client.url = \"http://xxx.xxx.xxx.xxx:xxxx/\"  # the address of an SBM instance\n"
                                   "        client.parameters.timeout = 1  # timeout 1 second\n"));
}

void AddStatistics(DocstringTable& t) {
  AddDocstring(t, "__class__", "The statistical information of the solutions obtained by the Toshiba SBM client.");
  AddDocstring(t, "avg", Member("The average of the energy values.", "float"));
  AddDocstring(t, "stddev", Member("The standard deviation of the energy values.", "float"));
  AddDocstring(t, "histogram_width", Member("The width of the histogram of energy values.", "int"));
  // The pair order is that of Statistics in toshiba_client.cpp, which stores bin[0] as the energy
  // and bin[1] as the frequency.
  AddDocstring(t, "histogram",
               Member("A list where each element is a pair of energy value and number of its occurrence (frequency).",
                      "list"));
}

void AddResult(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides infomation about the execution results of the Toshiba SBM client.\n" + kManual +
                   " .\n");
  AddDocstring(t, "id", Member("Internally assigned request ID.", "str"));
  AddDocstring(t, "runs", Member("The number of the processed executable units.", "int"));
  AddDocstring(t, "steps", Member("The number of steps by which the result of the solutions has been obtained.", "int"));
  AddDocstring(t, "C",
               Member("The value of parameter :obj:`~corvane.client.ToshibaClientParameters.C` expressed with five "
                      "significant digits.\nWhen parameter ``C`` is set to 0, a value that is automatically set is "
                      "output.",
                      "float"));
  AddDocstring(t, "dt",
               Member("The value of parameter :obj:`~corvane.client.ToshibaClientParameters.dt` expressed with two "
                      "significant digits.",
                      "float"));
  AddDocstring(t, "message", Member("A message that provides information about completion condition etc.", "str"));
  // This is the number from the answer as it stands, without the model's constant, whereas the
  // energies in solutions include it. An answer value of -12 with a constant of 5 gives value -12
  // and a best energy of -7.
  AddDocstring(t, "value",
               Member("The best value of the objective function calculated using the obtained solution.", "float"));
  AddDocstring(t, "stats",
               Member("Statistical information.\nIf :obj:`~corvane.client.ToshibaClientParameters.stats` is set to "
                      "``\"none\"``, no output is shown.",
                      "~corvane.client.ToshibaClientStatisticalInformation"));
  // The same entries also follow the best solution in solutions; here they stand alone, by
  // ascending energy, with entries that lack an energy last.
  AddDocstring(t, "others",
               Member("A list of solutions other than the one with the best value of objective function.\n"
                      "Each element is :obj:`~corvane.client.ClientSolution`.",
                      "list"));
  AddDocstring(t, "NAME", Member("The name of the problem set by the user.", "str"));
  AddDocstring(t, "deeper", Member("The number of steps in the \"deeper algorithm\".", "int"));
  AddDocstring(t, "algo",
               Member("Provides information about which algorithm is employed in calculation.\n\n"
                      "    - :math:`0`: :obj:`~corvane.client.ToshibaClientParameters` = 2.0 (Default), where dSBM is "
                      "used.\n"
                      "    - :math:`1`: :obj:`~corvane.client.ToshibaClientParameters` = 1.5, where bSBM is used.",
                      "int"));
  AddDocstring(t, "timing",
               Member("A class that provides information about various calculation times.",
                      "~corvane.client.ToshibaClientResultTiming"));
  AddDocstring(t, "solutions",
               Member("A class that provides information about solutions.", "~corvane.client.ClientSolution"));
  AddDocstring(t, "annealing_time_ms",
               Member("[Deprecated] The annealing time in a given job, measured in milliseconds.", "int"));
}

void AddTiming(DocstringTable& t) {
  AddDocstring(t, "__class__", "A class that provides the timing-related information about the Toshiba SBM client.");
  AddDocstring(t, "wait",
               Member("The amount of time (in seconds) to wait in the queue for the preceding request to finish.",
                      "float"));
  AddDocstring(t, "time",
               Member("Net calculation time in seconds, without overhead such as data transfer\ntime.", "float"));
  AddDocstring(t, "__call__", "");
}

}  // namespace

// Each call builds fresh tables that belong to the caller. Separate tables are needed because keys
// repeat: __class__ is added by each helper above and steps by two of them, so a single table
// would mix the entries of different classes.
ToshibaClientDocstrings MakeToshibaClientDocstrings() {
  ToshibaClientDocstrings d;
  AddParameters(d.parameters);
  AddClient(d.client);
  AddStatistics(d.statistics);
  AddResult(d.result);
  AddClientSolutionDocstrings(d.solution);
  AddTiming(d.timing);
  return d;
}

}  // namespace liborv::client

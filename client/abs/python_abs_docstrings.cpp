/*
 * Builds the docstring tables that the ABS registration code reads while it defines the Python
 * classes. MakeABSDocstringTables starts from empty tables and passes each to one filler, the
 * solution table going to a helper shared with the other clients. Entries are keyed by the Python
 * attribute name, with "__class__" for the class's own text, and the registration code asks for
 * them by the same keys, so a renamed attribute must change in both places. The texts only
 * describe: limits and types written in them are enforced elsewhere.
 */
#include "client/abs/python_abs_docstrings.h"

#include <string>

#include "client/abs/abs_client.h"
#include "client/client_docstrings.h"
#include "client/solve_docstring.h"

namespace liborv::client {

namespace {

void AddParameters(DocstringTable& t) {
  AddDocstring(t, "__class__", "A parameter class of ABS Corvane Annealing Engine client.");
  // The range is written out by hand, not built from the limits that the property checks, so a
  // change of those limits has to be repeated here.
  AddDocstring(t, "timeout",
               "Set the timeout in seconds.\nAn integer value ranging between 1 to 100 can be set.\n\n"
               ":type: :obj:`int`\n");
  AddDocstring(t, "target_energy", "Set the target energy.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "scale",
               "Set whether scale the model.\n"
               "Recommended to be set true only if all of the model elements are integers.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "word_size",
               "Set the word size of QUBO matrix elements.\n16, 32, or 64 can be set.\n\n:type: :obj:`int`\n");
  AddDocstring(t, "arithmetic_precision",
               "Set the arithmetic precision of ABS solver.\n32 or 64 can be set.\n\n:type: :obj:`int`\n");
}

void AddClient(DocstringTable& t) {
  // Held as a std::string so that the + between literals further down joins text; the documented
  // default then follows kDefaultUrl without an edit here.
  const std::string endpoint = ABSClient::kDefaultUrl;
  // Used for write_request_data alone. The entry for write_response_data repeats the sentence with
  // one word changed, so a new wording has to be made in both.
  const std::string dump_text =
      "Set or get the file path to save request data. The default value is an empty string, so saving is "
      "disabled.\n\n:type: :obj:`str`\n";
  AddDocstring(t, "__class__", "A class for using ABS client.");
  AddDocstring(t, "url",
               "Set or get the API URL for ABS client.\nSet to " + endpoint + " by default.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "user_name", "Set or get the user name.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "password", "Set or get the password.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "proxy", "Set or get the address of proxy server.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "write_request_data", dump_text);
  AddDocstring(t, "write_response_data",
               "Set or get the file path to save response data. The default value is an empty string, so saving is "
               "disabled.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "parameters",
               "Obtains the parameter class of :obj:`~corvane.client.ABSClient`.\n\n"
               ":type: :class:`~corvane.client.ABSClientParameters`\n");
  AddDocstring(t, "version", "The version of ABS Corvane Annealing Engine client.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "num_bits", "The maximum number of available variables.\n\n:type: :obj:`int`\n");
  // The last argument is a line of Python sample code specific to this client. Its eight leading
  // spaces and its newline are part of the text and keep it aligned within an indented example.
  AddDocstring(t, "solve",
               ModelSolveDocstring("ABSClient", "ABSClientResult",
                                    "        client.parameters.timeout = 1  # timeout 1 second\n"));
}

void AddResult(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides information about the execution results obtained by "
               ":obj:`~corvane.client.ABSClient`.");
  AddDocstring(t, "timing",
               "Provides the timing-related information.\n\n:type: :obj:`~corvane.client.ABSClientResultTiming`\n");
  AddDocstring(t, "solutions",
               "A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.\n\n"
               ":type: :obj:`list`\n");
  AddDocstring(t, "one_hot_row",
               "Whether row-by-row one-hot constraints is detected or not.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "one_hot_column",
               "Whether column-by-column one-hot constraints is detected or not.\n\n:type: :obj:`bool`\n");
  // The registration code supplies this time from actual_time, the service's run time, and not
  // from the timeout that was asked for.
  AddDocstring(t, "annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");
}

// The times described here are in seconds, as the record stores them; the conversion to
// milliseconds happens only in the registration code, when the timing object is called.
void AddTiming(DocstringTable& t) {
  AddDocstring(t, "__class__", "A class that provides various types of execution time-related information.");
  AddDocstring(t, "actual_time", "Annealing execution time in seconds.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "specified_time", "timeout specified in parameters.\n\n:type: :obj:`float`\n        ");
  AddDocstring(t, "time_to_solution", "time at which solutions are found.\n\n:type: :obj:`float`\n");
}

}  // namespace

// One table per class keeps equal keys apart: "__class__" occurs in all of them with a different
// text each time. As each filler touches only its own table, the order of the calls does not
// matter.
ABSDocstringTables MakeABSDocstringTables() {
  ABSDocstringTables d;
  AddTiming(d.timing);
  AddClientSolutionDocstrings(d.solution);
  AddResult(d.result);
  AddClient(d.client);
  AddParameters(d.parameters);
  return d;
}

}  // namespace liborv::client

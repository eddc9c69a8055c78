/*
 * Builds the help texts for the Python classes of the Veltrine client, as one table per class.
 * Each helper fills the table it is handed with pairs of a member name and its text, and
 * MakeVeltrineClientDocstrings runs the helpers on the fields of one struct and returns it. The
 * names are the keys by which the binding code asks for a text, so they have to match the names
 * used there. Two texts take in constants, the default URL and the pricing page, so those parts
 * follow the constants when they change.
 */
#include "client/veltrine/python_veltrine_docstrings.h"

#include <string>

#include "client/client_docstrings.h"
#include "client/solve_docstring.h"

#include "client/veltrine/veltrine_client.h"

namespace liborv::client {

namespace {

// The keys repeat the option names that ParametersToJsonObject writes under "outputs". The
// defaults quoted in these texts are plain prose: an option left unset is not put into the
// request, so no constant in the client backs them.
void AddOutputs(DocstringTable& t) {
  AddDocstring(t, "__class__", "Output control parameters of Veltrine Annealing Engine client.");
  AddDocstring(t, "spins",
               "Boolean value that determines whether to output a spin array.\n"
               "Assumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "energies",
               "Boolean value that determines whether to output energy values of the solutions.\n"
               "Assumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "sort",
               "A Boolean value that determines whether the spin array and energies are sorted in ascending order of "
               "energy values.\nAssumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "duplicate",
               "A Boolean value that determines whether to output solutions with the same energy value.\n"
               "Assumed :obj:`False` if no value is set.\n\n:type: :obj:`bool`\n");
  AddDocstring(t, "feasibilities",
               "Boolean value that determines whether to output the feasibilities of the solutions.\n"
               "Assumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n");
  // Zero is a real setting here, meaning all solutions, and differs from leaving the option unset.
  // The setter in veltrine_client.cpp accordingly takes 0 as its lower bound.
  AddDocstring(t, "num_outputs",
               "The number of outputs for spin arrays and energy values.\n"
               "Assumed 1 if no value is set. If set to 0, all spin arrays and energy values are output.\n\n"
               ":type: :obj:`int`\n");
}

// Covers the options next to "outputs" in the request, plus the nested outputs object itself. A
// changed lower bound in the Parameters constructor has to be repeated here by hand, since the
// ranges are written out as text.
void AddParameters(DocstringTable& t) {
  // Held as a std::string so that + can join it to the literals below; two bare character pointers
  // could not be added.
  const std::string pricing = kVeltrinePricingUrl;
  AddDocstring(t, "__class__", "A parameter class of Veltrine Corvane Annealing Engine clinet.");
  AddDocstring(t, "num_unit_steps",
               "The number of the unit steps for annealing.\n"
               "Assumed 10 if no value is set. An integer value ranging between 1 to 100 can be set.\n\n"
               ":type: :obj:`int`\n");
  // The adjacent literals merge first and the URL is then joined in, giving a reStructuredText
  // link of the form `contract plan <URL>`_ . The backquote, the angle brackets and the trailing
  // underscore are split over two literals and have to stay paired.
  AddDocstring(t, "num_gpus",
               "The number of GPUs to be used for annealing.\n"
               "Assumed 1 if no value is set. The maximum value available depends on the `contract plan <" +
                   pricing + ">`_ , and 0 means the maximum number available.\n\n:type: :obj:`int`\n");
  // The unit matters to callers: 600000 milliseconds is ten minutes. The plan link is assembled in
  // the same way as for num_gpus.
  AddDocstring(t, "timeout",
               "Set the timeout in milliseconds.\n"
               "An integer value ranging between 0 to 600000 can be set. The maximum value available depends on "
               "the `contract plan <" +
                   pricing + ">`_ .\n\n:type: :obj:`int`\n");
  AddDocstring(t, "penalty_calibration",
               "Boolean value that determines whether to automatically adjust the coefficients of the penalty "
               "functions of constraint objects.\nAssumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n");
  // The type is named by its flat Python name, whereas in C++ the class is nested as
  // VeltrineClient::Parameters::Outputs.
  AddDocstring(t, "outputs",
               "Output control parameters.\n\n:type: :obj:`~corvane.client.VeltrineClientParametersOutputs`");
}



// Texts for the client object itself: connection settings, dump paths, limits and the solve
// method.
void AddClient(DocstringTable& t) {
  // The same constant feeds the URL rule in the VeltrineClient constructor, so the default shown
  // in help() is the one a new client starts with.
  const std::string endpoint = VeltrineClient::kDefaultUrl;
  // One text serves both dump paths, for the request and for the response, and is therefore worded
  // for the request in both places.
  const std::string dump_text =
      "Set or get the file path to save request data. The default value is an empty string, so saving is "
      "disabled.\n\n:type: :obj:`str`\n";
  AddDocstring(t, "__class__", "A class for using Veltrine Corvane Annealing Engine client.");
  AddDocstring(t, "__init__", "");
  AddDocstring(t, "url",
               "Set or get the API URL for Veltrine Corvane Annealing Engine client.\nSet to " + endpoint +
                   " by default.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "token", "Set or get the API token.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "proxy", "Set or get the address of proxy server.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "write_request_data", dump_text);
  AddDocstring(t, "write_response_data", dump_text);
  AddDocstring(t, "compression",
               "Specifies whether to compress the transmitted data.\nAssumed :obj:`True` if no value is set.\n\n"
               ":type: :obj:`bool`\n");
  AddDocstring(t, "parameters",
               "Obtains the parameter class of :obj:`~corvane.client.VeltrineClient`.\n\n"
               ":type: :class:`~corvane.client.VeltrineClientParameters`\n");
  AddDocstring(t, "version", "The version of Veltrine Corvane Annealing Engine client.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "num_bits", "The maximum number of available variables.\n\n:type: :obj:`int`\n");
  // The shared solve text is completed with what is particular to this client. The last argument
  // holds lines of sample code, already indented by eight spaces and each ended by a newline, so
  // that they line up inside an indented block. The timeout of 1000 in it is in milliseconds,
  // hence one second.
  AddDocstring(t, "solve",
               ModelSolveDocstring("VeltrineClient", "VeltrinClientResult",
                                   "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
                                   "        client.parameters.timeout = 1000  # timeout 1 second\n"));
}

// Here "feasibilities" describes a list of answers, while the key of the same name in AddOutputs
// describes the switch that requests them. Separate tables keep the two texts apart.
void AddResult(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides information about the execution results obtained by "
               ":obj:`~corvane.client.VeltrineClient`.");
  AddDocstring(t, "timing",
               "Provides the timing-related information.\n\n:type: :obj:`~corvane.client.VeltrineClientResultTiming`\n");
  AddDocstring(t, "solutions",
               "A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.\n\n"
               ":type: :obj:`list`\n");
  // The member is still documented although marked as deprecated; the timing object offers the
  // same kind of figure as annealing_time.
  AddDocstring(t, "annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");
  AddDocstring(t, "execution_parameters",
               "A class for the execution parameters of Veltrine Corvane Annealing Engine client.\n\n"
               ":type: :obj:`~corvane.client.VeltrineClientResultExecutionParameters`\n");
  // Two zero-width spaces stand between "values " and "that".
  AddDocstring(t, "feasibilities",
               "A list of Boolean values \u200b\u200bthat indicate whether the corresponding solutions are "
               "feasible.\n\n:type: :obj:`list`\n");
}

// The three durations are documented as floats because the binding returns the count of a
// millisecond duration read from a JSON number, so fractions of a millisecond can occur.
void AddTiming(DocstringTable& t) {
  AddDocstring(t, "__class__", "A class that provides various types of execution time-related information.");
  AddDocstring(t, "annealing_time", "Annealing execution time in milliseconds.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "queue_time", "Queue wait time in milliseconds.\n\n:type: :obj:`float`\n        ");
  AddDocstring(t, "cpu_time", "CPU processing time in milliseconds.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "time_stamps", "A list of times at which solutions are found.\n\n:type: :obj:`list`\n");
}

// These describe values the engine reports back, not the settings the user made, although several
// names coincide with those in AddParameters.
void AddExecutionParameters(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides information about the execution parameters of Veltrine Corvane Annealing "
               "Engine client.");
  AddDocstring(t, "num_unit_steps", "The number of annealing steps.\n\n:type: :obj:`int`\n");
  AddDocstring(t, "num_gpus", "The number of GPUs used for annealing.\n\n:type: :obj:`int`\n");
  // Documented as a float, unlike the integer setting of the same name, because
  // ParseExecutionParameters reads the reported timeout as a general number.
  AddDocstring(t, "timeout", "The timeout value.\n\n:type: :obj:`float`\n");
  AddDocstring(t, "num_iterations", "The number of searches of solutions until timeout.\n\n:type: :obj:`int`\n");
  AddDocstring(t, "penalty_calibration",
               "Boolean value that indicates whether the auto adjustment of the penalty coefficients was enabled.\n\n"
               ":type: :obj:`bool`\n");
  AddDocstring(t, "penalty_multipliers",
               "A list of the values of the penalty coefficients used in the solution search.\n\n:type: :obj:`list`\n");
  AddDocstring(t, "version", "The runtime version information.\n\n:type: :obj:`str`\n");
}

}  // namespace

// Every helper gets its own table because keys recur between classes: "__class__" is in each table
// filled in this unit, and "timeout" and "num_gpus" occur both as settings and as reported values.
// The order of the calls does not matter, as none reads what another wrote. The solution texts
// come from a helper outside this unit.
VeltrineClientDocstrings MakeVeltrineClientDocstrings() {
  VeltrineClientDocstrings d;
  AddOutputs(d.outputs);
  AddParameters(d.parameters);
  AddClient(d.client);
  AddResult(d.result);
  AddClientSolutionDocstrings(d.solution);
  AddTiming(d.timing);
  AddExecutionParameters(d.execution_parameters);
  return d;
}

}  // namespace liborv::client

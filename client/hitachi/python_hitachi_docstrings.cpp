/*
 * Builds the help texts of the client's Python classes as tables keyed by attribute name, with the
 * key __class__ for the text of the class itself. MakeHitachiClientDocstrings is the way in: it
 * hands one table of the record to each Add function and returns the record by value. The
 * registration code then looks the texts up under the names it binds, so renaming an attribute
 * there means renaming its key here. The Add functions share no state, so their order does not
 * matter.
 */
#include "client/hitachi/python_hitachi_docstrings.h"

#include <string>

#include "client/client_docstrings.h"
#include "client/hitachi/hitachi_client.h"

namespace liborv::client {

namespace {

// A member's text: its description, a blank line and its type line.
std::string Member(const std::string& description, const std::string& type) {
  // The blank line matters: without it reStructuredText reads the type line as a continuation of
  // the description. The type is placed inside an obj role, so a leading tilde, as in
  // ~corvane.client.HitachiClientParameters, makes Sphinx show just the last part of the name.
  return description + "\n\n:type: :obj:`" + type + "`\n";
}

// The assumed values are description only. An unset switch is left out of the request, so the
// client does not fill them in, and editing a text here changes nothing that is sent.
void AddOutputs(DocstringTable& t) {
  AddDocstring(t, "__class__", "Control parameters for outputs.");
  AddDocstring(t, "spins",
               Member("A Boolean parameter that determines whther to output a spin array.\n"
                      "Assumed :obj:`True` if no value is specified.",
                      "bool"));
  AddDocstring(t, "energies",
               Member("A Boolean parameter that determines whether to output energy values.\n"
                      "Assumed :obj:`True` if no value is specified.",
                      "bool"));
  AddDocstring(t, "execution_time",
               Member("A Boolean parameter that determines whether to output the execution time (in nanoseconds).\n"
                      "Assumed :obj:`False` if no value is specified.",
                      "bool"));
  AddDocstring(t, "num_outputs",
               Member("A parameter that specifies the number of outputs for spin and energy values.\n"
                      "All outputs are given if it is 0.",
                      "int"));
}

// The upper limits, such as 10 executions or 100 steps, stand in these texts, while the notes at
// the C++ properties give lower limits alone: at least 1 for the three integers and above 0.0 for
// the two temperatures. A change to a range has to be made with both places in view.
void AddParameters(DocstringTable& t) {
  AddDocstring(t, "__class__", "A parameter class for the Hitachi CMOS client.");
  AddDocstring(t, "num_executions",
               Member("Specifies the number of times annealing is performed.\n"
                      "An integer value between 1 and 10 should be used.\n"
                      "Assumed 1 if no value is specified.",
                      "int"));
  AddDocstring(t, "temperature_num_steps",
               Member("Specifies the number of steps in changing temperature.\n"
                      "An integer value between 1 and 100 should be specified.\n"
                      "Assumed 10 if no value is specified.",
                      "int"));
  AddDocstring(t, "temperature_step_length",
               Member("Specifies the length of a temperature step.\n"
                      "An integer between 1 and 1000 should be specified.\n"
                      "Assumed 100 if no value is specified.",
                      "int"));
  // The type line uses the Python name: the property behind it is a C++ double, which Python sees
  // as a float.
  AddDocstring(t, "temperature_initial",
               Member("Initial temperature.\n"
                      "A number between 0 and 3.402823e+38 should be specified.\n"
                      "Assumed 10.0 if no value is specified.",
                      "float"));
  AddDocstring(t, "temperature_target",
               Member("Final temperature.\n"
                      "A number between 0 and 3.402823e+38 should be specified.\n"
                      "Assumed 0.01 if no value is specified.",
                      "float"));
  AddDocstring(t, "outputs",
               Member("Control parameters for outputs.", "~corvane.client.HitachiClientParametersOutputs"));
}

// One text covers all eight overloads, four polynomial and four matrix kinds. In its example
// q[1][1] is variable 1 * 512 + 1 = 513, which is vertex (513 >> 9, 513 & 511) = (1, 1), a
// diagonal neighbour of vertex (0, 0) on the King graph. With both variables at 1 the energy is -2
// - 1 - 1 + 1 = -3. The raw string ends at the first closing parenthesis directly followed by a
// double quote, so the text must not contain that pair.
const char* kSolve = R"(Solves a given polynomial or matrix model.

.. rubric:: Overloads

* ``solve(poly)``
* ``solve(matrix, constant)``

Args:
    poly (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly`, or :obj:`~corvane.IsingIntPoly`): Input polynomial model.
    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix`, or :obj:`~corvane.IsingIntMatrix`): Input matrix model.
    constant (:obj:`int` or :obj:`float`, optional): A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

Returns:
    :obj:`~corvane.client.HitachiClientResult`: A result class that provides information about execution.

Example:
    .. code-block:: python

        from corvane import BinarySymbolGenerator
        from corvane.client import HitachiClient

        gen = BinarySymbolGenerator()
        q = gen.array(512, 512)
        f = -2 * q[0][0] * q[1][1] - q[0][0] - q[1][1] + 1

        client = HitachiClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.parameters.temperature_num_steps = 10
        client.parameters.temperature_step_length = 100
        client.parameters.temperature_initial = 100.0
        client.parameters.temperature_target = 0.02
        result = client.solve(f)

    >>> f
    - 2 q_0 q_513 - q_0 - q_513 + 1
    >>> for s in result:
    ...     print(f"energy = {s.energy}, q[0][0] = {s.values[0]}, q[1][1] = {s.values[513]}")
    energy = -3.0, q[0][0] = 1, q[1][1] = 1
)";

void AddClient(DocstringTable& t) {
  AddDocstring(t, "__class__", "A class for using Hitachi CMOS client.");
  // The default address is taken from kDefaultUrl, so the text follows the constant when that
  // changes. The first literal is wrapped in std::string because a literal and a char pointer
  // cannot be joined with a plus sign.
  AddDocstring(t, "url",
               std::string("Set or get the API URL for Hitachi CMOS client.\nIt is set to ``") +
                   HitachiClient::kDefaultUrl + "/`` by default.\n\n:type: :obj:`str`\n");
  AddDocstring(t, "token", Member("Set or get the API token.", "str"));
  AddDocstring(t, "proxy", Member("Set or get the address of proxy server.", "str"));
  const std::string dump = Member(
      "Set or get the file path to save request data. The default value is an empty string, so saving is disabled.",
      "str");
  AddDocstring(t, "write_request_data", dump);
  AddDocstring(t, "write_response_data", dump);
  AddDocstring(t, "parameters",
               Member("The parameters of the Hitachi CMOS client.", "~corvane.client.HitachiClientParameters"));
  AddDocstring(t, "version", Member("The version of Veltrine Corvane Annealing Engine client.", "str"));
  AddDocstring(t, "num_bits", Member("The maximum number of available variables.", "int"));
  AddDocstring(t, "solve", kSolve);
}

// DefineResult binds just job_id and status by name and passes this table on to
// DefineClientResultMembers. The keys timing, solutions and annealing_time_ms therefore have no
// counterpart in this client's own registration code.
void AddResult(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "A class that provides information about the execution results obtained by "
               ":obj:`~corvane.client.HitachiClient`.");
  AddDocstring(t, "status", Member("The status of Web API execution result.", "int"));
  AddDocstring(t, "job_id", Member("ID that identifies the job.", "str"));
  AddDocstring(t, "timing",
               Member("Provides the timing-related information.", "~corvane.client.HitachiClientResultTiming"));
  AddDocstring(t, "solutions",
               Member("A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.",
                      "list"));
  AddDocstring(t, "annealing_time_ms",
               Member("[Deprecated] The annealing time in a given job, measured in milliseconds.", "int"));
}

// Calling the timing object, which gives milliseconds, is bound without a help text and so has no
// key here; the nanoseconds in this table belong to the attribute.
void AddTiming(DocstringTable& t) {
  AddDocstring(t, "__class__", "A class that provides various types of execution time-related information.");
  AddDocstring(t, "execution_time", "Execution time in nanoseconds.\n\n:type: obj:`int`\n");
}

}  // namespace

HitachiClientDocstrings MakeHitachiClientDocstrings() {
  HitachiClientDocstrings d;
  AddOutputs(d.outputs);
  AddParameters(d.parameters);
  AddClient(d.client);
  AddResult(d.result);
  // The solution class is not specific to this client, so its texts come from a shared function
  // instead of an Add function above.
  AddClientSolutionDocstrings(d.solution);
  AddTiming(d.timing);
  return d;
}

}  // namespace liborv::client

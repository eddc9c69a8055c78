// The docstrings of the Digital Annealer clients' Python classes: the
// parameter texts (shared between variants as the table says), and the
// client, result, timing and solution texts composed from the variant's names.
#include "client/fujitsu/python_fujitsu_docstrings.h"

#include <string>

#include "client/client_docstrings.h"

namespace liborv::client::fujitsu {

namespace {

// {parameters} stands for the parameter class, {client} for the client class.
const char* const kParameterTexts[] = {
    "",
    // 1: solution_mode
    R"doc(Specifies how solutions are returned.
Can be set to \"COMPLETE\" or \"QUICK\". \"COMPLETE\" is set as the default if no value is specified.

* COMPLETE: Returns all results obtained by the number of annealing specified by :obj:`~corvane.client.{parameters}.number_replicas`, but combines the same results into one and returns with the total number of occurrence as ``frequency``.
* QUICK: Returns one result with the lowerst energy.

:type: :obj:`str`
)doc",
    // 2: solution_mode
    R"doc(Specifies how solutions are returned.
Can be set to \"COMPLETE\" or \"QUICK\". \"COMPLETE\" is set as the default if no value is specified.

* COMPLETE: Returns all results obtained by the number of annealing specified by :obj:`~corvane.client.{parameters}.number_runs`, but combines the same results into one and returns with the total number of occurrence as ``frequency``.
* QUICK: Returns one result with the lowerst energy.

:type: :obj:`str`
)doc",
    // 3: number_iterations
    R"doc(Number of searchs in one annealing.
An integer greater than or equal to 1 should be specified. If not specified, 100,000 is set as the default. It is recommended to set an integer greater than 100,000.

:type: :obj:`int`
)doc",
    // 4: number_iterations
    R"doc(Number of searchs in one annealing.
Specified by an integer from 1 to 2,000,000,000.

:type: :obj:`int`
)doc",
    // 5: number_iterations
    R"doc(Number of searchs in one annealing.
An integer greater than or equal to 1 should be specified.

:type: :obj:`int`
)doc",
    // 6: number_iterations
    R"doc(Number of searchs in one annealing.
Specified by an integer greater than or equal to 1.

:type: :obj:`int`
)doc",
    // 7: guidance_config
    R"doc(Specifies the initial values of variables.
The initial configuration of the variables are expressed in terms of a dictionary. The key is the index of a variable in the string form, and the corresponding value is the initial value of the variable expressed as :obj:`True` or :obj:`False`.

:type: :obj:`dict`

.. admonition:: Example

    .. code-block:: python

        from corvane import BinarySymbolGenerator
        from corvane.client import {client}

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1

        client = {client}()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.parameters.number_iterations = 1000000
        client.parameters.guidance_config = {"0": True, "2": False}

        result = client.solve(f)

    >>> f
    2 q_0 q_1 - q_0 - q_2 + 1
    >>> print([f"energy = {s.energy}, q = {q.decode(s.values)}" for s in result])
    ['energy = -1.0, q = [1. 0. 1.]',
     'energy = 1.0, q = [0. 0. 0.]']

Note:
    Modifying each element of ``guidance_config`` by direct reference is not supported.
    If you need to replace one or more elements, the entire dictionary needs to be redefined.

    .. code-block:: python

        from corvane.client import {client}

        client = {client}(token="xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")
        client.parameters.guidance_config = {"0": True, "1": True}

    >>> client.parameters.guidance_config
    {'1': True, '0': True}
    >>> client.parameters.guidance_config["0"] = False # Dictionary elements cannot be replaced by direct reference.
    >>> client.parameters.guidance_config
    {'1': True, '0': True}
    >>> client.parameters.guidance_config= {"0": False, "1": False}  # Redefition of the entire dictionary can replace dictionary elements.
    >>> client.parameters.guidance_config
    {'1': False, '0': False}
)doc",
    // 8: number_replicas
    R"doc(Number of replicas.
This is the number of annealing performed in parallel at different initialized temperatures.
An integer greater than or equal to 1 should be specified. If not specified, it is set to 100 as the default. The recommended value is 100. A value that is a multiple of 20 is recommended.

:type: :obj:`int`
)doc",
    // 9: number_replicas
    R"doc(Number of replicas.
This is the number of annealing performed in parallel at different initialized temperatures.
It is specified by an integer from 26 to 128.

:type: :obj:`int`
)doc",
    // 10: offset_increase_rate
    R"doc(Cumulative energy increment when no new state is selected.
An integer greater than or equal to 0 should be specified. If not specified, 1000 is set as the default value.

:type: :obj:`int`)doc",
    // 11: offset_increase_rate
    R"doc(Cumulative energy increment when no new state is selected.
If not specified, it is automatically adjusted.
It is specified by a value from 0 to 2,000,000,000. Automatic adjustment is recommended.

:type: :obj:`float`)doc",
    // 12: offset_increase_rate
    R"doc(Cumulative energy increment when no new state is selected.
An integer greater than or equal to 0 should be specified.

:type: :obj:`int`)doc",
    // 13: offset_increase_rate
    R"doc(Cumulative energy increment when no new state is selected.
A value between 0 and 2,000,000,000 should be specified.
Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to :obj:`True`.

:type: :obj:`float`)doc",
    // 14: offset_increase_rate
    R"doc(Cumulative energy increment when no new state is selected.
A value between 0 and 2,000,000,000 should be specified.

:type: :obj:`float`)doc",
    // 15: maximum_replica_temperature
    R"doc(Maximum temperature to set for each replica.
If not specified, it is automatically adjusted.
A number greater than or equal to 0 should be specified. Automatic adjustment is recommended.

:type: :obj:`float`
)doc",
    // 16: expert_mode
    R"doc(Boolean value for whether to set the expert mode.
Specify :obj:`True` or :obj:`False` to enable or disable Scaling and Rounding and the ability to manually set various parameters (Parameter Setting). Set to :obj:`False` as the default.

* :obj:`True`: Scaling and Rounding are disabled, and Parameter Setting is enabled.
* :obj:`False`: Scaling and Rounding are enabled, and Parameter Setting is disabled.

:type: :obj:`bool`
)doc",
    // 17: noise_model
    R"doc(Method of judging state transition.
Specified from \"METROPOLIS\" or \"GIBBS\". If not specified, set to \"METROPOLIS\" as the default.
METROPOLIS is recommended.

:type: :obj:`str`
)doc",
    // 18: number_runs
    R"doc(Number of repeats of annealing.
An integer greater than or equal to 1 should be specified.

:type: :obj:`int`)doc",
    // 19: number_runs
    R"doc(Number of repeats of annealing.
An integer from 16 to 128 be specified.

:type: :obj:`int`)doc",
    // 20: number_runs
    R"doc(Number of repeats of annealing.
Specified by an integer greater than or equal to 1. If not specified, set to 100 as the default.
Recommended to set it to a value that is a multiple of 20 and is such that :obj:`~corvane.client.FujitsuDASolverClientParameters.number_runs`:math:`\times`:obj:`~corvane.client.FujitsuDASolverClientParameters.number_iterations` being greater than or equal to 100,000.

:type: :obj:`int`
)doc",
    // 21: temperature_decay
    R"doc(Annealing temperature decay rate.

:type: :obj:`float`
)doc",
    // 22: temperature_decay
    R"doc(Annealing temperature decay rate.
Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to :obj:`True`.

:type: :obj:`float`
)doc",
    // 23: temperature_interval
    R"doc(Interval of temperature change during annealing.
An integer greater than or equal to 1 should be specified. If not specified, it is set to 100 as the default.

:type: :obj:`int`
)doc",
    // 24: temperature_interval
    R"doc(Interval of temperature change during annealing.
An integer greater than or equal to 1 should be specified.
Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to :obj:`True`.

:type: :obj:`int`
)doc",
    // 25: temperature_interval
    R"doc(Interval of temperature change during annealing.
An integer greater than or equal to 1 should be specified.

:type: :obj:`int`
)doc",
    // 26: temperature_start
    R"doc(Start temperature of annealing.
A number greater than or equal to 0 should be specified.

:type: :obj:`float`
)doc",
    // 27: temperature_start
    R"doc(Start temperature of annealing.
A value greater than or equal to 0 should be specified.
Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to :obj:`True`.

:type: :obj:`float`
)doc",
    // 28: temperature_start
    R"doc(Start temperature of annealing.
A value greater than or equal to 0 should be specified.

:type: :obj:`float`
)doc",
    // 29: temperature_mode
    R"doc(Model of annealing temperature change.
Specified from \"EXPONENTIAL\", \"INVERSE\", or \"INVERSE_ROOT\". If not specified, \"EXPONENTIAL\" is set as the default.

:type: :obj:`str`
)doc",
    // 30: temperature_mode
    R"doc(Model of annealing temperature change.
Specified from \"EXPONENTIAL\", \"INVERSE\", or \"INVERSE_ROOT\". If not specified, \"EXPONENTIAL\" is set as the default.
Enabled only when :obj:`~corvane.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to :obj:`True`.

:type: :obj:`str`
)doc",
};

// The text of each parameter in each variant (columns in registration
// order: DAPT, DA2PT, DASolverExpert, DA2SolverExpert, DAMixedMode,
// DA2MixedMode, DA, DA2); 0 where the variant has no such parameter.
constexpr int kParameterTextOf[13][kNumVariants] = {
    {1, 1, 2, 2, 2, 2, 2, 2},          // solution_mode
    {3, 4, 5, 4, 5, 4, 6, 4},          // number_iterations
    {7, 7, 7, 7, 7, 7, 7, 7},          // guidance_config
    {8, 9, 0, 0, 0, 0, 0, 0},          // number_replicas
    {10, 11, 12, 13, 12, 14, 0, 0},    // offset_increase_rate
    {0, 15, 0, 0, 0, 0, 0, 0},         // maximum_replica_temperature
    {0, 0, 16, 16, 0, 0, 0, 0},        // expert_mode
    {0, 0, 17, 0, 17, 0, 0, 0},        // noise_model
    {0, 0, 18, 19, 18, 19, 20, 19},    // number_runs
    {0, 0, 21, 22, 21, 21, 0, 0},      // temperature_decay
    {0, 0, 23, 24, 23, 25, 0, 0},      // temperature_interval
    {0, 0, 26, 27, 26, 28, 0, 0},      // temperature_start
    {0, 0, 29, 30, 29, 29, 0, 0},      // temperature_mode
};

// Replaces each occurrence of from, working on its own copy of the text, and returns that copy;
// without a match the text comes back unchanged. With from = "{client}" and to = "XY", the text
// "a{client}b{client}" first becomes "aXYb{client}", the search resumes at index 3, finds the
// second match at 4, and the result is "aXYbXY". The argument from must not be empty: an empty
// string is found at any position, so the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, not at its start. Otherwise a replacement that
  // contains the placeholder itself would be found again and expanded forever. The new position is
  // at most the length of the text, so a match at the very end simply ends the loop.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Wraps a bare class name in a complete Sphinx link, closing backtick included, so the result can
// be dropped into a sentence or behind ":type:". The tilde makes Sphinx display the last part of
// the path only. Member links do not pass through here; the texts spell those out in full.
std::string Ref(const std::string& name) { return ":obj:`~corvane.client." + name + "`"; }

}  // namespace

// Composes the Python name of a client from its variant: a name piece of "DA2SolverExpert" gives
// FujitsuDA2SolverExpertClient. The registration receives its class name from outside as a
// separate argument, so the links built on this function resolve only while both spellings agree.
// Both docstring builders below use it, which keeps the parameter texts and the client texts
// pointing at the same class.
std::string ClientClassName(const VariantTraits& traits) { return std::string("Fujitsu") + traits.name_piece + "Client"; }

// Fills one table for the parameter class of one variant: a class entry, then one entry for each
// parameter the variant lists. A text is found in two steps, variant and parameter to a number,
// number to a template, after which the placeholders are filled in. This lets variants with the
// same wording share a template. RegisterParameterClass walks the same python_order list, so each
// property it defines finds its entry here.
DocstringTable MakeFujitsuParameterDocstrings(const VariantTraits& traits, const std::string& parameters_class) {
  const std::string client = ClientClassName(traits);
  DocstringTable t;
  AddDocstring(t, "__class__", "A class that handles the parameters of " + Ref(client) + ".");
  // Walking the variant's own list, not the rows of the number table, keeps parameters the variant
  // lacks out of the result. The list also sets the order in which the entries are added, so its
  // order may differ from that of the rows.
  for (Param p : traits.python_order) {
    // Both enumerations serve directly as indices, so the rows must stay in the order of Param and
    // the columns in the order of Variant; inserting an enumerator in the middle shifts every
    // later text. In the number_replicas row, for example, column 0 holds 8, the text with a
    // default of 100, and column 1 holds 9, the text with the range 26 to 128. A 0 selects the
    // empty first template, so a parameter listed for a variant but left at 0 here gets an empty
    // description.
    const int n = kParameterTextOf[static_cast<int>(p)][static_cast<int>(traits.variant)];
    // Only the placeholders adapt to the variant. Some templates name a parameter class outright,
    // such as 13, 22, 24, 27 and 30, which mention FujitsuDA2SolverExpertClientParameters. The
    // table uses those in that variant's column alone; reusing one elsewhere would link to the
    // wrong class.
    std::string text = ReplaceAll(kParameterTexts[n], "{parameters}", parameters_class);
    // Second pass, over the result of the first. The text is moved because it is not needed
    // afterwards, and a template without the placeholder passes through unchanged. The
    // guidance_config template holds the placeholder several times, so replacing just the first
    // hit would leave broken sample code.
    AddDocstring(t, ParamName(p), "", ReplaceAll(std::move(text), "{client}", client));
  }
  return t;
}

// Composes the texts of the client, result, solution, timing and detailed timing classes of one
// variant. Nothing is looked up by number here: the sentences are the same for the variants and
// differ in the display name and the class links. RegisterClientClass reads each table under the
// property names it defines, so a renamed property needs its key changed here as well.
FujitsuClientDocstrings MakeFujitsuClientDocstrings(const VariantTraits& traits) {
  // Two kinds of name are used on purpose in different places: the display name where a sentence
  // speaks of the service, and the linked class name where it speaks of the Python object.
  const std::string display = traits.display_name;
  const std::string name = ClientClassName(traits);
  // The suffixes repeat those that RegisterClientClass appends when it names the classes,
  // "ResultTiming" and "ResultTimingDetailed". The parameter class is different: its registered
  // name is derived from the record name in the variant table, which therefore has to end up as
  // the client name plus "Parameters" for this link to resolve.
  const std::string client = Ref(name), parameters = Ref(name + "Parameters"), timing = Ref(name + "ResultTiming"),
                    detailed = Ref(name + "ResultTimingDetailed");
  FujitsuClientDocstrings d;
  const std::string dump = "Set or get the file path to save request data. The default value is an empty string, so "
                           "saving is disabled.\n\n:type: :obj:`str`\n";
  AddDocstring(d.client_doc, "__class__", "A class for using " + display + ".");
  // The address comes from kDefaultUrl, the constant that the v3 client's text uses too, so
  // changing it updates the help of both families.
  AddDocstring(d.client_doc, "url", "",
               "The end point url for " + display + ".\n\n    * " + kDefaultUrl + "\n\n:type: :obj:`str`\n");
  AddDocstring(d.client_doc, "proxy", "",
               "The address of a proxy server.\nThe address of proxy server can be set or read from this "
               "attribute.\n\n:type: :obj:`str`\n");
  AddDocstring(d.client_doc, "write_request_data", "", dump);
  AddDocstring(d.client_doc, "write_response_data", "", dump);
  AddDocstring(d.client_doc, "token", "", "Authentication token for " + display + ".\n\n:type: :obj:`str`\n");
  AddDocstring(d.client_doc, "parameters", "", "The parameters of " + client + ".\n\n:type: " + parameters);
  AddDocstring(d.client_doc, "version", "", "The version of " + client + ".");
  // Gives no figure, because one sentence serves variants that may differ in size; the property
  // returns the number itself from Client::num_bits.
  AddDocstring(d.client_doc, "num_bits", "",
               "The number of available bits in " + client + ".\n\n:type: :obj:`int`\n");
  AddDocstring(d.client_doc, "solve", "", "");

  AddDocstring(d.result_doc, "__class__",
               "A class that provides information about the execution results obtained by " + client + ".");
  AddDocstring(d.result_doc, "solver_input_parameters", "", "Solver's set parameters and their values.");
  // The v1/v2 status property can also be written. Its setter passes the text on as given, without
  // the upper-casing that the enumerated parameters get, so letter case matters in a status such
  // as 'Deleted'.
  AddDocstring(d.result_doc, "status", "",
               "The Status of the job in " + display +
                   ".\n``'Deleted'`` is output as the default behavior, since Corvane SDK posts Delete request of "
                   "the job after obtaining the results.\n\n:type: :obj:`str`\n");
  // The link leads to the timing class, whose own table below links on to the detailed one, so
  // help can be followed from the result down to the annealing time.
  AddDocstring(d.result_doc, "timing", "",
               "Timing-related information about " + client + ".\n\n:type: " + timing);
  AddDocstring(d.result_doc, "solutions", "",
               "A list of solutions.\nEach element in the list is a :obj:`~corvane.client.ClientSolution` "
               "object.\nThe values of ``\"energy\"``, ``\"configuration\"``, and ``frequency\"`` of the "
               "QuboSolution of " +
                   display +
                   " are mapped to :obj:`~corvane.client.ClientSolution.energy`, "
                   ":obj:`~corvane.client.ClientSolution.values`, and :obj:`~corvane.client.ClientSolution.frequency` "
                   "properties, respectively.\n\n:type: :obj:`list`\n");
  AddDocstring(d.result_doc, "annealing_time_ms", "",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");

  // The solution texts come from a shared helper instead of being composed from the variant's
  // names. The solution class is common to the clients and registered once, so its wording must
  // not depend on which client happens to come first.
  AddClientSolutionDocstrings(d.solution_doc);

  // A separate table for a class with a single member. The v3 client has no counterpart to it and
  // offers only the solve time and the total elapsed time.
  AddDocstring(d.timing_detailed_doc, "__class__", "A class that handles extra timing-related infomation.");
  AddDocstring(d.timing_detailed_doc, "anneal_time", "",
               "Hardware (Fujitsu Digital Annealer) processing time in milliseconds.\n\n:type: :obj:`int`\n");

  AddDocstring(d.timing_doc, "__class__", "A class that provides time-related information about " + client + ".");
  AddDocstring(d.timing_doc, "cpu_time", "", "CPU usage time in milliseconds.\n\n:type: :obj:`int`\n");
  AddDocstring(d.timing_doc, "queue_time", "", "Processing wait time in milliseconds.\n\n:type: :obj:`int`\n");
  // This is also the number returned when the timing object is called, there converted to a
  // double.
  AddDocstring(d.timing_doc, "solve_time", "",
               "The execution time of the " + display + " in milliseconds.\n\n:type: :obj:`int`\n");
  AddDocstring(d.timing_doc, "total_elapsed_time", "",
               "The total time spent to find the optimal solution in milliseconds.\n\n:type: :obj:`int`\n");
  // The property gives access to the nested object, and its type link has to match the class
  // registered under the client name plus "ResultTimingDetailed".
  AddDocstring(d.timing_doc, "detailed", "", "Extra timing information.\n\n:type: " + detailed);
  return d;
}

}  // namespace liborv::client::fujitsu

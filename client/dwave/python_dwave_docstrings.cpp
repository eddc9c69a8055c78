/*
 * Builds the help texts of two families of Python client classes as tables keyed by member name,
 * with the key __class__ holding the text of the class itself. Two builders at the end each fill
 * one DWaveDocstrings and return it by value. They take shared pieces from the helpers above them:
 * links, connection settings, result members and the common start of the solve text. The texts are
 * hand-written reStructuredText, so blank lines and indentation inside the literals decide how
 * they render. Nothing here checks them against the classes they describe, so a renamed member or
 * class needs its text changed too.
 */
#include "client/dwave/python_dwave_docstrings.h"

#include <string>

#include "client/dwave/dwave_endpoint.h"
#include "client/solve_docstring.h"

namespace liborv::client {

namespace {

// Documentation sites named in the texts.
constexpr const char* kDocsSite = "https://docs.dwave.example";
// Both site strings end without a slash and the paths passed to Link begin with one; a new path
// must do the same or the joined address comes out wrong.
constexpr const char* kOceanSite = "https://docs.ocean.dwave.example";

// Gives a reStructuredText external link: the label, the address in angle brackets, then one
// trailing underscore. That single underscore makes the label a named target, so two links within
// one docstring need different labels when their addresses differ, as the two in the __class__
// text of AddParameters have.
std::string Link(const std::string& text, const char* site, const std::string& path) {
  return "`" + text + " <" + site + path + ">`_";
}

// A parameter's text: description, link, availability, type, note.
std::string ParameterText(const std::string& name, const std::string& description, const std::string& availability,
                          const std::string& type, const std::string& note) {
  // Works on a copy because the link label further down still shows the name with its underscores.
  // Only the page anchor uses hyphens: num_reads becomes num-reads.
  std::string anchor = name;
  for (char& c : anchor) {
    if (c == '_') c = '-';
  }
  // The description has to come without a final newline, since one is added here. The link
  // sentence then starts on its own source line but stays in the same paragraph.
  std::string text = description + "\nFor more information, see " +
                     Link(name, kDocsSite, "/docs/latest/c_solver_parameters.html#" + anchor) + ".\n";
  // An empty availability adds no line at all. A given one follows the link sentence directly,
  // with no blank line between, so it renders as part of that paragraph.
  if (!availability.empty()) text += availability + "\n";
  // The newline before the type field makes a blank line, which ends the paragraph; without it the
  // field would be read as more prose. The note is appended as it is, so any spacing around it
  // must come from ListNote.
  text += "\n:type: :obj:`" + type + "`\n" + note;
  return text;
}

// The note of a list-valued parameter: its elements cannot be replaced
// through the list the getter returns.
std::string ListNote(const std::string& name, const std::string& line1, const std::string& line2,
                     const std::string& first, const std::string& element, const std::string& assigned,
                     const std::string& replaced, bool leading_blank, bool trailing_blank) {
  // The text already ends with one newline after the type field, so a leading newline here yields
  // the blank line that sets the note apart from it. The flux_biases entry asks for the blank line
  // at the end instead.
  std::string text = leading_blank ? "\n" : "";
  // The note's body is indented by four spaces and the sample session by eight, which keeps the
  // code block inside the note. line1 and line2 must each stay on one line, as a newline within
  // them would lose that indentation. The first value is printed a second time after the element
  // assignment to show that the assignment changed nothing. None of the session is computed:
  // first, assigned and replaced have to be kept consistent by hand.
  text += "Note:\n    " + line1 + "\n    " + line2 +
          "\n\n    .. code-block:: python\n\n"
          "        >>> from corvane.client.ocean import DWaveSamplerClient\n"
          "        >>> client = DWaveSamplerClient()\n"
          "        >>> client.token = \"YOUR_TOKEN\"\n"
          "        >>> client.parameters." + name + " = " + first + "\n"
          "        >>> # List elements cannot be replaced by direct reference.\n"
          "        >>> client.parameters." + name + "[" + element + "] = " + assigned + "\n"
          "        >>> client.parameters." + name + "\n"
          "        " + first + "\n"
          "        >>> # Redefition of the entire list can replace list elements.\n"
          "        >>> client.parameters." + name + " = " + replaced + "\n"
          "        >>> client.parameters." + name + "\n"
          "        " + replaced + "\n";
  if (trailing_blank) text += "\n";
  return text;
}

// For parameters whose elements are themselves lists or tuples, such as chains and
// anneal_schedule. kElementLine2 is the counterpart for the flat lists of numbers, anneal_offsets
// and flux_biases.
constexpr const char* kListLine2 = "If you need to replace one or more list elements, the entire two-dimensional list needs to be redefined.";
constexpr const char* kElementLine2 = "If you need to replace one or more elements, the entire list needs to be redefined.";
// Used for beta, chains and postprocess. For chains, SetChainsParameter makes a related decision
// in code: when the sampler exposes no parameters it falls back on solver names, this one among
// them. The two are not linked, so a change in one calls for a look at the other.
constexpr const char* kAdvantage = "Not available for Advantage_system4.1.";

// Fills the table for the sampler client's parameters only; the Leap builder writes its own
// entries. The names are the same as the keywords that ToKwargs sends for
// QuantumSolverParametersOcean, so a parameter added there needs an entry here.
void AddParameters(DocstringTable& t) {
  AddDocstring(t, "__class__",
               "D-Wave solver parameters available in :obj:`~corvane.client.ocean.DWaveSamplerClient` of Corvane SDK.\n"
               "For more information, see " +
                   Link("D-Wave Sampler Properties", kOceanSite,
                        "/en/stable/docs_system/reference/generated/dwave.system.samplers.DWaveSampler.parameters.html"
                        "#dwave.system.samplers.DWaveSampler.parameter") +
                   " and " + Link("Solver Parameters", kDocsSite, "/docs/latest/c_solver_parameters.html") + ".\n");
  // The name serves three times: as table key, as link label and, with hyphens, as page anchor. An
  // entry whose anchor on the documentation page differs from its name therefore cannot go through
  // this helper.
  const auto add = [&](const char* name, const std::string& description, const char* availability,
                       const char* type, const std::string& note = "") {
    AddDocstring(t, name, "", ParameterText(name, description, availability, type, note));
  };
  add("annealing_time", "Sets the duration, in microseconds, of quantum annealing time, per read.", "", "int");
  // The two values listed are the strings AnswerModeText sends for the AnswerMode enumeration.
  add("answer_mode",
      "Indicates how answers are returned from the solver.\nSupported values are ``'raw'`` and ``'histogram'``.", "",
      "str");
  add("auto_scale", "Indicates whether :math:`-h` and :math:`J` values are rescaled.", "", "bool");
  add("beta", "Provides a value for the Boltzmann distribution parameter.", kAdvantage, "float");
  // A value set by the user need not last: SetChainsParameter replaces this parameter with the
  // chains it is given, or clears it when the solver does not take chains.
  add("chains",
      "Defines which qubits represent the same logical variable.\nGiven by the two-dimensional list, where each "
      "element in the list is a list of bits that form a chain.",
      kAdvantage, "list",
      ListNote("chains", "Modifying each list element of ``chains`` by direct reference is not supported.",
               kListLine2, "[[0, 1], [2, 3]]", "0", "[4, 5, 6]", "[[4, 5, 6], [7, 8]]", true, false));
  add("max_answers", "Specifies the maximum number of answers returned from the solver.", "", "int");
  add("num_reads", "Indicates the number of states (output solutions) to read from the solver.", "", "int");
  add("num_spin_reversal_transforms", "Specifies the number of spin-reversal transforms to perform.", "", "int");
  add("postprocess", "Defines what type of postprocessing the system runs online on raw solutions.", kAdvantage,
      "str");
  add("programming_thermalization",
      "Sets the time, in microseconds, to wait after programming the QPU for it to cool back to base temperature.",
      "", "int");
  add("readout_thermalization",
      "Sets the time, in microseconds, to wait after each state is read from the QPU for it to cool back to base "
      "temperature.",
      "", "int");
  // ToKwargs refuses a NaN or an infinity in this list before anything is sent, because the
  // request travels as JSON. The same holds for flux_biases and for the numbers sent from the two
  // schedules.
  add("anneal_offsets",
      "Provides offsets to annealing paths, per qubit.\nGiven by the list, where the indices and elements correspond "
      "to the qubit indices and their annealing offset values, respectively.",
      "", "list",
      ListNote("anneal_offsets", "Modifying each element ``anneal_offsets`` by direct reference is not supported.",
               kElementLine2, "[0.1, 0.2]", "0", "0.3", "[0.3, 0.4]", true, false));
  // Each inner list is one point. Schedule throws for a point with fewer than two numbers and
  // sends only the first two of a longer one, so the examples keep to pairs. In the sample,
  // element 1 goes from [2, 0.3] to [3, 0.5], and the redefined list differs from the first one in
  // just that point.
  add("anneal_schedule", "Introduces variations to the global anneal schedule.", "", "list",
      ListNote("anneal_schedule", "Modifying each list element of ``anneal_schedule`` by direct reference is not supported.",
               kListLine2, "[[0.0, 0.0], [2, 0.3], [5, 1.0]]", "1", "[3, 0.5]", "[[0.0, 0.0], [3, 0.5], [5, 1.0]]",
               true, false));
  // ToKwargs sends this state only when reinitialize_state is set as well; with just one of the
  // two set, neither reaches the sampler.
  add("initial_state",
      "Initial state to which the system is set for reverse annealing.\nGiven by a list of tuples (or lists), where "
      "the first and second tuple elements correspond to the qubit index and its initial value, respectively.",
      "", "list",
      ListNote("initial_state", "Modifying each list element of ``inital_state`` by direct reference is not supported.",
               kListLine2, "[(5, 1), (10, 0)]", "0", "[5, 0]", "[(5, 0), (10, 1)]", true, false));
  add("reinitialize_state", "Boolean parameter to control reinitialization.", "", "bool");
  add("flux_biases", "List of flux-bias offset values with which to calibrate a chain.", "", "list",
      ListNote("flux_biases", "Modifying each element of ``flux_biases`` by direct reference is not supported.",
               kElementLine2, "[0.001, 0.002]", "0", "0.003", "[0.003, 0.004]", false, true));
  add("flux_drift_compensation", "Boolean flag indicating whether the D-Wave system compensates for flux drift.", "",
      "bool");
  add("reduce_intersample_correlation", "Boolean flag indicating whether the system adds a delay between reads.", "",
      "bool");
  add("h_gain_schedule",
      "Sets a time-dependent gain for linear coefficients (qubit biases, see the h parameter) in the Hamiltonian.", "",
      "list",
      ListNote("h_gain_schedule", "Modifying each list element of ``h_gain_schedule`` by direct reference is not supported.",
               kListLine2, "[[0.0, 0.0], [2, 0.3], [5, 1.0]]", "1", "[3, 0.5]", "[[0.0, 0.0], [3, 0.5], [5, 1.0]]",
               true, false));
}

// The start of both solve docstrings, through the arguments.
std::string SolveHead() {
  // Ends with a newline so that the tail can begin with its Returns heading at the left margin.
  // Returning a std::string also lets the callers append their tail with a plus, which two
  // character pointers would not allow.
  return std::string(
             "Solves a given polynomial or matrix model.\n"
             "\n"
             ".. rubric:: Overloads\n"
             "\n"
             "#.  solve(*polynomial*)\n"
             "#.  solve(*matrix*, *constant*)\n"
             "\n"
             "Args:\n") +
         ModelArgsDocstring("polynomial") + "\n";
}

// The sample output can be checked by hand. With f = 2ab - a - b + 1, the assignments (0, 1) and
// (1, 0) give 0 while (0, 0) and (1, 1) give 1, so two solutions are listed. The constant is not
// sent to the sampler: it answers -1, and decoding adds the 1 back. The array has 40 entries
// because the indices name physical qubits, and 38 and 39 must exist in it.
constexpr const char* kDWaveSolveTail =
    "Returns:\n"
    "    :class:`~corvane.client.ocean.DWaveSamplerClientResult`: Result class of D-Wave Sampler clinet.\n"
    "\n"
    ".. admonition:: Example\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        from corvane import BinarySymbolGenerator\n"
    "        from corvane.client.ocean import DWaveSamplerClient\n"
    "\n"
    "        # Available physical bits need to be used\n"
    "        # Here, the bits labeled by 38 and 39 are used\n"
    "        gen = BinarySymbolGenerator()\n"
    "        q = gen.array(40)\n"
    "        f = 2 * q[38] * q[39] - q[38] - q[39] + 1\n"
    "\n"
    "        client = DWaveSamplerClient()\n"
    "        client.token = \"YOUR_TOKEN\"\n"
    "        client.solver = \"Advantage_system4.1\"\n"
    "        client.parameters.num_reads = 100\n"
    "        result = client.solve(f)\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        >>> f\n"
    "        2 q_38 q_39 - q_38 - q_39 + 1\n"
    "        >>> for s in result:\n"
    "        ...     print(f\"energy = {s.energy}, q_38 = {s.values[38]}, q_39 = {s.values[39]}\")\n"
    "        energy = 0.0, q_38 = 0, q_39 = 1\n"
    "        energy = 0.0, q_38 = 1, q_39 = 0\n"
    "\n"
    ".. note::\n"
    "\n"
    "    The graph types available for D-Wave machine are the Pegasus or Chimera topology.\n"
    "    The problems that can be handled by :attr:`~corvane.client.ocean.DWaveSamplerClient.solve` method are "
    "limited to the ones that are consistent with the Pegasus or Chimera graph.\n"
    "    For example, the following problem leads to an error.\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        client.solver = \"DW_2000Q_VFYC_6\"  # Chimera graph\n"
    "        q = gen.array(2)\n"
    "        f = 2 * q[0] * q[1]  # Invalid: no connection between 0 and 1 on the Chimera graph\n"
    "        # result = client.solve(f)  # Error: Problem graph incompatible with solver\n";

// Here the indices are plain variables, so the example starts at 0 and carries no note on graph
// topology. The minimum is unique: q0 = 1, q1 = 0, q2 = 1 gives 0 - 1 - 1 + 1 = -1, hence the
// single line of output. A change to the formula means working out that line again.
constexpr const char* kLeapSolveTail =
    "Returns:\n"
    "    :class:`~corvane.client.ocean.LeapHybridSamplerClientResult`: Client's result class whose type depends on "
    "the input client.\n"
    "\n"
    ".. admonition:: Example\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        from corvane import BinarySymbolGenerator\n"
    "        from corvane.client.ocean import LeapHybridSamplerClient\n"
    "\n"
    "        client = LeapHybridSamplerClient()\n"
    "        client.token = \"YOUR_TOKEN\"\n"
    "        client.solver = \"hybrid_binary_quadratic_model_version2\"\n"
    "        client.parameters.time_limit = 3  # time limit is 3 seconds\n"
    "\n"
    "        gen = BinarySymbolGenerator()\n"
    "        q = gen.array(3)\n"
    "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n"
    "        result = client.solve(f)\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        >>> f\n"
    "        2 q_0 q_1 - q_0 - q_2 + 1\n"
    "        >>> for s in result:\n"
    "        ...     print(f\"energy = {s.energy}, values = {q.decode(s.values)}\")\n"
    "        energy = -1.0, values = [1. 0. 1.]\n";

// The texts from here to kEnergyText are worded to fit both clients, since both builders use them;
// wording that suits only one belongs in that builder.
constexpr const char* kTokenText = "Authentication token for a D-Wave account.\n\n:type: :obj:`str`\n";
constexpr const char* kProxyText = "Sets or gets the address of proxy server.\n\n:type: :obj:`str`\n";
constexpr const char* kSolverNamesText = "Provides a list of the available solver names.\n\n:type: :obj:`list`\n";
constexpr const char* kSolutionClass =
    "A class that provides infomation about the physical model solution obtained by the client.";
constexpr const char* kEnergyText = "The energy value of the solution.\n\n:type: :obj:`float`\n";

// The address a new client reads, as the setting stands when the module loads.
std::string UrlText() {
  // A function, unlike the constants above, because the endpoint is looked up at run time. The
  // address becomes plain text in the table, so a setting changed afterwards does not show in the
  // help.
  return "The end point url for D-Wave Sampler.\n\n    * " + dwave::PublicSapiEndpoint() + "\n\n:type: :obj:`str`\n";
}

// The result table of a client class.
void AddResult(DocstringTable& t, const std::string& client) {
  // The client name is spliced into the cross-references, so it must be the exact Python class
  // name: LeapHybridSamplerClient gives LeapHybridSamplerClientResultTiming as the type of timing.
  AddDocstring(t, "__class__",
               "A result class that provides information about execution via :obj:`~corvane.client.ocean." + client +
                   "`.");
  AddDocstring(t, "timing", "",
               "A class that provides information about various calculation times.\n\n:type: "
               ":obj:`~corvane.client.ocean." + client + "ResultTiming`\n");
  AddDocstring(t, "solutions", "",
               "A class that provides information about solutions.\n\n:type: :obj:`~corvane.client.ClientSolution`\n");
  AddDocstring(t, "annealing_time_ms", "",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");
}

// Holds the settings whose text is the same for both clients. The solver entry is left to the
// builders because the accepted names differ.
void AddConnection(DocstringTable& t) {
  AddDocstring(t, "__init__", "", "");
  AddDocstring(t, "url", "", UrlText());
  AddDocstring(t, "token", "", kTokenText);
  AddDocstring(t, "proxy", "", kProxyText);
  AddDocstring(t, "solver_names", "", kSolverNamesText);
}

}  // namespace

DWaveDocstrings MakeDWaveSamplerClientDocstrings() {
  DWaveDocstrings d;
  AddDocstring(d.timing, "__class__",
               "A class that provides the QPU timing-related information in D-Wave's Ocean SDK.\nFor more "
               "information, see " +
                   Link("QPU Timing Information", kDocsSite, "/docs/latest/timing_cloud_client_use.html") + ".\n");
  AddDocstring(d.timing, "__call__", "", "");
  // The timing names from here on are the keys ReadDWaveTiming looks up in the answer's timing
  // mapping. If that mapping is present, each key must be in it or the lookup raises a KeyError;
  // if it is absent, the fields keep their defaults.
  AddDocstring(d.timing, "qpu_access_time", "", "Total time in QPU in microseconds.\n\n:type: :obj:`int`\n");
  AddDocstring(d.timing, "qpu_programming_time", "", "Total time to program the QPU in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "qpu_sampling_time", "", "Total time for all samples in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "qpu_anneal_time_per_sample", "", "Time for one anneal in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "qpu_readout_time_per_sample", "", "Time for one read in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "qpu_delay_time_per_sample", "", "Delay between anneals in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "total_post_processing_time", "",
               "Total time for postprocessing  in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "post_processing_overhead_time", "",
               "Extra time needed to process the last batch in microseconds.\n\n:type: :obj:`int`");
  AddDocstring(d.timing, "qpu_access_overhead_time", "", "Extra time to access the QPU in microseconds.\n\n:type: :obj:`int`");

  AddDocstring(d.solution, "__class__", kSolutionClass);
  // The list reaches up to the largest index the sampler answered, and a variable that a sample
  // does not report reads 3 (kUnreported). In the solve example, an answer naming only 38 and 39
  // gives 40 entries, with 3 in the first 38.
  AddDocstring(d.solution, "values", "",
               "A list of the values of variables for the solution.\nThe index of the list corresponds to the index "
               "of the input variables.\n\n:type: :obj:`list`\n");
  // The energy shown to the user includes the model's constant term, which decoding adds to the
  // sampler's figure.
  AddDocstring(d.solution, "energy", "", kEnergyText);
  // ToFrequency accepts only whole counts from 0 to 2147483647; a fractional, negative or larger
  // answer raises an error instead of being rounded or clipped.
  AddDocstring(d.solution, "frequency", "",
               "The number of identical solutions found in a single calculation.\n\n:type: :obj:`int`\n");

  AddResult(d.result, "DWaveSamplerClient");

  AddDocstring(d.client, "__class__",
               "A client class for using DWaveSampler class in D-Wave system. For more information, see " +
                   Link("DWaveSampler", kOceanSite, "/projects/system/en/stable/reference/samplers.html#dwavesampler") +
                   ".");
  AddConnection(d.client);
  // The name matters beyond the sampling call: FindCliqueEmbedding first looks for a stored
  // embedding under it, asks the live solver only if there is none, and throws when no name is
  // set.
  AddDocstring(d.client, "solver", "",
               "Set to one of the ``'Advantage_system4.1'``, ``'DW_2000Q_6'``, and ``'DW_2000Q_VFYC_6'`` "
               "solvers.\n\n:type: :obj:`str`\n");
  AddDocstring(d.client, "parameters", "",
               "Parameters of :obj:`~corvane.client.ocean.DWaveSamplerClient`.\nSee "
               ":obj:`~corvane.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean` for all available "
               "parameters.\n\n:type: :obj:`~corvane.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean`\n");
  AddDocstring(d.client, "version", "", "Version of D-Wave Sampler client of Corvane SDK.\n\n:type: :obj:`str`\n");
  AddDocstring(d.client, "num_bits", "", "N/A");
  // One entry covers both call forms, polynomial and matrix with constant, which is why SolveHead
  // lists the overloads inside the text.
  AddDocstring(d.client, "solve", "", SolveHead() + kDWaveSolveTail);

  AddParameters(d.parameters);
  return d;
}

// Follows the same plan as the sampler builder but has a single solver parameter, so that table is
// written out at the end rather than by AddParameters.
DWaveDocstrings MakeLeapHybridSamplerClientDocstrings() {
  DWaveDocstrings d;
  AddDocstring(d.timing, "__class__",
               "A class that provides timing-related information about D-Wave Leap Hybrid Solver client.\nFor more "
               "information, see " +
                   Link("Leap's Hybrid Solvers' Timing Information", kDocsSite, "/docs/latest/timing_hybrid.html") +
                   ".\n\n:type: :obj:`int`\n");
  AddDocstring(d.timing, "__call__", "", "");
  // ReadHybridTiming takes these three times from the answer's info itself, not from a nested
  // timing mapping, and each may be missing on its own, which leaves that field at its default.
  AddDocstring(d.timing, "qpu_access_time", "",
               "QPU time, in microseconds, used by the hybrid solver.\n\n:type: :obj:`int`\n");
  AddDocstring(d.timing, "run_time", "", "Time, in microseconds, the hybrid solver spent working on the problem.\n\n");
  AddDocstring(d.timing, "charge_time", "", "Time, in microseconds, charged to the account.\n\n:type: :obj:`int`\n");

  AddDocstring(d.solution, "__class__", kSolutionClass);
  AddDocstring(d.solution, "values", "",
               "A list of the values of variables for the solution.\nThe index of the list corresponds to the index "
               "of the input variables.\n\n:type: :obj:`list:\n");
  AddDocstring(d.solution, "energy", "", kEnergyText);
  AddDocstring(d.solution, "frequency", "", "The number of identical solutions.\n\n:type: :obj:`int`\n");

  AddResult(d.result, "LeapHybridSamplerClient");

  AddDocstring(d.client, "__class__", "A class for using D-Wave Leap Hybrid Solver client.");
  AddConnection(d.client);
  // The solve example in kLeapSolveTail sets one of these two names, so a change to the list
  // should be carried over there.
  AddDocstring(d.client, "solver", "",
               "Set or get the name of solver to be used.\nIt should be set to "
               "``\"hybrid_binary_quadratic_model_version2\"`` or ``\"hybrid_binary_quadratic_model_version2p\"`` "
               "to use Leap Hybrid Solver client.\n");
  AddDocstring(d.client, "parameters", "",
               "Parameters of Leap Hybrid Solver client.\nSee "
               ":obj:`~corvane.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters` for all available "
               "parameters.\n\n:type: :obj:`~corvane.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters`\n");
  AddDocstring(d.client, "version", "",
               "Version of D-Wave Leap Hybrid Solver client of Corvane SDK.\n\n:type: :obj:`str`\n");
  // The anchor is spelled with hyphens by hand, as ParameterText links only to the solver
  // parameters page and this entry points to the properties page.
  AddDocstring(d.client, "num_bits", "",
               "Maximux number of problem variables accepted by Leap Hybrid Solver client.\nFor more information, "
               "see " +
                   Link("maximum_number_of_variables", kDocsSite,
                        "/docs/latest/c_solver_properties.html#maximum-number-of-variables") +
                   ".\n\n:type: :obj:`int`\n");
  AddDocstring(d.client, "solve", "", SolveHead() + kLeapSolveTail);

  AddDocstring(d.parameters, "__class__", "A class for the parameters of D-Wave Leap Hybrid Solver client.");
  // Written without ParameterText, which wraps one type name in one role, while this entry names
  // two. Either type works because ToKwargs converts the limit to a Python float: the 3 of the
  // solve example is sent as 3.0.
  AddDocstring(d.parameters, "time_limit", "",
               "Specifies the maximum run time, in seconds, the solver is allowed to work on the given problem.\nFor "
               "more information, see " +
                   Link("time_limit", kDocsSite, "/docs/latest/c_solver_parameters.html#time-limit") +
                   ".\n\n:type: :obj:`int` or :obj:`float`\n");
  return d;
}

}  // namespace liborv::client

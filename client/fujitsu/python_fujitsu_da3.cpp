// The Python classes of the Digital Annealer v3 client: its parameters, the
// client with its ten `solve` overloads, and the result, progress and timing
// classes. The shared pieces of the v1/v2 area (record properties, model
// solves, result members) do the work; what is v3's own is the record, the
// two constraint overloads and the result's penalty energies and progress.
#include "python/constraint_objects.h"  // the constraint lists stay classes of their own

#include "client/client_docstrings.h"
#include "client/fujitsu/fujitsu_da3.h"
#include "client/fujitsu/python_fujitsu.h"
#include "python/areas.h"
#include "python/lifetime.h"

namespace liborv::client::fujitsu {

namespace {

// The reference of the QUBO API v3 that three docstrings name.
constexpr const char* kReference = "https://docs.digital-annealer.example/qubo-api-v3";

// Pasted into the guidance_config docstring between the prose and ConfigNote. The raw literal
// keeps its line breaks and indentation, which reStructuredText uses to tell the directive, the
// code block and the session apart, so re-indenting it changes the rendered help. The printed
// energies follow from f: at q = [1, 0, 1] it is 0 - 1 - 1 + 1 = -1, and at all zeros it is 1.
constexpr const char* kGuidanceExample = R"doc(.. admonition:: Example

    .. code-block:: python

        from corvane import BinarySymbolGenerator
        from corvane.client import FujitsuDA3SolverClient

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1

        client = FujitsuDA3SolverClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.parameters.time_limit_sec = 1
        client.parameters.guidance_config = {"0": True, "4": False}

        result = client.solve(f)

    >>> f
    2 q_0 q_1 - q_0 - q_2 + 1
    >>> for s in result:
    ...     print(f"energy = {s.energy}, q = {q.decode(s.values)}")
    energy = -1.0, q = [1. 0. 1.]
    energy = 1.0, q = [0. 0. 0.]

)doc";

// Builds the note shared by guidance_config and fixed_config. The behaviour it describes comes
// from the getter in DefRecordProperty, which returns the value by copy: assigning to one element
// changes a temporary dict, and the record keeps its old value. Assigning a whole dict goes
// through the setter and takes effect. The text starts a new paragraph at column zero, so whatever
// the caller puts before it must end in a blank line.
std::string ConfigNote(const std::string& name) {
  return "Note:\n    Modifying each element of ``" + name +
         "`` by direct reference is not supported.\n    If you need to replace one or more elements, the entire "
         "dictionary needs to be redefined.\n\n    .. code-block:: python\n\n        client = "
         "FujitsuDA3SolverClient()\n        client.token = "
         "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n        client.parameters." +
         name + " = {\"0\": True, \"1\": True}\n\n    >>> client.parameters." + name +
         "\n    {'1': True, '0': True}\n    >>> client.parameters." + name +
         "[\"0\"] = False  # Dictionary elements cannot be replaced by direct reference.\n    >>> "
         "client.parameters." +
         name + "\n    {'1': True, '0': True}\n    >>> client.parameters." + name +
         " = {\"0\": False, \"1\": False}  # Redefition of the entire dictionary can replace dictionary "
         "elements.\n    >>> client.parameters." +
         name + "\n    {'1': False, '0': False}\n";
}

// Builds the table that RegisterFujitsuDA3ParameterClass reads. The keys must be spelled exactly
// like the property names passed there, because DefRecordProperty looks up the docstring under the
// same name. The ranges and defaults are prose only: nothing here checks a value, so a changed
// limit has to be carried into these texts by hand.
DocstringTable MakeFujitsuDA3ParameterDocstrings() {
  DocstringTable d;
  // Left open after the dot: each use has to append a member name and the closing backtick, or the
  // Sphinx role runs on into the sentence that follows.
  const std::string ref = ":class:`~corvane.client.FujitsuDA3SolverClientParameters.";
  // Shared by num_run and num_group, because the number of trials is their product. With the
  // documented defaults that is 16 x 1 = 16 trials, and with both at their upper limit 16 x 16 =
  // 256. The doubled backslash leaves a single one in the docstring, as the math role needs.
  const std::string parallel = "The number of trials in parallel is given by " + ref + "num_run` :math:`\\times` " +
                               ref + "num_group`.";
  // The first piece is wrapped in std::string because kReference is a plain character pointer, and
  // C++ cannot add a string literal to a pointer.
  AddDocstring(d, "__class__",
               std::string("A class that handles the parameters of :obj:`~corvane.client.FujitsuDA3SolverClient`.\n"
                           "For more information, see ``FujitsuDA3Solver`` Schemas of `Digital Annealer API "
                           "reference (QUBO API V3) <") +
                   kReference + ">`_ .\n");
  const auto add = [&d](const char* key, const std::string& text) { AddDocstring(d, key, "", text); };
  add("time_limit_sec",
      "The upper limit of the execution time in the unit of second.\nIt should be set to an integer value between 1 "
      "and 1800. If it is not specified, the default value is 10.\n\n:type: :obj:`int`\n");
  add("target_energy",
      "Targeted energy value.\nThe range of the value is between :math:`-2^{126}` and :math:`2^{126}`. When the "
      "minimum value of energy reaches the specified target_energy value, the calculation is stopped. It is "
      "unspecified by default.\n\n:type: :obj:`float`\n");
  add("num_run", "The number of trials computed in parallel.\nIt should be set to an integer between 1 and 16. " +
                     parallel + " The default value is 16.\n\n:type: :obj:`int`\n");
  add("num_group", "The number of groups for trials in parallel.\nIt should be set to an integer between 1 and 16. " +
                       parallel + " The default value is 1.\n\n:type: :obj:`int`\n");
  add("num_output_solution",
      "The number of output solutions of each of the parallel trials.\nIt should be set to an integer value between "
      "1 and 1024. The default value is set to 5.\n\n:type: :obj:`int`\n");
  add("gs_level",
      "The level of global searching.\nIt should be set to an integer value between 0 and 100. The default value is "
      "set to 5.\n\n:type: :obj:`int`\n");
  add("gs_cutoff",
      "The level of the convergence test of the global searching.\nThe convergence test is turned off when set to "
      "0. It is set to an integer between 0 and 1000000. The default value is set to 8000.\n\n:type: :obj:`int`\n");
  // The two modes give penalty_coef different roles: with 0 it is the coefficient used throughout,
  // with 1 only the starting point of the adjustment. The texts of both parameters therefore have
  // to stay consistent.
  add("penalty_auto_mode",
      "Selects the mode of global searching for adjusting the coefficient of constraint terms.\nIt should be set to "
      "0 or 1. The default value is set to 1.\n\n    * :math:`0`: The coefficient is set by the value in " +
          ref + "penalty_coef`.\n    * :math:`1`: The coefficient is automatically adjusted by taking the value in " +
          ref + "penalty_coef` as the initial value.\n\n\n:type: :obj:`int`\n");
  add("penalty_coef",
      "The coefficient of constraint terms.\nIt should be set to an integer between 0 to 9223372036854775807. The "
      "default value is set to 0.\n\n:type: :obj:`int`\n");
  add("penalty_inc_rate",
      "A parameter for automatic adjustment of the constaint terms in the global search.\nIt should be set to an "
      "integer between 100 and 200. The default value is set to 150.\n\n:type: :obj:`int`\n");
  add("max_penalty_coef",
      "The maximum value of the coefficient of constraint terms.\nIt is set to an integer between 0 and "
      "9223372036854775807. If it is not specified, it is set to 0.\n\n:type: :obj:`int`\n");
  // The pieces are joined in reading order, and each ends in a blank line before the next begins.
  // Without that, reStructuredText would take the example directive or the note as part of the
  // preceding paragraph.
  add("guidance_config",
      std::string("Specifies the initial values of variables.\nThe initial configuration of the variables are "
                  "expressed in terms of a dictionary. The key is the index of a variable in the string form, and "
                  "the corresponding value is the initial value of the variable expressed as :obj:`True` or "
                  ":obj:`False`.\n\n:type: :obj:`dict`\n\n") +
          kGuidanceExample + ConfigNote("guidance_config"));
  add("fixed_config",
      "Fixes the values of variables.\nHow the values of certain variables should be fixed is expressed in terms of "
      "a dictionary.\nThe key is the index of a variable in the string form, and the corresponding boolean value is "
      "the value of the variable to be fixed to :obj:`True` or :obj:`False`.\nFor example, when the variables "
      "labeled with 0 and 1 are to be fixed to :obj:`True` and :obj:`False`, respectively, after setting the "
      "client, you can let ``client.parameters.fixed_config = {\"0\": True, \"1\": False}``, similarly to "
      ":obj:`~corvane.client.FujitsuDA3SolverClient.parameters.guidance_config`.\n\n:type: :obj:`dict`\n\n" +
          ConfigNote("fixed_config"));
  return d;
}

// One table for each Python class that RegisterFujitsuDA3ClientClass creates itself, plus the
// solution class. They are kept apart because keys repeat: "__class__" is used for each class, and
// penalty_energy belongs to both the result and the progress entries.
struct DA3Docstrings {
  DocstringTable client, result, solution, timing, progress;
};

// The text stored under "solve", worded to cover polynomials and matrices alike because overloads
// share one Python name. The sample energies can be checked against f = 2 q_0 q_1 - q_2 q_3 + 1: q
// = [1, 0, 1, 1] gives 0 - 1 + 1 = 0, and all zeros give 1.
constexpr const char* kSolveText = R"doc(Solves a given polynomial or matrix model.

.. rubric:: Overloads

#. .. method:: solve(poly)
#. .. method:: solve(matrix, constant)

Args:
    poly(:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or :obj:`~corvane.IsingIntPoly`):
        * Input polynomial model
    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or :obj:`~corvane.IsingIntMatrix`):
        * Input matrix model
    constant (:obj:`int` or :obj:`float`, optional):
        * A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

Returns:
    :class:`~corvane.client.FujitsuDA3SolverClientResult`: The result class of FujitsuDA3Solver client is returned.

.. admonition:: Example

    .. code-block:: python

        from corvane import BinarySymbolGenerator
        from corvane.client import FujitsuDA3SolverClient

        gen = BinarySymbolGenerator()
        q = gen.array(4)
        f = 2 * q[0] * q[1] - q[2] * q[3] + 1

        client = FujitsuDA3SolverClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.parameters.time_limit_sec = 1

        result = client.solve(f)

    >>> f
    2 q_0 q_1 - q_2 q_3 + 1
    >>> [f"energy = {s.energy}, q = {q.decode(s.values)}" for s in result]
    ['energy = 0.0, q = [1. 0. 1. 1.]',
     'energy = 0.0, q = [0. 1. 1. 1.]',
     'energy = 0.0, q = [0. 0. 1. 1.]',
     'energy = 1.0, q = [0. 0. 0. 0.]']
)doc";

DA3Docstrings MakeFujitsuDA3ClientDocstrings() {
  DA3Docstrings d;
  // Takes the table as an argument, unlike the helper of the parameter texts, because this
  // function fills several tables.
  const auto add = [](DocstringTable& t, const char* key, const std::string& text) { AddDocstring(t, key, "", text); };
  const std::string dump = "Set or get the file path to save request data. The default value is an empty string, so "
                           "saving is disabled.\n\n:type: :obj:`str`\n";
  AddDocstring(d.client, "__class__", "A client class for using FujitsuDA3Solver.\n");
  add(d.client, "url",
      std::string("The endpoint url for Fujitsu Digital Annealer V3.\n\n    * ") + kDefaultUrl +
          "\n\n:type: :obj:`str`\n");
  add(d.client, "proxy",
      "The address of a proxy server.\nThe address of proxy server can be set or read from this attribute.\n\n:type: "
      ":obj:`str`\n");
  add(d.client, "write_request_data", dump);
  add(d.client, "write_response_data", dump);
  add(d.client, "token", "Authentication token for Fujitsu Digital Annealer V3.\n\n:type: :obj:`str`\n");
  add(d.client, "parameters",
      "The parameters of :obj:`~corvane.client.FujitsuDA3SolverClient`.\n\n:type: "
      ":obj:`~corvane.client.FujitsuDA3SolverClientParameters`\n");
  add(d.client, "set_penalty_binary_polynomial",
      "When set to :obj:`True`, ``PenaltyBinaryPolynomial`` is used to handle a problem with constraints.\nIf set to "
      ":obj:`False`, constraint terms are converted to a penalty function and added to the input polynomial model. "
      "The default value is set to :obj:`False`.\n\n:type: :obj:`bool`\n");
  add(d.client, "version", "The version of :obj:`~corvane.client.FujitsuDA3SolverClient` of Veltrine Corvane SDK.");
  // The figure is written out in the text, while the property itself returns Client::num_bits. A
  // change of that constant does not reach this sentence, so the two have to be edited together.
  add(d.client, "num_bits", "The number of available variables in Fujitsu Digital Annealer V3, which is 100000.");
  add(d.client, "solve", kSolveText);

  AddDocstring(d.result, "__class__",
               "A class that provides information about the execution results obtained by "
               ":obj:`~corvane.client.FujitsuDA3SolverClient`.\n");
  add(d.result, "status",
      "The Status of the job in FujitsuDA3Solver.\n``'Deleted'`` is output as the default behavior, since Corvane SDK "
      "posts Delete request of the job after obtaining the results.\n\n:type: :obj:`str`\n");
  // Entry i of this list belongs to solution i, so code that reorders or filters the solutions
  // must treat both lists alike. A reader also has to tell None, which means no separate penalty
  // was reported, from 0, which means the constraints hold.
  add(d.result, "penalty_energy",
      std::string("A list of ``penalty_energy``.\nThe index of the list corresponds to that of "
                  ":obj:`~corvane.client.FujitsuDA3Solver.ClientResult.solutions`.\nThe values of penalty_energy are "
                  ":obj:`None` unless :obj:`~corvane.client.FujitsuDA3SolverClientParameters.set_penalty_binary_"
                  "polynomial` is set to :obj:`True`.\nIf the value of penalty_energy is not 0, it indicates that "
                  "the constraint condition of the problem is not satisfied.\nFor more information, see  "
                  "QuboSolution Schemas in `Digital Annealer API reference (QUBO API V3) <") +
          kReference + ">`_.\n\n:type: :obj:`list`\n");
  add(d.result, "progress",
      std::string("A list of ``progress`` of FujitsuDA3Solver.\nEach element of the list is "
                  ":obj:`~corvane.client.FujitsuDA3Solver.ClientResultProgress` object.\n"
                  ":obj:`~corvane.client.FujitsuDA3SolverClientResult.progress` has "
                  ":obj:`~corvane.client.FujitsuDA3SolverClientResult.progress.time`, "
                  ":obj:`~corvane.client.FujitsuDA3SolverClientResult.progress.energy`, and "
                  ":obj:`~corvane.client.FujitsuDA3SolverClientResult.progress.penalty_energy` properties.\nFor more "
                  "information, see  Progress Schemas in `Digital Annealer API reference (QUBO API V3) <") +
          kReference + ">`_.\n\n:type: :obj:`list`\n");
  add(d.result, "timing",
      "Timing-related information about FujitsuDA3Solver client.\n"
      ":obj:`~corvane.client.FujitsuDA3SolverClientResultTiming.solve_time` and "
      ":obj:`~corvane.client.FujitsuDA3SolverClientResultTiming.total_elapsed_time` can be selected.\n\n:type: "
      ":obj:`~corvane.client.FujitsuDA3SolverClientResultTiming`\n");
  add(d.result, "solutions",
      "A list of solutions.\nEach element in the list is a :obj:`~corvane.client.ClientSolution` object.\nThe values "
      "of ``\"energy\"``, ``\"configuration\"``, and ``frequency\"`` of the QuboSolution of FujitsuDA3Solver are "
      "mapped to :obj:`~corvane.client.ClientSolution.energy`, :obj:`~corvane.client.ClientSolution.values`, and "
      ":obj:`~corvane.client.ClientSolution.frequency` properties, respectively.\n\n:type: :obj:`list`\n");
  add(d.result, "annealing_time_ms",
      "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n");

  AddClientSolutionDocstrings(d.solution);

  AddDocstring(d.timing, "__class__", "A class that provides time-related information about FujitsuDA3Solver client.");
  add(d.timing, "solve_time", "The execution time of the FujitsuDA3Solver in milliseconds.\n\n:type: :obj:`int`\n");
  add(d.timing, "total_elapsed_time",
      "The total time spent to find the optimal solution in milliseconds.\n\n:type: :obj:`int`\n");

  AddDocstring(d.progress, "__class__",
               std::string("A class that provides \"Progress\" of FujitsuDA3Solver.\nFor more information, see "
                           "\\\"Progress\\\" Schemas of `Digital Annealer API reference (QUBO API V3) <") +
                   kReference + ">`_ .\n");
  add(d.progress, "energy", "Energy value when the solution is updated.\n\n:type: :obj:`float`\n");
  add(d.progress, "penalty_energy",
      "``penalty_energy`` value when the solution is updated.\nIf ``penalty_energy`` value is not zero, one or more "
      "constraint conditions are not satisfied.\n\n:type: :obj:`float` or :obj:`None`\n");
  add(d.progress, "time", "Elapsed time from the start of calculation in seconds.\n\n:type: :obj:`float`\n");
  return d;
}

using Client = FujitsuDA3SolverClient;
using Record = DA3SolverClientParameters;
using Result = Client::Result;
using TimingT = Timing<Client>;

// Creates the parameter class and fills it from a fixed list of properties, where the v1/v2
// clients walk the order in their variant table. A new parameter needs a line here and an entry in
// MakeFujitsuDA3ParameterDocstrings. No constructor is defined, so Python code cannot create a
// record by itself and reaches one through a client's parameters.
void RegisterFujitsuDA3ParameterClass(py::module_& module, const std::string& name) {
  using python_detail::DefRecordProperty;
  DocstringTable docs = MakeFujitsuDA3ParameterDocstrings();
  py::class_<Record> cls(module, name.c_str(), GetDocstring(docs, "__class__"), corvane::Collectable<Record>());
  // DefRecordProperty deduces the class that declares the member separately from Record, so a
  // property inherited from a base class binds the same way as one declared in the record itself.
  DefRecordProperty(cls, "time_limit_sec", &Record::time_limit_sec, docs);
  DefRecordProperty(cls, "target_energy", &Record::target_energy, docs);
  DefRecordProperty(cls, "num_run", &Record::num_run, docs);
  DefRecordProperty(cls, "num_group", &Record::num_group, docs);
  DefRecordProperty(cls, "num_output_solution", &Record::num_output_solution, docs);
  DefRecordProperty(cls, "gs_level", &Record::gs_level, docs);
  DefRecordProperty(cls, "gs_cutoff", &Record::gs_cutoff, docs);
  DefRecordProperty(cls, "penalty_auto_mode", &Record::penalty_auto_mode, docs);
  DefRecordProperty(cls, "penalty_coef", &Record::penalty_coef, docs);
  DefRecordProperty(cls, "penalty_inc_rate", &Record::penalty_inc_rate, docs);
  DefRecordProperty(cls, "max_penalty_coef", &Record::max_penalty_coef, docs);
  DefRecordProperty(cls, "guidance_config", &Record::guidance_config, docs);
  DefRecordProperty(cls, "fixed_config", &Record::fixed_config, docs);
}

// Keeps an absent time absent instead of turning it into 0, so that the caller can still tell "not
// reported" from a time of zero. A present duration of 2.5 gives 2.5, with no rounding to whole
// units.
std::optional<double> Milliseconds(const std::optional<std::chrono::duration<double, std::milli>>& t) {
  if (!t) return std::nullopt;
  return t->count();
}

// Registers the whole v3 family in three stages: the parameter class complete with its members,
// then the remaining classes still empty, then the members of each. The docstring tables are local
// and may go away on return, because pybind11 copies names and docstrings while registering. It
// must run once per process, since pybind11 throws when the same C++ type is registered again.
void RegisterFujitsuDA3ClientClass(py::module_& module, const std::string& name) {
  DA3Docstrings docs = MakeFujitsuDA3ClientDocstrings();
  // The C++ name is spelled out here, while the v1/v2 clients take theirs from the variant table.
  // The links in the docstrings name FujitsuDA3SolverClientParameters, so they resolve only while
  // the registered name comes out as exactly that.
  RegisterFujitsuDA3ParameterClass(module, "Fujitsu" + liborv::utility::UnqualifiedName(
                                                           "liborv::client::DA3SolverClientParameters"));

  // Every class exists before any member is defined, so that the signatures
  // shown by help() name the Python classes.
  py::class_<Client> cls(module, name.c_str(), GetDocstring(docs.client, "__class__"), corvane::Collectable<Client>());
  // Created before the result members are defined because the result's progress list holds these
  // objects. The joined name is a temporary that lives to the end of this statement, which is long
  // enough because pybind11 makes its own Python string from it.
  py::class_<DA3Progress> progress(module, (name + "ResultProgress").c_str(), GetDocstring(docs.progress, "__class__"),
                                   corvane::Collectable<DA3Progress>());
  py::class_<Result> result(module, (name + "Result").c_str(), GetDocstring(docs.result, "__class__"),
                            corvane::Collectable<Result>());
  // The v1/v2 registration makes this same call for the same solution class. A plain py::class_
  // here would throw as soon as a second client was registered, because pybind11 accepts a C++
  // type only once.
  RegisterClientSolutionOnce(module, docs.solution, GetDocstring(docs.solution, "__class__"));
  py::class_<TimingT> timing(module, (name + "ResultTiming").c_str(), GetDocstring(docs.timing, "__class__"),
                             corvane::Collectable<TimingT>());

  // Passing py::object as Self makes the version and num_bits getters accept any Python object,
  // since they read static members of Client and never touch the instance. With the default, const
  // Client&, pybind11 would raise TypeError when the getter is called on something that is not a
  // client.
  python_detail::DefineSolve<Client, py::object>(cls, docs.client);  // version, num_bits, the eight model overloads
  DefInitFromThreeTexts(cls, "token", "url", "proxy");
  DefSettingProperty(cls, "url", &Client::url, docs.client);
  DefSettingProperty(cls, "write_request_data", &Client::write_request_data, docs.client);
  DefSettingProperty(cls, "write_response_data", &Client::write_response_data, docs.client);
  DefSettingProperty(cls, "token", &Client::token, docs.client);
  DefSettingProperty(cls, "proxy", &Client::proxy, docs.client);
  DefSettingProperty(cls, "set_penalty_binary_polynomial", &Client::set_penalty_binary_polynomial, docs.client);
  // Must hand out the client's own record, not a copy: the documented use,
  // client.parameters.time_limit_sec = 1, sets a value through the returned object and expects the
  // next solve to see it.
  DefMemberView(cls, "parameters", &Client::parameters, docs.client);
  // The variable kind is fixed per overload, so polynomial and terms are both Ising here and both
  // Binary in the next one. Neither overload takes integer coefficients.
  cls.def("solve", [](const Client& c, const Poly<Ising, double>& poly,
                      const std::vector<ConstraintTerm<Ising, double, double>>& terms) { return c.Solve(poly, terms); });
  // Of the two constraint overloads only this one carries the docstring. pybind11 joins the texts
  // of all overloads of a name into one help page under their signatures, so giving it to both
  // would print it twice.
  cls.def(
      "solve",
      [](const Client& c, const Poly<Binary, double>& poly,
         const std::vector<ConstraintTerm<Binary, double, double>>& terms) { return c.Solve(poly, terms); },
      GetDocstring(docs.client, "solve"));

  progress.def_property_readonly(
      "energy", [](const DA3Progress& p) { return p.energy; }, GetDocstring(docs.progress, "energy"));
  progress.def_property_readonly(
      "penalty_energy", [](const DA3Progress& p) { return p.penalty_energy; },
      GetDocstring(docs.progress, "penalty_energy"));
  progress.def_property_readonly(
      "time", [](const DA3Progress& p) -> py::object {
        // The test is on whether a value is present, so a time of 0 is returned as 0.0 and only a
        // missing one becomes None. Both branches are wrapped in py::object because the
        // conditional operator needs a common type.
        const std::optional<double> ms = Milliseconds(p.time);
        return ms ? py::object(py::float_(*ms)) : py::object(py::none());
      },
      GetDocstring(docs.progress, "time"));

  // The function passed last tells the shared result code which timing number is the headline one.
  // The timing class uses the same function for its call operator below, so the two places agree.
  DefineClientResultMembers(result, docs.result, python_detail::SolveMilliseconds<TimingT>);
  // The lambda returns by value, so Python receives a converted copy on each read. Appending to
  // the returned list does not alter the result, and a loop should read the property once and keep
  // the list.
  result.def_property_readonly(
      "progress", [](const Result& r) { return r.progress; }, GetDocstring(docs.result, "progress"));
  result.def_property_readonly(
      "penalty_energy", [](const Result& r) { return r.penalty_energy; }, GetDocstring(docs.result, "penalty_energy"));
  // Read-only here, while the v1/v2 result also accepts a new status text through a setter.
  result.def_property_readonly(
      "status", [](const Result& r) { return EnumText(r.status); }, GetDocstring(docs.result, "status"));

  // Calling the timing object returns solve_time as a double, whereas the property of that name
  // returns the stored value unconverted: a stored 1234 reads as 1234.0 from timing() and as 1234
  // from timing.solve_time.
  timing.def("__call__", python_detail::SolveMilliseconds<TimingT>);
  timing.def_property_readonly(
      "solve_time", [](const TimingT& t) { return t.solve_time; }, GetDocstring(docs.timing, "solve_time"));
  timing.def_property_readonly(
      "total_elapsed_time", [](const TimingT& t) { return t.total_elapsed_time; },
      GetDocstring(docs.timing, "total_elapsed_time"));
}

}  // namespace

}  // namespace liborv::client::fujitsu

namespace corvane {

// The entry point for the module setup, and the one function of this unit visible outside it. The
// prefix "Fujitsu" and the suffix "Client" give FujitsuDA3SolverClient, the name that the
// docstrings spell out; with other values the classes still register, but those links no longer
// match. Neither pointer may be null, as both are turned into std::string text.
void InitFujitsuDA3Client(py::module_& client, const char* prefix, const char* suffix) {
  liborv::client::fujitsu::RegisterFujitsuDA3ClientClass(client, std::string(prefix) + "DA3Solver" + suffix);
}

}  // namespace corvane

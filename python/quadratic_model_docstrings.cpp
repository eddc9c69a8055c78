// The docstrings of the quadratic model classes: one list of templates with
// numbered placeholders, rendered once per class from a row of fifteen values
// (names, words and example outputs that differ between the classes).
#include <string>
#include <vector>

#include "core/term_key.h"
#include "python/docstring_format.h"
#include "python/quadratic_model_registration.h"

namespace corvane {

namespace {

// One row stands for one class, that is, one pair of variable kind and coefficient type. The
// function pointer and the values are set side by side by hand and nothing checks that they agree,
// so a row whose key names one class and whose values describe another would file the wrong text
// under that class.
struct KindRow {
  // Points at one instantiation of the key maker, so the row's template arguments decide which
  // class the text belongs to. They have to be the same Kind and C that ModelClassBuilder::Doc
  // passes to GetDocstring when the class is registered, because the lookup is made for that pair.
  std::string (*key)(const std::string& name);
  // Position is meaning here: the first element fills %1% and the fifteenth %15%. The third stays
  // in the list although no template uses it, since dropping it would shift every later value by
  // one and %4% would print the cubic polynomial. Values %12% to %14% of the real rows bring their
  // own leading space or comma, so the templates put them straight after the preceding word.
  // Example outputs must agree with each other: against %4%, the constraint in %10% adds -1 to
  // entry (0, 0) and 1 to the constant for Binary (4 becomes 5), and -2 and 2 for Ising (4 becomes
  // 6).
  std::vector<std::string> values;
};

// %1% kind, %2% "Int" infix, %3% coefficient type (unused), %4% printed
// (matrix, constant) of the example, %5% printed logical polynomial of the
// cubic example, %6% a violating value, %7% symbol, %8% model word, %9% and
// %10% the constraint example's logical model, %11% coefficient word, %12% to
// %15% the further accepted classes and constant type.
const KindRow kRows[] = {
    {&liborv::MakeDocstringKey<liborv::Binary, double>,
     {"Binary", "", "float", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4.0)",
      "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3", "0", "q", "QUBO", "q_0 + q_1 + 1.000000",
      "([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5.0)", "real", " or :class:`BinaryIntPoly`",
      " or :class:`BinaryIntMatrix`", ", :class:`BinaryIntConstraint`, or :class:`BinaryIntConstraints`",
      ", :obj:`float`"}},
    {&liborv::MakeDocstringKey<liborv::Binary, int>,
     {"Binary", "Int", "int", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4)",
      "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3", "0", "q", "QUBO", "q_0 + q_1 + 1",
      "([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5)", "integer", "", "", "", ""}},
    {&liborv::MakeDocstringKey<liborv::Ising, double>,
     {"Ising", "", "float", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4.0)",
      "s_0 s_1 + s_0 s_2 - 2.000000 s_0 s_3 + s_1 s_2 - 2.000000 s_1 s_3 - 2.000000 s_2 s_3 + s_0 + s_1 + s_2 - "
      "2.000000 s_3 + 3.000000",
      "-1", "s", "Ising", "s_0 + s_1 - s_2 + 2.000000", "([[-2, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 6.0)",
      "real", " or :class:`IsingIntPoly`", " or :class:`IsingIntMatrix`",
      ", :class:`IsingIntConstraint`, or :class:`IsingIntConstraints`", ", :obj:`float`"}},
    {&liborv::MakeDocstringKey<liborv::Ising, int>,
     {"Ising", "Int", "int", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4)",
      "s_0 s_1 + s_0 s_2 - 2 s_0 s_3 + s_1 s_2 - 2 s_1 s_3 - 2 s_2 s_3 + s_0 + s_1 + s_2 - 2 s_3 + 3", "-1", "s",
      "Ising", "s_0 + s_1 - s_2 + 2", "([[-2, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 6)", "integer", "", "", "",
      ""}},
};

// Describes one documented member for all kinds at once. The strings are literals, so the pointers
// stay valid for the whole run and nothing has to free them.
struct Template {
  // Has to match, letter for letter, the string RegisterQuadraticModelClass hands to Doc.
  // "__class__" is no Python method: it is the name under which the registration asks for the text
  // it assigns to the class's __doc__.
  const char* name;
  // Needed for __init__ because the constructors are registered with pybind11's generated
  // signatures turned off, so a signature line has to come from here.
  const char* signature;  // nullptr: none
  // Placeholders use the %N% notation of boost::format and may repeat or come in any order. The
  // texts hold no other percent sign, which that notation would not take as a plain character.
  const char* text;
};

// With the Binary double row, ":class:`%1%%2%Poly`%12%" in the __init__ text ends in " or
// :class:`BinaryIntPoly`", while the Binary int row turns %1%%2% into BinaryInt. The sample
// outputs are fixed text, not computed, so a change in how models are reduced, numbered or printed
// has to be carried over by hand. They also depend on one another: the cubic example has 3 input
// variables and one more from the reduction, hence q_3 in %5% and the answer 4 under
// num_logical_vars. The order {2: 2, 0: 0, 1: 1} is that of insertion, as LogicalMapping fills the
// dict while walking the model's map.
const Template kTemplates[] = {
    {"__class__", nullptr,
     "Is the quadratic model which represents the %8% model with %11% coefficients.\n"
     "\n"
     "The class abstracts a \"logical model\" from multivariate polynomial, matrix, and constraints.\n"
     "The \"logical model\" is a formulation for inputting into the ising machines.\n"
     "This class generates a logical model by reducing the order of multivariate polynomial to quadratic and "
     "reallocating variable index.\n"
     "\n"
     "The class converts to a logical model from the below objects.\n"
     "\n"
     "    * Multivariate polynomial\n"
     "\n"
     "        * Includes polynomial with the order greater than three.\n"
     "\n"
     "    * Matrix\n"
     "    * Constraint\n"
     "\n"
     "        * Includes multiple constraints\n"
     "\n"
     "Note:\n"
     "    For more details of the conversion source, see :func:`__init__` and its examples.\n"
     "\n"
     "Through attributes of this class, you can get a raw input model, a converted logical model, and mapping "
     "from an input model to a logical model.\n"
     "\n"
     "Note:\n"
     "    The following operators are defined for the class.\n"
     "        * Addition:  ``a + b`` (:func:`__add__`, :func:`__radd__`, :func:`__iadd__`)\n"},
    {"__init__", "__init__(*args, **kwargs)",
     "Returns the %8% quadratic model initialized by input and constraints.\n"
     "\n"
     ".. rubric:: Overloads\n"
     "\n"
     "#. .. method:: __init__(poly, constraints)\n"
     "#. .. method:: __init__(matrix, constant, constraints)\n"
     "\n"
     "Args:\n"
     "    poly (:class:`%1%%2%Poly`%12%) :\n"
     "        * polynomial of the %8% model.\n"
     "    matrix (:class:`%1%%2%Matrix`%13%) :\n"
     "        * the %8% matrix of the %8% model\n"
     "    constant (:obj:`int`%15%, optional):\n"
     "        * a constant term of the %8% model\n"
     "    constraints (:class:`%1%%2%Constraint`, :class:`%1%%2%Constraints`%14%, optional):\n"
     "        * constraints of the %8% model\n"
     "\n"
     ".. admonition:: Example\n"
     "\n"
     "    >>> from corvane import (gen_symbols,\n"
     "    ... %1%%2%QuadraticModel)\n"
     "    >>> from corvane.constraint import equal_to\n"
     "    >>> %7% = gen_symbols(%1%%2%QuadraticModel, 3)\n"
     "    >>> model = %1%%2%QuadraticModel(%7%[0] + %7%[1] + %7%[2], equal_to(%7%[0], 1))\n"
     "    >>> model.input_poly\n"
     "    %7%_0 + %7%_1 + %7%_2\n"
     "\n"
     "    >>> from corvane import (%1%%2%Matrix,\n"
     "    ... %1%%2%QuadraticModel)\n"
     "    >>> mat = %1%%2%Matrix(3)\n"
     "    >>> mat[0, 1] = 1\n"
     "    >>> mat[0, 2] = 2\n"
     "    >>> mat[1, 2] = 3\n"
     "    >>> model = %1%%2%QuadraticModel(mat, 4)\n"
     "    >>> model.input_matrix\n"
     "    %4%\n"},
    {"input_constraints", nullptr,
     "Returns the constraints of the %8% quadratic model.\n\n.. admonition:: Example\n\n    >>> from corvane "
     "import (gen_symbols,\n    ... %1%%2%Poly,\n    ... %1%%2%QuadraticModel)\n    >>> from corvane.constraint "
     "import equal_to\n    >>> %7% = gen_symbols(%1%%2%Poly, 1)\n    >>> model = %1%%2%QuadraticModel(equal_to(%7%[0], "
     "1))\n    >>> eq = model.input_constraints.pop()\n    >>> eq.is_satisfied([%6%])\n    False\n    >>> "
     "eq.is_satisfied([1])\n    True\n"},
    {"input_poly", nullptr,
     "Returns the input :class:`%1%%2%Poly`.\n\n.. admonition:: Example\n\n    >>> from corvane import "
     "(%1%%2%Poly,\n    ... %1%%2%QuadraticModel)\n    >>> poly = %1%%2%Poly({(0, 1, 2) : 1})\n    >>> model = "
     "%1%%2%QuadraticModel(poly)\n    >>> model.input_poly\n    %7%_0 %7%_1 %7%_2\n"},
    {"logical_mapping", nullptr,
     "Returns the mapping from input varieties to logical varieties.\n\n.. admonition:: Example\n\n    >>> from "
     "corvane import (%1%%2%Matrix,\n    ... %1%%2%QuadraticModel)\n    >>> mat = %1%%2%Matrix(3)\n    >>> model = "
     "%1%%2%QuadraticModel(mat)\n    >>> model.logical_mapping\n    {2: 2, 0: 0, 1: 1}\n"},
    {"logical_matrix", nullptr,
     "Returns the pair of :class:`%1%%2%Matrix` and the constant term of the %8% quadratic model.\n\n.. admonition:: "
     "Example\n\n    >>> from corvane import (%1%%2%Matrix,\n    ... %1%%2%QuadraticModel)\n    >>> mat = "
     "%1%%2%Matrix(3)\n    >>> mat[0, 1] = 1\n    >>> mat[0, 2] = 2\n    >>> mat[1, 2] = 3\n    >>> poly = "
     "mat.to_Poly()\n    >>> poly += 4\n    >>> model = %1%%2%QuadraticModel(poly)\n    >>> model.logical_matrix\n    "
     "%4%\n"},
    {"logical_model_matrix", nullptr,
     "Is almost same as :class:`logical_matrix`, but includes the constraint terms.\n\n.. admonition:: Example\n\n    "
     ">>> from corvane import (%1%%2%Matrix,\n    ... %1%%2%QuadraticModel)\n    >>> from corvane.constraint import "
     "equal_to\n    >>> mat = %1%%2%Matrix(3)\n    >>> mat[0, 1] = 1\n    >>> mat[0, 2] = 2\n    >>> mat[1, 2] = 3\n "
     "   >>> poly = mat.to_Poly()\n    >>> poly += 4\n    >>> model = %1%%2%QuadraticModel(poly, equal_to(%7%[0], "
     "1))\n    >>> model.logical_model_matrix\n    %10%\n"},
    {"logical_model_poly", nullptr,
     "Is almost same as :class:`logical_poly`, but includes the constraint terms.\n\n.. admonition:: Example\n\n    "
     ">>> from corvane import (gen_symbols,\n    ... %1%%2%QuadraticModel)\n    >>> from corvane.constraint import "
     "equal_to\n    >>> %7% = gen_symbols(%1%%2%QuadraticModel, 3)\n    >>> model = %1%%2%QuadraticModel(%7%[0] + "
     "%7%[1] + %7%[2], equal_to(%7%[0], 1))\n    >>> model.logical_model_poly\n    %9%\n"},
    {"logical_poly", nullptr,
     "Returns :class:`%1%%2%Poly`, which represents the %8% quadratic model.\n\n.. admonition:: Note\n\n    The "
     ":class:`logical_poly` variables don't always correspond to the :class:`input_poly` variables, even if "
     ":class:`input_poly` is quadratic.\n\n.. admonition:: Example\n\n    >>> from corvane import (%1%%2%Poly,\n    "
     "... %1%%2%QuadraticModel)\n    >>> poly = %1%%2%Poly({(0, 1, 2) : 1})\n    >>> model = "
     "%1%%2%QuadraticModel(poly)\n    >>> model.logical_poly\n    %5%\n"},
    {"num_input_vars", nullptr,
     "Returns the number of variables in the input %8% quadratic model.\n\n.. admonition:: Example\n\n    >>> from "
     "corvane import (%1%%2%Poly,\n    ... %1%%2%QuadraticModel)\n    >>> poly = %1%%2%Poly({(0, 1, 2) : 1})\n    "
     ">>> model = %1%%2%QuadraticModel(poly)\n    >>> model.num_input_vars\n    3\n"},
    {"num_logical_vars", nullptr,
     "Returns the number of variables in the converted %8% quadratic model.\n\n.. admonition:: Example\n\n    >>> "
     "from corvane import (%1%%2%Poly,\n    ... %1%%2%QuadraticModel)\n    >>> poly = %1%%2%Poly({(0, 1, 2) : 1})\n "
     "   >>> model = %1%%2%QuadraticModel(poly)\n    >>> model.num_logical_vars\n    4\n"},
};

}  // namespace

// Renders everything up front: 11 templates times 4 rows give 44 texts, and input_matrix adds one
// shared by all classes, which suffices because that property is bound to the same getter as
// logical_matrix. The registry is returned by value, so each call yields a fresh one. That matters
// because a lookup uses up a member's text: the first request gets it and later ones get the empty
// text.
liborv::DocstringRegistry MakeQuadraticModelDocstrings() {
  liborv::DocstringRegistry registry;
  for (const Template& t : kTemplates) {
    for (const KindRow& row : kRows) {
      // The same member name gives a separate key for each class, so the four BinaryPoly-style
      // variants of a text can live in one registry.
      const std::string key = row.key(t.name);
      if (t.signature) {
        // No values are fed to the signature, unlike the text, so it has to read the same for
        // every class and cannot use the numbered placeholders.
        liborv::AddDocstring(registry, key, boost::format(t.signature), liborv::FormatDocstring(t.text, row.values));
      } else {
        // Members without a signature of their own take this path, which at present is every
        // template except __init__.
        liborv::AddDocstring(registry, key, liborv::FormatDocstring(t.text, row.values));
      }
    }
  }
  // The same for every kind, found through the lookup's fallback to the name.
  liborv::AddDocstring(registry, "input_matrix", boost::format("Equivalent to :class:`logical_matrix`."));
  return registry;
}

}  // namespace corvane

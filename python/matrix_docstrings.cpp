// The docstring texts of the matrix area and their rendering.
#include "python/matrix_docstrings.h"

#include <string>
#include <vector>

#include "core/term_key.h"
#include "python/docstring_format.h"

namespace corvane::matrix_docs {
namespace {

// ---- per-class values, bound to %1% ... %12% ---------------------------------------------

constexpr const char* kIsingEnergy =
    R"(:math:`s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`)";

// Worked example behind value %7% of the real binary class: with q = (s + 1) / 2, an element Q_ij
// above the diagonal becomes Q_ij / 4 in J and adds Q_ij / 4 to both diagonal elements and to c.
// Elements 1, 2 and 3 therefore give 0.25, 0.5 and 0.75, the diagonal (1+2)/4 = 0.75, (1+3)/4 = 1
// and (2+3)/4 = 1.25, and c = 6/4 = 1.5.
constexpr const char* kQuboToIsing =
    R"(By this function, the QUBO formulation :math:`q^T Q q` would be transformed to the Ising model formulation :math:`s^T J s + c`, where :math:`s` is the variable vector of the Ising model and :math:`J` is an upper triangular square matrix of the same size. The conversion is along :math:`s = 2q - \left\{1 \right\}`.)";

// The first paragraph repeats kQuboToIsing word for word, so a change to one belongs in both. The
// added rule follows from the divisions by 4 above the diagonal and by 2 on it. The shared example
// matrix has the element 1, which is no multiple of 4, so %7% of the integer class shows a
// traceback instead of a result.
constexpr const char* kQuboToIsingInt =
    R"(By this function, the QUBO formulation :math:`q^T Q q` would be transformed to the Ising model formulation :math:`s^T J s + c`, where :math:`s` is the variable vector of the Ising model and :math:`J` is an upper triangular square matrix of the same size. The conversion is along :math:`s = 2q - \left\{1 \right\}`.

The result must be integral: every diagonal element of the matrix must be even and every element above the diagonal a multiple of 4; otherwise :obj:`ValueError` is raised.)";

// Both Ising classes share this text, because this direction only multiplies and integers stay
// integers: J_ij becomes 4 J_ij above the diagonal, takes 2 J_ij from both diagonal elements and
// adds J_ij to c. For 1, 2 and 3 that is 4, 8 and 12, a diagonal of -6, -8 and -10, and c = 6, as
// in %8%.
constexpr const char* kIsingToQubo =
    R"(By this function, the Ising model formulation :math:`s^T J s` would be transformed to the QUBO formulation :math:`q^T Q q + c`, where :math:`q` is the variable vector of the QUBO formulation and :math:`Q` is an upper triangular square matrix of the same size. The conversion is along :math:`s = 2q - \left\{1 \right\}`.)";

using Values = std::vector<std::string>;

// BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix, in this order.
const Values kClassValues[4] = {
    Values{"Binary", "", "q", ".000000", ":math:`q^{T} Q q`", ".0",
           "([[0.75, 0.25, 0.5],\n     [0, 1, 0.75],\n     [0, 0, 1.25]], 1.5)",
           "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 0.0)", "real", R"(:math:`q \in \{0, 1\}^n`)",
           kQuboToIsing, ""},
    Values{"Binary", "Int", "q", "", ":math:`q^{T} Q q`", "",
           "Traceback (most recent call last):\n        ...\n    ValueError: the Ising form of this integer matrix is "
           "not integral: every diagonal element must be even and every element above the diagonal a multiple of 4; "
           "convert a real matrix instead",
           "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 0)", "integer", R"(:math:`q \in \{0, 1\}^n`)",
           kQuboToIsingInt, ""},
    Values{"Ising", "", "s", ".000000", kIsingEnergy, ".0", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 0.0)",
           "([[-6, 4, 8],\n     [0, -8, 12],\n     [0, 0, -10]], 6.0)", "real", R"(:math:`s \in \{-1, 1\}^n`)", "",
           kIsingToQubo},
    Values{"Ising", "Int", "s", "", kIsingEnergy, "", "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 0)",
           "([[-6, 4, 8],\n     [0, -8, 12],\n     [0, 0, -10]], 6)", "integer", R"(:math:`s \in \{-1, 1\}^n`)", "",
           kIsingToQubo},
};

// ---- member templates ---------------------------------------------------------------------

struct MemberTemplate {
  // The Python member name, which becomes part of the registry key; the registration finds the
  // text only by asking for this same name.
  const char* name;
  // Rendered through Literal without values, so it cannot hold numbered placeholders.
  const char* signature;  // empty: the rendered text alone
  // Rendered once per class with that class's twelve values. It is a Boost.Format string, so a
  // percent sign meant for the reader has to be written twice.
  const char* text;
};

// Each entry is rendered for all four classes, so class-specific wording has to come from a
// placeholder. For example, %1%%2%Matrix gives BinaryIntMatrix for the second class, 3%6% gives
// 3.0 for a real class and 3 for an integer one, and 2%4% gives 2.000000 or 2. The conversion
// entries are rendered for the target kind too, where the example result is the same matrix with
// constant 0. A new placeholder needs a value at the same position in all four lists of
// kClassValues.
const MemberTemplate kMemberTemplates[] = {
    {"__init__", "__init__(size)", R"(Returns a zero-matirx with specified size.

Args:
    size (int): the number of rows and columns of the matrix.

The matrix can also be built from a size and flat values (all :math:`n^2`
values of the square row by row, or the :math:`n(n+1)/2` values of the upper
triangle), from rows (the full square, or the upper triangle with rows of
:math:`n, n-1, \dots, 1` values), from a two-dimensional numpy array, or from
another matrix of the same variable kind. Square input is read from its upper
triangle including the diagonal: the part below the diagonal is ignored, not
added to the upper triangle.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> print(m)
    [[0, 1, 2],
     [0, 0, 3],
     [0, 0, 0]])"},
    {"evaluate", "evaluate(self , object)", R"(Evaluates the matrix with array `%3%`.

Args:
    object (array-like): the values of the variables; its size should equal the matrix size.

Returns:
    The energy %5%.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> print(m)
    [[0, 1, 2],
     [0, 0, 3],
     [0, 0, 0]]
    >>> m.evaluate([0, 1, 1])
    3%6%)"},
    {"to_IsingMatrix", "", R"(Converts the matrix to :class:`Ising%2%Matrix`.

%11%

The result is the pair of the converted matrix :math:`J` and the constant :math:`c`.

Args:
    ascending (bool): ``True`` pairs :math:`q = 0` with :math:`s = -1` (:math:`s = 2q - 1`),
        ``False`` pairs :math:`q = 0` with :math:`s = 1` (:math:`s = 1 - 2q`). Defaults to ``True``.

Returns:
    Tuple[Ising%2%Matrix, number]: (J, c).

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> m.to_IsingMatrix()
    %7%)"},
    {"to_Poly", "", R"(Converts the matrix to :class:`%1%%2%Poly`.

Returns:
    %1%%2%Poly: the polynomial of the matrix, without constant term.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> m.to_Poly()
    %3%_0 %3%_1 + 2%4% %3%_0 %3%_2 + 3%4% %3%_1 %3%_2)"},
    {"to_BinaryMatrix", "", R"(Converts the matrix to :class:`Binary%2%Matrix`.

%12%

The result is the pair of the converted matrix :math:`Q` and the constant :math:`c`.

Args:
    ascending (bool): ``True`` pairs :math:`s = -1` with :math:`q = 0` (:math:`s = 2q - 1`),
        ``False`` pairs :math:`s = 1` with :math:`q = 0` (:math:`s = 1 - 2q`). Defaults to ``True``.

Returns:
    Tuple[Binary%2%Matrix, number]: (Q, c).

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> m.to_BinaryMatrix()
    %8%)"},
    {"resize", "", R"(Resizes the matrix.

The elements inside the new size keep their values; new elements are 0.

Args:
    size (int): the new number of rows and columns.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(2)
    >>> m[0, 1] = 1
    >>> m.resize(3)
    >>> print(m)
    [[0, 1, 0],
     [0, 0, 0],
     [0, 0, 0]])"},
    {"size", "", R"(Returns the matrix size.

Returns:
    int: the number of rows (and columns) of the matrix.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m.size()
    3)"},
    {"evaluate_many", "", R"(Evaluates the matrix with many solutions at once.

Args:
    objects (array-like): a two-dimensional array with one solution `%3%` per row; each row is read as
        :meth:`evaluate` reads its argument.

Returns:
    numpy.ndarray: the energy %5% of each row, in row order (float64 for the real classes, int32 for the integer ones).

Each energy is exactly the one :meth:`evaluate` gives for its row. The rows are shared among the CPUs the
process may run on; when rows fail (a value or an energy out of the integer range), the error raised is
that of the first failing row.

.. admonition:: Example

    >>> from corvane import %1%%2%Matrix
    >>> m = %1%%2%Matrix(3)
    >>> m[0, 1] = 1
    >>> m[0, 2] = 2
    >>> m[1, 2] = 3
    >>> m.evaluate_many([[0, 1, 1], [1, 1, 1]]).tolist()
    [3%6%, 6%6%])"},
};

// ---- class docstrings ---------------------------------------------------------------------

constexpr const char* kOperatorNote = R"(
Note:
    The following operators are available:

    ================== ==========================================================
    operation          methods
    ================== ==========================================================
    indexing           ``__getitem__``, ``__setitem__``
    equality           ``__eq__``
    inequality         ``__ne__``
    addition           ``__add__``, ``__radd__``, ``__iadd__``
    subtraction        ``__sub__``, ``__rsub__``, ``__isub__``
    multiplication     ``__mul__``, ``__rmul__``, ``__imul__``
    division           ``__truediv__``, ``__rtruediv__``, ``__itruediv__``
    floor division     ``__floordiv__``, ``__rfloordiv__``, ``__ifloordiv__``
    ================== ==========================================================

Note:
    Only the upper triangle including the diagonal is stored. Square input
    (arrays, lists of rows, flat values of all :math:`n^2` elements) is read
    from its upper triangle; the part below the diagonal is ignored, not added
    to the upper triangle. Indexing with ``(j, i)`` reaches element ``(i, j)``.)";

// Builds a class docstring from a part chosen by variable kind, with the coefficient word put in,
// and the note common to all. The result later goes through Literal, so a percent sign added here
// would be read as formatting.
std::string ClassText(bool binary, bool integer) {
  const char* word = integer ? "integer" : "real";
  std::string text;
  if (binary) {
    // The leading std::string makes the + operators join text; two plain character pointers cannot
    // be added. The raw literal keeps the backslashes of the math markup. No correction for the
    // diagonal is needed in this formula, since q * q = q for 0 and 1 makes the diagonal linear by
    // itself.
    text = std::string("Upper triangular matrix representation of QUBO model with ") + word + " coefficients.\n\n" +
           R"(The QUBO model is written as :math:`y = \min_q q^{T} Q q` with :math:`q \in \{0, 1\}^n`.
This class is the upper triangular matrix representation of :math:`Q`.

Note:
    In the method descriptions, :math:`Q` denotes this matrix and :math:`q`
    the vector of binary variables.
)";
  } else {
    // Since s * s = 1, the diagonal would only add the constant Tr J to the first term; the
    // formula takes that out and adds the diagonal as linear terms. For J = [[2, 3], [0, 4]] and s
    // = (1, -1) it gives 3 - 6 - 2 = -5, the same as 2 - 4 - 3 taken term by term.
    text = std::string("Upper triangular matrix representation of the Ising model with ") + word + " coefficients.\n\n" +
           R"(The Ising model is written as :math:`H = s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`
with :math:`s \in \{-1, 1\}^n`: the diagonal of :math:`J` holds the linear terms.
This class is the upper triangular matrix representation of :math:`J`.

Note:
    In the method descriptions, :math:`J` denotes this matrix and :math:`s`
    the vector of Ising variables.
)";
  }
  // Both branches end in a newline and kOperatorNote starts with one, which leaves the blank line
  // that separates the two Note sections.
  return text + kOperatorNote;
}

constexpr const char* kConvertToMatrixSignature = "convert_to_matrix(poly, size = None)";
// One text serves the four polynomial kinds, so it has no placeholders and lists the class pairs
// in a table instead. On the size rule: a polynomial whose largest variable index is 4 gets a 5 by
// 5 matrix by default, and size = 4 is an IndexError.
constexpr const char* kConvertToMatrixText = R"(Converts Poly class to Matrix class.

The linear terms go to the diagonal, the quadratic terms above it; the
constant term is returned beside the matrix.

Args:
    poly (BinaryPoly, BinaryIntPoly, IsingPoly or IsingIntPoly): a polynomial of degree 2 or less.
    size (int, optional): the matrix size; it must be greater than every variable index of ``poly``.
        Defaults to one more than the largest variable index (1 for a polynomial without variables).

Returns:
    Tuple[Matrix, number]: the matrix and the constant term.

Raises:
    ValueError: ``poly`` has a term of degree 3 or more.
    IndexError: ``size`` is not greater than a variable index of ``poly``.

Note:
    ================= =================
    poly              matrix
    ================= =================
    BinaryPoly        BinaryMatrix
    BinaryIntPoly     BinaryIntMatrix
    IsingPoly         IsingMatrix
    IsingIntPoly      IsingIntMatrix
    ================= =================)";

// A literal text through Boost.Format with no values (so "%%" would give "%").
boost::format Literal(const std::string& text) { return liborv::FormatDocstring(text, Values{}); }

// Kind and T select both the key and the wording; any T other than int is described as real.
template <class Kind, class T>
void AddClassDocstrings(liborv::DocstringRegistry& registry) {
  // The name "__class__" keeps the class text in the same registry as the member texts, and no
  // entry of kMemberTemplates uses it.
  liborv::AddDocstring(registry, liborv::MakeDocstringKey<Kind, T>("__class__"),
                       Literal(ClassText(Kind::kIsBinary, std::is_same_v<T, int>)));
}

// The compiler cannot check that values belongs to Kind and T; the caller has to pair them.
template <class Kind, class T>
void AddMemberDocstrings(liborv::DocstringRegistry& registry, const MemberTemplate& t, const Values& values) {
  // Only the text receives the class values; the signature is the same for all four classes.
  liborv::AddDocstring(registry, liborv::MakeDocstringKey<Kind, T>(t.name), Literal(t.signature),
                       liborv::FormatDocstring(t.text, values));
}

}  // namespace

// Fills one registry with 36 texts: four for the classes and eight members for each of them. It
// reads kClassValues, whose strings are built during static initialization, so it must not be
// called from another unit's static initializer.
liborv::DocstringRegistry MakeClassDocstrings() {
  liborv::DocstringRegistry registry;
  AddClassDocstrings<liborv::Binary, double>(registry);
  AddClassDocstrings<liborv::Binary, int>(registry);
  AddClassDocstrings<liborv::Ising, double>(registry);
  AddClassDocstrings<liborv::Ising, int>(registry);
  for (const MemberTemplate& t : kMemberTemplates) {
    // The indices follow the order of kClassValues. A wrong index would still compile and give a
    // class the examples and number format of another.
    AddMemberDocstrings<liborv::Binary, double>(registry, t, kClassValues[0]);
    AddMemberDocstrings<liborv::Binary, int>(registry, t, kClassValues[1]);
    AddMemberDocstrings<liborv::Ising, double>(registry, t, kClassValues[2]);
    AddMemberDocstrings<liborv::Ising, int>(registry, t, kClassValues[3]);
  }
  return registry;
}

// Kept apart from the class registry because this function belongs to no kind or coefficient type.
liborv::DocstringRegistry MakeFunctionDocstrings() {
  liborv::DocstringRegistry registry;
  // The key is the plain name, not one from MakeDocstringKey, so a lookup by kind and type does
  // not apply to it.
  liborv::AddDocstring(registry, "convert_to_matrix", Literal(kConvertToMatrixSignature),
                       Literal(kConvertToMatrixText));
  return registry;
}

}  // namespace corvane::matrix_docs

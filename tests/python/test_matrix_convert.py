"""Conversions of the matrix classes: between the binary and Ising forms, to and
from polynomials, and their docstrings."""
import itertools
import textwrap

import numpy as np
import pytest

import corvane
from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix
from _matrix_kinds import ALL, cells, example

POLY_OF = {BinaryMatrix: "BinaryPoly", BinaryIntMatrix: "BinaryIntPoly", IsingMatrix: "IsingPoly",
           IsingIntMatrix: "IsingIntPoly"}


# ---- binary and Ising forms ---------------------------------------------------------------------

@pytest.mark.parametrize("cls, method, constant", [
    (BinaryMatrix, "to_BinaryMatrix", 0.0), (BinaryIntMatrix, "to_BinaryMatrix", 0),
    (IsingMatrix, "to_IsingMatrix", 0.0), (IsingIntMatrix, "to_IsingMatrix", 0)])
def test_conversion_to_the_own_kind_returns_the_object(cls, method, constant):
    m = example(cls)
    result = getattr(m, method)()
    assert isinstance(result, tuple) and len(result) == 2
    assert result[0] is m
    assert result[1] == constant and type(result[1]) is type(constant)
    result[0][0, 0] = 7
    assert m[0, 0] == 7
    assert getattr(m, method)(False)[0] is m


@pytest.mark.parametrize("ascending, cells_q, constant", [
    (True, [4, 8, -12, -11, 16, -5], 3),
    (False, [0, 8, -12, -13, 16, 1], 3),
])
def test_ising_to_binary_examples(ascending, cells_q, constant):
    source = [1, 2, -3, 0.5, 4, -1.5]
    q, c = IsingMatrix(3, source).to_BinaryMatrix(ascending)
    assert type(q) is BinaryMatrix and cells(q) == cells_q and c == constant and type(c) is float
    back, c2 = q.to_IsingMatrix(ascending=ascending)
    assert cells(back) == source and c + c2 == 0


@pytest.mark.parametrize("ascending, cells_j", [
    (True, [0.25, 0.5, -0.75, 1.75, 1, -0.5]),
    (False, [-0.25, 0.5, -0.75, -1.75, 1, 0.5]),
])
def test_binary_to_ising_examples(ascending, cells_j):
    j, c = BinaryMatrix(3, [1, 2, -3, 0.5, 4, -1.5]).to_IsingMatrix(ascending)
    assert type(j) is IsingMatrix and cells(j) == cells_j and c == 0.75


@pytest.mark.parametrize("flag", [True, 1, 2.5, np.bool_(True)])
def test_truthy_ascending_values(flag):
    m = BinaryMatrix(2, [1, 2, 3])
    assert m.to_IsingMatrix(flag) == m.to_IsingMatrix()


@pytest.mark.parametrize("flag", [False, None, 0, 0.0, np.bool_(False)])
def test_falsy_ascending_values(flag):
    m = BinaryMatrix(2, [1, 2, 3])
    assert m.to_IsingMatrix(flag) == m.to_IsingMatrix(False)


@pytest.mark.parametrize("cls, method", [(BinaryMatrix, "to_IsingMatrix"), (BinaryIntMatrix, "to_IsingMatrix"),
                                         (IsingMatrix, "to_BinaryMatrix"), (IsingIntMatrix, "to_BinaryMatrix")])
def test_ascending_is_the_default(cls, method):
    convert = getattr(cls(2, [2, 4, 6]), method)
    assert convert() == convert(True) and convert() != convert(False)


def test_ascending_refuses_text():
    with pytest.raises(TypeError):
        BinaryMatrix(1).to_IsingMatrix("yes")
    with pytest.raises(TypeError):
        IsingMatrix(1).to_IsingMatrix([True])


@pytest.mark.parametrize("ascending", [True, False])
def test_energy_identity(ascending):
    rng = np.random.default_rng(3)
    n = 5
    real = IsingMatrix(rng.uniform(-2, 2, size=(n, n)))
    integer = IsingIntMatrix(rng.integers(-9, 9, size=(n, n)))
    for ising in (real, integer):
        binary, c = ising.to_BinaryMatrix(ascending)
        for q in itertools.product([0, 1], repeat=n):
            s = [2 * v - 1 if ascending else 1 - 2 * v for v in q]
            assert ising.evaluate(s) == pytest.approx(binary.evaluate(list(q)) + c, abs=1e-9)
            if ising is integer:
                assert ising.evaluate(s) == binary.evaluate(list(q)) + c


def test_integer_binary_to_ising_is_exact_or_refused():
    exact = BinaryIntMatrix(3, [2, 4, -8, 6, 12, -2])
    for ascending in (True, False):
        j, c = exact.to_IsingMatrix(ascending)
        jr, cr = BinaryMatrix(exact).to_IsingMatrix(ascending)
        assert type(j) is IsingIntMatrix and type(c) is int
        assert j == jr and c == cr
    with pytest.raises(ValueError, match="not integral"):
        BinaryIntMatrix(1, [3]).to_IsingMatrix()
    for odd in ([-3], [-1]):  # an odd cell below zero is no more even than one above it
        with pytest.raises(ValueError, match="not integral"):
            BinaryIntMatrix(1, odd).to_IsingMatrix(False)
    with pytest.raises(ValueError, match="not integral"):
        example(BinaryIntMatrix).to_IsingMatrix()
    assert BinaryIntMatrix(0).to_IsingMatrix() == (IsingIntMatrix(0), 0)


def matrix_of(cls, n, entries):
    m = cls(n)
    for (i, j), v in entries.items():
        m[i, j] = v
    return m


REAL_TWIN = {BinaryIntMatrix: BinaryMatrix, IsingIntMatrix: IsingMatrix}


# Each result is summed exactly and narrowed once: a diagonal cell or the
# constant that no int holds raises, though every cell of the source fits.
@pytest.mark.parametrize("cls, method, n, entries", [
    # the constant alone: three halved diagonal cells of 2**30 - 1
    (BinaryIntMatrix, "to_IsingMatrix", 3, {(0, 0): 2**31 - 2, (1, 1): 2**31 - 2, (2, 2): 2**31 - 2}),
    # one diagonal cell alone: its half and three quartered cells of its row
    (BinaryIntMatrix, "to_IsingMatrix", 4, {(0, 0): 2**31 - 2, (0, 1): 2**31 - 4, (0, 2): 2**31 - 4,
                                            (0, 3): 2**31 - 4, (1, 1): -(2**31 - 2)}),
    # the constant alone (ascending): three diagonal cells of -2**30
    (IsingIntMatrix, "to_BinaryMatrix", 3, {(0, 0): -2**30, (1, 1): -2**30, (2, 2): -2**30}),
], ids=["binary constant", "binary diagonal", "ising constant"])
@pytest.mark.parametrize("ascending", [True, False])
def test_integer_conversion_whose_result_leaves_32_bits(cls, method, n, entries, ascending):
    m = matrix_of(cls, n, entries)
    real, constant = getattr(matrix_of(REAL_TWIN[cls], n, entries), method)(ascending)
    assert not all(-2**31 <= v < 2**31 for v in cells(real) + [constant])
    with pytest.raises(OverflowError):
        getattr(m, method)(ascending)


def test_integer_conversion_overflow():
    with pytest.raises(OverflowError):
        IsingIntMatrix(1, [2**31 - 1]).to_BinaryMatrix()
    with pytest.raises(OverflowError):
        IsingIntMatrix(2, [0, 2**30, 0]).to_BinaryMatrix()
    q, c = IsingIntMatrix(1, [3]).to_BinaryMatrix(True)
    assert cells(q) == [6] and c == -3


# ---- docstrings -----------------------------------------------------------------------------------

def test_class_docstrings():
    assert BinaryMatrix.__doc__.startswith(
        "Upper triangular matrix representation of QUBO model with real coefficients.")
    assert IsingIntMatrix.__doc__.startswith(
        "Upper triangular matrix representation of the Ising model with integer coefficients.")
    for cls in ALL:
        assert "not added" in cls.__doc__  # how square input is read


def test_member_docstrings():
    init = IsingIntMatrix.__init__.__doc__
    assert init.startswith("__init__(size)\nReturns a zero-matirx with specified size.")
    assert "from corvane import IsingIntMatrix" in init and "Overloaded function" not in init
    assert BinaryMatrix.evaluate.__doc__.startswith("evaluate(self , object)\n")
    assert BinaryMatrix.evaluate.__doc__.rstrip().endswith("3.0")
    assert BinaryIntMatrix.evaluate.__doc__.rstrip().endswith("\n    3")
    assert "q_0 q_1 + 2.000000 q_0 q_2 + 3.000000 q_1 q_2" in BinaryMatrix.to_Poly.__doc__
    assert "s_0 s_1 + 2 s_0 s_2 + 3 s_1 s_2" in IsingIntMatrix.to_Poly.__doc__
    assert "[[-6, 4, 8],\n     [0, -8, 12],\n     [0, 0, -10]], 6.0)" in IsingMatrix.to_BinaryMatrix.__doc__
    assert "By this function, the QUBO formulation" in BinaryMatrix.to_IsingMatrix.__doc__
    assert "By this function" not in IsingMatrix.to_IsingMatrix.__doc__
    assert "By this function, the Ising model formulation" in IsingIntMatrix.to_BinaryMatrix.__doc__
    mul = BinaryMatrix.__mul__.__doc__
    assert mul.count("no docstring") == 1 and mul.index("float") < mul.index("no docstring")
    assert BinaryMatrix.__eq__.__doc__.count("no docstring") == 1
    doc = corvane.convert_to_matrix.__doc__
    assert doc.startswith("convert_to_matrix(poly, size = None)\nConverts Poly class to Matrix class.")
    assert doc.count("Converts Poly class") == 1


@pytest.mark.parametrize("cls", ALL)
def test_docstring_examples_hold(cls):
    m = example(cls)
    assert textwrap.indent(str(m), "    ") in cls.__init__.__doc__
    r = BinaryMatrix(2)
    r[0, 1] = 1
    r.resize(3)
    assert textwrap.indent(str(r), "    ") in cls.resize.__doc__
    if cls is not BinaryIntMatrix:
        j = cls.to_IsingMatrix(m)
        assert textwrap.indent(repr(j), "    ").strip() in cls.to_IsingMatrix.__doc__
    q = cls.to_BinaryMatrix(m)
    assert textwrap.indent(repr(q), "    ").strip() in cls.to_BinaryMatrix.__doc__


# ---- polynomials ------------------------------------------------------------------------------
# These need the polynomial classes of the module.

def poly_class(cls):
    return getattr(corvane, POLY_OF[cls])


@pytest.mark.parametrize("cls", ALL)
def test_to_poly_and_back(cls):
    m = example(cls)
    m[0, 0] = -1
    p = m.to_Poly()
    assert type(p) is poly_class(cls)
    back, constant = corvane.convert_to_matrix(p)
    assert type(back) is cls and back == m and constant == 0
    assert p == poly_class(cls)({(0, 1): 1, (0, 2): 2, (1, 2): 3, (0,): -1})
    assert cls(0).to_Poly() == poly_class(cls)()


@pytest.mark.parametrize("cls", ALL)
def test_to_poly_of_many_cells_takes_them_row_by_row_and_finds_them_again(cls):
    # Enough cells that lookups in the polynomial go through its hash index,
    # with zero cells (the diagonal ones included) left out.
    n = 40
    m = cls(n)
    expected = {}
    for i in range(n):
        for j in range(i, n):
            value = (i * 7 + j * 3) % 5 - 2
            m[i, j] = value
            if value:
                expected[(i,) if i == j else (i, j)] = value
    p = m.to_Poly()
    assert list(p.asdict().items()) == list(expected.items())
    P = poly_class(cls)
    assert p == P(expected)
    # Each cell's term is found: adding its negation removes it, and the
    # last term added after them goes to the end.
    pairs = [k for k in expected if len(k) == 2]
    first, middle = pairs[0], pairs[len(pairs) // 2]
    q = p + P({first: -expected[first], (n,): 1})
    assert first not in q.asdict() and list(q.asdict())[-1] == (n,) and q.count() == len(expected)
    p += P({middle: 10})
    assert p.asdict()[middle] == expected[middle] + 10 and p.count() == len(expected)


def test_to_poly_text():
    assert str(example(BinaryMatrix).to_Poly()) == "q_0 q_1 + 2 q_0 q_2 + 3 q_1 q_2"
    assert str(example(IsingIntMatrix).to_Poly()) == "s_0 s_1 + 2 s_0 s_2 + 3 s_1 s_2"
    assert BinaryMatrix(1, [1e-11]).to_Poly() == corvane.BinaryPoly()


@pytest.mark.parametrize("cls", ALL)
def test_convert_to_matrix_sizes_and_constants(cls):
    P = poly_class(cls)
    integer = cls in (BinaryIntMatrix, IsingIntMatrix)
    m, c = corvane.convert_to_matrix(P({(0, 3): 2, (1,): -1}, 5))
    assert type(m) is cls and m.size() == 4 and m[0, 3] == 2 and m[1, 1] == -1 and c == 5
    assert type(c) is (int if integer else float)
    m, c = corvane.convert_to_matrix(P(5))
    assert m == cls(1) and c == 5
    m, c = corvane.convert_to_matrix(P())
    assert m == cls(1) and c == 0
    m, c = corvane.convert_to_matrix(P({(0, 3): 2}), 10)
    assert m.size() == 10 and m[0, 3] == 2 and cells(m).count(0) == 54
    m, c = corvane.convert_to_matrix(P(7), size=0)
    assert m.size() == 0 and c == 7
    m, c = corvane.convert_to_matrix(poly=P({(2,): 1}))
    assert m.size() == 3


@pytest.mark.parametrize("cls", ALL)
def test_convert_to_matrix_failures(cls):
    P = poly_class(cls)
    cubic = P({(0, 1, 2): 1})
    with pytest.raises(ValueError, match="argument poly must be quadratic equation"):
        corvane.convert_to_matrix(cubic)
    with pytest.raises(ValueError, match="argument poly must be quadratic equation"):
        corvane.convert_to_matrix(cubic, 5)
    with pytest.raises(IndexError):
        corvane.convert_to_matrix(P({(0, 7): 1}), 7)
    with pytest.raises(TypeError):
        corvane.convert_to_matrix(P(), -1)
    with pytest.raises(TypeError):
        corvane.convert_to_matrix(None)
    with pytest.raises(MemoryError):
        corvane.convert_to_matrix(P({(4294967295,): 1}))


@pytest.mark.parametrize("cls", ALL)
def test_poly_to_matrix_method(cls):
    P = poly_class(cls)
    m, c = P({(3, 7): 3}, 2).to_Matrix()
    assert type(m) is cls and m.size() == 8 and m[3, 7] == 3 and c == 2
    assert sum(1 for v in cells(m) if v != 0) == 1
    m, c = P().to_Matrix()
    assert m == cls(1) and c == 0
    with pytest.raises(ValueError, match="argument poly must be quadratic equation"):
        P({(0, 1, 2): 1}).to_Matrix()

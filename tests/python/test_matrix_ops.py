"""Comparison, arithmetic, element access, printing and energies of the matrix
classes."""
import math
import operator
import textwrap

import numpy as np
import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix
from _child import run_child
from _matrix_kinds import ALL, DTYPES, INT, REAL, cells, example

TWIN = {BinaryMatrix: BinaryIntMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingIntMatrix,
        IsingIntMatrix: IsingMatrix}
REAL_OF = {BinaryMatrix: BinaryMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingMatrix,
           IsingIntMatrix: IsingMatrix}


# ---- equality -------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ALL)
def test_equality_with_every_operand_form(cls):
    m = cls(2)
    m[0, 1] = 1
    equal = [cls(2, [0, 1, 0]), TWIN[cls](2, [0, 1, 0]), [[0, 1], [0, 0]], [[0, 1.0], [0, 0]], ((0, 1), (0, 0)),
             [[0.0, 1.0], [0.0, 0.0]],
             [b"\x00\x01", b"\x00\x00"],  # a comparison reads its operand as it is: bytes are their values
             ] + [np.array([[0, 1], [0, 0]], dtype=d) for d in DTYPES]
    unequal = [cls(2), cls(3), [[0, 1], [1, 0]], [[0, 1], [0]], [[0, 1], [0, 0, 0]], [[0, 1]], [1, 2, 3],
               np.array([[0, 1, 0], [0, 0, 0], [0, 0, 0]]), np.zeros((2, 3)), {}]
    for other in equal:
        assert m == other, other
        assert not (m != other), other
    for other in unequal:
        assert m != other, other
        assert not (m == other), other


def test_equality_tolerances():
    tiny = BinaryMatrix(1, [1e-10])
    assert tiny != BinaryMatrix(1)  # matrix against matrix: equal only below 1e-10
    assert tiny == np.array([[0.0]])  # against data: equal up to 1e-10
    assert tiny == [[0.0]]
    assert tiny == ((0,),)
    three = BinaryIntMatrix(1, [3])
    assert three == BinaryMatrix(1, [3.00000000001])
    assert three != BinaryIntMatrix(1, [4])
    m = BinaryMatrix(2, [1, 2, 3])
    assert m == np.array([[1, 2], [1e-11, 3]])
    assert m == np.array([[1, 2], [1e-10, 3]]) and m == [[1, 2], [-1e-10, 3]]
    assert m != np.array([[1, 2], [1e-9, 3]])
    assert BinaryIntMatrix(1) == np.array([[1e-10]]) and IsingIntMatrix(1) == [[-1e-10]]
    assert m != np.array([[1, 2], [1, 3]], dtype=np.int64)
    assert BinaryMatrix(0) == [] and BinaryMatrix(0) == () and BinaryMatrix(0) == np.zeros((0, 3))
    assert BinaryMatrix(0) != [[]]


# Against dense data an integer matrix is met within the tolerance too, and
# single-precision data may hold a tiny value below the diagonal.
@pytest.mark.parametrize("cls", INT)
@pytest.mark.parametrize("make", [np.array, lambda rows: rows], ids=["float64 array", "list of floats"])
@pytest.mark.parametrize("first, equal", [(3.00000000001, True), (2.99999999999, True), (3.000000001, False)])
def test_an_integer_matrix_meets_real_data_within_the_tolerance(cls, make, first, equal):
    m = cls(2, [3, 0, -2])
    assert (m == make([[first, 0.0], [0.0, -2.0]])) is equal
    assert (m != make([[first, 0.0], [0.0, -2.0]])) is not equal


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("below, equal", [(1e-11, True), (-1e-11, True), (1e-9, False)])
def test_single_precision_data_may_hold_a_tiny_value_below_the_diagonal(cls, below, equal):
    assert (cls(2, [1, 2, 3]) == np.array([[1, 2], [below, 3]], dtype=np.float32)) is equal


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("cells, other, equal", [
    ([NAN], BinaryMatrix(1, [5.0]), False),
    ([NAN], BinaryMatrix(1, [NAN]), False),
    ([5.0], BinaryMatrix(1, [NAN]), False),
    ([5.0], [[NAN]], False),
    ([5.0], np.array([[NAN]]), False),
    ([5.0], np.array([[NAN]], dtype=np.float32), False),
    ([1.0, 0.0, 3.0], np.array([[1.0, 0.0], [NAN, 3.0]]), False),  # below the diagonal
    ([NAN], [[7.0]], False),
    ([INF, 2.0, -INF], BinaryMatrix(2, [INF, 2.0, -INF]), True),
    ([INF, 2.0, -INF], [[INF, 2.0], [0.0, -INF]], True),
    ([INF], [[5.0]], False),
])
def test_a_nan_cell_equals_nothing_and_equal_infinities_are_equal(cells, other, equal):
    m = BinaryMatrix(1 if len(cells) == 1 else 2, cells)
    assert (m == other) is equal and (m != other) is not equal


@pytest.mark.parametrize("other", [np.array([[NAN]]), np.array([[NAN]], dtype=np.float32), [[NAN]],
                                   BinaryMatrix(1, [NAN])])
def test_an_integer_matrix_equals_no_nan(other):
    assert BinaryIntMatrix(1, [5]) != other and not BinaryIntMatrix(1, [5]) == other


def test_integer_matrix_compares_integer_data_by_value():
    m = BinaryIntMatrix(1, [-1])
    assert m != np.array([[4294967295]], dtype=np.uint32)
    assert m != np.array([[2**64 - 1]], dtype=np.uint64)
    assert m != np.array([[4294967295]], dtype=np.int64)
    assert m == np.array([[-1]], dtype=np.int64)
    # float32 data is read as the double it is, as numpy compares an int32 with a float32
    assert BinaryIntMatrix(1, [16777217]) != np.array([[16777216]], dtype=np.float32)
    assert BinaryIntMatrix(1, [16777216]) == np.array([[16777216]], dtype=np.float32)
    assert BinaryMatrix(1, [2.0**53]) == np.array([[2**53 + 1]], dtype=np.int64)


def test_equality_errors():
    m = BinaryMatrix(2)
    with pytest.raises(RuntimeError, match="Number of dimensions must be two"):
        m == 0  # noqa: B015
    with pytest.raises(RuntimeError, match="Number of dimensions must be two"):
        m == np.zeros(2)  # noqa: B015
    with pytest.raises(TypeError):
        m == [1, 2]  # noqa: B015
    with pytest.raises(RuntimeError, match="Unable to cast"):
        m == [[0, "x"], [0, 0]]  # noqa: B015
    assert m != [[1, "x"], [0, 0]]  # reading stops at the first difference
    with pytest.raises(TypeError):
        hash(m)
    assert not hasattr(m, "__array_priority__")


def test_sequence_comparison_survives_the_matrix_changing_under_it():
    # Items of a sequence run Python code while they are read; a matrix resized
    # or refilled by that code must not be read through its released cells.
    script = textwrap.dedent("""
        from corvane import BinaryMatrix, IsingIntMatrix

        def compare(cls, grow, negate):
            m = cls(400)
            m[0, 1] = 1

            class Meddler:
                def __float__(self):
                    m.resize(grow)
                    return 0.0

            rows = [[Meddler(), 1.0] + [0.0] * 398] + [[0.0] * 400 for _ in range(399)]
            result = m != rows if negate else m == rows
            assert m.size() == grow
            return result

        for cls, grow in ((BinaryMatrix, 401), (IsingIntMatrix, 0), (BinaryMatrix, 1)):
            # the matrix as it was when the comparison began is what is compared
            assert compare(cls, grow, False) is True, (cls, grow)
            assert compare(cls, grow, True) is False, (cls, grow)
        print("survived")
    """)
    assert run_child(script).strip() == "survived"


# ---- arithmetic --------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ALL)
def test_result_classes(cls):
    a, b = cls(2, [1, 2, 3]), TWIN[cls](2, [1, 1, 1])
    assert type(a + a) is cls and type(a - a) is cls
    assert type(a + b) is REAL_OF[cls] and type(a - b) is REAL_OF[cls]
    assert type(a * 2) is cls and type(2 * a) is cls
    assert type(a * 2.0) is REAL_OF[cls] and type(2.0 * a) is REAL_OF[cls]
    assert type(a / 2) is REAL_OF[cls]
    assert a * 2 == 2 * a == a + a
    assert cells(a / 2) == [0.5, 1.0, 1.5]


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("scalar", [2.5, -0.5, np.float64(3.25)], ids=repr)
def test_a_real_scalar_scales_every_cell_from_either_side(cls, scalar):
    a = cls(3, [1, 2, 3, -4, 5, 6])
    want = [c * float(scalar) for c in cells(a)]
    assert cells(a * scalar) == want
    assert cells(scalar * a) == want


def test_sizes_follow_the_larger_operand():
    left = BinaryMatrix(3, [11, 12, 13, 22, 23, 33])
    right = BinaryMatrix(2, [0.5, 0.5, 0.5])
    assert cells(left + right) == [11.5, 12.5, 13, 22.5, 23, 33]
    assert cells(left - right) == [10.5, 11.5, 13, 21.5, 23, 33]
    assert cells(right + left) == cells(left + right)
    assert cells(right - left) == [-10.5, -11.5, -13, -21.5, -23, -33]
    assert (BinaryMatrix(0) + BinaryMatrix(0)).size() == 0


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("sizes", [(2, 2), (2, 3), (3, 2)])
def test_difference_with_the_twin_is_left_minus_right(cls, sizes):
    na, nb = sizes
    a = cls(na, list(range(10, 10 + na * (na + 1) // 2)))
    b = TWIN[cls](nb, list(range(1, 1 + nb * (nb + 1) // 2)))
    n = max(na, nb)

    def cell(m, i, j):
        return m[i, j] if j < m.size() else 0

    assert cells(a - b) == [cell(a, i, j) - cell(b, i, j) for i in range(n) for j in range(i, n)]
    assert cells(b - a) == [cell(b, i, j) - cell(a, i, j) for i in range(n) for j in range(i, n)]


@pytest.mark.parametrize("cls", ALL)
def test_in_place_operators_return_the_left_object(cls):
    a = cls(2, [1, 2, 3])
    alias = a
    a += a
    a -= cls(2, [1, 1, 1])
    a *= 2
    assert a is alias and cells(alias) == [2, 6, 10]
    if cls in INT:
        a //= 2
        assert a is alias and cells(alias) == [1, 3, 5]
    else:
        a /= 2.0
        a += TWIN[cls](2, [1, 1, 1])
        assert a is alias and cells(alias) == [2, 4, 6]


@pytest.mark.parametrize("cls", REAL)
@pytest.mark.parametrize("op, sign", [(operator.iadd, 1), (operator.isub, -1)], ids=["+=", "-="])
@pytest.mark.parametrize("right_size", [2, 3])
def test_in_place_sum_with_the_integer_twin_takes_the_larger_size(cls, op, sign, right_size):
    # A larger right operand grows the left one: none of its cells is lost.
    right_cells = {2: [1, -2, 3], 3: [1, -2, 5, 3, 7, 2**31 - 1]}[right_size]
    for left_cells in ([1.5, 2, 3], [1, 2, 3, 4, 5, 6]):
        n = 2 if len(left_cells) == 3 else 3
        a = cls(n, left_cells)
        alias = a
        b = TWIN[cls](right_size, right_cells)
        result = op(a, b)
        left = cls(n, left_cells)
        size = max(n, right_size)

        def cell(m, i, j):
            return m[i, j] if j < m.size() else 0

        want = [cell(left, i, j) + sign * cell(b, i, j) for i in range(size) for j in range(i, size)]
        assert result is alias and alias.size() == size
        assert cells(alias) == want
        assert cells(b) == right_cells  # the right operand is unchanged


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("op", [operator.add, operator.sub])
def test_a_sum_of_matrices_of_two_sizes_loses_no_cell(cls, op):
    small, large = cls(2), cls(3)
    small[0, 1] = 1
    large[1, 2], large[2, 2] = 5, 7
    x = [1, 1, 1]
    for a, b in ((small, large), (large, small)):
        assert op(a, b).size() == 3
        assert op(a, b).evaluate(x) == op(a.evaluate(x[:a.size()]), b.evaluate(x[:b.size()]))


@pytest.mark.parametrize("cls", INT)
def test_integer_refusals_and_errors_leave_the_matrix(cls):
    m = cls(2, [-7, 2**31 - 1, -2**31])
    before = cells(m)
    for op in (lambda: m.__itruediv__(2.0), lambda: m.__imul__(0.5), lambda: m.__iadd__(REAL_OF[cls](2)),
               lambda: m.__isub__(REAL_OF[cls](2))):
        with pytest.raises(RuntimeError, match="not implemented"):
            op()
    with pytest.raises(ZeroDivisionError):
        m // 0
    with pytest.raises(ZeroDivisionError):
        m //= 0
    with pytest.raises(OverflowError):
        m //= -1
    with pytest.raises(OverflowError):
        m *= 2
    with pytest.raises(OverflowError):
        m += cls(2, [0, 1, 0])
    with pytest.raises(OverflowError):
        m -= cls(2, [0, 0, 1])
    with pytest.raises(OverflowError):
        m * -1
    assert cells(m) == before
    assert cells(m // 2) == [-3, 2**30 - 1, -2**30]  # truncation toward zero


# Every cell is checked before any changes: an overflow in the first, a middle
# or the last cell alone raises and leaves the matrix as it was.
@pytest.mark.parametrize("cls", INT)
@pytest.mark.parametrize("position", range(3))
@pytest.mark.parametrize("extreme, op", [
    (2**31 - 1, lambda m: m.__imul__(2)),
    (-2**31, lambda m: m.__imul__(-1)),
    (-2**31, lambda m: m.__ifloordiv__(-1)),
    (2**31 - 1, lambda m: m.__iadd__(type(m)(2, [1, 1, 1]))),
    (-2**31, lambda m: m.__isub__(type(m)(2, [1, 1, 1]))),
    (2**31 - 1, lambda m: m * 2),
    (-2**31, lambda m: m // -1),
], ids=["*= 2", "*= -1", "//= -1", "+=", "-=", "* 2", "// -1"])
def test_an_integer_overflow_in_any_one_cell_leaves_the_matrix(cls, position, extreme, op):
    values = [3, -5, 6]
    values[position] = extreme
    m = cls(2, values)
    with pytest.raises(OverflowError):
        op(m)
    assert cells(m) == values


@pytest.mark.parametrize("cls", INT)
def test_an_empty_integer_matrix_still_refuses_division_by_zero(cls):
    m = cls(0)
    with pytest.raises(ZeroDivisionError):
        m // 0
    with pytest.raises(ZeroDivisionError):
        m //= 0
    assert m.size() == 0


@pytest.mark.parametrize("cls", REAL)
def test_real_refusals(cls):
    m = cls(1, [1.0])
    with pytest.raises(RuntimeError, match="not implemented"):
        m // 2
    with pytest.raises(RuntimeError, match="not implemented"):
        m //= 2
    with pytest.raises(TypeError):
        m // 2.5
    q = m / 0.0
    assert q[0, 0] == float("inf")
    m *= 2**40  # a factor beyond 32 bits goes through the real overload
    assert m[0, 0] == 2.0**40


def test_unsupported_operands():
    m = BinaryMatrix(2)
    for op in (lambda: m + 1, lambda: 1 - m, lambda: m * m, lambda: -m, lambda: m ** 2,
               lambda: m + IsingMatrix(2), lambda: 1 / m, lambda: m + None):
        with pytest.raises(TypeError):
            op()
    assert type(BinaryIntMatrix(2) * 2**40) is BinaryMatrix
    with pytest.raises(TypeError):
        BinaryIntMatrix(2) // 2**40


# ---- elements, size, resize, numpy export, printing -----------------------------------------

@pytest.mark.parametrize("cls", ALL)
def test_element_access(cls):
    m = cls(3)
    m[2, 0] = 5
    assert m[0, 2] == 5 and m[2, 0] == 5
    m[np.int64(1), np.uint8(2)] = 4
    assert m[2, 1] == 4
    for key in ((0, 3), (3, 3), (3, 0), (2**63, 0)):
        with pytest.raises(IndexError):
            m[key]
        with pytest.raises(IndexError):
            m[key] = 1
    with pytest.raises(RuntimeError, match="tuple size error"):
        m[0, 1, 2]
    with pytest.raises(RuntimeError, match="tuple size error"):
        m[()]
    with pytest.raises(RuntimeError):
        m[-1, 0]
    with pytest.raises(TypeError):
        m[0]
    with pytest.raises(TypeError):
        m[[0, 1]]
    assert cells(m) == [0, 0, 5, 0, 4, 0]


def test_element_value_types():
    r, i = BinaryMatrix(1), BinaryIntMatrix(1)
    r[0, 0] = 1
    assert type(r[0, 0]) is float and r[0, 0] == 1.0
    i[0, 0] = -2**31
    assert type(i[0, 0]) is int and i[0, 0] == -2**31
    for bad in (1.5, 2**31, "1"):
        with pytest.raises(TypeError):
            i[0, 0] = bad
    assert i[0, 0] == -2**31


@pytest.mark.parametrize("cls", ALL)
def test_resize(cls):
    m = cls(2)
    m[0, 1] = 1
    m.resize(3)
    assert m == [[0, 1, 0], [0, 0, 0], [0, 0, 0]]
    m.resize(size=1)
    assert m == [[0]]
    with pytest.raises(MemoryError):
        m.resize(2**32)
    assert m.size() == 1
    for bad in (-1, 2.0):
        with pytest.raises(TypeError):
            m.resize(bad)


@pytest.mark.parametrize("cls", ALL)
def test_to_numpy(cls):
    m = example(cls)
    a = m.to_numpy()
    assert a.dtype == np.float64 and a.shape == (3, 3) and a.flags.c_contiguous
    assert (a == np.array([[0, 1, 2], [0, 0, 3], [0, 0, 0]])).all()
    a[0, 1] = 9
    assert m[0, 1] == 1
    e = cls(0).to_numpy()
    assert e.shape == (0, 0) and e.dtype == np.float64


@pytest.mark.parametrize("m, text", [
    (IsingIntMatrix(2, [1, 2, 3]), "[[1, 2],\n [0, 3]]"),
    (BinaryMatrix(3, [1, 2.5, 0, -1, 1e-07, 1234567]), "[[1, 2.5, 0],\n [0, -1, 1e-07],\n [0, 0, 1.23457e+06]]"),
    (BinaryMatrix(1, [5]), "[[5]]"),
    (BinaryIntMatrix(0), "[]"),
    (BinaryMatrix(2, [0, 1, 0]), "[[0, 1],\n [0, 0]]"),
])
def test_printing(m, text):
    assert repr(m) == text and str(m) == text


# ---- evaluate ---------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", ALL)
def test_evaluate_docstring_example_and_lengths(cls):
    m = example(cls)
    result = m.evaluate([0, 1, 1])
    assert result == 3 and type(result) is (int if cls in INT else float)
    assert m.evaluate(object=[0, 1, 1]) == 3
    assert m.evaluate([1, 1]) == 1
    assert m.evaluate([0, 1, 1, 1]) == 3
    assert m.evaluate([]) == 0
    assert cls(0).evaluate([1, 1]) == 0
    for dtype in DTYPES:
        assert m.evaluate(np.array([0, 1, 1], dtype=dtype)) == 3, dtype


def test_evaluate_energies():
    cells6 = [1, 2, -3, 0.5, 4, -1.5]
    binary, ising = BinaryMatrix(3, cells6), IsingMatrix(3, cells6)
    assert binary.evaluate([1, 0, 1]) == -3.5 and binary.evaluate([1, 1]) == 3.5
    assert ising.evaluate([1, -1, 1]) == -10 and ising.evaluate([1, 0, 1]) == -4
    assert IsingMatrix(2, [2, 1, -1]).evaluate([1, -1]) == 2
    assert BinaryMatrix(1, [1]).evaluate([2]) == 4
    assert BinaryIntMatrix(3, [2, 4, -6, 1, 8, -3]).evaluate([1, 0, 1]) == -7
    assert IsingIntMatrix(3, [2, 4, -6, 1, 8, -3]).evaluate([1, -1, 1]) == -20
    x = np.array([1, 0, 1, 1, 0, 1], dtype=np.int64)
    assert binary.evaluate(x[::2]) == binary.evaluate([1, 1, 0])
    assert binary.evaluate(x[::-1][:3]) == binary.evaluate([1, 0, 1])


@pytest.mark.parametrize("cls", [BinaryIntMatrix, IsingIntMatrix], ids=["binary", "ising"])
@pytest.mark.parametrize("cells, fits", [
    # rows of about 2**63 each that cancel: the energy 0 fits
    ({(0, 0): 2, (1, 1): 2, (2, 2): -2, (3, 3): -2}, True),
    ({(0, 1): 3, (2, 3): -3}, True),
    ({(0, 0): 2, (1, 1): 2, (2, 2): -2}, False),
])
def test_integer_energies_whose_rows_pass_64_bits(cls, cells, fits):
    m = cls(4)
    for (i, j), v in cells.items():
        m[i, j] = v
    x = [2**31 - 1] * 4
    if fits:
        assert m.evaluate(x) == 0
        assert m.evaluate_many(np.array([x, [0, 1, 0, 1]])).tolist()[0] == 0
    else:
        with pytest.raises(OverflowError):
            m.evaluate(x)
        with pytest.raises(OverflowError):
            m.evaluate_many(np.array([x]))


# Integer matrix energies are exact: a sum that passes 64 bits on the way is
# made again exactly, so an energy that fits is right, and one that does not
# fit (even one whose low 64 bits would look small) raises OverflowError.
LOW = -2**31


def exact_energy(cells, x, ising):
    # the quadratic form over i <= j; an Ising matrix adds (x_i - 1) J(i, i)
    e = sum(v * x[i] * x[j] for (i, j), v in cells.items())
    if ising:
        e += sum(v * (x[i] - 1) for (i, j), v in cells.items() if i == j)
    return e


@pytest.mark.parametrize("cls", [BinaryIntMatrix, IsingIntMatrix], ids=["binary", "ising"])
@pytest.mark.parametrize("cells, x", [
    # a row sum times its value passes 64 bits: 4 * 2**62 + 5 (= 5 modulo 2**64)
    ({(0, 1): 4, (8, 8): 5}, [LOW, LOW, 0, 0, 0, 0, 0, 0, 1]),
    # a row's own sum passes 64 bits: 4 * 2**62 + 5
    ({(0, 1): LOW, (0, 2): LOW, (0, 3): LOW, (0, 4): LOW, (8, 8): 5}, [1, LOW, LOW, LOW, LOW, 0, 0, 0, 1]),
    # the sum of the rows passes 64 bits: 4 * 2**62 + 5
    ({(0, 1): 1, (2, 3): 1, (4, 5): 1, (6, 7): 1, (8, 8): 5}, [LOW] * 8 + [1]),
    # rows of about 2**63 that cancel, and a small row that is left: 3 * 2 * 2
    ({(0, 0): 2, (1, 1): 2, (2, 2): -2, (3, 3): -2, (4, 4): 3}, [2**31 - 1] * 4 + [2, 0, 0, 0, 0]),
    # the same with pairs: the cancelling rows, and 7 * 3 * 1 left
    ({(0, 1): 3, (2, 3): -3, (4, 5): 7}, [2**31 - 1] * 4 + [3, 1, 0, 0, 0]),
])
def test_integer_energies_past_64_bits(cls, cells, x):
    m = cls(9)
    for (i, j), v in cells.items():
        m[i, j] = v
    exact = exact_energy(cells, x, cls is IsingIntMatrix)
    zero = exact_energy(cells, [0] * 9, cls is IsingIntMatrix)
    rows = np.array([x, x, [0] * 9], dtype=np.int64)
    if -2**31 <= exact < 2**31:
        assert m.evaluate(x) == exact
        assert m.evaluate_many(rows).tolist() == [exact, exact, zero]
    else:
        with pytest.raises(OverflowError):
            m.evaluate(x)
        with pytest.raises(OverflowError):
            m.evaluate_many(rows)


BIG = 6e307


@pytest.mark.parametrize("cells, spins, energy", [
    # finite energies of cells near the largest double, where spins of -1
    # take a diagonal cell back twice
    ({(0, 0): BIG, (1, 1): BIG}, [-1, -1], -2 * BIG),
    ({(0, 0): BIG, (1, 1): BIG, (0, 1): BIG}, [-1, -1], -BIG),
    ({(0, 0): BIG, (0, 1): BIG}, [-1, 1], -2 * BIG),
    # energies that really pass the largest double stay infinite
    ({(0, 0): BIG, (1, 1): BIG, (0, 1): -BIG}, [-1, -1], -math.inf),
    ({(0, 0): 1.7e308, (1, 1): 1.7e308}, [1, 1], math.inf),
    # values that are not spins take the formula as it stands
    ({(0, 0): 1e308}, [1.5, 1], math.inf),
    ({(0, 0): 1e308}, [-1.5, 1], math.nan),
])
def test_ising_energies_of_cells_near_the_largest_double(cells, spins, energy):
    m = IsingMatrix(2)
    for (i, j), v in cells.items():
        m[i, j] = v
    if all(s in (-1, 1) for s in spins):
        assert m.to_Poly().replace_all(dict(enumerate(spins))) == energy
    same = (lambda a: math.isnan(a)) if math.isnan(energy) else (lambda a: a == energy)
    assert same(m.evaluate(spins))
    assert all(same(a) for a in m.evaluate_many(np.array([spins, spins], dtype=float)).tolist())


def test_evaluate_conversions():
    m = example(BinaryIntMatrix)
    assert m.evaluate([0.9, 1.7, 1.2]) == 3  # truncated to [0, 1, 1]
    assert m.evaluate([0, 1.5, 1]) == 3  # mixed list: cast through the int8 array
    with pytest.raises(OverflowError):
        m.evaluate(np.array([0, 4294967295, 1], dtype=np.uint32))
    with pytest.raises(OverflowError):
        m.evaluate(np.array([0, 4294967297, 1], dtype=np.int64))
    with pytest.raises(ValueError):
        m.evaluate([0.0, float("nan"), 1.0])
    with pytest.raises(RuntimeError, match="Number of dimensions must be one"):
        m.evaluate(np.zeros((3, 1), dtype=np.int64))
    with pytest.raises(RuntimeError, match="Number of dimensions must be one"):
        m.evaluate(3)
    # nested sequences too (they were refused by every overload, a TypeError),
    # one that holds itself included
    itself = []
    itself += [itself, itself]
    for nested in ([[0, 1], [1, 0]], ((0, 1),), [[[0]]], [[0], 1], itself):
        with pytest.raises(RuntimeError, match="Number of dimensions must be one"):
            m.evaluate(nested)
    with pytest.raises(OverflowError):
        BinaryIntMatrix(1, [2**31 - 1]).evaluate([2])
    # values past the matrix size are ignored, not converted
    assert m.evaluate([0, 1, 1, 2**40]) == 3
    assert m.evaluate(np.array([0, 1, 1, 2**40], dtype=np.int64)) == 3
    assert m.evaluate([0.0, 1.0, 1.0, float("nan")]) == 3
    # a real matrix takes mixed lists as reals
    assert example(BinaryMatrix).evaluate([0, 1.5, 1]) == 4.5


@pytest.mark.parametrize("seed", range(3))
def test_evaluate_matches_numpy(seed):
    rng = np.random.default_rng(seed)
    n = 37
    q = rng.uniform(-1, 1, size=(n, n))
    upper = np.triu(q)
    binary, ising = BinaryMatrix(q), IsingMatrix(q)
    for _ in range(5):
        x = rng.integers(0, 2, size=n).astype(np.float64)
        s = 2 * x - 1
        assert binary.evaluate(x) == pytest.approx(x @ upper @ x, abs=1e-9)
        expected = s @ upper @ s - np.trace(upper) + s @ np.diag(upper)
        assert ising.evaluate(s) == pytest.approx(expected, abs=1e-9)

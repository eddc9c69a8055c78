"""== and != of arrays and views: numpy bool arrays under broadcasting."""
import numpy as np
import pytest

import corvane
from _array_kinds import array_class, poly, symbols
from _poly_kinds import BINARY, BINARY_INT, INT_KINDS, ISING, all_kinds, int_kinds, real_kinds


def at_level(a, level):
    own = int(type(a).__name__[-1]) if a.isview else 0
    for _ in range(level - own):
        a = a.view()
    return a


def sample(k):
    """[[q0, 1, 0], [2, q1 + 1, -1]] of the kind."""
    x = symbols(k, 2)
    return array_class(k)([[x[0], k.cls(1), k.cls(0)], [k.cls(2), x[1] + k.cls(1), k.cls(-1)]])


def check_result(r, shape):
    assert isinstance(r, np.ndarray) and r.dtype == np.bool_ and r.shape == shape
    assert r.flags.c_contiguous and r.flags.writeable


@all_kinds
@pytest.mark.parametrize("level", range(4))
@pytest.mark.parametrize("operand, want", [
    (1, [[0, 1, 0], [0, 0, 0]]),
    (True, [[0, 1, 0], [0, 0, 0]]),
    (1.0, [[0, 1, 0], [0, 0, 0]]),
    (0, [[0, 0, 1], [0, 0, 0]]),
    (1e-11, [[0, 0, 1], [0, 0, 0]]),
    (2.5, [[0, 0, 0], [0, 0, 0]]),
    (np.int64(-1), [[0, 0, 0], [0, 0, 1]]),
    (2 ** 40, [[0, 0, 0], [0, 0, 0]]),
    ([1, 2, 0], [[0, 0, 1], [0, 0, 0]]),
    (np.array([[1.0], [2.0]]), [[0, 1, 0], [1, 0, 0]]),
    ([[0.0, 1, 0], [2, 0, -1.0]], [[0, 1, 1], [1, 0, 1]]),
])
def test_eq_and_ne_with_numbers_and_iterables(k, level, operand, want):
    a = at_level(sample(k), level)
    eq = a == operand
    check_result(eq, (2, 3))
    assert eq.tolist() == np.array(want, dtype=bool).tolist()
    assert (a != operand).tolist() == (~eq).tolist()


@int_kinds
def test_integer_kinds_compare_numbers_as_reals(k):
    a = array_class(k)([k.cls(2), k.cls(-1), k.cls(0)])
    assert (a == 2.9).tolist() == [False, False, False]
    assert (a == 2.0).tolist() == [True, False, False]
    assert (a == -0.5).tolist() == [False, False, False]
    assert (a == [2.9, -1, 0.0]).tolist() == [False, True, True]
    assert (a == np.array([2.5, -1.0, 0.0])).tolist() == [False, True, True]
    with pytest.raises(OverflowError):  # never wrapped to the constant 2
        a == np.array([2 ** 32 + 2, -1, 0], dtype=np.int64)


@all_kinds
def test_polynomials_arrays_and_views_of_the_kind(k):
    a = sample(k)
    x = symbols(k, 2)
    assert (a == x[0]).tolist() == [[True, False, False], [False, False, False]]
    assert (a == a).all() and not (a != a).any()
    assert (a == a.T.T).all()
    b = a.copy()
    b[1, 1] = k.cls(5)
    assert (a == b).tolist() == [[True, True, True], [True, False, True]]
    assert (a[:, ::2] == b[:, ::2].view().view()).all()
    assert (a == a[0]).tolist() == [[True, True, True], [False, False, False]]
    assert (a[None, 0] == a[:, 0:1]).shape == (2, 3)


@all_kinds
@pytest.mark.parametrize("level", range(4))
def test_arrays_and_views_of_the_other_coefficient_type(k, level):
    """Same variables, other coefficients: compared by value, whichever side
    is the integer one, at every view level and under broadcasting."""
    a = at_level(sample(k), level)
    y = symbols(k.partner, 2)
    twin = array_class(k.partner)([[y[0], k.partner(1), k.partner(5)],
                                   [k.partner(2), y[0] + k.partner(1), k.partner(-1)]])
    want = [[True, True, False], [True, False, True]]  # q1 + 1 is no q0 + 1
    for b in (twin, at_level(twin, 1), at_level(twin, 3)):
        assert (a == b).tolist() == want and (b == a).tolist() == want
        assert (a != b).tolist() == (~np.array(want)).tolist()
    assert (a == twin[0]).tolist() == [[True, True, False], [False, False, False]]
    assert (a == twin[:, 0:1]).tolist() == [[True, False, False], [True, False, False]]
    assert (twin[:, ::-1] == a).tolist() == [[False, True, False], [False, False, False]]
    if k.is_int:  # real coefficients no integer array holds
        reals = array_class(k.partner)([[y[0], k.partner(1.5), k.partner(0.0)],
                                        [k.partner(2.0), y[1] + k.partner(1), k.partner(1e10)]])
        assert (a == reals).tolist() == [[True, False, True], [True, True, False]]
        assert (reals != a).tolist() == [[False, True, False], [False, False, True]]


@all_kinds
def test_broadcast_shapes_and_errors(k):
    a = array_class(k)((2, 3))
    for other, shape in [((3,), (2, 3)), ((2, 1), (2, 3)), ((), (2, 3)), ((1, 3), (2, 3))]:
        check_result(a == array_class(k)(other), shape)
    check_result(array_class(k)((2, 1)) == array_class(k)((1, 3)), (2, 3))
    check_result(array_class(k)(()) == k.cls(0), ())
    check_result(array_class(k)((0, 3)) == array_class(k)((1, 3)), (0, 3))
    for other in [(3, 2), (2,), (2, 3, 2)]:
        with pytest.raises(RuntimeError, match="Incompatible dimension of arrays, compile in DEBUG for more info"):
            a == array_class(k)(other)
    with pytest.raises(RuntimeError, match="Incompatible dimension"):
        array_class(k)((0, 3)) == array_class(k)((2, 3))


@real_kinds
def test_real_tolerance_and_nan(k):
    a = array_class(k)([poly(k, ((0,), 0.5)), poly(k, ((0,), float("nan")))])
    assert (a == [poly(k, ((0,), 0.5 + 5e-11)), poly(k, ((0,), 0.5))]).tolist() == [True, False]
    assert (a == [poly(k, ((0,), 0.5 + 2e-10)), poly(k, ((0,), 0.5))]).tolist() == [False, False]
    assert (a == a).tolist() == [True, False]
    assert (a != a).tolist() == [False, True]
    assert (a == float("nan")).tolist() == [False, False]


@all_kinds
def test_operands_no_row_takes_fall_back_to_identity(k):
    a = sample(k)
    assert (a == None) is False and (a != None) is True  # noqa: E711
    other = corvane.IsingPoly({(0,): 1.0}) if k.binary else corvane.BinaryPoly({(0,): 1.0})
    assert (a == other) is False and (a != other) is True
    assert (a == object()) is False
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        hash(a[0])


@all_kinds
def test_a_constant_of_another_kind_compares_by_its_value(k):
    a = array_class(k)([k.cls(2), k.cls(3)])
    other = corvane.IsingPoly(2.7) if k.binary else corvane.BinaryPoly(2.7)
    assert (a == other).tolist() == [False, False]
    other = corvane.IsingPoly(3.0) if k.binary else corvane.BinaryPoly(3.0)
    assert (a == other).tolist() == [False, True]


@all_kinds
def test_polynomials_and_numpy_on_the_left_give_the_same(k):
    a = sample(k)
    x = symbols(k, 1)[0]
    assert (x == a).tolist() == (a == x).tolist()
    assert (x != a).tolist() == (a != x).tolist()
    n = np.array([[1, 1, 0], [2, 0, 0]])
    assert (n == a).tolist() == (a == n).tolist()


@all_kinds
def test_conversion_errors_leave_everything_alone(k):
    a = sample(k)
    before = a.tolist()
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: True"):
        a == [True, False, True]
    with pytest.raises(ValueError):
        a == [[1, 2], [3]]
    with pytest.raises(ValueError):
        a == "abc"
    assert a.tolist() == before
    assert (a[0] == np.array([True, False, False])).tolist() == [False, False, True]


def test_the_result_is_independent_of_its_operands():
    a = array_class(BINARY)((2,))
    r = a == 0
    r[0] = False
    assert (a == 0).tolist() == [True, True]
    a[0] = corvane.BinaryPoly(1)
    assert r.tolist() == [False, True]

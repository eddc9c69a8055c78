"""/, //, ** and their in-place forms; the operators that do not exist."""
import math
import operator

import pytest

import corvane

from _array_kinds import array_class
from _poly_kinds import KINDS, all_kinds, int_kinds, real_kinds, var


@all_kinds
def test_true_division_is_real(k):
    p = k.cls((0, 3), (1, 1))
    for divisor in (2, 2.0):
        r = p / divisor
        assert type(r) is k.real and r.asdict() == {(0,): 1.5, (1,): 0.5} and r.symbol == k.symbol


@all_kinds
def test_division_by_zero_gives_infinities(k):
    r = k.cls((0, 3)) / 0.0
    assert r.asdict() == {(0,): float("inf")}


@real_kinds
def test_in_place_true_division_changes_the_object_and_returns_a_copy(k):
    p = k.cls((0, 1.0), (1, 4e-10))
    p.symbol = "u"
    alias = p
    p /= 4.0
    assert p is not alias
    assert alias.asdict() == p.asdict() == {(0,): 0.25}  # 1e-10 falls under the zero rule
    assert alias.symbol == p.symbol == "u"


@int_kinds
def test_in_place_true_division_of_integer_class_is_new(k):
    p = k.cls((0, 1))
    alias = p
    p /= 4.0
    assert type(p) is k.real and p.asdict() == {(0,): 0.25}
    assert alias.asdict() == {(0,): 1}


@int_kinds
def test_floor_division_truncates_toward_zero(k):
    assert (k.cls((0, -7)) // 2).asdict() == {(0,): -3}
    assert (k.cls((0, 3), 1) // 2).asdict() == {(0,): 1}
    p = k.cls((0, 3), 1)
    p.symbol = "u"
    alias = p
    p //= 2
    assert p is not alias and p.asdict() == alias.asdict() == {(0,): 1} and alias.symbol == p.symbol == "u"


@int_kinds
@pytest.mark.parametrize("divisor, error", [(0, ZeroDivisionError), (-1, OverflowError)])
def test_floor_division_failures_leave_the_object(k, divisor, error):
    p = k.cls((0, -2147483648), (1, 4))
    before = p.asdict()
    with pytest.raises(error):
        p // divisor
    with pytest.raises(error):
        p //= divisor
    assert p.asdict() == before
    assert (k.cls((1, 4)) // -1).asdict() == {(1,): -4}


@real_kinds
def test_floor_division_of_real_classes_is_not_implemented(k):
    p = k.cls((0, 1.0))
    with pytest.raises(RuntimeError, match="not implemented"):
        p // 2
    with pytest.raises(RuntimeError, match="not implemented"):
        p //= 2
    assert p.asdict() == {(0,): 1.0}
    with pytest.raises(TypeError):
        p // 2.0


@all_kinds
def test_power(k):
    p = k.cls((0, 1), (1, 1))
    p.symbol = "u"
    sq = p ** 2
    expected = {(0,): 1, (1,): 1, (0, 1): 2} if k.binary else {(): 2, (0, 1): 2}
    assert sq.asdict() == {key: k.number(v) for key, v in expected.items()}
    assert sq.symbol == "u" and (p ** 1).symbol == "u" and p ** 1 == p
    assert (p ** 0).asdict() == {(): k.number(1)} and (p ** 0).symbol == k.symbol
    assert (k.cls() ** 0).asdict() == {(): k.number(1)}
    with pytest.raises(ValueError, match="exponent value must be greater than or equal to 0"):
        p ** -1


@all_kinds
def test_in_place_power(k):
    p = k.cls((0, 2))
    p.symbol = "u"
    alias = p
    p **= 2
    assert p is not alias and p == alias and alias.symbol == "u"
    changed = p
    p **= 0  # the power's symbol, the default one, on the changed object and its copy
    assert p.asdict() == {(): k.number(1)} and p.symbol == changed.symbol == k.symbol
    q = k.cls((0, 2))
    with pytest.raises(ValueError):
        q **= -1
    assert q.asdict() == {(0,): k.number(2)}


@pytest.mark.parametrize("terms", [
    # Products of the small terms fall under the zero tolerance after the first factor and leave no
    # term for the large one to scale up: squaring would drop them before, and give 36, not 45.
    {(1,): 3e-10, (0, 2): -1e10, (3,): 7.25, (0, 1, 2): 1.5e-10},
    {(0,): 0.1, (1,): 0.3, (0, 1): 0.7, (): 0.2},  # sums whose rounding depends on their order
    {(0,): 1.0, (1,): 1.0},
], ids=["zero rule", "rounding", "growing"])
@pytest.mark.parametrize("cls", [k.cls for k in KINDS if not k.is_int])
def test_a_power_is_the_product_of_its_factors_in_turn(cls, terms):
    p = cls(terms)
    product = p
    for n in range(2, 10):
        product = product * p
        assert (p ** n).asdict() == product.asdict() and repr(p ** n) == repr(product), n


@pytest.mark.parametrize("cls, terms", [
    (corvane.BinaryPoly, {(0,): -1.0}), (corvane.IsingPoly, {(0,): -1.0}),
    (corvane.IsingPoly, {(0,): 1e300, (1,): -1e300}), (corvane.IsingPoly, {(0,): math.nan})])
@pytest.mark.parametrize("n", [2, 3, 4, 5, 2 ** 31 - 2, 2 ** 31 - 1])
def test_a_power_that_alternates_ends_on_the_right_one(cls, terms, n):
    # Each alternates between its second and third powers from the second on.
    p = cls(terms)
    assert repr(p ** n) == repr(p ** (2 + n % 2))


@pytest.mark.parametrize("c", [1.0000001, 0.9999999, -1.0000001])
def test_a_huge_power_that_never_comes_back_returns(c):
    # Its coefficient creeps towards infinity or zero: two billion products in turn would take minutes.
    got = corvane.BinaryPoly({(0,): c}) ** (2 ** 31 - 1)
    assert math.isclose(got.asdict().get((0,), 0.0), c ** (2 ** 31 - 1), rel_tol=1e-6, abs_tol=1e-10)


@int_kinds
def test_power_overflow_raises(k):
    with pytest.raises(OverflowError):
        k.cls((0, 65536)) ** 2


@all_kinds
@pytest.mark.parametrize("op", [operator.truediv, operator.itruediv], ids=["/", "/="])
@pytest.mark.parametrize("view", [False, True], ids=["array", "view"])
def test_an_array_of_one_constant_is_no_divisor(k, op, view):
    # float() of such an array is its constant, but an array is never read
    # as a number operand of a polynomial.
    a = array_class(k)([[k.cls(2)]])
    divisor = a[0] if view else a
    assert float(divisor) == 2.0
    p = k.cls((0, 4))
    with pytest.raises(TypeError):
        op(p, divisor)
    assert p.asdict() == {(0,): k.number(4)}


@pytest.mark.parametrize("expr", [
    "p ** 2.0", "2 ** p", "1.5 / p", "2 // p", "p < p", "p <= 1", "abs(p)", "p / p", "p // 2.5", "p ** (2 ** 31)",
    "p / 'a'",
])
@all_kinds
def test_unsupported_operators_raise_type_error(k, expr):
    p = k.cls((0, 1))
    with pytest.raises(TypeError):
        eval(expr, {"p": p})


@pytest.mark.parametrize("k", [k for k in KINDS if not k.binary], ids=repr)
@pytest.mark.parametrize("op", [operator.and_, operator.or_, operator.xor, operator.iand, operator.ior,
                                operator.ixor])
def test_ising_classes_have_no_logical_operators(k, op):
    with pytest.raises(TypeError):
        op(k.cls((0, 1)), k.cls((1, 1)))
    with pytest.raises(TypeError):
        ~k.cls()


@all_kinds
def test_in_place_scaling_by_zero_empties(k):
    p = var(k, 0)
    alias = p
    p *= 0 if k.is_int else 0.0
    assert p is alias and p.asdict() == {}

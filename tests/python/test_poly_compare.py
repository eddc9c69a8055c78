"""== and != of the polynomial classes."""
import operator

import numpy as np
import pytest

import corvane
from _poly_kinds import (BINARY, BINARY_INT, CAST_TERM, ISING, ISING_INT, all_kinds, int_kinds, real_kinds,
                         var)


@all_kinds
def test_same_and_partner_polynomials(k):
    p = k.cls({(0, 1): 2, 3: -1})
    assert p == k.cls({(1, 0): 2, 3: -1}) and not (p != k.cls({(1, 0): 2, 3: -1}))
    assert p != k.cls({(0, 1): 2})
    assert p == k.partner({(0, 1): 2, 3: -1})
    q = k.cls(p)
    q.symbol = "z"
    assert p == q  # the symbol takes no part


@all_kinds
def test_numbers(k):
    assert k.cls() == 0 and k.cls() == 0.0 and k.cls() == 1e-11 and k.cls() != 1
    assert k.cls(1) == 1 and k.cls(1) == 1.0 and k.cls(1) == True  # noqa: E712
    assert var(k, 0) != 0 and var(k, 0) != 1


def test_tolerance_of_real_comparisons():
    assert corvane.BinaryPoly(2.0) == 2.00000000001
    assert corvane.BinaryPoly((0, 2.0)) == corvane.BinaryPoly((0, 2.00000000001))
    assert corvane.BinaryPoly((0, 2.0)) == corvane.BinaryIntPoly((0, 2))
    assert corvane.BinaryIntPoly(1) == 1.00000000001
    assert corvane.BinaryIntPoly(1) != 2


INF = corvane.BinaryPoly({(0,): 1.0}) / 0.0  # inf q_0, as a division by zero makes it


@pytest.mark.parametrize("right, equal", [
    (corvane.BinaryPoly(INF), True), (INF, True), ({(0,): np.inf}, True), ((0, np.inf), True),
    (corvane.BinaryPoly({(0,): -np.inf}), False), ({(0,): 1.0}, False), ({(0,): np.nan}, False),
], ids=["copy", "itself", "dict", "term", "other sign", "finite", "nan"])
def test_equal_infinities_are_equal(right, equal):
    # their difference is NaN, which the tolerance alone counted as unequal
    assert (INF == right) is equal and (INF != right) is not equal


def test_an_infinite_constant_equals_the_number():
    assert corvane.BinaryPoly(np.inf) == np.inf and corvane.IsingPoly(-np.inf) == -np.inf
    assert corvane.BinaryPoly(np.inf) != -np.inf


def test_dict_is_read_in_the_class_coefficient_type():
    assert corvane.BinaryIntPoly((0, 2)) == {(0,): 2}
    assert corvane.BinaryPoly((0, 2.0)) == {(0,): 2.00000000001}
    assert corvane.BinaryPoly((0, 2.0)) == {(0, 0): 1, 0: 1}
    assert corvane.BinaryPoly(2.0 ** 40) == {(): 2 ** 40}
    with pytest.raises(RuntimeError, match=CAST_TERM):
        corvane.BinaryIntPoly((0, 2)) == {(0,): 2.0}  # noqa: B015
    with pytest.raises(RuntimeError, match=CAST_TERM):
        corvane.BinaryIntPoly((0, 2)) != {0: 1.5}  # noqa: B015


@pytest.mark.parametrize("k, p, value, equal", [
    (BINARY, {(1,): 2.0}, (1, 2.0), True),
    (BINARY, {(1,): 2.00000000001}, (1, 2.0), False),  # a term compares exactly
    (BINARY, {}, (5, 0), True),
    (BINARY, {(1,): 2.0, (): 3.0}, (1, 2), False),
    (BINARY_INT, {(0, 1): 3}, (1, 0, 3), True),
    (ISING, {(): 3.0}, (1, 1, 3), True),
    (ISING_INT, {(0,): 1}, ((0,), 1), True),
    (BINARY, {(): 2147483648.0}, 2 ** 31, True),
    (BINARY_INT, {(): 5}, np.int64(5), True),
], ids=repr)
def test_term_values(k, p, value, equal):
    assert (k.cls(p) == value) is equal
    assert (k.cls(p) != value) is not equal


@pytest.mark.parametrize("k, value, error", [
    (BINARY_INT, 2 ** 31, RuntimeError),
    (BINARY_INT, (0, 1.5), RuntimeError),
    (BINARY, None, RuntimeError),
    (BINARY, "", RuntimeError),
    (BINARY, (), ValueError),
], ids=repr)
def test_values_that_are_no_terms_raise(k, value, error):
    with pytest.raises(error):
        k.cls() == value  # noqa: B015
    with pytest.raises(error):
        k.cls() != value  # noqa: B015


class _FailingFloat:
    def __float__(self):
        raise KeyError("float")


# A bare value that is no term: the comparison names it as the sum does, not
# by the error its float conversion raised on the way.
@pytest.mark.parametrize("k, value", [
    (ISING, corvane.BinaryPoly((0, 1.0))),
    (ISING_INT, corvane.BinaryIntPoly((0, 1))),
    (BINARY, _FailingFloat()),
], ids=["binary polynomial", "binary integer polynomial", "failing float"])
def test_values_that_are_no_terms_raise_the_cast_error_of_a_sum(k, value):
    for op in (operator.eq, operator.ne, operator.add):
        with pytest.raises(RuntimeError, match=CAST_TERM):
            op(k.cls(), value)


def test_other_variable_kind_is_a_term_value():
    assert corvane.BinaryPoly(3.0) == corvane.IsingPoly(3.0)
    with pytest.raises(RuntimeError):
        corvane.BinaryPoly((0, 1.0)) == corvane.IsingPoly((0, 1.0))  # noqa: B015


@int_kinds
def test_integer_classes_compare_exactly(k):
    assert k.cls({(0,): 3}) != k.cls({(0,): 4})


@real_kinds
def test_real_class_with_int_uses_the_int_overload(k):
    assert k.cls() == 0 and not (k.cls() == 1)


@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingPoly])
def test_a_difference_of_exactly_the_tolerance_is_equal(cls):
    # 2e-10 - 1e-10 is exactly 1e-10 in doubles: equal, as "at most 1e-10" says.
    assert cls(2e-10) == 1e-10
    assert not cls(2e-10) != 1e-10

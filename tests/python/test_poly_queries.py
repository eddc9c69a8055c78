"""Queries, scalar conversions, binary/Ising conversions, evaluation,
substitution and change of variables."""
import itertools

import numpy as np
import pytest

import corvane
from _poly_kinds import (BINARY, BINARY_INT, ISING, ISING_INT, all_kinds, int_kinds, real_kinds, same)


# ---- queries ------------------------------------------------------------------------------

QUERY_ROWS = [
    # terms, count, is_number, is_linear, is_quadratic, degree, constant, max_index
    ({}, 0, True, True, True, -1, 0, 0),
    ({(): 3}, 1, True, True, True, 0, 3, 0),
    ({(0,): 1}, 1, False, True, True, 1, 0, 0),
    ({(3, 7): 3, (): 2}, 2, False, False, True, 2, 2, 7),
    ({(): 2, (3, 7): 3}, 2, False, False, True, 2, 2, 7),  # the constant stored first
    ({(): 2, (4,): 1}, 2, False, True, True, 1, 2, 4),
    ({(0, 1, 2): 1}, 1, False, False, False, 3, 0, 2),
    ({(4294967295,): 1}, 1, False, True, True, 1, 0, 4294967295),
]


@all_kinds
@pytest.mark.parametrize("terms, count, number, linear, quadratic, degree, constant, max_index", QUERY_ROWS)
def test_queries(k, terms, count, number, linear, quadratic, degree, constant, max_index):
    p = k.cls(terms)
    assert p.count() == count
    assert p.is_number() is number and p.is_linear() is linear and p.is_quadratic() is quadratic
    assert p.degree() == degree
    assert p.constant() == constant and type(p.constant()) is k.number
    assert p.max_index() == max_index


@all_kinds
def test_scalar_conversions(k):
    assert int(k.cls()) == 0 and float(k.cls()) == 0.0
    assert int(k.cls(3)) == 3 and float(k.cls(3)) == 3.0 and k.cls(3).__index__() == 3
    assert [10, 11, 12, 13][k.cls(2)] == 12
    for f in (int, float, operator_index):
        with pytest.raises(RuntimeError, match="std::bad_cast"):
            f(k.cls((0, 1)))


def operator_index(p):
    import operator
    return operator.index(p)


@real_kinds
def test_real_scalar_truncates_toward_zero(k):
    assert int(k.cls(2.7)) == 2 and int(k.cls(-2.7)) == -2 and k.cls(-2.5).__index__() == -2


@real_kinds
@pytest.mark.parametrize("value, error", [(2.0 ** 31, OverflowError), (-2.0 ** 31 - 1, OverflowError),
                                          (float("inf"), ValueError), (float("nan"), ValueError)])
def test_real_scalar_outside_int_range(k, value, error):
    with pytest.raises(error):
        int(k.cls(value))


# ---- binary / Ising conversions -------------------------------------------------------------

@pytest.mark.parametrize("p, method, args, cls, terms", [
    (BINARY.cls((0, 1.0)), "to_Ising", (), corvane.IsingPoly, {(0,): 0.5, (): 0.5}),
    (BINARY.cls((0, 1.0)), "to_Ising", (False,), corvane.IsingPoly, {(0,): -0.5, (): 0.5}),
    (BINARY_INT.cls((0, 1)), "to_Ising", (), corvane.IsingPoly, {(0,): 0.5, (): 0.5}),
    (ISING.cls((0, 1.0)), "to_Binary", (), corvane.BinaryPoly, {(0,): 2.0, (): -1.0}),
    (ISING.cls((0, 1.0)), "to_Binary", (False,), corvane.BinaryPoly, {(0,): -2.0, (): 1.0}),
    (ISING_INT.cls((0, 1, 1)), "to_Binary", (), corvane.BinaryIntPoly, {(0, 1): 4, (0,): -2, (1,): -2, (): 1}),
    (ISING_INT.cls((0, 1, 3)), "to_Ising", (False,), corvane.IsingPoly, {(0, 1): 3.0}),
    (BINARY.cls((0, 1.0)), "to_Binary", (False,), corvane.BinaryPoly, {(0,): 1.0}),
    (BINARY_INT.cls((0, 1)), "to_Binary", (), corvane.BinaryIntPoly, {(0,): 1}),
    (ISING.cls((0, 1.0)), "to_Ising", (False,), corvane.IsingPoly, {(0,): 1.0}),
    # every piece of a small term of a high degree (its coefficient over 2^k) is zero
    (BINARY.cls({tuple(range(20)): 1e-5, (0,): 1.0}), "to_Ising", (), corvane.IsingPoly, {(0,): 0.5, (): 0.5}),
], ids=repr)
def test_kind_conversions(p, method, args, cls, terms):
    p.symbol = "u"
    r = getattr(p, method)(*args)
    assert type(r) is cls and r.asdict() == terms and r is not p
    copy = type(p) is cls
    assert r.symbol == ("u" if copy else ("q" if cls in (corvane.BinaryPoly, corvane.BinaryIntPoly) else "s"))


# A binary term of degree k and coefficient c expands into 2^k Ising terms
# of magnitude c / 2^k (exact: a power of two); at most 1e-10 each is zero.
@pytest.mark.parametrize("indices, c", [
    ((0, 1, 2), 8e-10),   # each exactly 1e-10: nothing left
    ((0, 1, 2), 1.6e-9),  # each 2e-10: all eight kept
    ((0,), 2.4e-10),
    ((0, 1, 2, 3), 3.2e-9),
])
@pytest.mark.parametrize("ascending", [True, False])
def test_to_ising_keeps_the_expanded_terms_above_the_zero_rule(indices, c, ascending):
    each = c / 2 ** len(indices)
    subsets = [s for m in range(len(indices) + 1) for s in itertools.combinations(indices, m)]
    want = {} if each <= 1e-10 else {s: -each if not ascending and len(s) % 2 else each for s in subsets}
    assert corvane.BinaryPoly({indices: c}).to_Ising(ascending).asdict() == want


def test_a_term_of_degree_30_converts_and_one_of_31_is_refused():
    # 30 is the highest degree the conversion takes; a term whose expanded
    # terms all vanish then converts to nothing beside the others.
    assert corvane.BinaryPoly({tuple(range(30)): 1e-9, (0,): 1.0}).to_Ising().asdict() == {(0,): 0.5, (): 0.5}
    with pytest.raises(ValueError, match="degree 31"):
        corvane.BinaryPoly({tuple(range(31)): 1e-9, (0,): 1.0}).to_Ising()


@all_kinds
def test_ascending_flag_forms(k):
    p = k.cls((0, 1))
    assert p.to_Ising(ascending=False) == p.to_Ising(False) == p.to_Ising(0) == p.to_Ising(None)
    with pytest.raises(TypeError):
        p.to_Binary("yes")


# ---- evaluation --------------------------------------------------------------------------------

@all_kinds
def test_decode_and_replace_all(k):
    p = k.cls((0, 1), (1, 2, 2), -3)  # x0 + 2 x1 x2 - 3
    n = k.number
    for method in (p.decode, p.replace_all):
        assert method([]) == n(0) and type(method([])) is n
        assert method([0, 0, 0]) == n(-3)
        assert method([1], 0) == n(-2)
        assert method(list=[1], default=0) == n(-2)
        assert method({1: 0}) == n(-2)
        assert method(dict={1: 0}, default=1) == n(-2)
        assert method((1, 1, 1)) == n(0)
        assert method(np.array([1, 1, 1])) == n(0)
        assert method(lambda i: 1) == n(0)
    assert corvane.replace_all(p, [1, 1, 1]) == n(0)
    assert corvane.replace_all(p, {0: 1, 1: 1, 2: 1}) == n(0)
    assert corvane.replace_all(p, lambda i: 0) == n(-3)


@all_kinds
def test_decode_with_none_substitutes(k):
    p = k.cls((0, 1), (1, 2, 2), -3)
    p.symbol = "u"
    r = p.decode({1: 0}, None)
    assert type(r) is k.cls and r.asdict() == {(0,): k.number(1), (): k.number(-3)} and r.symbol == k.symbol
    assert p.decode(dict={1: 0}, default=None) == r
    full = p.decode({0: 1, 1: 1, 2: 1}, None)
    assert type(full) is k.number and full == 0
    assert type(k.cls().decode({}, None)) is k.number
    rep = p.replace({0: 1, 1: 1, 2: 1})
    assert type(rep) is k.cls and rep == 0 and rep.symbol == k.symbol
    with pytest.raises(TypeError):
        p.replace_all({0: 1}, None)


@all_kinds
def test_module_replace_all_needs_every_variable(k):
    p = k.cls((3, 1))
    with pytest.raises(IndexError, match="list size is too small"):
        corvane.replace_all(p, [1])
    with pytest.raises(IndexError):
        corvane.replace_all(k.cls((1, 1)), {0: 1})
    assert p.decode([1]) == k.number(1)


def test_values_are_not_checked():
    s = corvane.IsingPoly((0, 1, 1.0))
    assert s.decode([-1, -1]) == 1.0 and s.decode([0, 1]) == 0.0


@all_kinds
def test_callable_is_called_once_per_occurrence(k):
    calls = []

    def f(i):
        calls.append(i)
        return 1

    k.cls((0, 1, 1), (0, 1)).decode(f)
    assert sorted(calls) == [0, 0, 1]
    calls.clear()
    k.cls(5).decode(f)
    k.cls().decode(f)
    assert calls == []


@pytest.mark.parametrize("result, error", [(1.0, RuntimeError), ("1", RuntimeError), (None, RuntimeError),
                                           (2 ** 31, RuntimeError)])
def test_callable_results_that_are_no_int(result, error):
    with pytest.raises(error):
        corvane.BinaryPoly((0, 1.0)).decode(lambda i: result)


def test_callable_errors_pass_through():
    def f(i):
        raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        corvane.replace_all(corvane.BinaryPoly((0, 1.0)), f)
    assert corvane.BinaryPoly((0, 1.0)).decode(lambda i: True) == 1.0


@pytest.mark.parametrize("args", [([1.5],), ({0: 1.5},), ({-1: 1},), ([2 ** 31],), ("ab",), (3,),
                                  ([1], 1.5), ({0: 1}, "x")])
def test_decode_arguments_that_load_into_no_overload(args):
    with pytest.raises(TypeError):
        corvane.BinaryPoly((0, 1.0)).decode(*args)


@int_kinds
def test_integer_evaluation_overflow(k):
    with pytest.raises(OverflowError):
        k.cls((0, 2147483647), (1, 1)).decode([1, 1])
    with pytest.raises(OverflowError):
        k.cls((0, 2)).decode(lambda i: 2147483647)


@int_kinds
def test_integer_evaluation_whose_running_sum_passes_64_bits(k):
    # Each term is about 2^62: the first three pass 2^63, the last three take
    # them back, and the value, 7, is all that has to fit in 32 bits.
    big = 2147483647
    p = k.cls(*[((i,), big) for i in range(3)], *[((i,), -big) for i in range(3, 6)], 7)
    values = [big] * 6
    assert p.decode(values) == p.decode(dict(enumerate(values)), None) == p.decode(lambda i: big) == 7
    assert corvane.replace_all(p, values) == 7
    with pytest.raises(OverflowError):
        k.cls(*[((i,), big) for i in range(3)]).decode(values)


@all_kinds
def test_large_values_with_a_zero(k):
    # The exact value is 3: the zero value cancels the first term, whatever
    # the product of the others would be.
    p = k.cls(((0, 1, 2, 3), 1), (4, 3))
    values = [2147483647, 2147483647, 2147483647, 0, 1]
    assert p.decode(values) == 3
    assert p.decode(dict(enumerate(values)), None) == 3
    assert corvane.replace_all(p, values) == 3


@real_kinds
def test_substitution_of_large_values_matches_evaluation(k):
    p = k.cls(((0, 1, 2), 0.5))
    values = {0: 2147483647, 1: 2147483647, 2: 2147483647}
    assert p.decode(values, None) == pytest.approx(p.decode(values))
    assert p.replace(values).constant() == pytest.approx(0.5 * 2147483647.0 ** 3)


# ---- change of variables ----------------------------------------------------------------------

@all_kinds
def test_change_variables(k):
    n = k.number
    p = k.cls((1, 1), (2, 2))
    p.symbol = "z"
    r = p.change_variables({1: 2, 2: 1})
    assert type(r) is k.cls and r.asdict() == {(2,): n(1), (1,): n(2)} and r.symbol == k.symbol
    assert k.cls((0, 1)).change_variables({0: 100}).asdict() == {(100,): n(1)}
    assert k.cls((0, 2), (1, 3)).change_variables([1, 1]).asdict() == {(1,): n(5)}
    assert k.cls((0, 1), (1, 1), (2, 1)).change_variables((2, 0, 1)).asdict() == {(2,): n(1), (0,): n(1), (1,): n(1)}
    assert k.cls((0, 1, 1)).change_variables(lambda i: i + 10).asdict() == {(10, 11): n(1)}
    assert k.cls().change_variables({}).asdict() == {}
    merged = k.cls((0, 1, 1), (0, 1)).change_variables({1: 0})
    assert merged.asdict() == ({(0,): n(2)} if k.binary else {(): n(1), (0,): n(1)})


@all_kinds
def test_change_variables_with_a_short_list_raises_before_anything(k):
    p = k.cls((0, 1), (5, 1))
    with pytest.raises(IndexError, match="list size is too small"):
        p.change_variables([1, 2, 3])
    assert p.asdict() == {(0,): k.number(1), (5,): k.number(1)}


@pytest.mark.parametrize("arg", [{0: -1}, {0: 1.5}, [1.5], [-1], "ab", b"\x00", 5, {0.5: 1}])
def test_change_variables_arguments_that_load_into_no_overload(arg):
    with pytest.raises(TypeError):
        corvane.BinaryPoly((0, 1.0)).change_variables(arg)


@pytest.mark.parametrize("result, ok", [(-1, False), (1.5, False), (None, False), ("1", False), (2 ** 32, False),
                                        (np.uint32(3), True), (True, True)])
def test_change_variables_callable_results(result, ok):
    p = corvane.BinaryPoly((0, 1.0))
    if ok:
        assert p.change_variables(lambda i: result).asdict() == {(int(result),): 1.0}
    else:
        with pytest.raises(RuntimeError):
            p.change_variables(lambda i: result)


def test_change_variables_callable_calls():
    calls = []

    def f(i):
        calls.append(i)
        return i

    corvane.BinaryPoly(((0, 1), 1.0), (1, 1.0)).change_variables(f)
    assert sorted(calls) == [0, 1, 1]


def test_degree_of_a_long_polynomial_whose_highest_term_comes_first():
    # Long enough to be measured in parts on several threads: the highest part wins, not the last.
    terms = {(0, 1, 2): 1.0}
    terms.update({(i,): 1.0 for i in range(3, 300003)})
    assert corvane.BinaryPoly(terms).degree() == 3

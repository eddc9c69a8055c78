"""+, -, * with numbers, polynomials, dicts and term values: results, their
classes and symbols, and which in-place forms change the object itself."""
import numpy as np
import pytest

import corvane
from _poly_kinds import (BINARY, BINARY_INT, CAST_INDEX, CAST_TERM, ISING, ISING_INT, KINDS, all_kinds,
                         int_kinds, real_kinds, same)


def poly(k, d, symbol="u"):
    p = k.cls(d)
    p.symbol = symbol
    return p


def other(k, d, symbol="v"):
    p = k.partner(d)
    p.symbol = symbol
    return p


# Each row: an expression over p (terms {0: 2, (0, 1): 3} with symbol u) and
# q (partner class, {1: 1} with symbol v), the expected terms, whether the
# result has the real class ("R") or p's own class ("S"), and its symbol
# ("u", "v", "default", "keep" or "v if p is integer").
P_TERMS = {(0,): 2, (0, 1): 3}
Q_TERMS = {(1,): 1}

ROWS = [
    ("p + p2", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("p + 1", {(0,): 2, (0, 1): 3, (): 1}, "S", "u"),
    ("1 + p", {(0,): 2, (0, 1): 3, (): 1}, "S", "u"),
    ("p + True", {(0,): 2, (0, 1): 3, (): 1}, "S", "u"),
    ("p + 0.5", {(0,): 2, (0, 1): 3, (): 0.5}, "R", "keep"),
    ("0.5 + p", {(0,): 2, (0, 1): 3, (): 0.5}, "R", "keep"),
    ("p + np.int64(2)", {(0,): 2, (0, 1): 3, (): 2}, "S", "u"),
    ("p + q", {(0,): 2, (0, 1): 3, (1,): 1}, "R", "default"),
    ("p + {1: 1}", {(0,): 2, (0, 1): 3, (1,): 1}, "S", "default"),
    ("p + {1: 1.5}", {(0,): 2, (0, 1): 3, (1,): 1.5}, "R", "default"),
    ("{1: 1} + p", {(0,): 2, (0, 1): 3, (1,): 1}, "S", "default"),
    ("p + (1, 1)", {(0,): 2, (0, 1): 3, (1,): 1}, "S", "default"),
    ("p + (1, 1.0)", {(0,): 2, (0, 1): 3, (1,): 1}, "R", "default"),
    ("[1, 2] + p", {(0,): 2, (0, 1): 3, (1,): 2}, "S", "default"),
    ("p + {}", P_TERMS, "S", "default"),
    ("p - p2", {}, "S", "w"),
    ("p - 2", {(0,): 2, (0, 1): 3, (): -2}, "S", "u"),
    ("p - 0.5", {(0,): 2, (0, 1): 3, (): -0.5}, "R", "keep"),
    ("3 - p", {(0,): -2, (0, 1): -3, (): 3}, "S", "u"),
    ("2.5 - p", {(0,): -2, (0, 1): -3, (): 2.5}, "R", "keep"),
    ("p - q", {(0,): 2, (0, 1): 3, (1,): -1}, "R", "v if p is integer"),
    ("p - {1: 1}", {(0,): 2, (0, 1): 3, (1,): -1}, "S", "default"),
    ("p - {1: 0.5}", {(0,): 2, (0, 1): 3, (1,): -0.5}, "R", "default"),
    ("{1: 1} - p", {(0,): -2, (0, 1): -3, (1,): 1}, "S", "u"),
    ("{1: 0.5} - p", {(0,): -2, (0, 1): -3, (1,): 0.5}, "R", "keep"),
    ("p - (1, 1)", {(0,): 2, (0, 1): 3, (1,): -1}, "S", "default"),
    ("(1, 1) - p", {(0,): -2, (0, 1): -3, (1,): 1}, "S", "u"),
    ("(1, 0.5) - p", {(0,): -2, (0, 1): -3, (1,): 0.5}, "R", "keep"),
    ("-p", {(0,): -2, (0, 1): -3}, "S", "u"),
    ("p * 2", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("2 * p", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("p * 0.5", {(0,): 1, (0, 1): 1.5}, "R", "default"),
    ("0.5 * p", {(0,): 1, (0, 1): 1.5}, "R", "default"),
    ("p * 0", {}, "S", "default"),
    ("p * 1e-11", {}, "R", "default"),
    ("p * {(): 2}", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("p * {(): 0.5}", {(0,): 1, (0, 1): 1.5}, "R", "default"),
    ("{(): 2} * p", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("p * {}", {}, "S", "default"),
    ("p * ((), 2)", {(0,): 4, (0, 1): 6}, "S", "default"),
    ("p * ((), 0.5)", {(0,): 1, (0, 1): 1.5}, "R", "default"),
    ("(2,) * p", {(0,): 4, (0, 1): 6}, "S", "default"),
]


def expected_class(k, which):
    return k.cls if which == "S" else k.real


@all_kinds
@pytest.mark.parametrize("expr, terms, which, symbol", ROWS, ids=[r[0] for r in ROWS])
def test_arithmetic_table(k, expr, terms, which, symbol):
    p = poly(k, P_TERMS)
    p2 = poly(k, P_TERMS, "w")
    q = other(k, Q_TERMS)
    before = p.asdict()
    r = eval(expr, {"p": p, "p2": p2, "q": q, "np": np})
    cls = expected_class(k, which)
    assert type(r) is cls
    number = float if cls in (corvane.BinaryPoly, corvane.IsingPoly) else int
    assert r.asdict() == {key: number(v) for key, v in terms.items()}
    if symbol == "keep":  # a copy for the real classes, a converted (new) polynomial for the integer ones
        symbol = "default" if k.is_int else "u"
    if symbol == "v if p is integer":  # an integer minus a real is the negated real with p added
        symbol = "v" if k.is_int else "default"
    assert r.symbol == (k.symbol if symbol == "default" else symbol)
    assert r is not p and p.asdict() == before


@all_kinds
@pytest.mark.parametrize("in_place", [False, True])
def test_difference_with_the_sibling_kind_takes_its_order_and_symbol_from_the_subtrahend_of_real_kind(k, in_place):
    # An integer minus a real is the negated real with the integer's terms
    # added after it, as between polynomials of one kind; a real minus an
    # integer starts from the real, with the default symbol.
    p = poly(k, {(0,): 2, (2,): 5})
    q = other(k, {(1,): 1, (2,): 1})
    if in_place:
        p -= q
        r = p
    else:
        r = p - q
    if k.is_int:
        assert list(r.asdict().items()) == [((1,), -1.0), ((2,), 4.0), ((0,), 2.0)] and r.symbol == "v"
    else:
        assert list(r.asdict().items()) == [((0,), 2.0), ((2,), 4.0), ((1,), -1.0)] and r.symbol == k.symbol



def negated_q_then_p(p, q):
    """p - q as the difference is defined: the negated q, then every term of
    p added; a sum that vanishes leaves, and the last entry takes its place."""
    r = [(key, -c) for key, c in q.items()]
    where = {key: i for i, (key, _) in enumerate(r)}
    for key, c in p.items():
        if key not in where:
            where[key] = len(r)
            r.append((key, c))
            continue
        i = where.pop(key)
        s = r[i][1] + c
        if s != 0:
            r[i] = (key, s)
            where[key] = i
            continue
        last = r.pop()
        if i < len(r):
            r[i] = last
            where[last[0]] = i
    return r


@all_kinds
@pytest.mark.parametrize("seed", range(4))
def test_a_difference_starts_from_the_negated_subtrahend(k, seed):
    # It started from p's terms: asdict, iteration and the numbering of a
    # model's variables followed the other order.
    rng = np.random.default_rng(seed)
    for _ in range(60):
        keys = [tuple(sorted(set(rng.integers(0, 12, rng.integers(0, 3)).tolist()))) for _ in range(40)]
        q = {key: int(rng.integers(-3, 4)) or 1 for key in keys[:rng.integers(0, 25)]}
        p = {keys[i]: int(rng.integers(-3, 4)) or 1 for i in rng.permutation(len(keys))[:rng.integers(0, 25)]}
        cast = int if k.is_int else float
        pp, qq = k.cls({key: cast(c) for key, c in p.items()}), k.cls({key: cast(c) for key, c in q.items()})
        want = negated_q_then_p(pp.asdict(), qq.asdict())
        assert list((pp - qq).asdict().items()) == want
        assert list((k.cls(dict(qq.asdict())) - pp).asdict().items()) == negated_q_then_p(qq.asdict(), pp.asdict())


P_FIRST = [(0,), (0, 1), (5,)]
D_FIRST = [(5,), (0,), (0, 1)]
P_OUTER = [(0, 5), (0, 6), (0, 1, 5), (0, 1, 6)]  # p's terms times each of the other's, in turn
D_OUTER = [(0, 5), (0, 1, 5), (0, 6), (0, 1, 6)]  # the other's terms times each of p's, in turn


# The order of a result's terms (asdict, iteration, a model's numbering of
# variables): a dict on the left of + comes first; a difference starts from
# the negated subtrahend, but a real minuend less an integer subtrahend
# starts from the minuend; a product goes over the left operand's terms in
# turn. Each row: the order for the integer kinds, then for the real kinds
# (p is {(0,): 2, (0, 1): 3}, t of the partner class {(5,): 1, (6,): 1}).
@all_kinds
@pytest.mark.parametrize("expr, int_order, real_order", [
    ("{(5,): 1} + p", D_FIRST, D_FIRST),
    ("{(5,): 0.5} + p", D_FIRST, D_FIRST),
    ("{(5,): 1} - p", P_FIRST, P_FIRST),
    ("{(5,): 0.5} - p", D_FIRST, P_FIRST),
    ("((5,), 0.5) - p", D_FIRST, P_FIRST),
    ("p - {(5,): 1}", D_FIRST, P_FIRST),
    ("p - {(5,): 0.5}", D_FIRST, D_FIRST),
    ("p - ((5,), 1)", D_FIRST, P_FIRST),
    ("2.5 - p", [(), (0,), (0, 1)], [(0,), (0, 1), ()]),
    ("3 - p", [(0,), (0, 1), ()], [(0,), (0, 1), ()]),
    ("{(5,): 1, (6,): 1} * p", D_OUTER, D_OUTER),
    ("p * t", P_OUTER, P_OUTER),
    ("t * p", D_OUTER, D_OUTER),
])
def test_the_terms_of_a_result_come_in_the_order_of_its_form(k, expr, int_order, real_order):
    r = eval(expr, {"p": poly(k, P_TERMS), "t": other(k, {(5,): 1, (6,): 1})})
    assert list(r.asdict()) == (int_order if k.is_int else real_order)


@int_kinds
def test_a_difference_is_exact_where_the_negated_subtrahend_is_not(k):
    low = -2**31
    assert (k.cls({(1,): -1, (2,): 3}) - k.cls({(1,): low})).asdict() == {(1,): 2**31 - 1, (2,): 3}
    with pytest.raises(OverflowError):
        k.cls({(2,): 1}) - k.cls({(1,): low})

@pytest.mark.parametrize("k", KINDS, ids=repr)
def test_products_of_polynomials(k):
    x = k.cls((0, 1, 1), (1, 2, 1))  # x0 x1 + x1 x2
    y = k.cls((1, 2, 1))
    if k.binary:
        assert (x * y).asdict() == {(0, 1, 2): k.number(1), (1, 2): k.number(1)}
    else:
        assert (x * y).asdict() == {(0, 2): k.number(1), (): k.number(1)}
    assert type(x * k.partner((1, 2, 1))) is k.real
    assert type(k.partner((1, 2, 1)) * x) is k.real


def test_empty_products_and_sums_carry_the_default_symbol():
    a = poly(BINARY, {(0,): 1.0}, "x")
    assert (a * BINARY_INT.cls()).symbol == "q" and (a * BINARY_INT.cls()).asdict() == {}
    b = poly(ISING, {(0,): 1.0}, "x")
    assert (b + ISING_INT.cls()).symbol == "s"
    assert (ISING_INT.cls() + b).symbol == "s"


@all_kinds
def test_in_place_same_class_and_own_number_change_the_object(k):
    own = 2 if k.is_int else 2.0
    for op in ("+=", "-=", "*="):
        for operand in ("q", "own"):
            p = poly(k, P_TERMS)
            alias = p
            scope = {"p": p, "q": k.cls({(1,): 1}), "own": own}
            exec(f"p {op} {operand}", scope)
            assert scope["p"] is alias, (op, operand)
            assert alias.symbol == "u"


@all_kinds
@pytest.mark.parametrize("op", ["+=", "-=", "*="])
@pytest.mark.parametrize("operand", ["other_number", "q", "{1: 1}", "(1, 1)"])
def test_in_place_with_other_operands_makes_a_new_object(k, op, operand):
    p = poly(k, P_TERMS)
    scope = {"p": p, "q": other(k, Q_TERMS), "other_number": 2.0 if k.is_int else 2}
    expected = eval(f"p {op[0]} {operand}", dict(scope))
    exec(f"p {op} {operand}", scope)
    assert scope["p"] is not p
    assert same(scope["p"], expected)
    assert p.asdict() == P_TERMS


@all_kinds
def test_in_place_with_itself(k):
    p = k.cls((0, 3))
    p += p
    assert p.asdict() == {(0,): k.number(6)}
    p *= p
    assert p.asdict() == ({(0,): k.number(36)} if k.binary else {(): k.number(36)})
    p -= p
    assert p.asdict() == {}
    # Several terms: each one cancelled must not move another out of the way
    # of the terms still to be subtracted.
    q = k.cls({(0,): 1, (1,): 2, (0, 1): 3, (2,): 4})
    q -= q
    assert q.asdict() == {}


# Subtracting an operand from itself gives what subtracting an equal copy
# gives: an infinite or NaN coefficient leaves a NaN term, not zero.
@pytest.mark.parametrize("form", ["r = p - p", "p -= p; r = p", "r = a - a", "a -= a; r = a", "v -= v; r = v"])
@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingPoly])
def test_a_difference_with_itself_is_that_with_a_copy(cls, form):
    def fresh():
        return cls({(0,): float("inf"), (1,): float("nan"), (2,): 1.0})
    p = fresh()
    a = (corvane.BinaryPolyArray if cls is corvane.BinaryPoly else corvane.IsingPolyArray)([fresh(), fresh()])
    v = a[::-1]
    scope = {"p": p, "a": a, "v": v}
    exec(form, scope)
    got = scope["r"]
    copy_diff = fresh() - fresh()
    items = [got] if isinstance(got, cls) else got.tolist()
    for item in items:
        assert str(item) == str(copy_diff)


# A factor under the zero rule leaves no term, however large a coefficient
# it meets, and clears infinite and NaN coefficients too, in every form.
@pytest.mark.parametrize("form", ["r = p * 0", "r = 0 * p", "r = p * 0.0", "r = p * 1e-11", "r = p * 1e-10",
                                  "p *= 0; r = p", "p *= 0.0; r = p", "p *= 1e-10; r = p", "p *= -1e-10; r = p"])
@real_kinds
def test_a_zero_factor_leaves_nothing(k, form):
    scope = {"p": k.cls({(0,): 1e6, (1,): float("nan"), (0, 1): float("inf")})}
    exec(form, scope)
    assert scope["r"].asdict() == {}


def test_sum_of_a_list_stays_integer():
    r = sum([corvane.BinaryIntPoly((0, 1)), corvane.BinaryIntPoly((1, 2))])
    assert type(r) is corvane.BinaryIntPoly and r.asdict() == {(0,): 1, (1,): 2}


def test_real_constant_within_tolerance_adds_nothing():
    p = corvane.BinaryPoly((0, 2.0))
    r = p + 1e-11
    assert r is not p and r.asdict() == {(0,): 2.0}
    assert (corvane.BinaryPoly((0, 2.0), 1.5) - 1.5).asdict() == {(0,): 2.0}


@pytest.mark.parametrize("k", KINDS, ids=repr)
@pytest.mark.parametrize("expr", ["p * nan", "nan * p", "p * np.float64(nan)", "p / nan"])
def test_a_nan_factor_carries_into_every_term(k, expr):
    # NaN is no zero: the product keeps every term, each coefficient NaN.
    p = k.cls({(0,): 1, (0, 1): 3, (): 2})
    r = eval(expr, {"p": p, "nan": float("nan"), "np": np})
    values = r.asdict()
    assert sorted(values) == sorted(p.asdict())
    assert all(np.isnan(v) for v in values.values())


@pytest.mark.parametrize("expr, error, message", [
    ("p + 2 ** 31", RuntimeError, CAST_TERM),
    ("p + None", RuntimeError, CAST_TERM),
    ("p - None", RuntimeError, CAST_TERM),
    ("p * None", RuntimeError, CAST_TERM),
    ("None * p", RuntimeError, CAST_TERM),
    ("p + []", ValueError, ""),
    ("p + 'ab'", RuntimeError, CAST_TERM),
    ("p + (0, 2 ** 40)", RuntimeError, CAST_TERM),
    ("p + {0: 2 ** 40}", RuntimeError, CAST_TERM),
    ("p + {-1: 1.0}", RuntimeError, CAST_INDEX),
    ("p + {'a': 1}", ValueError, ""),
    ("p + other_kind", RuntimeError, CAST_TERM),
])
@all_kinds
def test_operands_that_are_no_terms(k, expr, error, message):
    p = k.cls((0, 1))
    other_kind = (corvane.IsingPoly if k.binary else corvane.BinaryPoly)((0, 1.0))
    with pytest.raises(error) as e:
        eval(expr, {"p": p, "other_kind": other_kind})
    assert str(e.value).startswith(message)
    assert p.asdict() == {(0,): k.number(1)}


def test_real_term_value_of_large_float_is_accepted():
    assert (corvane.BinaryPoly() + (0, 2.0 ** 40)).asdict() == {(0,): 2.0 ** 40}


@all_kinds
def test_plus_is_the_object_itself(k):
    p = k.cls((0, 1))
    assert +p is p
    # Unary operators name the class: unary plus on another kind of object
    # is no overload of this class.
    assert f"__pos__(self: corvane.{k.cls.__name__}) -> corvane.{k.cls.__name__}" in k.cls.__pos__.__doc__
    assert k.cls.__pos__(k.partner()) is NotImplemented


@int_kinds
@pytest.mark.parametrize("expr", [
    "p + big", "p + {0: 1}", "p + (0, 1)", "big + p", "p - (-big)", "p * 2", "2 * p", "p * p2", "-m",
    "p + p", "p - m", "p * {(): 2}", "{(): 2} * p", "p * ((), 2)",
])
def test_integer_overflow_raises(k, expr):
    p = k.cls((0, 2147483647))
    m = k.cls((0, -2147483648))
    scope = {"p": p, "p2": k.cls((1, 2)), "m": m, "big": 1}
    if expr in ("p + big", "big + p", "p - (-big)"):
        p = scope["p"] = k.cls(2147483647)
    with pytest.raises(OverflowError):
        eval(expr, scope)


@int_kinds
@pytest.mark.parametrize("stmt", ["p += 1", "p -= -1", "p *= 2", "p += p", "p -= m", "p *= p"])
def test_integer_overflow_in_place_leaves_the_object(k, stmt):
    p = k.cls((0, 2147483647), (1, 5), 2147483647)
    m = k.cls((0, -1), (1, 1), -1)
    before = p.asdict()
    scope = {"p": p, "m": m}
    with pytest.raises(OverflowError):
        exec(stmt, scope)
    assert scope["p"] is p and p.asdict() == before


@int_kinds
def test_exact_integer_edges(k):
    # a - p is exact even where -p alone would not fit
    p = k.cls(-2147483648)
    assert (-1 - p).asdict() == {(): 2147483647}
    assert (k.cls(-1) - (-2147483648)).asdict() == {(): 2147483647}
    q = k.cls(-1)
    q -= -2147483648
    assert q.asdict() == {(): 2147483647}
    # a real result converts before it negates
    assert (0.5 - p).asdict() == {(): 2147483648.5}
    assert (k.real() - p).asdict() == {(): 2147483648.0}


@real_kinds
def test_real_class_with_int_operand_in_place_is_new(k):
    p = k.cls((0, 1.0))
    alias = p
    p += 1
    assert p is not alias and alias.asdict() == {(0,): 1.0}


@all_kinds
@pytest.mark.parametrize("op", ["p * 3", "p * 2.5", "p / 4", "p // 2", "p + q", "q + p"])
def test_results_of_many_terms_keep_the_order_and_find_their_terms(k, op):
    # Enough terms that lookups go through the term map's hash index, which
    # these results build only when they are first looked up.
    if "//" in op and not k.is_int:
        pytest.skip("floor division is for the integer kinds")
    p = k.cls({(i, i + 1): 2 * i + 2 for i in range(30)})
    q = k.cls({(i,): 1 for i in range(3)})
    r = eval(op)
    if op == "q + p":
        keys = list(q.asdict()) + list(p.asdict())
    else:
        keys = list(p.asdict()) + (list(q.asdict()) if op == "p + q" else [])
    assert list(r.asdict()) == keys
    values = dict(r.asdict())
    r += k.cls({(5, 6): 1, (40,): 1})
    values[(5, 6)] += 1
    values[(40,)] = 1
    assert r.asdict() == values and list(r.asdict())[-1] == (40,)


@real_kinds
@pytest.mark.parametrize("form", ["p + q", "q + p", "p += q", "p - q"])
def test_a_partner_with_terms_of_many_variables_adds_exactly(k, form):
    # Keys of more than three variables are held apart from the term; the integer partner's are copied
    # into the real sum with their exact values.
    p = k.cls({(0,): 1.5, (0, 1, 2, 3): 0.5})
    q = k.partner({(0, 1, 2, 3): 2**31 - 1, (4, 5, 6, 7, 8): -3, (1,): 2})
    scope = {"p": p, "q": q}
    exec("r = " + form if "=" not in form else form + "\nr = p", scope)
    r = scope["r"]
    sign = -1 if form == "p - q" else 1
    want = {(0,): 1.5, (0, 1, 2, 3): 0.5 + sign * (2**31 - 1), (4, 5, 6, 7, 8): sign * -3.0, (1,): sign * 2.0}
    assert type(r) is k.cls and r.asdict() == want
    first = list(q.asdict()) if form == "q + p" else list(p.asdict())
    assert list(r.asdict())[:len(first)] == first


@int_kinds
@pytest.mark.parametrize("terms, want", [
    # a real value makes the sum real; the integers after it keep their exact values
    ({(0,): 1.5, (1,): 2**31 - 1, (2,): -2**31}, {(5,): 1.0, (0,): 1.5, (1,): 2147483647.0, (2,): -2147483648.0}),
    # integers that meet past 32 bits, then a real value: the exact 64-bit sum becomes real
    ({(0,): 2**31 - 1, (0, 0): 1, (1,): 0.5}, {(5,): 1.0, (0,): 2147483648.0, (1,): 0.5}),
    ({(0,): 2**31 - 1, (0, 0): 1, (0, 0, 0): 1, (1,): 0.5, (0, 0, 0, 0): -2}, {(5,): 1.0, (0,): 2147483647.0, (1,): 0.5}),
])
def test_a_dict_operand_that_turns_real_is_exact(k, terms, want):
    if not k.binary:
        # s s = 1: keys (0,), (0, 0), ... meet as the constant (), (2, 2), (3, 3), ... do
        ising = {(0,): (), (0, 0): (2, 2), (0, 0, 0): (3, 3), (0, 0, 0, 0): (4, 4)}
        terms = {ising.get(key, key): c for key, c in terms.items()}
        want = {() if key == (0,) else key: c for key, c in want.items()}
    p = k.cls({(5,): 1})
    r = p + terms
    assert type(r) is k.real and r.asdict() == want and list(r.asdict()) == list(want)
    assert p.asdict() == {(5,): 1}
    left = terms + p
    assert type(left) is k.real and left.asdict() == want

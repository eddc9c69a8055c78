"""The functions of the submodule `constraint`: overload choice, arguments,
the constraints they make (texts, tests, penalties) and their errors in the
order in which they are checked."""
import itertools
import math
import random

import pytest

import corvane
from corvane import constraint as K

from _constraint_kinds import FAMILIES, all_families, int_families, real_families

E = corvane.IntegerEncodingMethod
FUNCTIONS = ["penalty", "equal_to", "one_hot", "less_equal", "greater_equal", "clamp"]


def call(name, f):
    p = f.linear(3)
    return {"penalty": lambda: K.penalty(p), "equal_to": lambda: K.equal_to(p, 1),
            "one_hot": lambda: K.one_hot(p), "less_equal": lambda: K.less_equal(p, 2),
            "greater_equal": lambda: K.greater_equal(p, 1), "clamp": lambda: K.clamp(p, 1, 2)}[name]()


@all_families
@pytest.mark.parametrize("name", FUNCTIONS)
def test_each_kind_gets_its_own_constraint_class(f, name):
    assert type(call(name, f)) is f.cons


def test_overload_order():
    for name in FUNCTIONS:
        doc = getattr(K, name).__doc__
        firsts = [doc.index("poly: corvane." + prefix + "Poly,") for prefix in ("Binary", "BinaryInt", "Ising",
                                                                                "IsingInt")]
        assert firsts == sorted(firsts)
        # The array and view overloads follow every polynomial one.
        assert doc.index("poly: corvane.BinaryPolyArray,") > doc.index("poly: corvane.IsingIntPoly,")
    assert K.penalty.__doc__.count("poly: corvane.BinaryPoly,") == 2


@all_families
def test_defaults_and_keywords(f):
    p = f.linear(4)
    for name, bound in (("less_equal", "le"), ("greater_equal", "ge")):
        fn = getattr(K, name)
        short = fn(p, 2)
        full = fn(p, 2, "", E.Default)
        keywords = fn(method=E.Default, label="", **{bound: 2}, poly=p)
        assert str(short) == str(full) == str(keywords)
    assert str(K.clamp(p, 1, 3)) == str(K.clamp(poly=p, le=3, ge=1, method=E.Unary, label=""))
    with pytest.raises(TypeError):
        K.less_equal(p, 2, method=None)
    with pytest.raises(TypeError):
        K.less_equal(None, 2)


@all_families
@pytest.mark.parametrize("bound", [2.0, 2 ** 31, -2 ** 31 - 1, "2", None])
def test_range_bounds_are_32_bit_ints(f, bound):
    p = f.linear(4)
    for fn in (lambda: K.less_equal(p, bound), lambda: K.greater_equal(p, bound),
               lambda: K.clamp(p, bound, 3), lambda: K.clamp(p, 0, bound)):
        with pytest.raises(TypeError):
            fn()


# ---- penalty ------------------------------------------------------------------------------

@all_families
@pytest.mark.parametrize("kind, op", [("eq", "=="), ("le", "<="), ("ge", ">="), ("lt", "<"), ("gt", ">")])
def test_penalty_texts_of_each_form(f, kind, op):
    p = f.linear(2)
    c = K.penalty(p, **{kind: 1}, label="x")
    assert str(c) == f"x: {p} {op} 1" and c.penalty == p
    if not f.is_int:
        assert str(K.penalty(p, **{kind: 0.5})) == f"{p} {op} 0.5"


@all_families
def test_penalty_without_a_bound(f):
    p = f.linear(2)
    for c in (K.penalty(p), K.penalty(p, "x"), K.penalty(p, eq=None, gt=None, label="x")):
        assert str(c).endswith(f"{p} == 0")
        assert c.is_satisfied([0, 0]) and not c.is_satisfied([1, 0])
    assert str(K.penalty(p, "lbl")) == f"lbl: {p} == 0"


@all_families
def test_penalty_refuses_more_than_one_bound(f):
    with pytest.raises(ValueError):
        K.penalty(f.linear(2), le=3, ge=1)


@real_families
def test_penalty_second_positional_number_is_eq(f):
    c = K.penalty(f.linear(2), 2)
    assert str(c) == f"{f.linear(2)} == 2"


@int_families
def test_integer_penalty_bounds_are_ints(f):
    assert str(K.penalty(f.linear(2), le=3)).endswith("<= 3")
    with pytest.raises(TypeError):
        K.penalty(f.linear(2), le=3.5)


@pytest.mark.parametrize("kind, sat, unsat", [
    ("eq", [2], [1, 3]), ("le", [1, 2], [3]), ("ge", [2, 3], [1]), ("lt", [1], [2]), ("gt", [3], [2]),
])
def test_penalty_condition_tests(kind, sat, unsat):
    for f in FAMILIES:
        if not f.binary:
            continue
        c = K.penalty(f.linear(3), **{kind: 2})
        for n in sat:
            assert c.is_satisfied([1] * n + [0] * (3 - n))
        for n in unsat:
            assert not c.is_satisfied([1] * n + [0] * (3 - n))


def test_real_condition_tolerance():
    p = corvane.BinaryPoly(((0,), 1.0))
    assert K.penalty(p, le=1 - 5e-11).is_satisfied([1])
    assert not K.penalty(p, le=1 - 2e-10).is_satisfied([1])
    assert not K.penalty(p, lt=1 + 5e-11).is_satisfied([1])


# ---- equal_to and one_hot ------------------------------------------------------------------

@all_families
def test_equal_to(f):
    p = f.linear(2)
    lo, hi = (0, 2) if f.binary else (-2, 2)
    for v in (lo, hi):
        assert str(K.equal_to(p, v, "e")) == f"e: {p} == {v}"
    for v in (lo - 1, hi + 1):
        with pytest.raises(ValueError, match="^second argument must be in expected range$"):
            K.equal_to(p, v)
    c = K.equal_to(p, 1 if f.binary else 0)
    assert c.is_satisfied([1, 0] if f.binary else [1, -1]) and not c.is_satisfied([1, 1])


@pytest.mark.parametrize("kind", ["Binary", "Ising"])
@pytest.mark.parametrize("terms, value", [
    ({(): 1, (0,): 1}, 2), ({(): 5, (0,): 1, (1,): 1}, 6), ({(0,): 1, (1,): 1}, 1), ({(): -3, (0,): 2}, -3),
])
def test_an_integer_penalty_has_its_real_twins_terms_in_order(kind, terms, value):
    # The bound comes off the constant where the constant stands, as for the
    # real kinds; a model made of the penalty keeps that order.
    got = K.equal_to(getattr(corvane, kind + "IntPoly")(terms), value).penalty
    want = K.equal_to(getattr(corvane, kind + "Poly")(terms), float(value)).penalty
    assert list(got.asdict().items()) == [(k, int(v)) for k, v in want.asdict().items()]


@pytest.mark.parametrize("kind", [corvane.BinaryPoly, corvane.IsingPoly])
@pytest.mark.parametrize("order", list(itertools.permutations([0.7, 0.2, 0.1])))
def test_a_real_range_end_the_polynomial_takes_is_accepted_whatever_the_order_of_its_terms(kind, order):
    # 0.7 + 0.2 + 0.1 sums to 0.9999999999999999: the end of the range came
    # out below 1 in four orders of six, and one_hot refused a reachable 1.
    x = [kind({(i,): 1.0}) for i in range(3)]
    f = sum((c * v for c, v in zip(order, x)), kind())
    if kind is corvane.BinaryPoly:
        assert K.one_hot(f).is_satisfied([1, 1, 1])
        assert K.equal_to(1.0 - f, 0.0).is_satisfied([1, 1, 1])
    else:
        assert K.equal_to(f, 1.0).is_satisfied([1, 1, 1])
        assert K.equal_to(f, -1.0).is_satisfied([-1, -1, -1])
    for beyond in (1.0 + 2e-10, -1.0 - 2e-10 if kind is corvane.IsingPoly else -2e-10):
        with pytest.raises(ValueError, match="^second argument must be in expected range$"):
            K.equal_to(f, beyond)


@int_families
def test_integer_equal_to_takes_only_ints(f):
    with pytest.raises(TypeError):
        K.equal_to(f.linear(2), 1.0)


@real_families
def test_real_equal_to_takes_ints_and_refuses_nan(f):
    assert str(K.equal_to(f.linear(2), 1)).endswith("== 1")
    with pytest.raises(ValueError):
        K.equal_to(f.linear(2), float("nan"))


@all_families
def test_one_hot(f):
    p = f.linear(2)
    assert str(K.one_hot(p, "o")) == f"o: {p} == 1"
    for bad in (f.poly(), f.poly(((), -3)), -f.var(0) if f.binary else f.var(0) + f.poly(((), 3))):
        with pytest.raises(ValueError, match="^second argument must be in expected range$"):
            K.one_hot(bad)
    if f.binary:
        c = K.one_hot(p)
        assert [c.is_satisfied(s) for s in ([0, 0], [1, 0], [0, 1], [1, 1])] == [False, True, True, False]


# ---- range constraints -------------------------------------------------------------------

def binary_int_0_to_5():
    """x0 + 4 x1: the values 0, 1, 4 and 5, the range [0, 5]."""
    return corvane.BinaryIntPoly(((0,), 1), ((1,), 4))


SOLUTIONS = {0: [0, 0], 1: [1, 0], 4: [0, 1], 5: [1, 1]}


@pytest.mark.parametrize("lo, hi, penalty_published", [
    (0, 5, True), (-2, 9, True),  # always satisfied
    (-1, 0, True), (5, 7, True), (3, 3, True),  # one allowed value
    (4, 9, True), (1, 2, True),  # two allowed values
    (-3, 2, False), (1, 4, False),  # a slack: its variables cannot be published
])
def test_clamp_cases(lo, hi, penalty_published):
    f = binary_int_0_to_5()
    c = K.clamp(f, lo, hi, "c")
    assert str(c) == f"c: {lo} <= {f} <= {hi}"
    for v, s in SOLUTIONS.items():
        assert c.is_satisfied(s) == (lo <= v <= hi), v
    if penalty_published:
        pen = c.penalty
        for v, s in SOLUTIONS.items():
            assert (pen.decode(s) == 0) == (lo <= v <= hi), v
    else:
        with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
            c.penalty


@pytest.mark.parametrize("lo, hi, message", [
    (3, 1, "third argument must NOT be less than second one"),
    (9, -9, "third argument must NOT be less than second one"),
    (-5, -1, "third argument must NOT be less than expected minimum value"),
    (6, 8, "second argument must NOT be greater than expected maximum value"),
])
def test_clamp_errors_in_check_order(lo, hi, message):
    with pytest.raises(ValueError, match="^" + message + "$"):
        K.clamp(binary_int_0_to_5(), lo, hi)


@all_families
def test_inequality_texts_and_errors(f):
    p = f.linear(3)
    lo, hi = (0, 3) if f.binary else (-3, 3)
    assert str(K.less_equal(p, 2, "l")) == f"l: {p} <= 2"
    assert str(K.greater_equal(p, lo - 7)) == f"{p} >= {lo - 7}"
    assert str(K.clamp(p, lo - 1, hi + 1)) == f"{lo - 1} <= {p} <= {hi + 1}"
    with pytest.raises(ValueError, match="^second argument must NOT be less than expected minimum value$"):
        K.less_equal(p, lo - 1)
    with pytest.raises(ValueError, match="^second argument must NOT be greater than expected maximum value$"):
        K.greater_equal(p, hi + 1)


@real_families
def test_real_polynomials_must_take_integer_values(f):
    half = f.poly(((0,), 0.5))
    message = "^The given polynomial must be a subset of integers.$"
    for build in (lambda: K.less_equal(half, 1), lambda: K.greater_equal(half, -100),
                  lambda: K.clamp(half, 3, 1), lambda: K.clamp(half, 0, 1)):
        with pytest.raises(ValueError, match=message):
            build()
    halves = f.poly(((0,), 0.5), ((1,), 0.5))  # integer values on Ising variables only
    if f.binary:
        with pytest.raises(ValueError, match=message):
            K.less_equal(halves, 1)
    else:
        assert K.less_equal(halves, 0).is_satisfied([1, -1]) and not K.less_equal(halves, 0).is_satisfied([1, 1])


def spins_take_integer_values(p):
    terms = p.asdict()
    n = max((i for key in terms for i in key), default=-1) + 1
    for spins in itertools.product((1, -1), repeat=n):
        value = sum(c * math.prod(spins[i] for i in key) for key, c in terms.items())
        if abs(value - round(value)) > 1e-9:
            return False
    return True


def ising_variants():
    # Integer binary polynomials written over spins have integer values and
    # coefficients down to 2^-degree; a changed coefficient mostly breaks that.
    rng = random.Random(7)
    cases = []
    for _ in range(60):
        terms = {tuple(sorted(rng.sample(range(5), rng.randint(0, 4)))): float(rng.randint(-3, 3)) for _ in range(5)}
        p = corvane.BinaryPoly(terms).to_Ising()
        cases.append(p)
        items = list(p.asdict().items())
        key, c = items[rng.randrange(len(items))]
        cases.append(p + corvane.IsingPoly((key, rng.choice([0.5, 0.25, 0.125, 0.3, -0.0625]))))
    return cases


def ends_are_integers(p):
    terms = p.asdict()
    reach = sum(abs(c) for key, c in terms.items() if key)
    return all(abs(e - round(e)) <= 1e-10 for e in (p.constant() - reach, p.constant() + reach))


def test_spin_polynomials_must_take_integer_values_as_every_spin_shows():
    verdicts = []
    for p in ising_variants():
        try:
            K.less_equal(p, 1000)
            accepted = True
        except ValueError as e:
            assert str(e) == "The given polynomial must be a subset of integers."
            accepted = False
        assert accepted == (ends_are_integers(p) and spins_take_integer_values(p)), p
        verdicts.append((accepted, ends_are_integers(p)))
    # Refusals of both kinds and acceptances are all in the table.
    assert {(True, True), (False, True), (False, False)} <= set(verdicts)


@pytest.mark.parametrize("degree, coefficient, constant, accepted", [
    (22, 0.5, 0.5, True), (31, 0.5, 0.5, True), (40, 0.5, -0.5, True),
    (22, 0.3, 0.0, False), (31, 0.5, 0.0, False), (40, 0.25, 0.75, False), (33, 2.0 ** -33, 0.0, False),
])
def test_one_spin_term_of_high_degree_is_judged_without_writing_it_out(degree, coefficient, constant, accepted):
    # Written over 0/1 variables such a term has 2^degree terms.
    p = corvane.IsingPoly((tuple(range(degree)), coefficient), ((), constant))
    for build in (lambda: K.less_equal(p, 0), lambda: K.greater_equal(p, 0), lambda: K.clamp(p, 0, 1)):
        if accepted:
            build()
        else:
            with pytest.raises(ValueError, match="^The given polynomial must be a subset of integers.$"):
                build()


@pytest.mark.parametrize("terms", [
    # Quarter coefficients on two terms sharing a pair: the ends (0 and 1)
    # and the value at all spins +1 are integers, but s2 = -s3 gives 0.5.
    [((0, 1, 2), 0.25), ((0, 1, 3), 0.25), ((), 0.5)],
    [((0, 1, 2), -0.25), ((0, 1, 3), 0.25), ((), 0.5)],
    [((0, 1, 2, 3), 0.25), ((0, 1, 2, 4), 0.25), ((), 0.5)],
])
def test_spin_polynomial_with_integer_ends_but_a_fractional_value_is_refused(terms):
    p = corvane.IsingPoly(*terms)
    assert ends_are_integers(p) and not spins_take_integer_values(p)
    for build in (lambda: K.less_equal(p, 1), lambda: K.greater_equal(p, 0), lambda: K.clamp(p, 0, 1)):
        with pytest.raises(ValueError, match="^The given polynomial must be a subset of integers.$"):
            build()


@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingPoly])
def test_range_end_off_an_integer_by_more_than_the_tolerance_is_refused(cls):
    # Each coefficient is within 1e-10 of 1; their sum, the range's end, is
    # 2.7e-10 away from 3.
    p = cls(*[((i,), 1 + 9e-11) for i in range(3)])
    for build in (lambda: K.less_equal(p, 1), lambda: K.greater_equal(p, 1), lambda: K.clamp(p, 1, 2)):
        with pytest.raises(ValueError, match="^The given polynomial must be a subset of integers.$"):
            build()
    # Within the tolerance the same sum is accepted.
    q = cls(*[((i,), 1 + 3e-11) for i in range(3)])
    K.less_equal(q, 1)
    K.clamp(q, 1, 2)


@pytest.mark.parametrize("method", list(E.__members__.values()))
@pytest.mark.parametrize("build", [
    lambda f, c, m: K.less_equal(f, c + 3, "", m),
    lambda f, c, m: K.greater_equal(f, c + 2, "", m),
    lambda f, c, m: K.clamp(f, c + 1, c + 4, "", m),
    lambda f, c, m: K.equal_to(f, c),  # no method: the same for each
    lambda f, c, m: K.equal_to(f, c + 1),
], ids=["le", "ge", "clamp", "eq", "eq squared"])
def test_penalty_of_a_range_at_the_lowest_integer_is_that_of_the_range_moved_to_zero(method, build):
    # f - y is the same polynomial when f and the bounds move together.
    low = -2 ** 31
    f = corvane.BinaryIntPoly(((0,), 5), ((1,), 1))
    def model(c):
        return (c + corvane.BinaryIntPoly()).logical_model_poly
    assert model(build(f + low, low, method)) == model(build(f, 0, method))


@all_families
@pytest.mark.parametrize("method", list(E.__members__.values()) + [E(7)])
def test_methods_change_no_text_or_test(f, method):
    p = f.linear(6)
    c = K.less_equal(p, 3, "m", method)
    d = K.less_equal(p, 3, "m")
    assert str(c) == str(d)
    for s in ([1, 1, 1, 0, 0, 0], [1, 1, 1, 1, 0, 0]):
        assert c.is_satisfied(s) == d.is_satisfied(s)


def test_ising_penalties():
    s = corvane.IsingIntPoly(((0,), 1), ((1,), 1))
    two = corvane.IsingIntPoly(((0, 1), 2), ((0,), -3), ((1,), -3), ((), 4))
    assert K.greater_equal(s, 1).penalty == two
    assert K.greater_equal(s, 2).penalty == corvane.IsingIntPoly(((0, 1), 2), ((0,), -4), ((1,), -4), ((), 6))
    assert K.clamp(s, -5, -2).penalty == corvane.IsingIntPoly(((0,), 1), ((1,), 1), ((), 2))
    real = corvane.IsingPoly(((0,), 1.0), ((1,), 1.0))
    assert K.greater_equal(real, 1).penalty == two
    always = K.greater_equal(s, -2)
    assert always.penalty == corvane.IsingIntPoly() and always.is_satisfied([-1, -1])


def test_binary_penalties():
    f = corvane.BinaryIntPoly(((0,), 1), ((1,), 1))
    assert K.greater_equal(f, 1).penalty == corvane.BinaryIntPoly(((0, 1), 2), ((0,), -2), ((1,), -2), ((), 2))
    assert K.equal_to(f, 0).penalty == f  # unsquared at the minimum
    assert K.equal_to(f, 1).penalty == corvane.BinaryIntPoly(((0, 1), 2), ((0,), -1), ((1,), -1), ((), 1))


def test_penalty_of_an_equality_over_a_quadratic_polynomial():
    q = corvane.BinaryPoly(((0, 1), 1.0), ((2,), 1.0))
    with pytest.raises(RuntimeError) as error:
        K.equal_to(q, 1).penalty  # its square has a cubic term: the reduction draws a variable
    assert str(error.value) == "Publishing ancillary variables is prohibited."


# Slack weights in drawing order for a width of 7 (hi - lo), and whether the
# slack counts down from hi; the slack variables follow the constraint's ten.
SLACK_OF_WIDTH_7 = {
    E.Unary: ([1] * 7, False),
    E.Binary: ([1, 2, 4], False),
    E.InverseBinary: ([1, 2, 4], True),
    E.Linear: ([1, 1, 2, 2, 1], False),
    E.InverseLinear: ([1, 1, 2, 2, 1], True),
    E.Default: ([1, 2, 4], False),
    E(7): ([1, 2, 4], False),
}


@pytest.mark.parametrize("method", list(SLACK_OF_WIDTH_7), ids=str)
@pytest.mark.parametrize("relation", ["le", "ge", "clamp"])
@all_families
def test_each_method_reaches_its_encoding_in_a_model(f, relation, method):
    """Built into a model, the range constraints over ten variables draw the
    slack of the method right after those variables: the binary kinds with the
    method's weights, the Ising kinds always with one spin per allowed step."""
    x = f.linear(10)
    lo, hi = {"le": (0 if f.binary else -10, 7), "ge": (3, 10), "clamp": (2, 9)}[relation]
    c = {"le": lambda: K.less_equal(x, 7, "", method), "ge": lambda: K.greater_equal(x, 3, "", method),
         "clamp": lambda: K.clamp(x, 2, 9, "", method)}[relation]()
    n = f.number
    if f.binary:
        ws, inverse = SLACK_OF_WIDTH_7[method]
        y = f.poly(((), n(hi if inverse else lo)),
                   *[((10 + i,), n(-w if inverse else w)) for i, w in enumerate(ws)])
        d = x - y
    else:
        y = f.poly(((), n(lo + hi)), *[((10 + i,), n(1)) for i in range(hi - lo)])
        d = x * n(2) - y
    model = c + f.poly()
    assert model.logical_model_poly == d * d

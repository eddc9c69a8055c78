"""A model keeps the objective it was made from, whatever happens to the
caller's polynomial afterwards: a long objective is not copied when the model
is made (the two read the same terms until either changes), so ways of
changing, copying or dropping either side are checked against a model made
from a copy."""
import gc

import pytest

from corvane.constraint import equal_to
from _model_kinds import KINDS, all_kinds, matrix_of

N = 110  # variables: N * (N - 1) / 2 pairs, past the length from which terms are shared


def long_poly(k):
    """N linear terms and every pair of N variables, coefficients 1 to 7."""
    terms = {(i,): k.num(i % 5 + 1) for i in range(N)}
    terms.update({(i, j): k.num((3 * i + j) % 7 + 1) for i in range(N) for j in range(i + 1, N)})
    return k.poly(terms)


def read(m):
    """What a model gives of its objective and its logical form."""
    return (m.input_poly, m.logical_model_poly, m.logical_poly, m.logical_mapping, m.num_logical_vars)


def same_poly(a, b):
    """Equal terms in the same order, and the same symbol."""
    return list(a.asdict().items()) == list(b.asdict().items()) and a.symbol == b.symbol


def change(p, k, how):
    if how == "add a present term":
        p += k.term(0, 1, c=3)
    elif how == "add a new term":
        p += k.term(N + 5, c=2)
    elif how == "subtract a copy of itself":
        p -= k.poly(p)
    elif how == "multiply by a number":
        p *= 2
    elif how == "multiply by a variable":
        p *= k.term(N + 1)
    elif how == "divide":
        if k.is_int:
            p //= 2
        else:
            p /= 2
    elif how == "first power":
        p **= 1
    elif how == "set the symbol":
        p.symbol = "z"
    else:
        raise AssertionError(how)
    return p


CHANGES = ["add a present term", "add a new term", "subtract a copy of itself", "multiply by a number",
           "multiply by a variable", "divide", "first power", "set the symbol"]


def made(k, p, how):
    """A model of the objective p, made in one of the ways a user writes it."""
    own = equal_to(k.term(1) + k.term(2), k.num(0))
    other = equal_to(k.partner.term(1) + k.partner.term(2), k.partner.num(0))
    return {
        "alone": lambda: k.model(p),
        "constrained": lambda: k.model(p, own),
        "constructor, the other kind's constraint": lambda: k.real.model(p, other if not k.is_int else own),
        "plus a constraint": lambda: p + own,
        "plus a term": lambda: p + own * k.num(2),
        "plus a list": lambda: p + (own + own),
        "a constraint plus": lambda: own + p,
        "plus the other kind's constraint": lambda: p + other,
        "the other kind's constraint plus": lambda: other + p,
    }[how]()


# Every change for the models of the constructor; for the other ways of
# making a model, a change of a shared term in place and one that appends.
MADE_CASES = [(made_as, how) for made_as in ("alone", "constrained") for how in CHANGES] + [
    (made_as, how)
    for made_as in ("constructor, the other kind's constraint", "plus a constraint", "plus a term", "plus a list",
                    "a constraint plus", "plus the other kind's constraint", "the other kind's constraint plus")
    for how in ("add a present term", "add a new term")]


@all_kinds
@pytest.mark.parametrize("made_as, how", MADE_CASES)
def test_changing_the_objective_leaves_the_model(k, how, made_as):
    def model(p):
        return made(k, p, made_as)

    p = long_poly(k)
    expected = read(model(k.poly(p)))
    m = model(p)
    # Some of these operators change p in place, others bind a new object.
    changed = change(p, k, how)
    got = read(m)
    assert all(same_poly(a, b) for a, b in zip(got[:3], expected[:3]))
    assert got[3:] == expected[3:]
    # The objective changed as a polynomial nobody shares would.
    assert same_poly(changed, change(long_poly(k), k, how))
    if k.is_int and "other kind" in made_as:
        # Converted into the real kind: the default symbol.
        assert read(model(changed))[0].asdict() == changed.asdict()
    else:
        assert same_poly(read(model(changed))[0], changed)


@all_kinds
@pytest.mark.parametrize("order", ["objective first", "models first", "between"])
def test_objective_and_models_dropped_in_any_order(k, order):
    p = long_poly(k)
    reference = k.poly(p)
    models = [k.model(p) for _ in range(3)]
    if order == "objective first":
        del p
    elif order == "models first":
        del models[:2]
        p += k.term(0, c=1)
        del models[0]
        assert p == reference + k.term(0, c=1)
        return
    else:
        del models[1]
        p *= 3
        assert p == reference * 3
        del p
    gc.collect()
    for m in models:
        assert same_poly(m.input_poly, reference)
        assert m.logical_model_poly == reference


@all_kinds
def test_copies_of_a_shared_objective_are_its_own(k):
    # The model's input and logical polynomials, as it hands them out, read
    # its own terms until they are changed.
    p = long_poly(k)
    m = k.model(p)
    expected = read(k.model(long_poly(k)))
    copies = [k.poly(p), m.input_poly, m.logical_poly, m.logical_poly, k.model(m).input_poly]
    p += k.term(3, 4, c=5)
    for c in copies:
        assert c == long_poly(k)
        c += k.term(0, c=1)
        c *= k.term(N + 3)
    got = read(m)
    assert all(same_poly(a, b) for a, b in zip(got[:3], expected[:3]))
    assert p == long_poly(k) + k.term(3, 4, c=5)
    for c in copies:
        assert c == (long_poly(k) + k.term(0, c=1)) * k.term(N + 3)


@all_kinds
def test_model_of_an_array_element(k):
    arr = k.cls("PolyArray")([long_poly(k), k.term(0)])
    m = k.model(arr[0])
    arr += k.term(1, c=2)
    arr[0] = k.term(2)
    assert same_poly(m.input_poly, long_poly(k))
    assert arr[0] == k.term(2)
    assert arr[1] == k.term(0) + k.term(1, c=2)



def wide_equality(k, first):
    """An equality over 91 variables from `first`: its penalty has 4187 terms,
    past the length from which terms are shared."""
    return equal_to(k.poly({(first + i,): k.num(i % 3 + 1) for i in range(91)}), k.num(2))


DERIVED = ["copy", "plus", "plus from the left", "plus a list", "plus a real constraint"]
# An integer model with a real constraint gives a real model; a real model
# takes it as its own kind.
DERIVED_CASES = [pytest.param(k, how, "polynomial", id=f"{k!r}-{how}") for k in KINDS for how in DERIVED
                 if k.is_int or how != "plus a real constraint"]
DERIVED_CASES += [pytest.param(k, how, "matrix", id=f"{k!r}-{how}-matrix") for k in KINDS
                  for how in ("copy", "plus")]


def derive(m, k, how, c):
    """The new model of `how` from m (c: the constraint it adds)."""
    if how == "copy":
        return k.model(m)
    if how == "plus":
        return m + c
    if how == "plus from the left":
        return c + m
    if how == "plus a list":
        return m + (c * k.num(3) + equal_to(k.term(N + 300), k.num(1)))
    return m + equal_to(k.real.term(N + 200) + k.real.term(N + 201), 1.0)


def built_in_place(m, k, how, c):
    """The model derive gives, made by adding into m itself (no model copied)."""
    if how == "copy":
        return m
    if how in ("plus", "plus from the left"):
        m += c
    elif how == "plus a list":
        m += c * k.num(3) + equal_to(k.term(N + 300), k.num(1))
    else:
        m = k.real.model(m)
        m += equal_to(k.real.term(N + 200) + k.real.term(N + 201), 1.0)
    return m


@pytest.mark.parametrize("k, how, objective", DERIVED_CASES)
@pytest.mark.parametrize("changed", ["the source", "the new model", "neither", "both, by failed additions"])
def test_models_made_from_a_model_are_their_own(k, how, objective, changed):
    # A copy of a model, or the model of `model + x`, reads the long objective
    # and penalties where the source model holds them: whichever is changed
    # afterwards, each must stay the model it would be if built on its own.
    cubic = k.term(0, 1, 2, c=2)  # reduced: the logical form is not the input itself
    first = wide_equality(k, N)
    second = wide_equality(k, N + 60)  # meets the first in 31 variables
    later = wide_equality(k, N + 100)

    def fresh():
        if objective == "matrix":
            return k.model(matrix_of(k, [[(i + j) % 5 for j in range(N)] for i in range(N)]), k.num(1), first)
        return k.model(long_poly(k) + cubic, first)

    source = fresh()
    source.logical_model_poly  # the penalties are built before the share
    derived = derive(source, k, how, second)
    expected_source, expected_derived = fresh(), built_in_place(fresh(), k, how, second)
    if changed == "the source":
        source += later
        expected_source += later
    elif changed == "the new model":
        derived += later
        expected_derived += later
    elif changed == "both, by failed additions":
        broken = later + k.cls("Constraint")()  # the default constraint has no penalty generator
        for m in (source, derived):
            with pytest.raises(RuntimeError):
                m += broken
            with pytest.raises(RuntimeError):
                m + broken
    for got, want in ((source, expected_source), (derived, expected_derived)):
        a, b = read(got), read(want)
        assert all(same_poly(x, y) for x, y in zip(a[:3], b[:3]))
        assert a[3:] == b[3:]
        assert [str(c) for c in got.input_constraints] == [str(c) for c in want.input_constraints]
        assert type(got) is type(want)
    del source
    gc.collect()
    assert same_poly(derived.logical_model_poly, expected_derived.logical_model_poly)

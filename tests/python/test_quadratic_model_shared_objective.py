"""A model keeps the objective it was made from, whatever happens to the
caller's polynomial afterwards: a long objective is not copied when the model
is made (the two read the same terms until either changes), so ways of
changing, copying or dropping either side are checked against a model made
from a copy."""
import gc

import pytest

from corvane.constraint import equal_to
from _model_kinds import all_kinds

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


@all_kinds
@pytest.mark.parametrize("how", CHANGES)
@pytest.mark.parametrize("with_constraint", [False, True], ids=["alone", "constrained"])
def test_changing_the_objective_leaves_the_model(k, how, with_constraint):
    def model(p):
        return k.model(p, equal_to(k.term(1) + k.term(2), k.num(0))) if with_constraint else k.model(p)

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


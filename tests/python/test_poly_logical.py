"""&, |, ^, ~ and their reflected and in-place forms on the binary classes."""
import numpy as np
import pytest

from _poly_kinds import binary_kinds, same


def named(k, d, symbol="u"):
    p = k.cls(d)
    p.symbol = symbol
    return p


# p = x0 + x1 (symbol u), r = x1 (symbol v)
ROWS = [
    ("p & r", {(0, 1): 1, (1,): 1}, "q"),
    ("p | r", {(0,): 1, (1,): 1, (0, 1): -1}, "q"),
    ("p ^ r", {(0,): 1, (0, 1): -2}, "q"),
    ("p & True", {(0,): 1, (1,): 1}, "u"),
    ("True & p", {(0,): 1, (1,): 1}, "u"),
    ("p & False", {}, "q"),
    ("p | True", {(): 1}, "q"),
    ("False | p", {(0,): 1, (1,): 1}, "u"),
    ("p ^ True", {(0,): -1, (1,): -1, (): 1}, "u"),
    ("True ^ p", {(0,): -1, (1,): -1, (): 1}, "u"),
    ("p ^ False", {(0,): 1, (1,): 1}, "u"),
    ("~p", {(0,): -1, (1,): -1, (): 1}, "u"),
    ("p & 2", {(0,): 1, (1,): 1}, "u"),
    ("p & 0.5", {(0,): 1, (1,): 1}, "u"),
    ("p & 0", {}, "q"),
    ("p & None", {}, "q"),
    ("p & np.bool_(False)", {}, "q"),
    ("2 | p", {(): 1}, "q"),
]


@binary_kinds
@pytest.mark.parametrize("expr, terms, symbol", ROWS, ids=[r[0] for r in ROWS])
def test_logical_table(k, expr, terms, symbol):
    p = named(k, {0: 1, 1: 1})
    r = named(k, {1: 1}, "v")
    out = eval(expr, {"p": p, "r": r, "np": np})
    assert type(out) is k.cls and out is not p
    assert out.asdict() == {key: k.number(v) for key, v in terms.items()}
    assert out.symbol == symbol
    assert p.asdict() == {(0,): k.number(1), (1,): k.number(1)}


@binary_kinds
def test_single_variable_identities(k):
    x = named(k, {0: 1})
    assert (x & x).asdict() == (x | x).asdict() == {(0,): k.number(1)}
    assert (x ^ x).asdict() == {}
    assert (~k.cls(1)).asdict() == {} and (~k.cls()).asdict() == {(): k.number(1)}
    assert same(~~x, x)


# in-place forms: statement, terms of p afterwards, symbol of p afterwards
IN_PLACE = [
    ("p &= r", {(0, 1): 1, (1,): 1}, "u"),
    ("p |= r", {(0,): 1, (1,): 1, (0, 1): -1}, "u"),
    ("p ^= r", {(0,): 1, (0, 1): -2}, "u"),
    ("p &= True", {(0,): 1, (1,): 1}, "u"),
    ("p &= False", {}, "q"),
    ("p |= True", {(): 1}, "q"),
    ("p |= False", {(0,): 1, (1,): 1}, "u"),
    ("p ^= True", {(0,): -1, (1,): -1, (): 1}, "u"),
    ("p ^= False", {(0,): 1, (1,): 1}, "u"),
    ("p &= p", {(0,): 1, (1,): 1, (0, 1): 2}, "u"),
    ("p |= p", {(0,): 1, (1,): 1, (0, 1): -2}, "u"),
    ("p ^= p", {(0, 1): -4}, "u"),
]


@binary_kinds
@pytest.mark.parametrize("stmt, terms, symbol", IN_PLACE, ids=[r[0] for r in IN_PLACE])
def test_in_place_logical_operators_change_the_object(k, stmt, terms, symbol):
    p = named(k, {0: 1, 1: 1})
    scope = {"p": p, "r": named(k, {1: 1}, "v")}
    exec(stmt, scope)
    assert scope["p"] is p
    assert p.asdict() == {key: k.number(v) for key, v in terms.items() if v}
    assert p.symbol == symbol


@binary_kinds
@pytest.mark.parametrize("expr", ["p & q", "q & p", "p | {0: 1}", "p ^ 'a'", "p & ising", "p | (0, 1)"])
def test_logical_operators_take_only_the_same_class_or_a_bool(k, expr):
    import corvane
    scope = {"p": k.cls((0, 1)), "q": k.partner((0, 1)), "ising": corvane.IsingPoly((0, 1.0))}
    with pytest.raises(TypeError):
        eval(expr, scope)

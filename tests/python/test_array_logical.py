"""&, |, ^ and ~ of binary arrays and views, element by element under broadcasting."""
import numpy as np
import pytest

import corvane
from _array_kinds import array_class, symbols
from _poly_kinds import BINARY, BINARY_INT, ISING, ISING_INT, binary_kinds

OPS = {"&": lambda a, b: a & b, "|": lambda a, b: a | b, "^": lambda a, b: a ^ b}


def at_level(a, level):
    own = int(type(a).__name__[-1]) if a.isview else 0
    for _ in range(level - own):
        a = a.view()
    return a


def texts(a):
    return [str(p) for p in np.asarray(a.tolist(), dtype=object).reshape(-1)]


def sample(k):
    """[x0, 1, 0, x0 + 1] of the kind."""
    x0 = symbols(k, 1)[0]
    return array_class(k)([x0, k.cls(1), k.cls(0), x0 + k.cls(1)])


@binary_kinds
@pytest.mark.parametrize("level", range(4))
@pytest.mark.parametrize("op, operand, want", [
    ("&", True, ["q_0", "1", "0", "q_0 + 1"]),
    ("&", False, ["0", "0", "0", "0"]),
    ("|", True, ["1", "1", "1", "1"]),
    ("|", False, ["q_0", "1", "0", "q_0 + 1"]),
    ("^", True, ["- q_0 + 1", "0", "1", "- q_0"]),
    ("^", False, ["q_0", "1", "0", "q_0 + 1"]),
    ("&", 2, ["q_0", "1", "0", "q_0 + 1"]),
    ("&", None, ["0", "0", "0", "0"]),
    ("&", 0.5, ["q_0", "1", "0", "q_0 + 1"]),
    ("&", np.bool_(True), ["q_0", "1", "0", "q_0 + 1"]),
    # a numpy array of no dimension cannot be iterated: it counts by its truth value, as a numpy number does
    ("&", np.array(3), ["q_0", "1", "0", "q_0 + 1"]),
    ("^", np.array(3), ["- q_0 + 1", "0", "1", "- q_0"]),
    ("|", np.array(0.0), ["q_0", "1", "0", "q_0 + 1"]),
])
def test_bool_operands(k, level, op, operand, want):
    a = at_level(sample(k), level)
    r = OPS[op](a, operand)
    assert type(r) is array_class(k)
    assert texts(r) == want
    assert texts(OPS[op](operand, a)) == want  # reflected
    assert texts(a) == texts(sample(k))


@binary_kinds
def test_the_or_and_xor_truth_tables(k):
    a = array_class(k)([k.cls(0), k.cls(0), k.cls(1), k.cls(1)])
    b = array_class(k)([k.cls(0), k.cls(1), k.cls(0), k.cls(1)])
    assert texts(a & b) == ["0", "0", "0", "1"]
    assert texts(a | b) == ["0", "1", "1", "1"]
    assert texts(a ^ b) == ["0", "1", "1", "0"]


@binary_kinds
def test_polynomial_operands_and_symbols(k):
    x = symbols(k, 2, symbol="z")
    a = array_class(k)(x)
    assert texts(a & x[1]) == ["q_0 q_1", "q_1"]
    assert texts(a | x[1]) == ["- q_0 q_1 + q_0 + q_1", "q_1"]
    assert texts(a ^ x[1]) == ["- 2 q_0 q_1 + q_0 + q_1", "0"]
    assert texts(~a) == ["- z_0 + 1", "- z_1 + 1"]  # ~ keeps each element's symbol
    assert all(t == t2 for t, t2 in zip(texts(~~a), ["z_0", "z_1"]))


@binary_kinds
def test_invert_of_constants(k):
    a = array_class(k)([k.cls(0), k.cls(1), k.cls(2)])
    assert texts(~a) == ["1", "0", "-1"]


@binary_kinds
def test_list_items_are_constants(k):
    a = array_class(k)(symbols(k, 1))
    assert texts(a ^ [2]) == ["- 3 q_0 + 2"]
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: True"):
        a & [True]


@binary_kinds
def test_broadcast_and_in_place(k):
    a = array_class(k)(symbols(k, 3)).reshape(1, 3)
    b = array_class(k)((2, 3))
    assert (a & b).shape == (2, 3)
    c = a
    a &= True
    assert a is c
    a |= b
    assert a.shape == (2, 3)
    with pytest.raises(RuntimeError, match="Incompatible dimension"):
        a & array_class(k)((2,))


@binary_kinds
def test_in_place_on_a_view_writes_the_viewed_array(k):
    a = array_class(k)(symbols(k, 6)).reshape(2, 3)
    v = a[0]
    v &= False
    assert texts(a) == ["0", "0", "0", "q_3", "q_4", "q_5"]
    before = texts(a)
    with pytest.raises(RuntimeError):
        v = a[0]
        v &= array_class(k)((2, 3))
    assert texts(a) == before


@binary_kinds
def test_overlapping_in_place_views_read_old_values(k):
    a = array_class(k)([k.cls(1), k.cls(0), k.cls(1)])
    v = a[1:]
    v ^= a[:2]
    assert texts(a) == ["1", "1", "1"]


def test_integer_kind_with_a_float_operand_is_real():
    a = array_class(BINARY_INT)(symbols(BINARY_INT, 2))
    r = a & [0.5, 1]
    assert type(r) is corvane.BinaryPolyArray
    assert texts(r) == ["0.5 q_0", "q_1"]


@pytest.mark.parametrize("k", [ISING, ISING_INT], ids=repr)
def test_ising_arrays_have_no_logical_operators(k):
    a = array_class(k)((2,))
    for f in (lambda: ~a, lambda: a & True, lambda: a | a, lambda: a ^ k.cls(1), lambda: ~a[0:1]):
        with pytest.raises(TypeError):
            f()


def test_views_and_hostile_operands_in_a_child_interpreter():
    from _child import run_child
    out = run_child("""
        import corvane
        a = corvane.gen_symbols(corvane.BinaryPoly, 1, 3)
        v = a[0]
        a ^= corvane.BinaryPolyArray((2, 3))
        del a
        print(v.shape, v)
        b = corvane.gen_symbols(corvane.BinaryPoly, 2)
        loop = []
        loop.append(loop)
        for operand in ("ab", loop, [[1], [2, 3]], ["x"]):
            for f in (lambda: b & operand, lambda: b == operand, lambda: b.__ixor__(operand)):
                try:
                    f()
                except (ValueError, RecursionError, RuntimeError) as e:
                    print(type(e).__name__)
        print(b)
    """)
    lines = out.splitlines()
    assert lines[0] == "(3,) [q_0, q_1, q_2]"
    assert lines[-1] == "[q_0, q_1]"


@binary_kinds
@pytest.mark.parametrize("operand", [object(), "x"])
def test_operands_without_a_row_are_type_errors(k, operand):
    a = sample(k)
    for f in (lambda: a & operand, lambda: operand | a, lambda: a ^ operand):
        with pytest.raises((TypeError, ValueError)):
            f()
    assert texts(a) == texts(sample(k))

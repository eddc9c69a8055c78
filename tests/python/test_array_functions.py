"""The array module functions: einsum (and sum_poly with subscripts),
decode_solution over dicts and nested lists, and the symbol generators."""
import gc
import itertools
import re
import types

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, dtype, poly, symbols, values
from _poly_kinds import BINARY, BINARY_INT, INT_KINDS, ISING, ISING_INT, KINDS, all_kinds, int_kinds, real_kinds

CAST = "Unable to cast Python instance to C++ type (compile in debug mode for details)"

# ---- einsum --------------------------------------------------------------------------------------

CONTRACTIONS = [
    ("ij,jk->ik", [(2, 3), (3, 4)]),
    ("ij,jk", [(2, 3), (3, 4)]),
    ("i->", [(5,)]),
    ("ii->i", [(3, 3)]),
    ("ii", [(3, 3)]),
    ("ij->ji", [(2, 3)]),
    ("i,j->ij", [(2,), (3,)]),
    ("ijk,kj->i", [(2, 3, 4), (4, 3)]),
    ("ab,bc,cd->da", [(2, 3), (3, 2), (2, 2)]),
    ("i,i,i", [(4,), (4,), (4,)]),
    (",i->i", [(), (3,)]),
    ("iij->j", [(2, 2, 3)]),
]


@all_kinds
@pytest.mark.parametrize("subscripts, shapes", CONTRACTIONS, ids=[c[0] for c in CONTRACTIONS])
def test_einsum_of_constants_equals_numpy(k, subscripts, shapes):
    rng = np.random.default_rng(len(subscripts))
    data = [rng.integers(-3, 4, size=s) if k.is_int else rng.integers(-3, 4, size=s) * 0.5 for s in shapes]
    operands = [array_class(k)(d) if d.ndim else array_class(k)(()) for d in data]
    data = [d if d.ndim else np.zeros(()) for d in data]
    # No implicit output here: without "->" every label is summed.
    want = np.einsum(subscripts if "->" in subscripts else subscripts + "->", *data)
    got = corvane.einsum(subscripts, *operands)
    if want.ndim == 0:
        assert type(got) is k.cls
        assert float(array_class(k)([got])) == want
    else:
        assert type(got) is array_class(k)
        np.testing.assert_array_equal(values(got), want.astype(dtype(k)))
    assert repr(corvane.sum_poly(subscripts, *operands)) == repr(got)


def nested(k, shape, start=0):
    """Nested lists of fresh variables in row-major order."""
    flat = symbols(k, int(np.prod(shape)), start)
    return np.array(flat + [None], dtype=object)[:-1].reshape(shape).tolist()


@all_kinds
def test_einsum_of_variables_equals_a_scalar_loop(k):
    a, b = nested(k, (2, 3)), nested(k, (3, 4), 10)
    got = corvane.einsum("ij,jk->ik", array_class(k)(a), array_class(k)(b))
    want = [[sum((a[i][j] * b[j][kk] for j in range(3)), k.cls()) for kk in range(4)] for i in range(2)]
    assert repr(got) == repr(array_class(k)(want))
    v = nested(k, (3,), 20)
    m = nested(k, (3, 3), 30)
    trace = corvane.einsum("i,ij,j", array_class(k)(v), array_class(k)(m), array_class(k)(v))
    loop = sum((v[i] * m[i][j] * v[j] for i in range(3) for j in range(3)), k.cls())
    assert repr(trace) == repr(loop)


def test_einsum_follows_the_variable_rules():
    x = symbols(BINARY, 1)[0]
    s = symbols(ISING, 1)[0]
    assert repr(corvane.einsum("i,i", corvane.BinaryPolyArray([x]), [x])) == "q_0"
    assert repr(corvane.einsum("i,i", corvane.IsingPolyArray([s]), [s])) == "1"


@pytest.mark.parametrize("subscripts, operands, error, text", [
    ("i", lambda: [[1, 2]], RuntimeError, "operand is not polynomial array. Maybe numpy einsum should be called."),
    ("i", lambda: [np.arange(3.0)], RuntimeError, "operand is not polynomial array. Maybe numpy einsum should be called."),
    ("i", lambda: [], RuntimeError, "operand is not polynomial array. Maybe numpy einsum should be called."),
    ("i,i", lambda: [corvane.BinaryPolyArray([1]), 5], ValueError, "operand is not iterable object"),
    ("i,i", lambda: [corvane.BinaryPolyArray([1]), {0: 1.0}], ValueError, "operand is not iterable object"),
    ("i,i", lambda: [corvane.BinaryPolyArray([1]), types.MappingProxyType({0: 1.0})], ValueError,
     "operand is not iterable object"),
    (",i", lambda: [np.array(2.0), corvane.BinaryPolyArray([1])], ValueError, "operand is not iterable object"),
    ("i,", lambda: [corvane.BinaryPolyArray([1]), np.array(2)], ValueError, "operand is not iterable object"),
    ("ij->iij", lambda: [corvane.BinaryPolyArray([[1]])], ValueError,
     "einstein sum subscripts string includes output subscript 'i' multiple times"),
    ("ij->jjii", lambda: [corvane.BinaryPolyArray([[1]])], ValueError,
     "einstein sum subscripts string includes output subscript 'i' multiple times"),
    ("ij, jk->ik", lambda: [corvane.BinaryPolyArray((3, 3)), corvane.BinaryPolyArray((3, 3))], ValueError,
     "dimension of array does not match the number of indices in equation"),
    ("i", lambda: [corvane.BinaryPolyArray((3, 3))], ValueError,
     "dimension of array does not match the number of indices in equation"),
    ("ii", lambda: [corvane.BinaryPolyArray((2, 3))], ValueError,
     "operands could not be broadcast together with remapped shapes"),
    ("i,i", lambda: [corvane.BinaryPolyArray(3), corvane.BinaryPolyArray(1)], ValueError,
     "operands could not be broadcast together with remapped shapes"),
    ("i", lambda: [corvane.BinaryPolyArray(0)], ValueError,
     "operands could not be broadcast together with remapped shapes"),
    ("i", lambda: [corvane.BinaryPolyArray(1), corvane.BinaryPolyArray(1)], ValueError,
     "more operands provided to einstein sum function than specified in the subscripts string"),
    ("i,i", lambda: [corvane.BinaryPolyArray(1)], ValueError,
     "fewer operands provided to einstein sum function than specified in the subscripts string"),
    ("ij->ik", lambda: [corvane.BinaryPolyArray((2, 3))], ValueError,
     "einstein sum subscripts string included output subscript 'k' which never appeared in an input"),
    ("i,i->ij", lambda: [corvane.BinaryPolyArray(2), corvane.BinaryPolyArray(2)], ValueError,
     "einstein sum subscripts string included output subscript 'j' which never appeared in an input"),
    ("i,", lambda: [corvane.BinaryPolyArray(1)], ValueError,
     "fewer operands provided to einstein sum function than specified in the subscripts string"),
])
def test_einsum_errors(subscripts, operands, error, text):
    with pytest.raises(error) as e:
        corvane.einsum(subscripts, *operands())
    assert str(e.value) == text


def test_einsum_picks_the_kind_and_converts_the_other_operands():
    b = corvane.BinaryPolyArray([1, 2])
    i = corvane.IsingPolyArray(symbols(ISING, 2))
    with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: s_0$"):
        corvane.einsum("i,i", i, b)  # a BinaryPoly summation
    assert type(corvane.einsum("i,i", [3, 4], b)) is corvane.BinaryPoly  # the array's position does not matter
    assert repr(corvane.einsum("i,i", b, np.array([3, 4]))) == "11"
    assert repr(corvane.einsum("i,i", b, (3, 4))) == "11"
    assert type(corvane.einsum("i->i", b)) is corvane.BinaryPolyArray  # shape (2,)
    assert type(corvane.einsum("i->i", corvane.BinaryPolyArray(1))) is corvane.BinaryPolyArray
    assert repr(corvane.einsum(b"i->", b)) == "3"
    with pytest.raises(TypeError):
        corvane.einsum(subscripts="i")
    with pytest.raises(TypeError):
        corvane.einsum(1, b)


@int_kinds
def test_an_integer_einsum_with_reals_runs_in_the_real_twin(k):
    a = array_class(k)([1, 2])
    assert type(corvane.einsum("i,i", a, a)) is k.cls
    r = corvane.einsum("i,i", a, [0.5, 1])
    assert type(r) is k.real and repr(r) == "2.5"
    r = corvane.einsum("i,j->ij", a, np.array([0.25]))
    assert type(r) is array_class(k.real) and repr(r) == "[[0.25],\n [ 0.5]]"
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        corvane.einsum("i,i", a, array_class(k.partner)([1, 2]))  # the partner kind stays refused


@int_kinds
@pytest.mark.parametrize("order", [(0, 1, 2), (1, 0, 2), (2, 1, 0)])
def test_an_integer_operand_converted_before_a_real_one_is_read_as_real(k, order):
    # The array, a list of integers (converted in the kind) and a list holding reals, in any order: the
    # whole sum in the real twin, each integer exact there.
    a = array_class(k)([k.cls({(0,): 2**31 - 1}), k.cls({(1,): 3})])
    operands = [a, [1, -2**31], [0.5, 1.5]]
    subscripts = ",".join("i" for _ in order) + "->"
    r = corvane.einsum(subscripts, *[operands[t] for t in order])
    assert type(r) is k.real
    assert r.asdict() == {(0,): (2**31 - 1) * 0.5, (1,): 3 * -2**31 * 1.5}


@int_kinds
def test_integer_einsum_never_wraps(k):
    a = array_class(k)([2**30, 2**30])
    with pytest.raises(OverflowError):
        corvane.einsum("i,i", a, [4, 1])


@all_kinds
def test_einsum_finds_the_keys_of_an_earlier_product_of_several_terms(k):
    # The first product adds its terms in their order, (3) then (1); the later (3) comes above the last key
    # added and must still be summed into the term already there.
    x = symbols(k, 4)
    items = [x[3] + x[1], x[3], x[1] * x[2], x[0]]
    got = corvane.einsum("i,i->", array_class(k)(items), [1, 1, 1, 1])
    want = k.cls()
    for p in items:
        want += p
    assert list(got.asdict().items()) == list(want.asdict().items()) and got.count() == want.count()


@real_kinds
@pytest.mark.parametrize("factors", [
    [1e-6, 1e-6, 1e6],
    [{(0,): 1e-6}, {(1,): 1e-6}, {(): 1e6}],
    [{(0,): 1e-6}, {(): 1e-6}, {(1,): 1e6}],
])
def test_an_einsum_product_stops_once_its_running_coefficient_is_zero(k, factors):
    # 1e-6 * 1e-6 is zero under the zero rule: the product adds nothing, as the product of the polynomials
    # does, although the last factor would bring it back to 1e-6.
    operands = [array_class(k)([k.cls(f)]) for f in factors]
    got = corvane.einsum("i,i,i->", *operands)
    want = einsum_loop(k, "i,i,i->", [[k.cls(f)] for f in factors])[0]
    assert want.count() == 0
    assert got.count() == 0 and type(got) is k.cls


def einsum_loop(k, subscripts, data):
    """einsum written out: every result element in row-major order, the summed labels in order of first
    appearance (the last fastest), each product started from the constant 1 and added term by term."""
    inputs, _, output = subscripts.partition("->")
    terms = inputs.split(",")
    labels = list(output) + [c for c in dict.fromkeys(inputs.replace(",", "")) if c not in output]
    size = {}
    for t, d in zip(terms, data):
        for c in t:
            size[c] = len(d)
            d = d[0]
    result = {}
    for idx in itertools.product(*(range(size[c]) for c in labels)):
        at = dict(zip(labels, idx))
        prod = k.cls(1)
        for t, d in zip(terms, data):
            for c in t:
                d = d[at[c]]
            prod = prod * d
        acc = result.setdefault(idx[:len(output)], k.cls())
        acc += prod
    return [result[i] for i in itertools.product(*(range(size[c]) for c in output))]


def einsum_data(k, kind, shape, rng, nvar=6):
    """Nested lists of polynomials: fresh variables ("vars"), numbers with zeros ("nums"), antisymmetric
    numbers ("skew", square), or a mixture of zeros, numbers, variables, monomials with coefficients and
    sums of several terms over nvar variables ("mixed")."""
    num = (lambda: int(rng.integers(-3, 4))) if k.is_int else (lambda: float(rng.choice([0.1, 0.2, 0.3, -0.7, 1.5])))
    count = int(np.prod(shape))
    if kind == "vars":
        flat = symbols(k, count)
    elif kind == "nums":
        flat = [k.cls(int(v) if k.is_int else float(v)) for v in (rng.integers(-2, 3, count) * (1 if k.is_int else 0.3))]
    elif kind == "skew":
        a = rng.integers(-3, 4, shape)
        a = a - a.T
        a[rng.random(shape) < 0.2] += 1  # some pairs do not cancel
        flat = [k.cls(int(v) if k.is_int else float(v) / 10) for v in a.ravel()]
    else:
        def one():
            r = rng.integers(6)
            if r == 0:
                return k.cls()
            if r == 1:
                return k.cls(num())
            if r in (2, 3):
                return k.cls({tuple(int(i) for i in rng.integers(nvar, size=int(rng.integers(1, 4)))): num()})
            p = k.cls()
            for _ in range(int(rng.integers(2, 4))):
                p += k.cls({tuple(int(i) for i in rng.integers(nvar, size=int(rng.integers(0, 3)))): num()})
            return p
        flat = [one() for _ in range(count)]
    if not shape:
        return flat[0]
    return np.array(flat + [None], dtype=object)[:-1].reshape(shape).tolist()


# (subscripts, operands as (kind, shape)); "x" and "x+1" are the variables and their rows rolled by one.
# The n = 20 sums of 8000 products take their room after a first share of products; the n = 32 sums of
# 32768 products each also fetch their keys' slots ahead; the
# n = 52 ones (140608 products) are summed in shares on several threads where no key can be in two shares
# (the tour, and the cancelling pairs within a row) and on one thread where one can ("i,ij,j->") or a
# factor has several terms. The 400 x 400 outer product's elements are shared out among the cores.
EINSUM_LOOPS = [
    ("ta,ab,tb->", [("vars", (20, 20)), ("skew", (20, 20)), ("x", None)]),
    ("ta,ab,tb->", [("mixed", (20, 20)), ("mixed", (20, 20)), ("mixed", (20, 20))]),
    ("ta,ab,tb->", [("vars", (32, 32)), ("nums", (32, 32)), ("x+1", None)]),
    ("ta,ab,tb->", [("vars", (32, 32)), ("skew", (32, 32)), ("x", None)]),
    ("ta,ab,tb->", [("mixed", (32, 32)), ("mixed", (32, 32)), ("mixed", (32, 32))]),
    ("ta,ab,tb->", [("vars", (52, 52)), ("nums", (52, 52)), ("x+1", None)]),
    ("ta,ab,tb->", [("vars", (52, 52)), ("skew", (52, 52)), ("x", None)]),
    ("ta,ab,tb->", [("mixed", (52, 52)), ("mixed", (52, 52)), ("mixed", (52, 52))]),
    ("i,ij,j->", [("vars", (371,)), ("nums", (371, 371)), ("x", None)]),
    ("i,j->ij", [("mixed", (400,)), ("mixed", (400,))]),
    ("ta,ab,tb->t", [("vars", (8, 8)), ("skew", (8, 8)), ("x", None)]),
    ("ij,jk->ik", [("mixed", (3, 4)), ("mixed", (4, 2))]),
    ("ii,i->i", [("mixed", (4, 4)), ("mixed", (4,))]),
    ("i,i,i->", [("vars", (5,)), ("x", None), ("x", None)]),
    (",ij->ji", [("mixed", ()), ("mixed", (3, 2))]),
    ("abc,ca->", [("mixed", (6, 5, 7)), ("mixed", (7, 6))]),
]


@all_kinds
@pytest.mark.parametrize("subscripts, operands", EINSUM_LOOPS,
                         ids=[f"{c[0]}:{c[1][1][0]}:{c[1][0][1][0] if c[1][0][1] else 0}" for c in EINSUM_LOOPS])
def test_einsum_adds_products_in_the_order_of_a_written_out_loop(k, subscripts, operands):
    rng = np.random.default_rng(len(subscripts) + len(operands[0][0]))
    data = []
    for kind, shape in operands:
        if kind == "x":
            data.append(data[0])
        elif kind == "x+1":
            data.append(data[0][1:] + data[0][:1])
        else:
            data.append(einsum_data(k, kind, shape, rng))
    arrays = [array_class(k)(d) if isinstance(d, list) else array_class(k)([d]).reshape(()) for d in data]
    got = corvane.einsum(subscripts, *arrays)
    want = einsum_loop(k, subscripts, data)
    got = [got] if isinstance(got, k.cls) else list(got.flatten())
    assert [list(p.asdict().items()) for p in got] == [list(p.asdict().items()) for p in want]  # term order and bits
    assert [repr(p) for p in got] == [repr(p) for p in want]


# Products whose keys stop rising: each operand a list of (variables, coefficient) per element. Keys that
# fall below the last one but are new are appended; one that may be present is looked up, and every later
# one with it (the sum keeps the order and the bits of the written-out loop). The first operand's elements
# come after 1200 rising variables below them (a short sum is looked up at once), its own variables from
# 2000 on, the second operand's from 4000 on. A list of such pairs is an element of several terms.
FALLING_KEYS = {
    "a pair present before the fall comes again": ([([0], 1), ([5], 1), ([0], 1)], [([9], 2)]),
    "a single present before the fall comes again": ([([1], 1), ([3], 1), ([1], 2)], [([], 1)]),
    "falls new, then meets the key appended": ([([5], 1), ([0], 1), ([0], 1)], [([9], 2)]),
    "falls new, then cancels the key appended": ([([5], 1), ([0], 1), ([0], -1)], [([9], 3)]),
    "falls new twice, then meets a rising one": ([([5], 1), ([1], 1), ([0], 1), ([5], 2)], [([9], 1), ([2], 1)]),
    "a single after a pair of its first index": ([([3, 4], 1), ([1], 1), ([3], 2)], [([], 1)]),
    "a single falling new, then the same single": ([([3], 1), ([1], 1), ([1], 2)], [([], 1)]),
    "a first index far past the terms": ([([5], 1), ([0], 1), ([70000], 1), ([0], 1)], [([90000], 1)]),
    "the constant after variables": ([([5], 1), ([], 2), ([], 1)], [([], 1)]),
    "a cubic key after falling pairs": ([([5], 1), ([0], 1), ([0, 1], 1), ([0], 1)], [([9], 1)]),
    "an element of several terms after a new fall, then one of its keys":
        ([([5], 1), ([0], 1), [([7], 1), ([8], 1)], ([7], 1)], [([], 1)]),
}


@all_kinds
@pytest.mark.parametrize("case", FALLING_KEYS)
def test_einsum_of_keys_that_stop_rising_adds_as_the_written_out_loop(k, case):
    first, second = FALLING_KEYS[case]
    rising = [k.cls({(v,): k.number(1)}) for v in range(1200)]

    def element(item, start):
        pairs = item if isinstance(item, list) else [item]
        return k.cls({tuple(start + i for i in v): k.number(c) for v, c in pairs})

    data = [rising + [element(e, 2000) for e in first], [element(e, 4000) for e in second]]
    got = corvane.einsum("i,j->", *(array_class(k)(d) for d in data))
    want = einsum_loop(k, "i,j->", data)[0]
    assert list(got.asdict().items()) == list(want.asdict().items())
    assert repr(got) == repr(want)
    # Later lookups find every appended term.
    assert (got - want).count() == 0
    assert (got + k.cls({(2000, 4009): k.number(1)})).count() == want.count() + ((2000, 4009) not in want.asdict())


@all_kinds
def test_einsum_that_outgrows_the_room_its_first_products_foretold(k):
    # The first two rows of products give the same 1024 keys, so the room taken after them (about 37k
    # terms, its pages made ahead on another CPU) is too small for the 64.5k terms of all 64 rows: the sum
    # moves to a larger array and adds on there in the same order.
    xs = [k.cls({(0,): k.number(1)})] * 2 + [k.cls({(v,): k.number(1)}) for v in range(1, 63)]
    ys = [k.cls({(100 + j,): k.number(1 + j % 3)}) for j in range(1024)]
    got = corvane.einsum("i,j->", array_class(k)(xs), array_class(k)(ys))
    want = einsum_loop(k, "i,j->", [xs, ys])[0]
    assert got.count() == 63 * 1024
    assert list(got.asdict().items()) == list(want.asdict().items())


# ---- decode_solution over dicts and nested lists -------------------------------------------------

@pytest.mark.parametrize("args, want", [
    (({},), np.zeros(0, np.int32)),
    (({2: 0},), [1, 1, 0]),
    (({0: 0, 3: 1}, 5), [0, 5, 5, 1]),
    (({0: 0, 5: 0}, (2, 2)), [[0, 1], [1, 1]]),
    (({0: 7}, ()), np.array(7)),
    (({}, ()), np.array(1)),
    (({1: 0}, (0, 3)), np.zeros((0, 3))),
    (({0: 1, 2**32 - 1: 0}, (2,)), [1, 1]),
    (({True: 5}, (2,), -1), [-1, 5]),
])
def test_decode_solution_of_dicts(args, want):
    got = corvane.decode_solution(*args)
    assert got.dtype == np.int32
    np.testing.assert_array_equal(got, np.array(want))
    assert got.shape == np.array(want).shape


@pytest.mark.parametrize("args, error, text", [
    (({0: 1}, [2, 2]), TypeError, None),
    (({-1: 0},), TypeError, None),
    (({0: 1.5},), TypeError, None),
    (({0: 1}, 1.5), TypeError, None),
    (((None, 1),), TypeError, None),
    (({0: 1}, (-1, 2)), ValueError, "^negative dimensions are not allowed$"),
    (({0: 1}, (2.0,)), RuntimeError, "^" + re.escape(CAST) + "$"),
    (({0: 1}, (2**32, 2**32, 2**31 - 1)), RuntimeError, CAST[:20]),
])
def test_decode_solution_refusals(args, error, text):
    with pytest.raises(error, match=text):
        corvane.decode_solution(*args)


class _Rows(list):
    """A list subclass: walked as a list, given back as a plain list."""


@pytest.mark.parametrize("default, method, args", [(0, "replace_all", (0,)), (None, "replace", ())])
def test_decode_solution_descends_into_list_subclasses(default, method, args):
    p = corvane.BinaryPoly({(0,): 2.0, (1,): 1.0})
    solution = {0: 1}
    leaf = (p,)
    got = corvane.decode_solution(_Rows([_Rows([p, _Rows([p])]), p, leaf]), solution, default)
    want = getattr(p, method)(solution, *args)
    assert type(got) is list and type(got[0]) is list and type(got[0][1]) is list
    assert [repr(got[0][0]), repr(got[0][1][0]), repr(got[1])] == [repr(want)] * 3
    assert got[2] is leaf  # a tuple is a leaf without the method: kept as it is


@pytest.mark.parametrize("cls, default, want", [
    (corvane.BinaryPoly, 0, 1.0), (corvane.BinaryIntPoly, 0, 1),
    (corvane.IsingPoly, -1, -1.0), (corvane.IsingIntPoly, -1, -1),
])
@pytest.mark.parametrize("solution", [[1, 0], (1,)], ids=["list", "tuple"])
def test_decode_solution_gives_variables_past_a_sequence_solution_the_default(cls, default, want, solution):
    # Variable 3 lies past the sequence: it takes `default`, here not 1.
    p = cls({(0,): 1, (3,): 2})
    got = corvane.decode_solution([[p], p], solution, default)
    assert got == [[want], want] and type(got[1]) is type(want)


@all_kinds
def test_decode_solution_of_nested_lists(k):
    p, q, r = poly(k, ((0,), 1), ((1,), 2)), poly(k, ((0, 1), 3)), poly(k, ((1,), 1))
    got = corvane.decode_solution([[p, q], r, 3, "x"], {0: 1})
    assert got == [[p.replace_all({0: 1}, 1), q.replace_all({0: 1}, 1)], r.replace_all({0: 1}, 1), 3, "x"]
    got = corvane.decode_solution([[p, q], r, 3], {0: 1}, default=0)
    assert got[0][1] == q.replace_all({0: 1}, 0)
    got = corvane.decode_solution([[p, q], r, 3], {0: 1}, None)
    assert [[repr(e) for e in got[0]], repr(got[1]), got[2]] == [[repr(p.replace({0: 1})), repr(q.replace({0: 1}))],
                                                                  repr(r.replace({0: 1})), 3]
    assert corvane.decode_solution([], {0: 1}) == []
    with pytest.raises(TypeError):
        corvane.decode_solution((p,), {0: 1})


SOLUTIONS = [{0: 0, 1: 1}, [0, 1], (1, 0), np.array([1, 1]), {np.int64(0): np.int8(1)}, {1: True}, {}]


@all_kinds
@pytest.mark.parametrize("solution", SOLUTIONS, ids=repr)
@pytest.mark.parametrize("default", [1, 0, None])
def test_decode_solution_of_nested_lists_as_each_items_method(k, solution, default):
    # The solution is read once for all the polynomials; each item's result is
    # still what its own method gives, refusals included.
    items = [poly(k, ((0,), 1), ((1,), 2)), poly(k, ((0, 1), 3)), poly(k)]
    args = () if default is None else (default,)
    method = "replace" if default is None else "replace_all"
    try:
        want = [repr(getattr(p, method)(solution, *args)) for p in items]
    except TypeError:
        with pytest.raises(TypeError):
            corvane.decode_solution([items[:2], items[2]], solution, default)
        return
    got = corvane.decode_solution([items[:2], items[2]], solution, default)
    assert [repr(got[0][0]), repr(got[0][1]), repr(got[1])] == want


def test_decode_solution_of_nested_lists_reads_a_solution_changed_by_an_items_method():
    class Changing:
        def replace_all(self, solution, default):
            solution[0] = 0
            return "changed"

    p = corvane.BinaryPoly({(0,): 1.0})
    solution = {0: 1}
    assert corvane.decode_solution([p, Changing(), p, [p]], solution) == [1.0, "changed", 0.0, [0.0]]
    sub = type("Sub", (corvane.BinaryPoly,), {"replace_all": lambda self, s, d: "own"})
    assert corvane.decode_solution([sub(p), p], {0: 1}) == ["own", 1.0]


@all_kinds
@pytest.mark.parametrize("default", [1, None])
def test_decode_solution_of_nested_lists_calls_a_method_replaced_on_the_class(k, monkeypatch, default):
    method = "replace" if default is None else "replace_all"
    p = poly(k, ((0,), 1))

    class Patching:
        def replace_all(self, solution, default):
            monkeypatch.setattr(k.cls, method, lambda self, *args: ("late", args))
            return "patching"
        replace = lambda self, solution: self.replace_all(solution, 1)

    args = () if default is None else (default,)
    got = corvane.decode_solution([p, Patching(), [p]], {0: 1}, default)
    assert got[1:] == ["patching", [("late", ({0: 1},) + args)]] and not isinstance(got[0], tuple)
    monkeypatch.setattr(k.cls, method, lambda self, *args: ("patched", args))
    assert corvane.decode_solution([p], {0: 1}, default) == [("patched", ({0: 1},) + args)]


def test_decode_solution_of_a_list_holding_itself_raises_recursion_error():
    looped = []
    looped.append(looped)
    with pytest.raises(RecursionError):
        corvane.decode_solution(looped, {0: 1})
    with pytest.raises(RecursionError):
        corvane.decode_solution(looped, {0: 1}, None)


def test_the_array_overloads_of_decode_solution_come_first():
    a = corvane.BinaryPolyArray(symbols(BINARY, 2))
    np.testing.assert_array_equal(corvane.decode_solution(a, {0: 0}), [0.0, 1.0])
    assert type(corvane.decode_solution(a, {0: 0}, None)) is corvane.BinaryPolyArray


# ---- symbol generators ---------------------------------------------------------------------------

GENERATORS = [corvane.BinarySymbolGenerator, corvane.BinaryIntSymbolGenerator, corvane.IsingSymbolGenerator,
              corvane.IsingIntSymbolGenerator]


@pytest.mark.parametrize("k, gen", list(zip(KINDS, GENERATORS)), ids=repr)
def test_generators_number_consecutively(k, gen):
    g = gen()
    x0 = g.scalar()
    assert type(x0) is k.cls and repr(x0) == f"{k.symbol}_0"
    assert repr(g.scalar()) == f"{k.symbol}_1"
    a = g.array(2, 3)
    assert type(a) is array_class(k)
    assert repr(a) == repr(array_class(k)(nested(k, (2, 3), 2)))
    assert repr(g.scalar()) == f"{k.symbol}_8"
    assert repr(g.array(())) == f"{k.symbol}_9" and repr(g.array()) == f"{k.symbol}_10"
    assert repr(g.array(0)) == "[]" and repr(g.array(3, 0)) == "[]"
    assert repr(g.scalar()) == f"{k.symbol}_11"
    assert repr(g.array(shape=(1,))) == f"[{k.symbol}_12]"
    assert repr(gen(10).scalar()) == f"{k.symbol}_10"
    assert repr(gen(4294967295).scalar()) == f"{k.symbol}_4294967295"


@pytest.mark.parametrize("args", [([2, 3],), (2.0,), (-1,), ((2, 1.5),)])
def test_generator_arrays_refuse_bad_dimensions_and_keep_the_counter(args):
    g = corvane.BinarySymbolGenerator()
    with pytest.raises(RuntimeError, match="^" + re.escape(CAST) + "$"):
        g.array(*args)
    assert repr(g.scalar()) == "q_0"


def test_generators_stop_at_the_last_32_bit_index():
    g = corvane.SymbolGenerator(corvane.BinaryPoly, -1)
    with pytest.raises(OverflowError):
        g.array(2)
    assert repr(g.scalar()) == "q_4294967295"
    with pytest.raises(OverflowError):
        g.scalar()
    with pytest.raises(OverflowError):
        g.array(1)
    assert repr(g.array(0)) == "[]"


@pytest.mark.parametrize("args", [(-1,), (2**32,), (1.5,)])
def test_generator_start_out_of_range_matches_no_constructor(args):
    with pytest.raises(TypeError):
        corvane.BinarySymbolGenerator(*args)


@pytest.mark.parametrize("start", [corvane.BinaryIntPoly(3), corvane.BinaryIntPolyArray([corvane.BinaryIntPoly(3)])],
                         ids=["polynomial", "array"])
def test_a_module_object_is_no_start_index_although_it_has_an_index(start):
    assert start.__index__() == 3
    for make in (corvane.BinarySymbolGenerator, lambda s: corvane.SymbolGenerator(corvane.BinaryPoly, s)):
        with pytest.raises(TypeError):
            make(start)
    with pytest.raises(RuntimeError, match="^" + re.escape(CAST) + "$"):
        corvane.gen_symbols(corvane.BinaryPoly, start, (2,))


@pytest.mark.parametrize("type_, cls", [
    (corvane.BinaryPoly, corvane.BinarySymbolGenerator), ("Binary", corvane.BinarySymbolGenerator),
    ("BinaryPolyArray", corvane.BinarySymbolGenerator), (corvane.BinarySymbolGenerator, corvane.BinarySymbolGenerator),
    (corvane.BinaryIntPoly, corvane.BinaryIntSymbolGenerator), (corvane.BinaryMatrix, corvane.BinarySymbolGenerator),
    (corvane.IsingPoly, corvane.IsingSymbolGenerator), ("IsingIntPolyArrayView2", corvane.IsingIntSymbolGenerator),
])
def test_symbol_generator_picks_the_class_by_name(type_, cls):
    assert type(corvane.SymbolGenerator(type_)) is cls
    assert type(corvane.SymbolGenerator(type_, 7)) is cls


def test_symbol_generator_refusals():
    for name in ("binary", "Isin", "", int):
        with pytest.raises(RuntimeError, match="^invalid polynomial type$"):
            corvane.SymbolGenerator(name)
    with pytest.raises(AttributeError):
        corvane.SymbolGenerator(3)
    assert repr(corvane.SymbolGenerator(corvane.IsingIntPoly, 7).scalar()) == "s_7"
    with pytest.raises(TypeError):
        corvane.SymbolGenerator(corvane.BinaryPoly, 2**32 - 1)


class _Named:
    """An object whose __name__ names a polynomial type."""

    def __init__(self, name):
        self.__name__ = name


@pytest.mark.parametrize("name, cls", [
    (b"IsingIntPoly", corvane.IsingIntSymbolGenerator), (b"BinaryPolyArray", corvane.BinarySymbolGenerator),
    ("BinaryInt", corvane.BinaryIntSymbolGenerator),
])
def test_a_name_given_as_bytes_picks_the_class(name, cls):
    assert type(corvane.SymbolGenerator(_Named(name))) is cls
    assert type(corvane.SymbolGenerator(_Named(name), 3)) is cls
    assert repr(corvane.gen_symbols(_Named(name), 2)) == repr(cls().array(2))
    assert repr(corvane.gen_symbols(_Named(name), 4, (1,))) == repr(cls(4).array(1))


class _Text(str):
    """A str subclass: its own text is the polynomial type's name."""


@pytest.mark.parametrize("name, cls", [
    ("IsingIntPoly", corvane.IsingIntSymbolGenerator),
    ("BinaryIntPolyArray", corvane.BinaryIntSymbolGenerator),
    ("Binary", corvane.BinarySymbolGenerator),
])
def test_a_name_given_as_a_str_subclass_is_read_as_its_text(name, cls):
    text = _Text(name)
    assert type(corvane.SymbolGenerator(text)) is cls
    assert repr(corvane.SymbolGenerator(text, 3).scalar()) == repr(cls(3).scalar())
    assert repr(corvane.gen_symbols(text, 2)) == repr(cls().array(2))
    assert repr(corvane.gen_symbols(text, 4, (1, 2))) == repr(cls(4).array(1, 2))


def test_a_name_that_is_no_text_is_refused():
    with pytest.raises(RuntimeError, match="^invalid polynomial type$"):
        corvane.SymbolGenerator(_Named(b"Isin"))
    with pytest.raises(ValueError, match="^Invalid PolyType name: binary$"):
        corvane.gen_symbols(_Named(b"binary"), 2)
    for bad in (3, None, bytearray(b"Binary")):
        with pytest.raises(RuntimeError, match="^" + re.escape(CAST) + "$"):
            corvane.SymbolGenerator(_Named(bad))
        with pytest.raises(RuntimeError, match="^" + re.escape(CAST) + "$"):
            corvane.gen_symbols(_Named(bad), 2)


@pytest.mark.parametrize("name", ["Foo\0Bar", "Bin\0aryPoly", "\udcffBinary"])
def test_an_invalid_name_is_named_whole(name):
    # The message was cut at the NUL; the lone surrogate was refused as a cast.
    for call in (lambda: corvane.gen_symbols(name, 2), lambda: corvane.gen_symbols(PolyType=name, start=1, shape=(2,))):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "Invalid PolyType name: " + name


def test_a_name_with_a_lone_surrogate_after_the_prefix_picks_the_class():
    assert repr(corvane.gen_symbols("Ising\udcff", 2)) == "[s_0, s_1]"
    assert type(corvane.SymbolGenerator("BinaryInt\udcff")) is corvane.BinaryIntSymbolGenerator


def test_gen_symbols():
    assert repr(corvane.gen_symbols(corvane.BinaryPoly, 2, 3)) == repr(corvane.BinarySymbolGenerator().array(2, 3))
    assert repr(corvane.gen_symbols(corvane.BinaryPoly, 5, (2, 3))) == repr(
        corvane.BinarySymbolGenerator(5).array(2, 3))
    assert repr(corvane.gen_symbols(PolyType=corvane.IsingPoly, start=1, shape=(2,))) == "[s_1, s_2]"
    assert repr(corvane.gen_symbols(corvane.IsingPoly, 3)) == repr(corvane.gen_symbols(corvane.IsingPoly, 3))
    cases = [
        ((corvane.BinaryPoly,), ValueError, "^no argument$"),
        ((corvane.BinaryPoly, 0, (2, 3)), ValueError, "^start index must be positive$"),
        ((corvane.BinaryPoly, 0, ()), ValueError, "^no shape is given$"),
        (("Bin", 2), ValueError, "^Invalid PolyType name: Bin$"),
        (("Bin", 2.0), RuntimeError, "^Unable to cast"),
        ((corvane.BinaryPoly, (2, 3)), RuntimeError, "^Unable to cast"),
        ((corvane.BinaryPoly, 1, [2, 3]), RuntimeError, "^Unable to cast"),
        ((corvane.BinaryPoly, 2**40, 2**40), ValueError, "^array is too big$"),
        ((corvane.BinaryPoly, 0, 2, 2**63), ValueError, "^array is too big$"),
    ]
    for args, error, text in cases:
        with pytest.raises(error, match=text):
            corvane.gen_symbols(*args)


@pytest.mark.parametrize("args, kwargs, error, text", [  # each fault comes before the bad name
    (("Foo", 1, ()), {}, ValueError, "no shape is given"),
    (("Foo", 0, (2,)), {}, ValueError, "start index must be positive"),
    (("Foo", 1, (-1,)), {}, RuntimeError, CAST),
    ((), dict(PolyType="Foo", start=1, shape=(2, 2.5)), RuntimeError, CAST),
])
def test_gen_symbols_reports_the_first_fault_before_a_bad_name(args, kwargs, error, text):
    with pytest.raises(error) as info:
        corvane.gen_symbols(*args, **kwargs)
    assert str(info.value) == text


def test_ising_generators_take_the_default_symbol_in_force():
    assert repr(corvane.IsingSymbolGenerator().array(2)) == "[s_0, s_1]"


@pytest.mark.parametrize("decode", [
    lambda x, s: x.decode(s),
    lambda x, s: x[1:].decode(s),
    lambda x, s: corvane.decode_solution(x, s),
    lambda x, s: x[0].decode(s),
])
def test_a_large_solution_dict_pushes_no_full_collection(decode):
    # Each call's snapshot of the dict's items must not promote its pairs to the
    # oldest generation, which made every call collect the whole heap.
    x = corvane.gen_symbols(corvane.BinaryPoly, 10)
    solution = {i: 1 for i in range(300_000)}
    gc.collect()
    before = gc.get_stats()[2]["collections"]
    for _ in range(5):
        decode(x, solution)
    assert gc.get_stats()[2]["collections"] - before <= 1

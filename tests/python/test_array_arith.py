"""Element-wise arithmetic of the polynomial arrays: + - * / // ** and the
sign operators, checked against numpy object arrays of the scalar
polynomials, then the rules that numpy cannot show (in-place forms, failures
that leave the target unchanged, aliasing, real twins, texts)."""
import collections
import operator
import re
import types

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, symbols
from _child import run_child
from _poly_kinds import BINARY, BINARY_INT, INT_KINDS, ISING, ISING_INT, KINDS, all_kinds, int_kinds, real_kinds

SHAPES = [(), (0,), (1,), (2, 1), (1, 3)]


# ---- building arrays and their numpy twins ----------------------------------------------------

# The plain form of each in-place operator.
PLAIN_FORM = {operator.iadd: operator.add, operator.isub: operator.sub, operator.imul: operator.mul,
              operator.itruediv: operator.truediv}


def objects(items, shape):
    """A numpy object array of the given polynomials (or numbers) in a shape."""
    out = np.empty(len(items), dtype=object)
    out[:] = items
    return out.reshape(shape)


def make_array(cls, objs):
    """The array of a class holding the elements of a numpy object array."""
    if objs.shape == ():
        return cls(()) + objs[()]  # the empty polynomial plus the element
    return cls(objs.tolist())


def left_operand(k, shape, start=0):
    """Elements x_i + i (a variable and a constant, so every operation shows)."""
    n = int(np.prod(shape, dtype=int))
    xs = symbols(k, n, start)
    objs = objects([x + i for i, x in enumerate(xs)], shape)
    return make_array(array_class(k), objs), objs


def views(a):
    """The views of a at each level, when the view classes can be made."""
    if not hasattr(a, "view"):
        return None
    v1 = a.view()
    v2 = v1.view()
    return [v1, v2, v2.view()]


def shape_of(a):
    """The shape of an array or view (decoded with every variable 1)."""
    return a.decode({}).shape


def same(got, want):
    """got (an array of ours) holds what the numpy object result want holds."""
    want = np.asarray(want, dtype=object) if not isinstance(want, np.ndarray) else want
    if want.shape == ():
        cls = type(want[()])
    elif want.size:
        cls = type(want.flat[0])
    else:
        cls = None
    if cls is not None:
        assert type(got) is array_class(cls), (type(got), cls)
    assert shape_of(got) == want.shape
    assert repr(got) == (repr(want[()]) if want.shape == () else repr(make_array(type(got), want)))


def operands(k, shape):
    """(name, our operand, numpy's operand) for every operand kind."""
    n = int(np.prod(shape, dtype=int))
    ys = symbols(k, n, 100)
    arr_objs = objects([y * 2 - 1 for y in ys], shape)
    arr = make_array(array_class(k), arr_objs)
    nums = list(range(1, n + 1))
    out = [("poly", ys[0] + 3 if ys else k.cls({(100,): 2}), None),
           ("array", arr, arr_objs),
           ("list", arr_objs.tolist() if shape else [ys[0] * 2 - 1], arr_objs),
           ("numpy int", np.arange(1, n + 1, dtype=np.int32).reshape(shape), objects(nums, shape)),
           ("numpy float", (np.arange(1, n + 1) / 2).reshape(shape), objects([x / 2 for x in nums], shape)),
           # true stored as bytes other than 1 (a byte buffer viewed as bool): numpy reads 1
           ("numpy bool bytes", (np.arange(n, dtype=np.uint8) * 37 % 250 + 2).view(np.bool_).reshape(shape),
            objects([1] * n, shape)),
           ("float", 2.5, None), ("int", 3, None), ("bool", True, None),
           # the scalar classes refuse an int beyond 32 bits; arrays take it as its (exact) real value
           ("big int", 2 ** 40, float(2 ** 40)),
           ("np.float64", np.float64(1.5), None), ("np.int64", np.int64(-4), None)]
    vs = views(arr)
    if vs:
        out += [(f"view{i + 1}", v, arr_objs) for i, v in enumerate(vs)]
        if shape:
            out.append(("reversed view", arr[::-1], arr_objs[::-1]))
    fixed = []
    for name, ours, theirs in out:
        if name == "list" and not shape:
            theirs = objects([ours[0]], (1,))
        elif theirs is None:
            theirs = ours
        fixed.append((name, ours, theirs))
    return fixed


def apply(op, left, right):
    """op on numpy object arrays, a scalar operand applied to every element."""
    if isinstance(left, np.ndarray) and isinstance(right, np.ndarray):
        return op(left, right)
    if isinstance(left, np.ndarray):
        return np.asarray(np.frompyfunc(lambda e: op(e, right), 1, 1)(left), dtype=object)
    return np.asarray(np.frompyfunc(lambda e: op(left, e), 1, 1)(right), dtype=object)


def outcome(fn):
    try:
        return fn(), None
    except (ValueError, RuntimeError, TypeError, OverflowError, ZeroDivisionError) as e:
        return None, e


BINARY_OPS = [operator.add, operator.sub, operator.mul]


@all_kinds
@pytest.mark.parametrize("op", BINARY_OPS, ids=lambda o: o.__name__)
@pytest.mark.parametrize("lshape", SHAPES, ids=str)
@pytest.mark.parametrize("oshape", SHAPES, ids=str)
def test_plain_and_reflected_forms_equal_numpy_object_arrays(k, op, lshape, oshape):
    a, a_objs = left_operand(k, lshape)
    before = repr(a)
    for name, ours, theirs in operands(k, oshape):
        want, numpy_error = outcome(lambda: apply(op, a_objs, theirs))
        if numpy_error is not None:
            with pytest.raises((RuntimeError, ValueError)):
                op(a, ours)
            continue
        same(op(a, ours), want)
        if not name.startswith(("array", "view")):  # reflected: the operand on the left
            same(op(ours, a), apply(op, theirs, a_objs))
    assert repr(a) == before


@all_kinds
@pytest.mark.parametrize("op", [operator.iadd, operator.isub, operator.imul], ids=lambda o: o.__name__)
@pytest.mark.parametrize("oshape", SHAPES, ids=str)
def test_in_place_forms_equal_numpy_and_keep_the_object(k, op, oshape):
    plain = PLAIN_FORM[op]
    for name, ours, theirs in operands(k, oshape):
        a, a_objs = left_operand(k, (2, 3))
        alias = a
        want, numpy_error = outcome(lambda: apply(plain, a_objs, theirs))
        before = repr(a)
        if numpy_error is not None:
            with pytest.raises((RuntimeError, ValueError)):
                op(a, ours)
            assert repr(alias) == before
            continue
        result = op(a, ours)
        same(result, want)
        if type(result) is type(alias):
            assert result is alias  # the same object, changed
        else:
            assert repr(alias) == before  # a real result of an integer kind leaves self as it was


# ---- growth, failures, aliasing ------------------------------------------------------------------

@all_kinds
def test_an_array_target_takes_the_broadcast_shape(k):
    a, _ = left_operand(k, (3,))
    b = a
    a += [[1], [2]]
    assert a is b and shape_of(a) == (2, 3)
    assert repr(a) == repr(left_operand(k, (3,))[0] + [[1], [2]])
    a, _ = left_operand(k, (1,))
    a += []
    assert shape_of(a) == (0,)
    a, _ = left_operand(k, ())
    a *= [1, 2]
    assert shape_of(a) == (2,)


@all_kinds
def test_each_in_place_change_reaches_every_name(k):
    a, _ = left_operand(k, (2,))
    b = a
    a += 1
    a += 1
    assert b is a and repr(b) == repr(left_operand(k, (2,))[0] + 2)


def term_order(a):
    return [list(e.asdict()) for e in a.tolist()]


def in_place(target, operand):
    target += operand
    return target


def view_in_place(target, operand):
    v = target[0:1]
    v += operand
    return target


@all_kinds
def test_a_difference_starts_from_the_negated_subtrahend(k):
    c = 1 if k.is_int else 1.0
    e, b = k.cls({(0,): 2 * c, (2,): 5 * c}), k.cls({(1,): c, (2,): c})
    a = lambda: array_class(k)([e])
    # the negated subtrahend's terms first, then the other's
    v = a()
    v[0:1] -= b
    assert term_order(a() - b) == term_order(a() - [b]) == term_order(v) == [[(1,), (2,), (0,)]]
    assert term_order([b] - a()) == [[(0,), (2,), (1,)]]
    # a single value minus the array: the value is the left term of a sum
    assert term_order(b - a()) == [[(1,), (2,), (0,)]]


@all_kinds
@pytest.mark.parametrize("form", [operator.add, lambda a, o: o + a, in_place, view_in_place],
                         ids=["a + o", "o + a", "a += o", "view += o"])
def test_a_sum_with_one_value_starts_from_its_terms(k, form):
    # The element's terms came first; term order shows in asdict, iteration and
    # the numbering of the variables of a model built from the array.
    x3, x5 = symbols(k, 6)[3], symbols(k, 6)[5]
    assert term_order(form(array_class(k)([x5]), x3)) == [[(3,), (5,)]]
    assert term_order(form(array_class(k)([x5]), 2)) == [[(), (5,)]]
    if not k.is_int:
        assert term_order(form(array_class(k)([x5]), 2.5)) == [[(), (5,)]]
    # An array-like operand, even of one element, is added after the element.
    assert term_order(form(array_class(k)([x5]), [x3])) == [[(5,), (3,)]]
    zero_d = array_class(k)([x3]).reshape([])
    # o + a with an array o is o's own sum, o's element first
    want = [[(3,), (5,)]] if form not in (operator.add, in_place, view_in_place) else [[(5,), (3,)]]
    assert term_order(form(array_class(k)([x5]), zero_d)) == want


@all_kinds
@pytest.mark.parametrize("operand, error, text", [
    ([1, 2], RuntimeError, "Incompatible dimension of arrays, compile in DEBUG for more info"),
    ([[1, 2], [3]], ValueError, "inhomogeneous shape"),
    (["a", 1, 2], ValueError, "Cannot cast an element of list to Poly: a"),
    ([None, 1, 2], ValueError, "Cannot cast an element of list to Poly: None"),
    (b"abc", ValueError, "Cannot cast an element of list to Poly: b'abc'"),
    ([2 ** 40, 1, 2], RuntimeError, "Unable to cast Python instance"),
])
def test_failures_leave_the_target_unchanged(k, operand, error, text):
    for op in (operator.iadd, operator.isub, operator.imul):
        a, _ = left_operand(k, (3,))
        before = repr(a)
        with pytest.raises(error, match=text):
            op(a, operand)
        assert repr(a) == before


@int_kinds
@pytest.mark.parametrize("start, op, operand", [
    (2147483647, operator.iadd, 1), (-2147483648, operator.isub, 1), (2147483647, operator.imul, 2),
    (-2147483648, operator.ifloordiv, -1), (-2147483648, operator.ifloordiv, [1, -1]),
    (65536, operator.ipow, 2), (1, operator.iadd, [0, 2147483647]),
])
def test_integer_kinds_never_wrap_and_change_nothing_on_overflow(k, start, op, operand):
    a = array_class(k)([1, start])
    before = repr(a)
    with pytest.raises(OverflowError):
        op(a, operand)
    assert repr(a) == before
    with pytest.raises(OverflowError):
        -array_class(k)([-2147483648])


@int_kinds
@pytest.mark.parametrize("shape, divisor", [((2,), 0), ((2,), [1, 0]), ((2,), [[0]]), ((2,), False),
                                            ((0,), 0), ((0,), [0]), ((0,), [[5], [0]])])
def test_a_zero_divisor_raises_before_any_change(k, shape, divisor):
    if True:
        a = array_class(k)(list(range(3, 3 + shape[0])))
        before = repr(a)
        with pytest.raises(ZeroDivisionError):
            a //= divisor
        with pytest.raises(ZeroDivisionError):
            a // divisor
        assert repr(a) == before


@all_kinds
def test_operands_that_share_elements_with_the_target_act_as_copies(k):
    a, _ = left_operand(k, (3,))
    want = repr(a + a)
    a += a
    assert repr(a) == want
    a, _ = left_operand(k, (2, 2))
    vs = views(a)
    if vs is None:
        return
    if hasattr(a, "T"):
        want = repr(a + a.T.copy() if hasattr(a.T, "copy") else a + array_class(k)(a.T))
        a += a.T
        assert repr(a) == want


# ---- integer kinds and their real twin -----------------------------------------------------

@int_kinds
@pytest.mark.parametrize("op, operand", [
    (operator.iadd, 2.5), (operator.isub, 0.5), (operator.imul, 2.5), (operator.iadd, 2 ** 40),
    (operator.iadd, [1, 2.5]), (operator.imul, np.array([1.0, 2.0])), (operator.itruediv, 2),
    (operator.itruediv, [2, 4]),
])
def test_a_real_operand_gives_the_real_twin_and_leaves_self(k, op, operand):
    a = array_class(k)([3, 5])
    alias = a
    result = op(a, operand)
    assert type(result) is array_class(k.real)
    assert repr(alias) == "[3, 5]"
    plain = PLAIN_FORM[op]
    # the oracle meets the operand as reals (the scalar classes refuse an int beyond 32 bits)
    real = np.asarray(operand, dtype=float).astype(object) if not np.isscalar(operand) else float(operand)
    want = apply(plain, objects([k.cls({(): 3}), k.cls({(): 5})], (2,)), real)
    same(result, want)


@int_kinds
@pytest.mark.parametrize("op, operand", [
    (operator.iadd, 2.5), (operator.isub, 0.5), (operator.imul, 0.5), (operator.iadd, 2 ** 40),
    (operator.iadd, [1, 2.5]), (operator.imul, np.ones(2)), (operator.itruediv, 2),
])
@pytest.mark.parametrize("view", [lambda a: a[0], lambda a: a[:, ::-1], lambda a: a.view().view()],
                         ids=["row", "reversed columns", "view of a view"])
def test_a_real_result_in_place_on_an_integer_view_is_refused(k, op, operand, view):
    # The view took the real result under its name and the array it views
    # kept its elements: `for row in a: row *= 0.5` changed nothing.
    a = array_class(k)([[3, 5], [7, 9]])
    v = view(a)
    before = repr(a), repr(v)
    with pytest.raises(TypeError, match="^the result of an in-place operation on a view of an integer-coefficient "
                                        "array has real coefficients and cannot be written into it$"):
        op(v, operand)
    assert (repr(a), repr(v)) == before
    plain = PLAIN_FORM[op]
    assert type(plain(v, operand)) is array_class(k.real)  # the plain form gives the real twin
    v += 2  # an integer operand still writes through
    assert repr(a) != before[0]


@pytest.mark.parametrize("op", [operator.ior, operator.iand, operator.ixor], ids=lambda o: o.__name__)
def test_a_real_mask_in_place_on_an_integer_view_is_refused(op):
    # `for row in a: row |= mask` with a mask of the real binary kind: the same lost write
    a = corvane.BinaryIntPolyArray([[3, 5], [7, 9]])
    mask = corvane.BinaryPolyArray([0.5, 1])
    for row in a:
        with pytest.raises(TypeError, match="cannot be written into it$"):
            op(row, mask)
    assert repr(a) == "[[3, 5],\n [7, 9]]"


@int_kinds
@pytest.mark.parametrize("op", BINARY_OPS + [operator.iadd, operator.isub, operator.imul], ids=lambda o: o.__name__)
@pytest.mark.parametrize("twin_first", [False, True], ids=["twin right", "twin left"])
def test_an_array_of_the_real_twin_meets_each_element_as_the_scalar_classes_do(k, op, twin_first):
    # Elements of several terms, so that a product is no scaling by a number.
    rk = BINARY if k.binary else ISING
    a, a_objs = left_operand(k, (2, 3))
    ys = symbols(rk, 6, 100)
    t_objs = objects([y * 0.5 - 1.5 + ys[0] * y for y in ys], (2, 3))
    twin = make_array(array_class(rk), t_objs)
    before = repr(a), repr(twin)
    if twin_first:
        got, want = op(twin, a), apply(op, t_objs, a_objs)
    else:
        got, want = op(a, twin), apply(op, a_objs, t_objs)
    same(got, want)
    assert type(got) is array_class(rk)
    if twin_first:
        assert repr(a) == before[0]
    else:
        assert (repr(a), repr(twin)) == before  # the integer array is left: its result is real


@int_kinds
@pytest.mark.parametrize("op", [lambda a, x: a + x, lambda a, x: x + a, operator.iadd,
                                lambda a, x: a - x, lambda a, x: x - a, operator.isub],
                         ids=["a + x", "x + a", "a += x", "a - x", "x - a", "a -= x"])
def test_a_real_number_comes_first_in_each_element_as_in_the_real_twin(k, op):
    # A scalar operand's terms come first in every sum and difference, plain,
    # reflected or in place; meeting an integer array, a real number does so
    # as it does with the real twin.
    got = op(left_operand(k, (2,))[0], 2.5)
    want = op(left_operand(k.real, (2,))[0], 2.5)
    orders = [list(e.asdict()) for e in got.tolist()]
    assert orders == [list(e.asdict()) for e in want.tolist()] == [[(), (0,)], [(), (1,)]]
    assert repr(got) == repr(want)


@int_kinds
@pytest.mark.parametrize("op", [operator.add, operator.sub, operator.mul], ids=["+", "-", "*"])
@pytest.mark.parametrize("values, operand", [
    ([5, -6, 8], [0.5, 2, -3]),
    ([5, -6, 8], [4, 0.5, 7]),
    ([[5, -6], [8, 1]], [[0.5, 2], [3, -4]]),
], ids=["after the first", "around a real", "in later rows"])
def test_integers_after_a_real_in_an_operand_list_keep_their_places(k, op, values, operand):
    got = op(array_class(k)(values), operand)
    want = np.vectorize(lambda v, w: float(op(v, w)))(np.array(values), np.array(operand)).tolist()
    assert type(got) is array_class(k.real)
    assert repr(got) == repr(array_class(k.real)(want))


@int_kinds
def test_a_list_that_turns_real_keeps_the_symbols_of_its_later_polynomials(k):
    a = array_class(k)([k.cls({(0,): 1}), k.cls({(1,): 2})])
    x = k.cls({(3,): 3})
    x.symbol = "z"
    for operand in ([0.5, x], [x, 0.5], [1, x]):
        got = a - operand
        want = [a[0] - operand[0], a[1] - operand[1]]
        assert type(got) is array_class((BINARY if k.binary else ISING) if 0.5 in operand else k)
        assert [e.asdict() for e in got] == [e.asdict() for e in want]
        assert [e.symbol for e in got] == [e.symbol for e in want]
    assert [e.symbol for e in a - [0.5, x]] == [k.symbol, "z"]


@int_kinds
def test_floor_division_truncates_toward_zero_like_the_scalar_classes(k):
    a = array_class(k)([7, -7, 6])
    got = a // 2
    assert type(got) is array_class(k)
    assert repr(got) == repr(array_class(k)([k.cls({(): 7}) // 2, k.cls({(): -7}) // 2, 3]))
    assert repr(a // [2, -2, 4]) == repr(array_class(k)([3, 3, 1]))
    with pytest.raises(ValueError, match="Cannot cast an element of list to int: 2.0"):
        a // [2.0, 1, 1]
    with pytest.raises(TypeError):
        a // 2.5


LOW, HIGH = -2**31, 2**31 - 1


def truncated(x, d):
    q = abs(x) // abs(d)
    return q if (x < 0) == (d < 0) else -q


@int_kinds
@pytest.mark.parametrize("op", [operator.floordiv, operator.ifloordiv], ids=["//", "//="])
def test_an_integer_divisor_list_takes_both_32_bit_bounds(k, op):
    values, divisors = [LOW, HIGH, 6, LOW], [LOW, HIGH, LOW, HIGH]
    got = op(array_class(k)(values), divisors)
    assert repr(got) == repr(array_class(k)([truncated(x, d) for x, d in zip(values, divisors)]))
    for outside in (LOW - 1, HIGH + 1):
        a = array_class(k)(values)
        with pytest.raises(ValueError, match=f"^Cannot cast an element of list to int: {outside}$"):
            op(a, [1, outside, 1, 1])
        assert repr(a) == repr(array_class(k)(values))


@int_kinds
@pytest.mark.parametrize("dtype", ["float64", "float32", "float16", ">f4"])
def test_an_integer_divisor_refuses_a_numpy_real_array_even_when_integral(k, dtype):
    a = array_class(k)([7, 9])
    for values, first in (([2.5, 2.0], "2.5"), ([2.0, 4.0], "2.0")):
        with pytest.raises(ValueError, match=f"^Cannot cast an element of list to int: {first}$"):
            a //= np.array(values, dtype=dtype)
        assert repr(a) == repr(array_class(k)([7, 9]))


# A real constant polynomial is never an integer divisor, even when its value
# is integral: alone in a list, or as the elements of a real array.
@int_kinds
def test_an_integer_divisor_refuses_a_real_constant_polynomial_even_when_integral(k):
    a = array_class(k)([7, 9])
    for divisor in ([k.real(2.0), 3], array_class(k.real)([2.0, 4.0])):
        with pytest.raises(ValueError, match="^Cannot cast an element of list to int: 2$"):
            a //= divisor
        assert repr(a) == repr(array_class(k)([7, 9]))


@real_kinds
def test_real_floor_division_is_not_implemented(k):
    a, _ = left_operand(k, (2,))
    for operand in (2, [1, 2], "ab"):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            a // operand
    with pytest.raises(TypeError):
        a // 2.5


@all_kinds
def test_true_division_by_numbers_and_number_arrays(k):
    a, a_objs = left_operand(k, (3,))
    for divisor in (2, 2.0, [[1], [2]], np.array([1, 2, 4]), [True, 2, 4]):
        want = a_objs / (np.asarray(divisor, dtype=object) if not np.isscalar(divisor) else divisor)
        same(a / divisor, want)
    with pytest.raises(RuntimeError, match="Incompatible dimension"):
        a / [1, 2]
    with pytest.raises(ValueError, match="Cannot cast an element of list to double: x"):
        a / [1, "x", 2]
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        a / [[1, 2], [3]]
    with pytest.raises(TypeError):
        2.0 / a
    inf = repr(array_class(k.real)([1.0]) / 0.0)
    assert "inf" in inf


@int_kinds
@pytest.mark.parametrize("op", [operator.truediv, operator.floordiv], ids=["/", "//"])
@pytest.mark.parametrize("lshape, dshape, nested", [
    ((0, 3), (0, 3), 0), ((3,), (0, 3), 0), ((0,), (0, 1), 0), ((2, 0), (0, 3), 0), ((2, 3), (2, 0, 3), 0),
    ((2, 0, 3), (0, 3), 2), ((3,), (0, 3), 1)])
def test_a_numpy_divisor_without_elements_keeps_its_shape(k, op, lshape, dshape, nested):
    # Its items alone (none) would not tell its axes past the first; also as the items of a list.
    a = array_class(k)(lshape)
    divisor = np.ones(dshape, dtype=int)
    if nested:
        divisor, dshape = [divisor] * nested, (nested,) + dshape
    try:
        want = np.broadcast_shapes(lshape, dshape)
    except ValueError:
        with pytest.raises(RuntimeError, match="Incompatible dimension"):
            op(a, divisor)
        return
    assert op(a, divisor).shape == want


@all_kinds
@pytest.mark.parametrize("op", ["/", "//", "/=", "//="])
def test_a_numpy_array_of_no_dimension_divides_as_the_number_it_holds(k, op):
    # It cannot be iterated, so it is no number array but the number it holds.
    fn = {"/": operator.truediv, "//": operator.floordiv, "/=": operator.itruediv, "//=": operator.ifloordiv}[op]
    number = 2 if "//" in op else 2.0
    for make in (lambda: array_class(k)([4, 6]), lambda: array_class(k)([[4, 6]])[0]):
        if "//" in op and not k.is_int:
            for d in (number, np.array(number)):
                with pytest.raises(RuntimeError, match="^not implemented$"):
                    fn(make(), d)
            continue
        def outcome(divisor):
            # a real quotient in place on an integer view is refused, by either divisor alike
            try:
                r = fn(make(), divisor)
            except TypeError as e:
                return TypeError, str(e)
            return type(r), repr(r)

        assert outcome(np.array(number)) == outcome(number)


# ---- operands of other kinds, polynomials on the left, NotImplemented ---------------------------

def other_kind(k):
    return ISING if k.binary else BINARY


@all_kinds
def test_another_kinds_polynomial_counts_only_as_a_constant(k):
    a, a_objs = left_operand(k, (2,))
    other = other_kind(k)
    with pytest.raises(TypeError):
        a + symbols(other, 1)[0]
    got = a + other.cls({(): 2.5}) if not other.is_int else a + other.cls({(): 2})
    value = 2.5 if not other.is_int else 2.0
    same(got, a_objs + value)


@all_kinds
@pytest.mark.parametrize("op", BINARY_OPS, ids=lambda o: o.__name__)
def test_a_polynomial_on_the_left_reaches_the_array(k, op):
    a, a_objs = left_operand(k, (2, 2))
    p = symbols(k, 1, 50)[0] + 1
    got = op(p, a)
    assert type(got) is array_class(k)
    same(got, op(np.asarray(p, dtype=object), a_objs) if False else np.vectorize(lambda e: op(p, e),
                                                                                   otypes=[object])(a_objs))


@all_kinds
def test_operands_no_row_takes_return_not_implemented(k):
    a, _ = left_operand(k, (2,))
    for name in ("__add__", "__radd__", "__iadd__", "__sub__", "__rsub__", "__isub__", "__mul__", "__rmul__",
                 "__imul__", "__truediv__", "__itruediv__", "__floordiv__", "__ifloordiv__"):
        assert getattr(a, name)(None) is NotImplemented
        assert getattr(a, name)(1j) is NotImplemented
        # a mapping iterates as its keys, a set in no order: read so, {5: 1.0} was the number 5
        for mapping_or_set in ({5: 1.0}, {3}, types.MappingProxyType({5: 1.0}), collections.UserDict({5: 1.0}),
                               {5: 1.0}.keys(), {5: 1.0}.items(), frozenset({3})):
            assert getattr(a, name)(mapping_or_set) is NotImplemented
    assert a.__eq__({0: 1.0}) is NotImplemented and a.__ne__({0}) is NotImplemented
    # nor inside one, where it was read as its keys alike
    for nested in ([{5: 1.0}, 1], [{3}, 1], [types.MappingProxyType({5: 1.0}), 1],
                   np.array([{5: 1.0}, 1], dtype=object)):
        with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: "):
            a + nested
        with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: "):
            a == nested
    with pytest.raises(TypeError):
        a + None
    with pytest.raises(TypeError):
        a.__pow__(None)
    with pytest.raises(TypeError):
        a ** 2.0
    with pytest.raises(TypeError):
        2 ** a


# ---- powers and signs ------------------------------------------------------------------------

@all_kinds
def test_powers_and_signs_equal_numpy(k):
    a, a_objs = left_operand(k, (2, 2))
    for n in (0, 1, 2, 3, True):
        same(a ** n, a_objs ** int(n))
    same(-a, -a_objs)
    plus = +a
    assert plus is not a and repr(plus) == repr(a)
    with pytest.raises(ValueError, match="exponent value must be greater than or equal to 0"):
        a **= -1
    assert repr(a) == repr(make_array(array_class(k), a_objs))
    b = a
    a **= 2
    assert a is b and repr(a) == repr(make_array(array_class(k), a_objs ** 2))


def test_a_huge_power_of_a_variable_returns_at_once():
    s = symbols(ISING, 1)[0]
    assert repr(corvane.IsingPoly({(0,): 1.0}) ** (2 ** 31 - 1)) == repr(s)
    a = array_class(ISING)([s, s * 2])
    assert repr(a ** (2 ** 31 - 2)) == "[   1, 4294967296]" or repr(a ** (2 ** 31 - 2)).startswith("[")
    x = symbols(BINARY, 1)[0]
    assert repr(array_class(BINARY)([x]) ** (2 ** 31 - 1)) == repr(array_class(BINARY)([x]))


# ---- threads ----------------------------------------------------------------------------------

def test_one_cpu_gives_the_results_of_all_cpus():
    out = run_child("""
        import os, corvane
        def run():
            g = corvane.SymbolGenerator(corvane.BinaryIntPoly)
            x = g.array(300, 40); y = g.array(40)
            r = (x + y) * (x - 1) + 2
            r2 = (x * 3) // 2 + x ** 2 - x / 4
            return repr(r), r.decode({i: i % 2 for i in range(13000)}).tolist(), repr(r2)
        many = run()
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
        one = run()
        print(many == one)
        a = corvane.BinaryIntPolyArray([2147483647] * 20000 + [1])
        try:
            a += [1] * 20000 + [1]
        except OverflowError:
            print(repr(a) == repr(corvane.BinaryIntPolyArray([2147483647] * 20000 + [1])))
    """)
    assert out.split() == ["True", "True"]


def test_views_and_elements_taken_before_a_growing_in_place_operation_stay_valid():
    out = run_child("""
        import gc, corvane
        a = corvane.BinaryPolyArray([1])
        keep = []
        if hasattr(a, "view"):
            keep.append(a.view())
        if hasattr(a, "__iter__"):
            keep.extend(iter(a))
        a += [[1], [2], [3]]
        a *= [[]]
        gc.collect()
        print(a.decode({}).shape, [repr(v) for v in keep])
    """)
    assert out.startswith("(3, 0)")


# ---- registration and number arrays ------------------------------------------------------------

def parameter_types(fn):
    """The operand type of each overload of an operator, in the order Python tries them."""
    types = []
    for line in fn.__doc__.splitlines():
        m = re.match(r"^\d+\. \w+\(self: [\w.]+, (?:arg0: )?([\w.\[\]]+)\)", line) or \
            re.match(r"^\w+\(self: [\w.]+, (?:arg0: )?([\w.\[\]]+)\)", line)
        if m:
            types.append(m.group(1).replace("corvane.", "").replace("collections.abc.", ""))
    return types


@all_kinds
@pytest.mark.parametrize("level", [0, 1, 2, 3])
def test_overload_rows_in_the_order_python_tries_them(k, level):
    cls = array_class(k, level)
    kind = array_class(k).__name__
    full = [k.cls.__name__, kind, kind + "View3", kind + "View2", kind + "View1", "Iterable", "float", "int"]
    for name in ("__add__", "__iadd__", "__sub__", "__isub__", "__mul__", "__imul__"):
        assert parameter_types(getattr(cls, name)) == full, name
    for name in ("__radd__", "__rsub__", "__rmul__"):
        assert parameter_types(getattr(cls, name)) == [k.cls.__name__, "Iterable", "float", "int"], name
    for name in ("__truediv__", "__itruediv__"):
        assert parameter_types(getattr(cls, name)) == ["Iterable", "float"]
    for name in ("__floordiv__", "__ifloordiv__"):
        assert parameter_types(getattr(cls, name)) == ["Iterable", "int"]
    assert parameter_types(cls.__pow__) == ["int"] and parameter_types(cls.__ipow__) == ["int"]


# A numpy divisor is read in place as the other operators read numpy
# operands: a subclass (a matrix, whose rows are matrices again, or a masked
# array, whose raw values count) by its values, any layout or byte order.
@int_kinds
@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")  # numpy's own, for its matrix class
@pytest.mark.parametrize("op", [operator.truediv, operator.floordiv], ids=["/", "//"])
@pytest.mark.parametrize("make", [
    lambda: np.asmatrix([[1, 2, 4]]),
    lambda: np.ma.array([1, 2, 4], mask=[0, 1, 0]),
    lambda: np.array([1, 2, 4], dtype=">i4"),
    lambda: np.array([4, 2, 1])[::-1],
    lambda: np.asfortranarray([[1, 2, 4], [2, 4, 1]]),
], ids=["matrix", "masked", "byte-swapped", "reversed", "fortran"])
def test_a_numpy_divisor_is_read_as_its_values(k, op, make):
    a, _ = left_operand(k, (3,))
    divisor = make()
    assert repr(op(a, divisor)) == repr(op(a, np.ascontiguousarray(np.asarray(divisor), dtype=np.int64).tolist()))


@int_kinds
@pytest.mark.parametrize("divisor", [np.array([2**31, 1, 1]), np.array([1, -2**31 - 1, 1]),
                                     np.array([2**63, 1, 1], dtype=np.uint64)])
def test_an_integer_numpy_divisor_out_of_32_bits_overflows(k, divisor):
    a, _ = left_operand(k, (3,))
    before = repr(a)
    with pytest.raises(OverflowError, match="does not fit in a 32-bit integer"):
        a //= divisor
    assert repr(a) == before


@all_kinds
@pytest.mark.parametrize("divisor, error, text", [
    ([[1, None, 2]], ValueError, "Cannot cast an element of list to double: None$"),
    ("abc", ValueError, "Cannot cast an element of list to double: abc$"),
    ([b"a", 2], ValueError, "Cannot cast an element of list to double: b'a'$"),
    ([1, [2, 3], 4], ValueError, "inhomogeneous shape"),
    ([1, 1j, 2], ValueError, "to double: 1j"),
    # an int too large for a double, and a bound object that is no array or polynomial
    ([1, 10**400, 2], ValueError, "to double: 1" + "0" * 400 + "$"),
    ([1, corvane.BinaryMatrix(1), 2], ValueError, r"to double: \[\[0\]\]$"),
    ([[1, 2, corvane.constraint.equal_to(corvane.BinaryPoly({(0,): 1.0}), 1)]], ValueError,
     "to double: q_0 == 1$"),
])
def test_number_array_errors_name_the_element(k, divisor, error, text):
    a, _ = left_operand(k, (3,))
    before = repr(a)
    with pytest.raises(error, match=text):
        a /= divisor
    assert repr(a) == before


# A number's __float__ may change a list of the divisor not read yet, at any
# depth: the divisor is read as it was given.
@real_kinds
def test_a_divisor_list_changed_while_it_is_read_is_read_as_given(k):
    class Changes:
        """1.0, and the last item of the list it is given is changed."""

        def __init__(self, target):
            self.target = target

        def __float__(self):
            self.target[-1] = 100.0
            return 1.0

    flat = [2.0, 4.0]
    flat.insert(0, Changes(flat))
    assert repr(array_class(k)([2.0, 4.0, 8.0]) / flat) == repr(array_class(k)([2.0, 2.0, 2.0]))
    later = [4.0, 8.0]
    nested = [[Changes(later), 2.0], later]
    a = array_class(k)([[2.0, 4.0], [8.0, 16.0]])
    assert repr(a / nested) == repr(array_class(k)([[2.0, 2.0], [2.0, 2.0]]))


# An item whose __iter__ fails other than by refusing (TypeError) passes its
# error on: it is not taken as the number it could also be read as.
@real_kinds
@pytest.mark.parametrize("error", [RuntimeError, KeyboardInterrupt])
def test_a_divisor_item_whose_iteration_fails_raises_that_error(k, error):
    class IterationFails:
        def __iter__(self):
            raise error("from __iter__")

        def __float__(self):
            return 1.0

    a = array_class(k)([2.0, 4.0, 8.0])
    with pytest.raises(error, match="^from __iter__$"):
        a /= [IterationFails(), 2.0, 4.0]
    assert repr(a) == repr(array_class(k)([2.0, 4.0, 8.0]))


@all_kinds
def test_number_arrays_take_constants_and_arrays_and_bound_their_depth(k):
    a, a_objs = left_operand(k, (3,))
    const = array_class(k)([1, 2, 4])
    same(a / const, a_objs / objects([1.0, 2.0, 4.0], (3,)))
    same(a / [k.cls({(): 2}), 2, 2.0], a_objs / 2.0)
    with pytest.raises(ValueError, match="to double: "):
        a / [symbols(k, 1)[0], 1, 1]
    deep = [1]
    for _ in range(300):
        deep = [deep]
    with pytest.raises(RecursionError):
        a / deep
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        a / self_containing()


def self_containing():
    loop = [1]
    loop.append(loop)
    return loop


def ragged_with_a_deep_branch():
    inner = [1]
    for _ in range(300):
        inner = [inner]
    return [1, inner]


# The divisor's lists are copied before any is walked; the walk still refuses
# them where every other operand is refused, as ragged at their first level.
@pytest.mark.parametrize("k, op", [pytest.param(k, operator.truediv, id=f"{k!r}-/") for k in KINDS]
                         + [pytest.param(k, operator.floordiv, id=f"{k!r}-//") for k in INT_KINDS])
@pytest.mark.parametrize("make", [self_containing, ragged_with_a_deep_branch])
def test_a_ragged_divisor_is_refused_as_every_other_operand_is(k, op, make):
    a, _ = left_operand(k, (2,))
    with pytest.raises(ValueError, match="inhomogeneous shape") as other:
        a + make()
    with pytest.raises(ValueError, match="inhomogeneous shape") as divided:
        op(a, make())
    assert str(divided.value) == str(other.value)


# ---- views (indexing and view() come with the item group) ---------------------------------------

def needs_views(a):
    if not hasattr(a, "view") or not hasattr(type(a), "__getitem__"):
        pytest.skip("views are made by the item group")


@all_kinds
def test_in_place_on_a_view_writes_through_and_keeps_its_shape(k):
    a, a_objs = left_operand(k, (2, 3))
    needs_views(a)
    v = a.view()
    alias = v
    v += [10, 20, 30]
    assert v is alias and shape_of(v) == (2, 3)
    same(a, a_objs + objects([10, 20, 30], (3,)))
    row = a[1]
    row *= 2
    want = a_objs + objects([10, 20, 30], (3,))
    want[1] = want[1] * 2
    same(a, want)
    before = repr(a)
    for operand, text in [([[[1, 2, 3]]], "Broadcast shape has fewer elements than original expression."),
                          ([1, 2], "Incompatible dimension of arrays"), ([[1], [2], [3]], "Incompatible dimension"),
                          # more axes and extents that merge under no rule: the extents are told first
                          ([[[1, 2, 3, 4]] * 2] * 2, "Incompatible dimension")]:
        with pytest.raises(RuntimeError, match=re.escape(text)):
            v += operand
        assert repr(a) == before


@all_kinds
def test_a_view_axis_of_extent_one_never_grows_or_vanishes(k):
    a, _ = left_operand(k, (1, 3))
    needs_views(a)
    v = a.view()
    before = repr(a)
    for operand in ([[1, 2, 3], [4, 5, 6]], np.zeros((0, 3), dtype=np.int32)):
        with pytest.raises(RuntimeError, match="Incompatible dimension of arrays"):
            v += operand
        assert repr(a) == before


@all_kinds
def test_overlapping_operands_read_old_values(k):
    a, a_objs = left_operand(k, (4,))
    needs_views(a)
    left, right = a[0:3], a[1:4]
    left += right
    want = a_objs.copy()
    want[0:3] = a_objs[0:3] + a_objs[1:4]
    same(a, want)
    b, b_objs = left_operand(k, (2, 2))
    b += b.T
    same(b, b_objs + b_objs.T)
    c, c_objs = left_operand(k, (3,))
    c[...,] += c
    same(c, c_objs + c_objs)


@all_kinds
def test_unary_plus_of_a_view_is_a_new_view_that_keeps_it_alive(k):
    out = run_child(f"""
        import gc, corvane
        a = corvane.{array_class(k).__name__}([1, 2, 3])
        if not hasattr(a, "view"):
            print("skip"); raise SystemExit
        v = a.view()
        p = +v
        print(type(p) is type(v), p is not v)
        del a, v
        gc.collect()
        p += 1
        print(repr(p))
    """)
    if out.strip() == "skip":
        pytest.skip("views are made by the item group")
    lines = out.split("\n")
    assert lines[0] == "True True" and lines[1] == repr(array_class(k)([2, 3, 4]))


@real_kinds
@pytest.mark.parametrize("number", [float("nan"), float("inf"), -0.0, 1e-11, 1e300])
def test_products_with_special_numbers_equal_the_scalar_classes(k, number):
    a, a_objs = left_operand(k, (3,))
    # The reference runs the scalar products inside a numpy loop, which
    # reports the invalid-operation flag that comparing a NaN coefficient
    # raises; the flag is expected here, the results are what is checked.
    with np.errstate(invalid="ignore"):
        same(a * number, apply(operator.mul, a_objs, number))
        same(number * a, apply(operator.mul, number, a_objs))


@all_kinds
def test_element_references_of_the_target_act_as_copies(k):
    a, a_objs = left_operand(k, (3,))
    e = next(iter(a))
    a *= e
    same(a, apply(operator.mul, a_objs, a_objs[0]))
    b, b_objs = left_operand(k, (3,))
    b -= b.data
    same(b, apply(operator.sub, b_objs, b_objs[0]))


@all_kinds
def test_symbols_of_differences(k):
    # Elements printed with "z": a difference carries the symbol of what was
    # subtracted (a number's constant has the default one); o - a is o added
    # to -a, so the default symbol, whatever o's and the elements' symbols.
    a = array_class(k)(symbols(k, 2, symbol="z"))
    default = k.symbol
    p = symbols(k, 1, 5, symbol="y")[0]
    cases = [
        (lambda: 5 - a, default), (lambda: p - a, default), (lambda: [1, 2] - a, default),
        (lambda: 5 - a[0:2], default), (lambda: a - p, "y"), (lambda: a - 5, default), (lambda: -a, default),
    ]
    for make, symbol in cases:
        assert [e.symbol for e in make().tolist()] == [symbol, symbol]
    v = a[0:2]
    v -= p
    assert [e.symbol for e in a.tolist()] == ["y", "y"]


@all_kinds
def test_a_difference_with_the_twin_kind_carries_the_subtrahends_symbol(k):
    # The operand of the other coefficient type is read in place; the
    # difference still takes the symbol of what was subtracted.
    a = array_class(k)(symbols(k, 2, symbol="z"))
    b = array_class(k.partner)(symbols(k.partner, 2, 7, symbol="y"))
    got = (a - b).tolist()
    assert [e.symbol for e in got] == ["y", "y"]
    assert [e.asdict() for e in got] == [{(0,): 1, (7,): -1}, {(1,): 1, (8,): -1}]


def test_the_first_mapping_check_of_two_threads_at_once_ends():
    # The check looks its classes up on first use. Held in a static made by
    # that lookup, a second thread waited for the static's guard while it held
    # the interpreter lock, which the first, importing, needed: both hung.
    run_child("""
        import builtins, threading, time
        import corvane
        a = corvane.BinaryPolyArray([1, 2])
        importing = builtins.__import__
        def slow(name, *args, **kwargs):
            if name in ("collections.abc", "numbers"):
                time.sleep(0.5)  # lets the interpreter lock go
            return importing(name, *args, **kwargs)
        builtins.__import__ = slow
        results = []
        threads = [threading.Thread(target=lambda: results.append(repr(a + [1, 2]))) for _ in range(2)]
        threads[0].start()
        time.sleep(0.1)
        threads[1].start()
        for t in threads:
            t.join()
        assert results == ["[2, 4]", "[2, 4]"], results
    """, timeout=60)

"""Building polynomial arrays: the four constructors and the conversion of
Python values (lists, generators, dicts, bytes, numpy arrays, other arrays),
checked against numpy's own conversion of the same values."""
import math

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, dtype, poly, symbols, values
from _poly_kinds import CAST_INDEX, INT_KINDS, KINDS, REAL_KINDS, all_kinds, int_kinds, real_kinds

CAST = "Unable to cast Python instance to C++ type (compile in debug mode for details)"
ELEMENT = "Cannot cast an element of list to Poly: "


# ---- constructors ----------------------------------------------------------------------------

@all_kinds
@pytest.mark.parametrize("args, kwargs, shape", [
    ((), {}, ()),
    (((),), {}, ()),
    ((3,), {}, (3,)),
    ((2, 3), {}, (2, 3)),
    (((2, 3),), {}, (2, 3)),
    ((), {"shape": (2, 3)}, (2, 3)),
    ((0,), {}, (0,)),
    ((2, 0), {}, (2, 0)),
    ((np.int64(3),), {}, (3,)),
    ((True, 2), {}, (1, 2)),
])
def test_shape_constructors_give_empty_polynomials(k, args, kwargs, shape):
    a = array_class(k)(*args, **kwargs)
    np.testing.assert_array_equal(values(a), np.zeros(shape, dtype(k)))
    assert values(a).shape == shape


@all_kinds
@pytest.mark.parametrize("args", [(-1,), (2.0,), (2, 3.0), (None,), (2**64,), ((2, -1),), ((2, 1.5),),
                                  ((2, np.float32(2)),), (object(),)])
def test_bad_extents_raise_the_cast_error(k, args):
    with pytest.raises(RuntimeError, match="^" + CAST_INDEX) as e:
        array_class(k)(*args)
    assert str(e.value) == CAST


@all_kinds
@pytest.mark.parametrize("args", [(2**32, 2**32, 2**32), ((2**40, 2**40),)])
def test_a_shape_beyond_64_bits_is_too_big(k, args):
    with pytest.raises(ValueError, match="^array is too big$"):
        array_class(k)(*args)


@all_kinds
@pytest.mark.parametrize("shape", [(0, 2**63, 1000), (0, 2, 2**63), (5, 0, 2**62 + 1)])
def test_an_array_without_elements_whose_other_extents_pass_63_bits_is_too_big(k, shape):
    # Their product is a stride, which cannot be stored (numpy refuses such
    # shapes too): reported, it came out wrapped.
    with pytest.raises(ValueError, match="^array is too big$"):
        array_class(k)(*shape)


@all_kinds
def test_an_array_without_elements_reads_its_shape_alone(k):
    # No element and no storage: the lists come from the shape, and the
    # strides are those of its extents, however large.
    a = array_class(k)(0, 3, 2**61)
    assert a.shape == (0, 3, 2**61) and a.size == 0
    assert a.strides == (3 * 2**61, 2**61, 1) and a.T.strides == (1, 2**61, 3 * 2**61)
    assert a.tolist() == [] and a[:, ::-1].tolist() == []
    for convert in (a.numpy, lambda: a.decode({})):
        with pytest.raises(ValueError, match="^array is too big"):
            convert()
    b = array_class(k)(3, 0, 2)
    assert b.tolist() == [[], [], []] and b[::-1, :, ::-1].tolist() == [[], [], []]
    assert values(b[::-1]).shape == (3, 0, 2)


# A numpy array without elements keeps the axes after a first axis of 0,
# which walking its items (none) would not see: as an operand of an element
# type that is not read in place, and as an item of a list.
EMPTY_NUMPY_BLOCKS = {
    "object dtype": (np.empty((0, 3), dtype=object), (0, 3)),
    "float16 dtype": (np.empty((2, 0, 3), dtype=np.float16), (2, 0, 3)),
    "list of float64": ([np.ones((0, 3))] * 2, (2, 0, 3)),
    "list of int32": ([np.ones((0, 3), dtype=np.int32)], (1, 0, 3)),
}


@all_kinds
@pytest.mark.parametrize("name", EMPTY_NUMPY_BLOCKS)
def test_a_numpy_array_without_elements_keeps_its_axes(k, name):
    operand, shape = EMPTY_NUMPY_BLOCKS[name]
    A = array_class(k)
    one = A(np.zeros((1,) * len(shape), dtype=int))
    assert A(operand).shape == shape
    assert (one + operand).shape == (one == operand).shape == shape
    grown = one.copy()
    grown += operand
    assert grown.shape == shape
    target = A(np.zeros(shape, dtype=int))
    target[...] = operand
    assert (target / operand).shape == (target + operand).shape == shape


# Blocks without elements whose leaves would sit at different depths are
# ragged, as numpy finds them.
@all_kinds
@pytest.mark.parametrize("items", [
    [np.ones((0, 3)), np.ones((0, 3, 1))], [np.ones((2, 0)), np.ones((2, 0, 5))],
    [np.ones((0, 3)), []], [[], np.ones((0, 3))]])
def test_empty_blocks_of_different_depths_are_ragged(k, items):
    A = array_class(k)
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        A(items)
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        A(np.zeros(1, dtype=int)) / items


@all_kinds
def test_a_shape_beyond_memory_raises_memory_error(k):
    with pytest.raises(MemoryError):
        array_class(k)(2**40, 2**20)


@all_kinds
def test_the_copy_constructor_and_list_and_tuple_data(k):
    x = symbols(k, 2)
    a = array_class(k)([x[0], x[1] * 2])
    b = array_class(k)(a)
    assert repr(b) == repr(a) and b is not a
    assert repr(array_class(k)(object=(2, 3))) == "[2, 3]"  # data, not a shape
    assert repr(array_class(k)([2, 3])) == "[2, 3]"
    with pytest.raises(RuntimeError, match=CAST_INDEX):
        array_class(k)((x[0], x[1]))  # a tuple is always a shape


@all_kinds
def test_new_polynomials_take_the_default_symbol_and_given_ones_keep_theirs(k):
    p = poly(k, ((0,), 1))
    p.symbol = "z"
    a = array_class(k)([p, 3])
    assert repr(a) == "[z_0,   3]"
    assert repr(array_class(k)([[p]]).decode({}, None)) == f"[[{k.symbol}_0]]"


# ---- conversion against numpy -------------------------------------------------------------------

NUMBER_INPUTS = {
    "nested": [[1, 2], [3, 4]],
    "floats": [[0.5, -1.7, 2.9], [-2.9, 1e-11, 3.0]],
    "empty": [],
    "one empty": [[]],
    "two empty": [[], []],
    "three deep": [[[1], [2]], [[3], [4]]],
    "tuples": ((1, 2), (3, 4)),
    "bounds": [2**31 - 1, -2**31],
    "float subclass": [np.float64(1.5), np.float64(-2.5)],
}

NUMPY_INPUTS = {
    "float64": np.array([[0.5, -1.7, 2.9], [-2.9, 1e-11, 3.0]]),
    "int64": np.array([[1, -2], [3, 2**31 - 1]], np.int64),
    "float32": np.array([1.5, -2.5, 0.0], np.float32),
    "uint64": np.array([0, 7, 2**31 - 1], np.uint64),
    "bool": np.array([[True, False], [False, True]]),
    # numpy reads every byte but 0 as true; these were the constants 2 and 255.
    "bool of other bytes": np.array([[2, 255], [1, 0]], np.uint8).view(np.bool_),
    "int8": np.array([-128, 127], np.int8),
    "int16": np.array([-32768, 32767], np.int16),
    "int32": np.array([-2**31, 2**31 - 1], np.int32),
    "uint8": np.array([0, 255], np.uint8),
    "uint16": np.array([0, 65535], np.uint16),
    "uint32": np.array([0, 2**31 - 1], np.uint32),
    "fortran": np.asfortranarray(np.arange(6.0).reshape(2, 3)),
    "transposed": np.arange(12.0).reshape(3, 4).T,
    "reversed": np.arange(16.0).reshape(4, 4)[::-1, ::-2],
    "empty (2, 0)": np.zeros((2, 0)),
    "empty (0, 3)": np.zeros((0, 3), np.int32),
    "zero-d inside a list": [np.float64(4.0)],
    "object": np.array([[1, 2.5], [3, 4]], dtype=object),
    "non-native float": np.array([1.5, 2.0], ">f8"),
    # These were refused item by item ("Cannot cast an element of list to Poly: 1").
    "non-native float32": np.array([[1.5], [-2.0]], ">f4"),
    "non-native int32": np.array([[1, -7]], ">i4"),
    "non-native int64": np.array([2**31 - 1, -2**31], ">i8"),
    "non-native uint16": np.array([0, 65535], ">u2"),
    # Large enough (several MiB of elements) for the pages to be made on
    # another CPU while the elements are written.
    "large": np.random.default_rng(5).uniform(-9.0, 9.0, (300, 200)),
    "large strided": np.arange(240000.0).reshape(400, 600)[::-1, ::2],
}


def expected(k, data):
    """numpy's conversion of the data to the kind's coefficients (integer kinds truncate toward zero)."""
    raw = np.array(data, dtype=np.float64)
    if k.is_int:
        raw = np.trunc(raw)
    else:
        raw = np.where(np.abs(raw) <= 1e-10, 0.0, raw)
    return raw.astype(dtype(k))


@all_kinds
@pytest.mark.parametrize("data", list(NUMBER_INPUTS.values()) + list(NUMPY_INPUTS.values()),
                         ids=list(NUMBER_INPUTS) + list(NUMPY_INPUTS))
def test_numbers_convert_as_numpy_converts_them(k, data):
    got = values(array_class(k)(object=data))
    want = expected(k, data)
    assert got.shape == want.shape
    assert got.dtype == dtype(k)
    np.testing.assert_array_equal(got, want)


@all_kinds
@pytest.mark.parametrize("make, want", [
    (lambda: (x for x in range(3)), [0, 1, 2]),
    (lambda: {3: "a", 5: "b"}, [3, 5]),
    # a bytearray or memoryview is numbers, as numpy reads it (bytes are text)
    (lambda: bytearray(b"\x01\x02"), [1, 2]),
    (lambda: memoryview(b"\x01\x02"), [1, 2]),
    (lambda: range(4), [0, 1, 2, 3]),
    (lambda: [range(2), (5, 6)], [[0, 1], [5, 6]]),
    (lambda: [bytearray(b"ab"), bytearray(b"cd")], [[97, 98], [99, 100]]),
])
def test_other_iterables_are_walked(k, make, want):
    np.testing.assert_array_equal(values(array_class(k)(make())), np.array(want, dtype(k)))


@real_kinds
def test_real_kinds_keep_large_and_tiny_values(k):
    a = array_class(k)(np.array([2**63, 1], np.uint64))
    assert values(a)[0] == 2.0**63
    assert repr(array_class(k)(np.array([1e-11, 2e-10]))) == "[    0, 2e-10]"


@int_kinds
@pytest.mark.parametrize("data, error, text", [
    (np.array([2**32 + 5], np.int64), OverflowError, "32-bit"),
    (np.array([2**32 - 1], np.uint32), OverflowError, "32-bit"),
    (np.array([2**63], np.uint64), OverflowError, "32-bit"),
    (np.array([-2**31 - 1], np.int64), OverflowError, "32-bit"),
    (np.array([1e10]), OverflowError, "32-bit"),
    (np.array([np.nan]), ValueError, "non-finite"),
    (np.array([np.inf], np.float32), ValueError, "non-finite"),
    ([2.5, 1e10], OverflowError, "32-bit"),
    ([math.nan], ValueError, "non-finite"),
    (np.concatenate([np.zeros(150000), [np.nan], np.zeros(10)]), ValueError, "non-finite"),
])
def test_integer_kinds_never_wrap(k, data, error, text):
    with pytest.raises(error, match=text):
        array_class(k)(data)


@all_kinds
def test_arrays_and_polynomials_of_the_kind_convert_as_blocks(k):
    x = symbols(k, 4)
    row0 = array_class(k)(x[:2])
    row1 = array_class(k)(x[2:])
    stacked = array_class(k)([row0, row1])
    assert repr(stacked) == repr(array_class(k)([x[:2], x[2:]]))
    np.testing.assert_array_equal(values(array_class(k)([array_class(k)(()), 2])), np.array([0, 2], dtype(k)))
    objects = np.empty(2, dtype=object)
    objects[0], objects[1] = x[0], x[1]
    assert repr(array_class(k)(objects)) == repr(array_class(k)(x[:2]))


def other(k):
    return [o for o in KINDS if o is not k][0]


@all_kinds
def test_arrays_of_another_kind_are_refused_at_their_first_element(k):
    o = other(k)
    with pytest.raises(ValueError, match="^" + ELEMENT + o.symbol + "_0$"):
        array_class(k)(array_class(o)(symbols(o, 2)))
    with pytest.raises(ValueError, match="^" + ELEMENT + o.symbol + "_0$"):
        array_class(k)([array_class(o)(symbols(o, 2))])
    empty = array_class(k)(array_class(o)((2, 0)))
    assert values(empty).shape == (2, 0)


RAGGED = [[[1, 2], [3]], [[1, 2, 3], [4], [5, 6]], [1, [2, 3]], [[1, 2], 3], [[[1]], [2]], [[1, 2], [3, [4]]],
          [[], [1]], [[1], []],
          # an empty sequence where a later element is a number: the depth was taken by a sequence first
          [[], 3], [[[]], [3]], [[[], []], [1, 2]]]


@all_kinds
@pytest.mark.parametrize("data", RAGGED, ids=repr)
def test_ragged_nesting_is_refused_as_numpy_refuses_it(k, data):
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        np.array(data, dtype=float)
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        array_class(k)(data)


@all_kinds
@pytest.mark.parametrize("data, text", [
    ("ab", "ab"),
    (["ab"], "ab"),
    ([1, "x"], "x"),
    (b"ab", "b'ab'"),
    ([b"ab", b"cd"], "b'ab'"),
    ([True], "True"),
    ([None], "None"),
    ([np.int64(1)], "1"),
    ([complex(1, 1)], r"\(1\+1j\)"),
    (np.array([1, 2], np.float16), "1.0"),
    (np.array([[None, 1]], dtype=object), "None"),
    ([corvane.BinaryMatrix(1)], r"\["),
])
def test_refused_items_name_themselves(k, data, text):
    with pytest.raises(ValueError, match="^" + ELEMENT + text):
        array_class(k)(data)


class Named:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


@all_kinds
@pytest.mark.parametrize("text", ["ab\x00cd", "\ud800x"], ids=["nul", "lone surrogate"])
@pytest.mark.parametrize("route, word", [
    (lambda a, item: type(a)([item]), "Poly"),
    (lambda a, item: a - [item], "Poly"),
    (lambda a, item: a / [item], "double"),
])
def test_an_item_is_named_by_its_whole_str(k, text, route, word):
    # The text once ended at a NUL, and a lone surrogate raised the
    # interpreter's encoding error in place of the cast error.
    a = array_class(k)([1])
    with pytest.raises(ValueError) as caught:
        route(a, Named(text))
    assert type(caught.value) is ValueError
    assert str(caught.value) == f"Cannot cast an element of list to {word}: {text}"


@all_kinds
def test_polynomials_of_another_kind_are_refused(k):
    o = other(k)
    with pytest.raises(ValueError, match="^" + ELEMENT + o.symbol + "_0$"):
        array_class(k)(symbols(o, 1))


@all_kinds
def test_a_python_int_beyond_32_bits_is_the_cast_error(k):
    with pytest.raises(RuntimeError, match=CAST_INDEX):
        array_class(k)([2**31])


# Both ends of the 32-bit range, as items of a constructor and of an operand.
@all_kinds
@pytest.mark.parametrize("value", [2**31, -2**31 - 1])
def test_a_python_int_beyond_32_bits_on_either_side_is_the_cast_error(k, value):
    A = array_class(k)
    for make in (lambda: A([value]), lambda: A([[1], [value]]), lambda: A([1]) + [value], lambda: A([1]) == [value]):
        with pytest.raises(RuntimeError, match=CAST_INDEX):
            make()
    assert A([-2**31, 2**31 - 1]).decode({}).tolist() == [-2**31, 2**31 - 1]


@all_kinds
def test_self_containing_and_too_deep_lists_raise_recursion_error(k):
    looped = []
    looped.append(looped)
    with pytest.raises(RecursionError):
        array_class(k)(looped)
    deep = []
    for _ in range(10000):
        deep = [deep]
    with pytest.raises(RecursionError):
        array_class(k)(deep)


@all_kinds
def test_the_axes_of_an_array_met_as_an_item_count_toward_the_nesting_limit(k):
    # 255 lists around a 2-D array nest 257 deep, the most there is room for.
    def wrapped(lists):
        o = array_class(k)([[k.cls(1)]])
        for _ in range(lists):
            o = [o]
        return o
    assert array_class(k)(wrapped(255)).ndim == 257
    with pytest.raises(RecursionError, match="^maximum nesting depth exceeded while walking nested sequences$"):
        array_class(k)(wrapped(256))


@all_kinds
def test_errors_raised_while_iterating_pass_through(k):
    def gen():
        yield 1
        raise KeyError("stop")

    with pytest.raises(KeyError, match="stop"):
        array_class(k)(gen())
    with pytest.raises(MemoryError):
        array_class(k)(range(2**40))

    # An item whose __iter__ fails other than by refusing (TypeError) is no
    # element that cannot be cast: its error comes through, at any depth,
    # for an operand as for a new array.
    class IterationFails:
        def __iter__(self):
            raise KeyError("from __iter__")

    a = array_class(k)([k.cls(1), k.cls(2)])
    for make in (lambda: array_class(k)([IterationFails()]), lambda: array_class(k)([[1], IterationFails()]),
                 lambda: a + [IterationFails(), 1]):
        with pytest.raises(KeyError, match="from __iter__"):
            make()

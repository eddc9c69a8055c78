"""What arrays give back: their text, their single number, and their values
or substituted elements under a solution (checked against the polynomial
classes element by element)."""
import gc
import random

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, dtype, poly, symbols, values
from _poly_kinds import BINARY, INT_KINDS, KINDS, REAL_KINDS, all_kinds, int_kinds, real_kinds

# ---- printing ----------------------------------------------------------------------------------

x = symbols(BINARY, 1200)
B = corvane.BinaryPolyArray

EXAMPLES = [
    (B(x[:3]), "[q_0, q_1, q_2]"),
    (B([[x[0], 2 * x[1]], [0, x[0] + x[1]]]), "[[      q_0,     2 q_1],\n [        0, q_0 + q_1]]"),
    (B([[x[0:2], x[2:4]], [x[4:6], x[6:8]]]), "[[[q_0, q_1],\n  [q_2, q_3]],\n [[q_4, q_5],\n  [q_6, q_7]]]"),
    (B(x[:14]), "[ q_0,  q_1,  q_2,  q_3,  q_4,  q_5,  q_6,  q_7,  q_8,  q_9, q_10, q_11, \n q_12, q_13]"),
    (B(x[:1001]), "[   q_0,    q_1,    q_2, ...,  q_998,  q_999, q_1000]"),
    (B([x[30 * r:30 * r + 30] for r in range(40)]),
     "[[   q_0,    q_1,    q_2, ...,   q_27,   q_28,   q_29],\n"
     " [  q_30,   q_31,   q_32, ...,   q_57,   q_58,   q_59],\n"
     " [  q_60,   q_61,   q_62, ...,   q_87,   q_88,   q_89],\n"
     " ..., \n"
     " [q_1110, q_1111, q_1112, ..., q_1137, q_1138, q_1139],\n"
     " [q_1140, q_1141, q_1142, ..., q_1167, q_1168, q_1169],\n"
     " [q_1170, q_1171, q_1172, ..., q_1197, q_1198, q_1199]]"),
]


@pytest.mark.parametrize("a, text", EXAMPLES, ids=range(len(EXAMPLES)))
def test_printing_examples_byte_for_byte(a, text):
    assert repr(a) == text
    assert str(a) == text


def test_1000_elements_print_in_full_and_1001_are_summarised():
    full = repr(B(x[:1000]))
    assert "..." not in full and full.count("q_") == 1000
    assert repr(B(x[:1001])).count("q_") == 6


def test_axes_of_six_or_fewer_are_never_cut():
    cut = repr(B([x[200 * r:200 * r + 200] for r in range(6)]))  # 1200 elements, the short axis whole
    assert cut.count("\n") == 5 and cut.count("...") == 6
    both = repr(B([x[150 * r:150 * r + 150] for r in range(7)]))  # 1050 elements: both axes cut
    assert both.count("\n") == 6 and both.count("...") == 7


def test_a_text_longer_than_20_turns_padding_off_for_every_element():
    p = x[0] + x[1] + x[2] + x[3] + x[4] + x[5]  # 35 characters
    row = B([p] + x[:40])
    text = repr(row)
    assert text.startswith("[" + repr(p) + ", q_0, q_1, ")  # no padding
    first_line = text.split("\n")[0]
    assert first_line.count(",") == 37  # 37 elements a line when padding is off


def test_a_widest_text_of_exactly_20_still_pads():
    x = symbols(BINARY, 110)
    p20, p21 = x[100] + x[101] + x[10], x[100] + x[101] + x[102]
    assert (len(repr(p20)), len(repr(p21))) == (20, 21)
    B = corvane.BinaryPolyArray
    # 20: every field 20 wide, 75 // 22 = 3 elements a line
    assert repr(B([p20] + x[:3])) == "[" + repr(p20) + ", " + " " * 17 + "q_0, " + " " * 17 + "q_1, \n " + " " * 17 + "q_2]"
    # 21: padding off
    assert repr(B([p21] + x[:3])) == "[" + repr(p21) + ", q_0, q_1, q_2]"


def test_only_shown_elements_set_the_width():
    items = x[:1001]
    items[500] = x[0] + x[1] + x[2]  # cut away
    assert repr(B(items)) == "[   q_0,    q_1,    q_2, ...,  q_998,  q_999, q_1000]"


@pytest.mark.parametrize("a, text", [
    (B(()), "0"),
    (B([5.5]).decode({}, None), "[5.5]"),
    (B([x[0]]), "[q_0]"),
    (B([[x[0]]]), "[[q_0]]"),
    (B(0), "[]"),
    (B((3, 0)), "[]"),
    (B((0, 3, 4)), "[]"),
    (B([[x[0], 0]]), "[[q_0,   0]]"),
    (corvane.IsingIntPolyArray([[-3, 2]]), "[[-3,  2]]"),
])
def test_small_and_empty_arrays(a, text):
    assert repr(a) == text


def test_an_array_of_very_many_axes_prints():
    # One bracket level per axis, also far past any nesting depth of the C stack.
    from _child import run_child
    out = run_child("""
        import corvane
        a = corvane.BinaryPolyArray([1.0, 2.0]).reshape([1] * 100000 + [2])
        text = repr(a)
        assert text == "[" * 100001 + "1, 2" + "]" * 100001, text[:20]
        print("ok")
    """)
    assert out.strip() == "ok"


def test_a_latin1_symbol_prints_as_the_polynomial_prints_it_and_pads_by_characters():
    p, q = poly(BINARY, ((0,), 1)), poly(BINARY, ((10,), 1))
    p.symbol = q.symbol = "é"
    assert repr(B([p, q])) == "[ " + repr(p) + ", " + repr(q) + "]"
    assert repr(p) == "é_0"


def test_a_field_width_counts_characters_not_bytes():
    # An ASCII text beside one with a two-byte character is padded to the
    # character width.
    q = corvane.BinaryPoly({(10,): 1})
    q.symbol = "\u00e9"
    assert repr(corvane.BinaryPolyArray([corvane.BinaryPoly(), q])) == "[   0, \u00e9_10]"
    assert repr(corvane.BinaryPolyArray([corvane.BinaryPoly({(1,): 1}), q])) == "[ q_1, \u00e9_10]"


@all_kinds
def test_every_kind_prints_its_elements_as_they_print(k):
    y = symbols(k, 3)
    elements = [y[0] * 2 + 1, y[1] * y[2], k.cls()]
    a = array_class(k)(elements)
    texts = [repr(e) for e in elements]
    w = max(map(len, texts))
    assert repr(a) == "[" + ", ".join(t.rjust(w) for t in texts) + "]"


# ---- scalar conversion -------------------------------------------------------------------------

@all_kinds
@pytest.mark.parametrize("data", [[7], [[7]], [[[7]]]])
def test_one_element_arrays_are_numbers(k, data):
    a = array_class(k)(data)
    assert int(a) == 7 and float(a) == 7.0 and [0] * 8 and [10, 20, 30, 40, 50, 60, 70, 80][a] == 80
    assert type(int(a)) is int and type(float(a)) is float
    assert int(array_class(k)(())) == 0


@real_kinds
@pytest.mark.parametrize("value, whole", [(2.9, 2), (-2.9, -2), (3.5, 3), (-1.5, -1)])
def test_real_values_truncate_toward_zero(k, value, whole):
    assert int(array_class(k)([value])) == whole
    assert float(array_class(k)([[value]])) == value


@real_kinds
@pytest.mark.parametrize("value, error", [(3e9, OverflowError), (-3e9, OverflowError), (float("nan"), ValueError),
                                          (float("inf"), ValueError)])
def test_int_of_a_real_value_out_of_range_raises_as_the_polynomial_does(k, value, error):
    a = array_class(k)([value])
    with pytest.raises(error):
        int(k.cls(value))
    with pytest.raises(error):
        int(a)
    if value == value and abs(value) != float("inf"):
        assert float(a) == value


@all_kinds
@pytest.mark.parametrize("make", [lambda k: array_class(k)([1, 1]), lambda k: array_class(k)(0),
                                  lambda k: array_class(k)((3, 0)), lambda k: array_class(k)(symbols(k, 1))])
def test_no_single_constant_is_bad_cast(k, make):
    a = make(k)
    for convert in (int, float, lambda v: [1, 2][v]):
        with pytest.raises(RuntimeError, match="^std::bad_cast$"):
            convert(a)


# ---- decoding ----------------------------------------------------------------------------------

def random_elements(k, rng, n):
    out = []
    for _ in range(n):
        terms = {}
        for _ in range(rng.randrange(0, 4)):
            key = tuple(sorted(rng.sample(range(5), rng.randrange(0, 3))))
            terms[key] = rng.randrange(-3, 4) if k.is_int else rng.choice([-1.5, 0.25, 2.0, 3.0])
        out.append(k.cls(terms))
    return out


@all_kinds
@pytest.mark.parametrize("shape", [(), (4,), (2, 3), (0, 2)])
def test_decode_equals_the_polynomial_classes_element_by_element(k, shape):
    rng = random.Random(hash((repr(k), shape)) & 0xFFFF)
    n = int(np.prod(shape))
    elements = random_elements(k, rng, n) if shape else [k.cls()]

    def array_of(items):
        if not shape:
            return array_class(k)(())  # its element is the empty polynomial
        if not n:
            return array_class(k)(shape)
        return array_class(k)(object=np.array(items + [None], dtype=object)[:-1].reshape(shape))

    a = array_of(elements)
    values_ = [-1, 1] if not k.binary else [0, 1]
    solution = {i: rng.choice(values_) for i in range(0, 5, 2)}
    listed = [rng.choice(values_) for _ in range(3)]
    for default in (1, 0, -1, 2):
        want = np.array([e.decode(solution, default) for e in elements], dtype(k)).reshape(shape)
        got = a.decode(solution, default)
        assert got.dtype == dtype(k) and got.shape == tuple(shape) and got.flags.c_contiguous
        np.testing.assert_array_equal(got, want)
        np.testing.assert_array_equal(corvane.decode_solution(a, solution, default), want)
        want = np.array([e.decode(listed, default) for e in elements], dtype(k)).reshape(shape)
        np.testing.assert_array_equal(a.decode(listed, default), want)
        np.testing.assert_array_equal(corvane.decode_solution(a, solution=listed, default=default), want)
    replaced = a.decode(solution, None)
    assert type(replaced) is array_class(k)
    want = array_of([e.replace(solution) for e in elements])
    assert repr(replaced) == repr(want)
    assert repr(corvane.decode_solution(a, solution, None)) == repr(want)


@all_kinds
def test_decode_defaults_and_the_written_examples(k):
    y = symbols(k, 2)
    a = array_class(k)([y[0] + 2 * y[1], 3])
    np.testing.assert_array_equal(a.decode({0: 1}), [3, 3])
    np.testing.assert_array_equal(a.decode({0: 1}, 0), [1, 3])
    np.testing.assert_array_equal(a.decode([1]), [3, 3])
    np.testing.assert_array_equal(a.decode((1, 0)), [1, 3])
    np.testing.assert_array_equal(a.decode(np.array([1, 0])), [1, 3])
    assert repr(a.decode({0: 1}, None)) == repr(array_class(k)([2 * y[1] + 1, 3]))
    assert repr(a.decode(solution={0: 1}, default=None)) == repr(array_class(k)([2 * y[1] + 1, 3]))


@all_kinds
@pytest.mark.parametrize("args", [({-1: 1},), ({0: 0.5},), ({0: 1}, 1.5), ([0.5],), ([2**31],), ([1, 0], None),
                                  ({2**32: 1},), ("ab",)])
def test_decode_arguments_that_load_nowhere_raise_type_error(k, args):
    a = array_class(k)(symbols(k, 2))
    with pytest.raises(TypeError):
        a.decode(*args)


@int_kinds
def test_integer_decoding_never_wraps(k):
    big = k.cls({(0,): 2**30})
    a = array_class(k)([big, big])
    with pytest.raises(OverflowError):
        a.decode({0: 4})
    with pytest.raises(OverflowError):
        a.decode({}, 4)


@all_kinds
def test_numpy_results_are_writeable_and_independent(k):
    a = array_class(k)([1, 2])
    r = a.decode({})
    r[0] = 9
    np.testing.assert_array_equal(a.decode({}), [1, 2])
    view = r[1:]
    del r
    np.testing.assert_array_equal(view, [2])


# ---- numpy's conversion ------------------------------------------------------------------------

def numbered(k, shape):
    """An array of the shape whose elements are k.cls constants 1, 2, ... in row-major order."""
    n = int(np.prod(shape, dtype=np.int64))
    return array_class(k)(np.arange(1, n + 1, dtype=dtype(k)).reshape(shape))


@all_kinds
@pytest.mark.parametrize("shape", [(), (0,), (0, 3), (2, 0), (3,), (2, 3), (2, 1, 2, 1, 2)])
def test_numpy_reads_an_array_in_its_own_shape(k, shape):
    # An array of no dimension, one with an empty axis and one deeper than
    # the views nest used to come out of np.asarray in another shape or not
    # at all.
    a = numbered(k, shape)
    want = values(a)
    objects = np.asarray(a)
    assert objects.shape == shape and objects.dtype == object
    assert [values(array_class(k)([e]))[0] for e in objects.ravel()] == want.ravel().tolist()
    assert np.array([a, a]).shape == (2,) + shape
    numbers = np.array(a, dtype=dtype(k))
    assert numbers.shape == shape and numbers.dtype == dtype(k)
    np.testing.assert_array_equal(numbers, want)


@all_kinds
def test_numpy_reads_views_in_their_order_and_refuses_to_avoid_a_copy(k):
    a = numbered(k, (2, 3))
    for view in (a.T, a[:, ::-1], a[1], a[None, :, 1:]):
        np.testing.assert_array_equal(np.array(view, dtype=dtype(k)), values(view))
    if np.lib.NumpyVersion(np.__version__) >= "2.0.0":  # numpy 1 has no way to ask for no copy
        with pytest.raises(ValueError, match="^Unable to avoid copy"):
            np.asarray(a, copy=False)
    with pytest.raises(RuntimeError):
        np.array(corvane.gen_symbols(k.cls, 2), dtype=float)  # an element that is no number


@all_kinds
@pytest.mark.parametrize("convert", [np.asarray, np.array, np.copy, lambda a: np.array(a, dtype=object, copy=True)],
                         ids=["asarray", "array", "copy", "array copy"])
def test_numpy_objects_are_copies_of_the_elements(k, convert):
    # They were references into the array: a change made in place through
    # the numpy array (objects[0, 1] += 1) changed the array and its views.
    x = corvane.gen_symbols(k.cls, 2, 2)
    objects = convert(x[::-1])
    objects[0, 1] += 1 if k.is_int else 1.0
    objects[1, 0] *= 3 if k.is_int else 3.0
    assert str(x) == str(corvane.gen_symbols(k.cls, 2, 2))
    del x
    gc.collect()
    assert [str(e) for e in objects.ravel()] == [str(k.cls({(i,): m}) + c)
                                                 for i, m, c in ((2, 1, 0), (3, 1, 1), (0, 3, 0), (1, 1, 0))]

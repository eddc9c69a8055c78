"""Reading arrays and views: keys against numpy as the oracle, the integer
overloads, the view classes per level and write-through, length and
iteration, and the shape properties."""
import random

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, symbols, values
from _poly_kinds import BINARY, KINDS, all_kinds

B = corvane.BinaryPolyArray
DEEP = "Nested array view too deep"


def numbered(shape, k=BINARY):
    """An array of the kind whose element at flat position i is the constant i, beside numpy's."""
    n = np.arange(int(np.prod(shape)), dtype=np.int64).reshape(shape)
    return array_class(k)(n), n


def number_of(result):
    """The numbers of an element copy or a view, for comparison with numpy."""
    if isinstance(result, corvane.BinaryPoly):
        return np.int64(float(result))
    return values(result).astype(np.int64)


def random_slice(rng):
    pick = lambda: rng.choice([None, None, rng.randint(-5, 5)])
    step = rng.choice([None, None, 1, 2, -1, -2, 3])
    return slice(pick(), pick(), step)


def random_key(rng, ndim):
    n = rng.randint(0, ndim + 2)
    items = []
    for _ in range(n):
        r = rng.random()
        if r < 0.35:
            items.append(rng.randint(-3, 3))
        elif r < 0.75:
            items.append(random_slice(rng))
        elif r < 0.9:
            items.append(None)
        else:
            items.append(Ellipsis)
    if rng.random() < 0.3 and len(items) == 1 and not (items[0] is None or items[0] is Ellipsis):
        return items[0]  # a bare int or slice
    return tuple(items)


def int_items(key):
    items = key if isinstance(key, tuple) else (key,)
    return sum(isinstance(i, int) for i in items)


SHAPES = [(), (3,), (2, 3), (3, 1, 2), (2, 3, 1, 2), (0, 2)]


def numpy_outcome(n, key):
    try:
        return n[key], None
    except (IndexError, ValueError) as e:
        return None, e


@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_generated_keys_read_what_numpy_reads(shape):
    rng = random.Random(hash(shape) & 0xFFFF)
    a, n = numbered(shape)
    # the same keys on a view with other strides and an offset
    sources = [(a, n)]
    if len(shape) >= 1:
        sources.append((a[::-1], n[::-1]))
    for _ in range(300):
        key = random_key(rng, len(shape))
        for src, ref in sources:
            want, error = numpy_outcome(ref, key)
            if key is Ellipsis or key is None:
                continue
            if error is not None:
                with pytest.raises(type(error)) as e:
                    src[key]
                text = str(error)
                if isinstance(key, int) and text.startswith("too many"):
                    text = "IndexError: " + text  # the integer overload names its error
                assert str(e.value) == text, key
                continue
            got = src[key]
            if int_items(key) == src.ndim:  # an element, also beside None and Ellipsis
                assert isinstance(got, corvane.BinaryPoly), key
                want = np.asarray(want).item()
            else:
                assert type(got) is array_class(BINARY, 1 + isinstance(src, corvane.BinaryPolyArrayView1)), key
                assert got.shape == want.shape, key
            np.testing.assert_array_equal(number_of(got), want, err_msg=str(key))


@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_generated_keys_write_what_numpy_writes(shape):
    rng = random.Random(hash(shape) & 0xFFF)
    for _ in range(200):
        key = random_key(rng, len(shape))
        a, n = numbered(shape)
        view, nview = (a[::-1], n[::-1]) if shape else (a, n)
        _, error = numpy_outcome(nview, key)
        if error is not None:
            with pytest.raises(type(error)):
                view[key] = 1000
            np.testing.assert_array_equal(values(a), numbered(shape)[1])
            continue
        view[key] = 1000
        nview[key] = 1000
        np.testing.assert_array_equal(values(a), n, err_msg=str(key))


@pytest.mark.parametrize("shape", SHAPES[1:], ids=str)
def test_generated_keys_take_broadcast_arrays_as_numpy_does(shape):
    rng = random.Random(7 + len(shape))
    for _ in range(200):
        key = random_key(rng, len(shape))
        a, n = numbered(shape)
        region, error = numpy_outcome(n, key)
        if error is not None or np.ndim(region) == 0:
            continue
        items = len(key) if isinstance(key, tuple) else 1
        # a value of the region's trailing shape, broadcast over the rest
        vshape = region.shape[rng.randint(0, region.ndim):]
        value = np.asarray(np.arange(int(np.prod(vshape)), dtype=np.int64).reshape(vshape) + 100)
        if items > len(shape):
            with pytest.raises(IndexError, match="the number of arguments exceeds the dimension of array"):
                a[key] = B(value)
            continue
        a[key] = B(value)
        n[key] = value
        np.testing.assert_array_equal(values(a), n, err_msg=str(key))


REFUSALS = [
    ((2, 0), IndexError, "index 2 is out of bounds for axis 0 with size 2"),
    ((0, -4), IndexError, "index -4 is out of bounds for axis 1 with size 3"),
    ((0, 1, 2), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
    ((Ellipsis, Ellipsis), IndexError, "an index can only have a single ellipsis ('...')"),
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
    (slice(None, 2**31), ValueError, "Invalid index/slice"),
    (slice(0.5, None), ValueError, "Invalid index/slice"),
    ((0.5, 1), ValueError, "Invalid index/slice"),
    ((np.float32(1), 1), ValueError, "Invalid index/slice"),
    ((5, 0.5), IndexError, "index 5 is out of bounds for axis 0 with size 2"),
    ((B([1]), 0), ValueError, "Invalid index/slice"),
    ((corvane.BinaryPoly(1), 0), ValueError, "Invalid index/slice"),
    (("0", 0), ValueError, "Invalid index/slice"),
]


@pytest.mark.parametrize("key, error, text", REFUSALS, ids=range(len(REFUSALS)))
def test_key_refusals(key, error, text):
    a, _ = numbered((2, 3))
    with pytest.raises(error) as e:
        a[key]
    assert str(e.value) == text


# The 32-bit edges themselves are keys (2**31 is refused above).
@pytest.mark.parametrize("key", [slice(None, 2**31 - 1), slice(-2**31, None), slice(None, None, 2**31 - 1),
                                 slice(2**31 - 1, None, -1), slice(-2**31, 2**31 - 1, 2)], ids=repr)
def test_keys_at_the_32_bit_edges_read_what_numpy_reads(key):
    items = np.arange(3)
    a = corvane.BinaryIntPolyArray(items.tolist())
    np.testing.assert_array_equal(a[key].decode({}), items[key])


@pytest.mark.parametrize("key", [None, Ellipsis, [0, 1], 1.0, 2**31, np.float32(0)], ids=repr)
def test_keys_no_overload_takes(key):
    a, _ = numbered((2, 3))
    with pytest.raises(TypeError):
        a[key]


def test_integer_overloads():
    a, n = numbered((2, 3, 4))
    assert type(a.__getitem__(1, 2)) is corvane.BinaryPolyArrayView1
    np.testing.assert_array_equal(values(a.__getitem__(1, 2)), n[1, 2])
    assert float(a.__getitem__(1, 2, 3)) == n[1, 2, 3]
    assert float(a.__getitem__(-1, -1, -1)) == n[-1, -1, -1]
    assert float(a[True][0, 0]) == n[1, 0, 0]
    assert float(a[np.int8(-1)][0, 0]) == n[-1, 0, 0]
    with pytest.raises(IndexError) as e:
        a.__getitem__(2, 5)
    assert str(e.value) == "index 2 is out of bounds for axis 0 with size 2"
    with pytest.raises(IndexError) as e:
        a.__getitem__(1, 5)
    assert str(e.value) == "index 5 is out of bounds for axis 1 with size 3"
    z = B(())
    with pytest.raises(IndexError) as e:
        z[0]
    assert str(e.value) == "IndexError: too many indices for array: array is 0-dimensional, but 1 were indexed"
    with pytest.raises(IndexError) as e:
        z.__getitem__(0, 0, 0)
    assert str(e.value) == "IndexError: too many indices for array: array is 0-dimensional, but 3 were indexed"
    with pytest.raises(IndexError, match="index -1 is out of bounds for axis 0 with size 0"):
        B((0,))[-1]


@all_kinds
def test_view_classes_per_level_and_the_deepest(k):
    a = array_class(k)(symbols(k, 32)).reshape(2, 2, 2, 2, 2)
    assert [type(v) for v in (a[0], a[0][0], a[0][0][0])] == [array_class(k, 1), array_class(k, 2),
                                                             array_class(k, 3)]
    v3 = a[0][0][0]
    assert v3.shape == (2, 2)
    for deeper in (lambda: v3[0], lambda: v3[:], lambda: v3[0, :], lambda: v3.view(), lambda: v3[1,]):
        with pytest.raises(RuntimeError, match=DEEP):
            deeper()
    assert v3.__getitem__(0, 1) == a[0, 0, 0, 0, 1]
    assert v3[None, 1, 0] == a[0, 0, 0, 1, 0]
    with pytest.raises(IndexError, match="index 5 is out of bounds"):
        v3[5]
    t = v3.T
    assert type(t) is array_class(k) and t.shape == (2, 2)
    assert [type(x) for x in (a.view(), a.view().view(), a.view().view().view())] == [
        array_class(k, 1), array_class(k, 2), array_class(k, 3)]
    assert type(a.T.T.T.T) is array_class(k)
    assert [p.isview for p in (a, a[0], a[0][0], v3)] == [False, True, True, True]


@all_kinds
def test_writes_go_through_chains_and_siblings(k):
    a = array_class(k)((3, 4))
    p = symbols(k, 1)[0]
    chain = a[1:][::-1].T  # View3: rows 2, 1 of a, transposed
    chain[0, 1] = p  # element (1, 0) of a
    assert a[1, 0] == p
    sibling = a[:, 0]
    assert sibling[1] == p
    a.T[3, 2] = 5
    assert chain[3, 0] == 5 and float(a[2, 3]) == 5
    row = a[2]
    row.fill(7)
    assert values(a)[2].tolist() == [7, 7, 7, 7]
    assert a.__getitem__(1, 0) == p
    copy = a.__getitem__(1, 0)
    copy += 1
    assert a[1, 0] == p


def test_length_and_iteration():
    a, n = numbered((3, 2, 2))
    assert len(a) == 3 and len(B(())) == 0 and len(a[0]) == 2
    items = list(a)
    assert [type(v) for v in items] == [corvane.BinaryPolyArrayView1] * 3
    assert [values(v).tolist() for v in a[1:]] == n[1:].tolist()
    assert [values(v).tolist() for v in a[::-1]] == n[::-1].tolist()
    assert [float(p) for p in a[1][1]] == [6, 7]
    assert list(B((0, 4))) == []
    z = B([[5]]).reshape()
    assert [float(p) for p in z] == [5]
    it = iter(a[0][0])
    assert iter(it) is it
    assert len(list(it)) == 2 and list(it) == []


@all_kinds
@pytest.mark.parametrize("shape, key", [((3, 2, 2), (slice(None), 1, 0)), ((3, 2, 2), (1, slice(None), 1)),
                                        ((3, 2, 2), (slice(None, None, -1), 0, 1)), ((7,), slice(None, None, 2)),
                                        ((7,), slice(None, None, -2))],
                         ids=["first axis", "middle axis", "reversed", "step 2", "step -2"])
def test_iterating_a_strided_view_visits_its_elements(k, shape, key):
    a, n = numbered(shape, k)
    assert [float(p) for p in a[key]] == n[key].tolist()


def test_iterated_elements_refer_to_the_stored_ones():
    a, _ = numbered((3,))
    for p in a:
        p *= 2.0  # in place on the element itself
    assert values(a).tolist() == [0, 2, 4]


def test_iterating_a_deepest_view_of_two_dimensions_fails_at_the_first_step():
    v3 = B((2, 2, 2, 2))[0].view().view()
    it = iter(v3)
    with pytest.raises(TypeError):
        next(it)
    assert list(iter(B((2, 0, 2, 2))[0].view().view())) == []
    assert [float(p) for p in B([1.0, 2.0]).view().view().view()] == [1, 2]


PROPERTIES = [
    ((2, 3), None, (3, 1)),
    ((1, 3), None, (0, 1)),
    ((3, 1), None, (1, 0)),
    ((), None, ()),
    ((2, 3), (slice(None, None, -1),), (-3, 1)),
    ((2, 3), (slice(None), slice(None, None, 2)), (3, 2)),
    ((2, 3), (None, slice(None)), (0, 3, 1)),
    ((2, 3), (slice(None), slice(1, 2)), (3, 1)),
]


@pytest.mark.parametrize("shape, key, strides", PROPERTIES, ids=range(len(PROPERTIES)))
def test_shape_properties(shape, key, strides):
    a, n = numbered(shape)
    v = a if key is None else a[key]
    want = n if key is None else n[key]
    assert v.strides == strides
    assert v.shape == want.shape and v.ndim == want.ndim and v.size == want.size and v.itemsize == 80
    assert v.isview == (key is not None)
    assert v.data is None if a.size == 0 else float(v.data) == 0


def test_data_is_a_reference_to_the_first_stored_element():
    a = B(symbols(BINARY, 3))
    assert a[1:].data == a[0] and a[2:2].data == a[0]
    d = a.data
    d += 5.0
    assert float(a[0] - symbols(BINARY, 1)[0]) == 5
    assert B((0, 4)).data is None


def test_shape_setter():
    a, n = numbered((6,))
    view = a[1:3]
    for shape in ([2, 3], (3, 2), [6], [-1, 3], [2, -1], range(6, 7)):
        a.shape = shape
        assert a.size == 6 and a.shape == n.reshape(list(shape)).shape
    assert values(view).tolist() == [1, 2]  # views keep their own geometry over the same buffer
    for shape, text in [([4], "Negative axis size cannot be inferred. Shape mismatch."),
                        ([-1, -1], "Negative axis size cannot be inferred. Shape mismatch."),
                        ([-2, -3], "Negative axis size cannot be inferred. Shape mismatch."),
                        ([2**16] * 4 + [6], "Negative axis size cannot be inferred. Shape mismatch."),
                        ([3], "Cannot reshape with incorrect number of elements. Do you mean to resize?"),
                        ([], "Cannot reshape with incorrect number of elements. Do you mean to resize?"),
                        ([2, 0], "Cannot reshape with incorrect number of elements. Do you mean to resize?")]:
        with pytest.raises(RuntimeError) as e:
            a.shape = shape
        assert str(e.value) == text and a.shape == (6,)
    for bad in (6, "23", [2.0, 3], [np.float32(2), 3]):
        with pytest.raises(TypeError):
            a.shape = bad
    e = B((0,))
    e.shape = [0, 5]
    assert e.shape == (0, 5)
    with pytest.raises(AttributeError):
        a[1:].shape = [1]
    with pytest.raises(AttributeError):
        a.size = 3

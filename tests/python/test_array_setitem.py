"""Item assignment: the overload taken per value kind, the result per class,
numbers per kind, broadcasting against numpy, overlapping values, and
refusals that leave the target unchanged."""
import numpy as np
import pytest

import corvane
from _array_kinds import array_class, symbols, values
from _poly_kinds import BINARY, ISING, all_kinds, int_kinds, real_kinds

B = corvane.BinaryPolyArray
FEWER = "Broadcast shape has fewer elements than original expression."
INCOMPATIBLE = "Incompatible dimension of arrays, compile in DEBUG for more info"
EXCEEDS = "the number of arguments exceeds the dimension of array"


def numbered(shape, k=BINARY):
    n = np.arange(int(np.prod(shape)), dtype=np.int64).reshape(shape)
    return array_class(k)(n), n


@all_kinds
def test_results_by_class(k):
    p = symbols(k, 1)[0]
    for level in range(4):
        a = array_class(k)((2, 2, 2, 2))
        target = a
        for _ in range(level):
            target = target.view()
        element = target.__setitem__((0, 1, 0, 1), p)
        assert type(element) is k.cls and element == p
        element += p
        assert a[0, 1, 0, 1] == p  # the result is a copy
        region = target.__setitem__(0, p)
        array_region = target.__setitem__(slice(1, 2), array_class(k)([p]))
        if level == 3:
            assert region is None and array_region is None
        else:
            assert type(region) is array_class(k, level + 1) and region.shape == (2, 2, 2)
            assert type(array_region) is array_class(k, level + 1) and array_region.shape == (1, 2, 2, 2)
        assert all(e == p for e in a.flatten())
        # an array-like value always gives the region, also of one element
        single = target.__setitem__((0, 0, 0, 0), [p])
        assert single is None if level == 3 else single.shape == ()


@all_kinds
def test_value_kinds(k):
    a = array_class(k)((4,))
    x = symbols(k, 3)
    a[0] = x[0]
    a[1:3] = [x[1], 2]
    a[3] = True
    assert a[0] == x[0] and a[1] == x[1] and values(a[2:]).tolist() == [2, 1]
    a[:2] = array_class(k)([7, 8]).view().view()
    a[2:] = np.array([1.5, -1.5])
    assert values(a).tolist() == ([7, 8, 1, -1] if k.is_int else [7, 8, 1.5, -1.5])
    a[:] = (n for n in range(4))
    assert values(a).tolist() == [0, 1, 2, 3]
    a[...] = np.array(6.0)
    assert values(a).tolist() == [6] * 4
    with pytest.raises(TypeError):
        a[0] = None
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        a[:2] = "ab"


@int_kinds
def test_integer_kinds_truncate_reals(k):
    a = array_class(k)((3,))
    a[0] = 2.7
    a[1] = -2.7
    a[2] = 0.5
    assert values(a).tolist() == [2, -2, 0] and a[2] == 0
    a[:] = [2.7, -2.7, 0.5]
    assert values(a).tolist() == [2, -2, 0]
    a[0] = np.float32(3.9)
    assert values(a)[0] == 3


@real_kinds
def test_real_kinds_take_numbers(k):
    a = array_class(k)((3,))
    a[0] = 1e-11
    a[1] = 3
    a[2] = 2**40
    assert a[0] == 0 and values(a).tolist() == [0, 3, 2.0**40]
    a[0] = np.float32(2.5)
    assert values(a)[0] == 2.5
    a[1] = False
    assert a[1] == 0


@pytest.mark.parametrize("value", [
    np.array(2.5, np.float16), np.array(2.5, np.longdouble), np.array(2.5, dtype=object),
    np.array(corvane.BinaryPoly({(): 2.5}), dtype=object),
], ids=["float16", "longdouble", "object real", "object constant polynomial"])
def test_a_no_dimension_array_not_read_in_place_is_a_number(value):
    # nothing in it can be walked: it is read as its scalar is, as the operators read it
    a = B((3,))
    a[0] = value
    a[1:] = value
    assert values(a).tolist() == [2.5] * 3


def test_keys_of_scalar_values():
    p = symbols(BINARY, 1)[0]
    z = B(())
    assert z.__setitem__(Ellipsis, p) == p and z.__setitem__(None, p) == p and z.__setitem__((), p) == p
    for key in (0, slice(None), 1.5):
        with pytest.raises(IndexError, match="too many indices for array: array is 0-dimensional, but 1 were"):
            z[key] = p
    a, _ = numbered((2, 3))
    assert a.__setitem__(None, p).shape == (1, 2, 3)
    assert a.__setitem__((None, None, None), 4).shape == (1, 1, 1, 2, 3)
    assert a.__setitem__((0, None, 1), p) == p
    assert a.__setitem__(slice(5, 2), p).shape == (0, 3)
    for key, error, text in [(5, IndexError, "index 5 is out of bounds for axis 0 with size 2"),
                             (-3, IndexError, "index -3 is out of bounds for axis 0 with size 2"),
                             (1.0, ValueError, "Invalid index/slice"), ("x", ValueError, "Invalid index/slice"),
                             ([0, 1], ValueError, "Invalid index/slice"),
                             (2**40, ValueError, "Invalid index/slice"),
                             (slice(None, None, 0), ValueError, "slice step cannot be zero")]:
        before = a.tolist()
        with pytest.raises(error) as e:
            a[key] = p
        assert str(e.value) == text and a.tolist() == before


BROADCAST = [
    ((2, 3), (1, 1)), ((2, 3), (3,)), ((2, 3), (2, 1)), ((2, 3), (2, 3)), ((4,), (1, 1, 1)), ((4,), ()),
    ((2, 0), (0,)), ((0,), (0,)), ((0,), (1,)), ((3, 2, 4), (2, 1)), ((3, 2, 4), (1, 4)),
]
BROADCAST_REFUSED = [
    ((2, 3), (2,), INCOMPATIBLE), ((3,), (1, 3), FEWER), ((1, 3), (2, 3), INCOMPATIBLE),
    ((2, 3), (3, 2), INCOMPATIBLE), ((), (2,), FEWER), ((0,), (3,), INCOMPATIBLE), ((1,), (0,), INCOMPATIBLE),
    ((4,), (2,), INCOMPATIBLE), ((3,), (5,), INCOMPATIBLE),
]


@pytest.mark.parametrize("region, value", BROADCAST, ids=str)
def test_broadcasting_equals_numpy(region, value):
    a, n = numbered((5,) + region)
    v = np.asarray(np.arange(int(np.prod(value)), dtype=np.int64).reshape(value) + 100)
    for form in (B(v), B(v).view(), B(v).view().view().view(), v, v.tolist()):
        a, n = numbered((5,) + region)
        a[1] = form
        n[1] = v
        np.testing.assert_array_equal(values(a), n)


@pytest.mark.parametrize("region, value, text", BROADCAST_REFUSED, ids=str)
def test_broadcast_refusals(region, value, text):
    a, n = numbered((5,) + region)
    v = np.asarray(np.arange(int(np.prod(value)), dtype=np.int64).reshape(value) + 100)
    for form in (B(v), B(v).view(), v):
        with pytest.raises(RuntimeError) as e:
            a[1] = form
        assert str(e.value) == text
        np.testing.assert_array_equal(values(a), n)


def test_overlapping_values_act_as_copies():
    a, _ = numbered((4,))
    a[1:] = a[:-1]
    assert values(a).tolist() == [0, 0, 1, 2]
    a, _ = numbered((4,))
    a[::-1] = a
    assert values(a).tolist() == [3, 2, 1, 0]
    a, _ = numbered((4,))
    a[0:3] = a[1:2]
    assert values(a).tolist() == [1, 1, 1, 3]
    m, n = numbered((3, 3))
    m[...] = m.T
    np.testing.assert_array_equal(values(m), n.T)


def test_dimension_check_of_array_like_values():
    a, n = numbered((3,))
    for key in ((None, 0), (Ellipsis, 0), (slice(None), None)):
        with pytest.raises(IndexError) as e:
            a[key] = [1]
        assert str(e.value) == EXCEEDS
    z = B(())
    for key in (0, None, Ellipsis, slice(None)):
        with pytest.raises(IndexError, match=EXCEEDS):
            z[key] = [1]
    z[()] = [5]
    assert float(z) == 5
    # the value is converted before the key is looked at
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: True"):
        a[7] = [True]
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        a[:] = corvane.IsingPolyArray(symbols(ISING, 3))
    np.testing.assert_array_equal(values(a), n)
    a[(2, 1)[:1]] = B([[[9]]])
    assert values(a).tolist() == [0, 1, 9]


def test_assignment_writes_through_views_and_deepest_views():
    a, n = numbered((2, 3, 4))
    v = a[1]
    v[1] = 50
    v[:, 0] = [60, 61, 62]
    n[1, 1] = 50
    n[1, :, 0] = [60, 61, 62]
    deep = a.view().view().view()
    assert deep.__setitem__((0, slice(None), 3), [7, 8, 9]) is None
    n[0, :, 3] = [7, 8, 9]
    np.testing.assert_array_equal(values(a), n)


def test_returned_region_keeps_the_array_alive():
    region = B([1.0, 2.0, 3.0]).__setitem__(slice(0, 2), 4.0)
    import gc
    gc.collect()
    assert values(region).tolist() == [4, 4]


def _holding(item):
    """A numpy object array of no dimension holding `item` as it is."""
    a = np.empty((), dtype=object)
    a[()] = item
    return a


@pytest.mark.parametrize("value, error, text", [
    ([[1, 2], [3]], ValueError, "inhomogeneous shape"),
    ("ab", ValueError, "Cannot cast an element of list to Poly: ab"),
    ([1, "a"], ValueError, "Cannot cast an element of list to Poly: a"),
    (b"ab", ValueError, "Cannot cast an element of list to Poly: b'ab'"),
    ([2**40, 1], RuntimeError, "Unable to cast Python instance"),
    ([corvane.IsingPoly(1.0), 1], ValueError, "Cannot cast an element of list to Poly"),
    # text in a numpy array of no dimension is text, not the number it spells
    (np.array("2.5"), ValueError, r"Cannot cast an element of list to Poly: array\('2.5'"),
    (np.array(b"7"), ValueError, r"Cannot cast an element of list to Poly: array\(b'7'"),
    (np.array("2.5", dtype=object), ValueError, r"Cannot cast an element of list to Poly: array\('2.5', dtype=object"),
    (_holding(_holding(np.array("2.5"))), ValueError, r"Cannot cast an element of list to Poly: array\(array\("),
])
def test_iterable_values_that_do_not_convert_write_nothing(value, error, text):
    a, n = numbered((2, 2))
    with pytest.raises(error, match=text):
        a[0] = value
    np.testing.assert_array_equal(values(a), n)

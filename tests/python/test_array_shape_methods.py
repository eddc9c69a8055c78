"""Transposition, copying, reshaping, rolling, diagonals, filling and export
of arrays and views, with numpy as the oracle; the refusals with their
exact texts, the source left unchanged."""
import gc
import random

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, dtype, symbols, values
from _poly_kinds import BINARY, KINDS, all_kinds, int_kinds, real_kinds

B = corvane.BinaryPolyArray
CAST = "Unable to cast Python instance to C++ type (compile in debug mode for details)"
MISMATCH = "Negative axis size cannot be inferred. Shape mismatch."
COUNT = "Cannot reshape with incorrect number of elements. Do you mean to resize?"


def numbered(shape):
    n = np.arange(int(np.prod(shape)), dtype=np.int64).reshape(shape)
    return B(n), n


def random_shapes(seed, count=25):
    rng = random.Random(seed)
    return [tuple(rng.randint(0, 4) for _ in range(rng.randint(0, 4))) for _ in range(count)]


def sources(shape):
    """An array and two views of it (reversed, transposed), each beside numpy's."""
    a, n = numbered(shape)
    out = [(a, n), (a.T, n.T)]
    if shape:
        out.append((a[::-1], n[::-1]))
    return out


def assert_refused(source, numbers, call, error, text):
    """call(source) raises error with exactly text, and source still holds numbers."""
    with pytest.raises(error) as e:
        call(source)
    assert str(e.value) == text
    np.testing.assert_array_equal(values(source), numbers)


def same(got, want):
    assert type(got) is B
    assert got.shape == want.shape
    np.testing.assert_array_equal(values(got).astype(np.int64), want)


@pytest.mark.parametrize("shape", random_shapes(1), ids=str)
def test_copies_and_reshapes_equal_numpy(shape):
    for src, ref in sources(shape):
        same(src.copy(), ref)
        same(src.flatten(), ref.flatten())
        same(src.ravel(), ref.ravel())
        same(src.reshape(-1), ref.reshape(-1))
        same(src.reshape([ref.size, 1]), ref.reshape(ref.size, 1))
        if ref.size == 1:
            same(src.reshape(), ref.reshape(()))


@pytest.mark.parametrize("shape", random_shapes(2), ids=str)
def test_transpose_roll_diagonal_equal_numpy(shape):
    rng = random.Random(len(shape))
    for src, ref in sources(shape):
        perm = list(range(ref.ndim))
        rng.shuffle(perm)
        np.testing.assert_array_equal(values(src.transpose(*perm)).astype(np.int64), ref.transpose(perm))
        np.testing.assert_array_equal(values(src.transpose(tuple(perm))).astype(np.int64), ref.transpose(perm))
        for shift in (0, 1, -2, 7, -9):
            same(src.roll(shift), np.roll(ref, shift))
            for axis in range(-ref.ndim, ref.ndim):
                same(src.roll(shift, axis), np.roll(ref, shift, axis))
        if ref.ndim >= 2:
            for offset in (0, 1, -1, 3, -5):
                for a1 in range(ref.ndim):
                    for a2 in range(ref.ndim):
                        if a1 != a2:
                            same(src.diagonal(offset, a1, a2), ref.diagonal(offset, a1, a2))


@pytest.mark.parametrize("shape", random_shapes(3), ids=str)
def test_tolist_equals_numpy(shape):
    for src, ref in sources(shape):
        got = src.tolist()

        def numbers(x):
            return [numbers(i) for i in x] if isinstance(x, list) else int(float(x))

        assert numbers(got) == ref.tolist()


def test_tolist_items_are_copies_and_empty_shapes_nest():
    a = B(symbols(BINARY, 2))
    items = a.tolist()
    items[0] += 1.0
    assert a.tolist()[0] != items[0] and a[0] == symbols(BINARY, 1)[0]
    assert B((2, 0)).tolist() == [[], []] and B((0, 3)).tolist() == []
    z = B(()) + symbols(BINARY, 1)[0]  # no dimension: the item itself, a copy as well
    item = z.tolist()
    assert isinstance(item, corvane.BinaryPoly)
    item += 1.0
    assert str(z.tolist()) == "q_0"
    del z
    gc.collect()
    assert str(item) == "q_0 + 1"
    # An empty array's extents ask for lists of any length at no cost in elements.
    with pytest.raises(MemoryError):
        B((2**62, 0)).tolist()


@all_kinds
def test_numpy_export(k):
    a = array_class(k)([[1, 2, 3], [4, 5, 6]])
    n = a.numpy()
    assert n.dtype == dtype(k) and n.strides == tuple(s * n.itemsize for s in (3, 1))
    t = a.T.numpy()
    assert t.shape == (3, 2) and t.flags.c_contiguous and t.tolist() == [[1, 4], [2, 5], [3, 6]]
    n[0, 0] = 9
    assert float(a[0, 0]) == 1
    assert array_class(k)(()).numpy().shape == () and array_class(k)((2, 0)).numpy().shape == (2, 0)
    mixed = array_class(k)([symbols(k, 1)[0], 5])
    assert mixed[1:].numpy().tolist() == [5]
    with pytest.raises(RuntimeError, match="bad_cast"):
        mixed.numpy()


def test_transposition_results_by_class():
    a = B(symbols(BINARY, 6)).reshape(2, 3)
    for t in (a.T, a.transpose(), a.transpose((1, 0)), a.transpose(axes=(1, 0)), a.transpose(1, 0)):
        assert type(t) is corvane.BinaryPolyArrayView1 and t.shape == (3, 2) and t[1, 0] == a[0, 1]
    a.T[0, 1] = 7.0
    assert float(a[1, 0]) == 7
    v3 = a.view().view().view()
    assert type(v3.T) is B and v3.T.shape == (3, 2)
    copy = v3.transpose(1, 0)
    copy[0, 0] = 11.0
    assert a[0, 0] == symbols(BINARY, 1)[0]
    assert a.T is not a.T
    z = B(())
    assert z.T.shape == () and z.transpose(()).shape == ()
    with pytest.raises(AttributeError):
        a.T = a


TRANSPOSE_REFUSALS = [
    ((0,), RuntimeError, "Permutation does not have the same size as shape"),
    (((),), RuntimeError, "Permutation does not have the same size as shape"),
    ((0, 1, 2), RuntimeError, "Permutation does not have the same size as shape"),
    ((-1, 0), RuntimeError, "Permutation contains wrong axis"),
    ((2, 0), RuntimeError, "Permutation contains wrong axis"),
    ((0, 0), RuntimeError, "Permutation contains wrong axis"),
    (([1, 0],), RuntimeError, CAST),
    ((None,), RuntimeError, CAST),
    ((1.0, 0), RuntimeError, CAST),
    ((np.float32(1), 0), RuntimeError, CAST),
]


@pytest.mark.parametrize("args, error, text", TRANSPOSE_REFUSALS, ids=range(len(TRANSPOSE_REFUSALS)))
def test_transpose_refusals(args, error, text):
    a, n = numbered((2, 3))
    for src in (a, a.view().view().view()):
        assert_refused(src, n, lambda s: s.transpose(*args), error, text)


def test_transpose_and_view_take_no_other_arguments():
    a, _ = numbered((2, 3))
    assert a.transpose(True, 0).shape == (3, 2) and a.transpose(np.int64(1), 0).shape == (3, 2)
    with pytest.raises(TypeError):
        a.transpose(axes=[1, 0])
    with pytest.raises(TypeError):
        a.view(0)


RESHAPE = [
    ((2, 3), (2, 3)), (([2, 3],), (2, 3)), (((2, 3),), (2, 3)), ((-1, 3), (2, 3)), (([2, -1],), (2, 3)),
    ((6,), (6,)), ((-1,), (6,)), ((1, 2, 3), (1, 2, 3)), ((np.int32(3), True * 2), (3, 2)),
]
RESHAPE_REFUSALS = [
    ((4,), RuntimeError, MISMATCH), ((12,), RuntimeError, MISMATCH), ((2, 2), RuntimeError, MISMATCH),
    ((-1, 4), RuntimeError, MISMATCH), ((-1, -1), RuntimeError, MISMATCH), ((-2, -3), RuntimeError, MISMATCH),
    ((-1, 0), RuntimeError, MISMATCH), ((65536, 65536, 65536, 65536, 6), RuntimeError, MISMATCH),
    ((3,), RuntimeError, COUNT), ((1, 3), RuntimeError, COUNT), ((), RuntimeError, COUNT),
    (([],), RuntimeError, COUNT), ((2, 0), RuntimeError, COUNT),
    (([2.0, 3.0],), RuntimeError, CAST), ((2.0, 3), RuntimeError, CAST), ((2**31,), RuntimeError, CAST),
]


@pytest.mark.parametrize("args, shape", RESHAPE, ids=range(len(RESHAPE)))
def test_reshape(args, shape):
    a, n = numbered((6,))
    r = a.reshape(*args)
    assert type(r) is B and r.shape == shape
    r[(0,) * r.ndim] = 9.0
    assert float(a[0]) == 0
    assert B((0,)).reshape(0, 5).shape == (0, 5)
    assert a.reshape(shape=[3, 2]).shape == (3, 2)


@pytest.mark.parametrize("args, error, text", RESHAPE_REFUSALS, ids=range(len(RESHAPE_REFUSALS)))
def test_reshape_refusals(args, error, text):
    a, n = numbered((6,))
    assert_refused(a, n, lambda s: s.reshape(*args), error, text)


def test_roll_and_diagonal_refusals():
    a, n = numbered((2, 3))
    for axis in (2, -3):
        with pytest.raises(RuntimeError) as e:
            a.roll(1, axis)
        assert str(e.value) == "axis is no within shape dimension."
    with pytest.raises(RuntimeError, match="axis is no within shape dimension."):
        B(()).roll(1, 0)
    assert B(()).roll(5).shape == ()
    for args in ((0, 2, 0), (0, 1, 1)):
        with pytest.raises(ValueError):
            a.diagonal(*args)
    with pytest.raises(ValueError):
        B((3,)).diagonal()
    for bad in (lambda: a.diagonal(0, -1, 0), lambda: a.roll(1.0), lambda: a.diagonal(0.5),
                lambda: a.roll(np.float32(1)), lambda: a.roll(2**31)):
        with pytest.raises(TypeError):
            bad()
    np.testing.assert_array_equal(values(a), n)
    assert a.diagonal(offset=3).shape == (0,)
    same(a.diagonal(axis1=1, axis2=0, offset=1), n.diagonal(axis1=1, axis2=0, offset=1))


@all_kinds
def test_results_are_arrays_of_the_kind_from_every_level(k):
    a = array_class(k)(symbols(k, 8)).reshape(2, 2, 2)
    v3 = a.view().view().view()
    for method in (lambda s: s.copy(), lambda s: s.flatten(), lambda s: s.ravel(), lambda s: s.reshape(8),
                   lambda s: s.roll(1), lambda s: s.roll(1, 0), lambda s: s.diagonal()):
        r = method(v3)
        assert type(r) is array_class(k)
        r.fill(0)
        assert a[0, 0, 0] != 0


@all_kinds
def test_fill(k):
    a = array_class(k)((2, 3))
    p = symbols(k, 1)[0]
    assert a.fill(p) is None
    assert all(e == p for e in a.flatten())
    p += 1 if k.is_int else 1.0
    assert a[0, 0] != p
    a.fill(1)
    a[::2, ::2].fill(5)
    assert values(a).tolist() == [[5, 1, 5], [1, 1, 1]]
    a.fill(True)
    assert values(a).tolist() == [[1] * 3] * 2
    a.fill(2.7)
    assert values(a)[0, 0] == (2 if k.is_int else 2.7)
    a.fill(-2.7)
    assert values(a)[0, 0] == (-2 if k.is_int else -2.7)
    a.fill(np.float64(2.5))
    assert values(a)[0, 0] == (2 if k.is_int else 2.5)
    a.fill(np.float32(2.5))  # never the int overload
    assert values(a)[0, 0] == (2 if k.is_int else 2.5)
    a.view().view().view().fill(0)
    assert values(a).tolist() == [[0] * 3] * 2
    for bad in (None, "x"):
        with pytest.raises(TypeError):
            a.fill(bad)


@real_kinds
def test_fill_with_large_ints_goes_through_the_float_overload(k):
    a = array_class(k)((2,))
    a.fill(2**40)
    assert values(a).tolist() == [2.0**40] * 2
    a.fill(1e-11)
    assert a[0] == 0


@int_kinds
@pytest.mark.parametrize("value, error", [(float("nan"), ValueError), (float("inf"), ValueError),
                                          (2**31, OverflowError), (2.0**40, OverflowError),
                                          (-2**31 - 1, OverflowError)])
def test_integer_kinds_refuse_numbers_they_cannot_hold(k, value, error):
    a = array_class(k)([1, 2])
    with pytest.raises(error):
        a.fill(value)
    with pytest.raises(error):
        a[0] = value
    with pytest.raises(error):
        a[:] = value
    assert values(a).tolist() == [1, 2]

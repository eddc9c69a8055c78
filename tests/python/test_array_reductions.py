"""Reductions of arrays and views (sum, sum along axes, sum_poly, pair_sum, product, union, intersection,
symmetric_difference) and the constraint builders over arrays and views."""
import numpy as np
import pytest

import corvane
from _array_kinds import array_class, poly, symbols
from _poly_kinds import BINARY, BINARY_KINDS, INT_KINDS, KINDS, all_kinds, binary_kinds, real_kinds

FOLDS = ["sum_poly", "pair_sum", "product", "union", "intersection", "symmetric_difference"]
BINARY_ONLY = {"union", "intersection", "symmetric_difference"}


def folds_of(k):
    return [f for f in FOLDS if k.binary or f not in BINARY_ONLY]


def at_level(a, level):
    """The whole of a as an object of the given level, at least a's own (0: the array class)."""
    own = int(type(a).__name__[-1]) if a.isview else 0
    for _ in range(level - own):
        a = a.view()
    return a


def elements(a):
    """The elements of an array or view in row-major order of its own shape."""
    return [p for p in np.asarray(a.tolist(), dtype=object).reshape(-1)] if a.size else []


def same_poly(p, q):
    return type(p) is type(q) and p.asdict() == q.asdict() and p.symbol == q.symbol


def same_array(a, b):
    return type(a) is type(b) and a.shape == b.shape and all(
        same_poly(p, q) for p, q in zip(elements(a), elements(b)))


def sample(k):
    """A 2x3 array of distinct polynomials of the kind, with a constant and a symbol of their own."""
    a = array_class(k)(symbols(k, 6))
    a = a.reshape(2, 3)
    a[1, 2] = poly(k, ((), 2), ((1,), 1))
    return a


# ---- whole-element reductions -------------------------------------------------------------------

@all_kinds
@pytest.mark.parametrize("level", range(4))
def test_each_fold_of_an_array_or_view_equals_the_fold_of_its_elements(k, level):
    a = sample(k)
    for view in (at_level(a, level), at_level(a.T, max(level, 1)), at_level(a[:, ::2], max(level, 1))):
        items = elements(view)
        for name in folds_of(k):
            got = getattr(corvane, name)(view)
            assert same_poly(got, getattr(corvane, name)(items)), (name, view)
        assert same_poly(view.sum(), corvane.sum_poly(items))
    assert same_array(a, sample(k))  # only read


@binary_kinds
@pytest.mark.parametrize("name, text", [
    ("sum_poly", "q_0 + q_1 + q_2"),
    ("pair_sum", "q_0 q_1 + q_0 q_2 + q_1 q_2"),
    ("product", "q_0 q_1 q_2"),
    ("intersection", "q_0 q_1 q_2"),
    ("union", "q_0 q_1 q_2 - q_0 q_1 - q_0 q_2 - q_1 q_2 + q_0 + q_1 + q_2"),
    ("symmetric_difference", "4 q_0 q_1 q_2 - 2 q_0 q_1 - 2 q_0 q_2 - 2 q_1 q_2 + q_0 + q_1 + q_2"),
])
def test_binary_folds_give_the_expected_polynomials(k, name, text):
    x = array_class(k)(symbols(k, 3))
    assert str(getattr(corvane, name)(x)) == text
    assert str(getattr(corvane, name)(x[::-1])) == text


@all_kinds
@pytest.mark.parametrize("shape", [(0,), (2, 0), (0, 3)])
@pytest.mark.parametrize("level", range(4))
def test_an_empty_array_or_view_gives_its_own_kinds_neutral_element(k, shape, level):
    a = at_level(array_class(k)(shape), level)
    for name in folds_of(k):
        got = getattr(corvane, name)(a)
        assert type(got) is k.cls
        assert str(got) == ("1" if name in ("product", "intersection") else "0")
        assert got.symbol == k.symbol
    assert type(a.sum()) is k.cls and str(a.sum()) == "0"


@all_kinds
def test_a_zero_dimensional_array_folds_its_one_element(k):
    p = poly(k, ((0,), 3), ((), 1))
    p.symbol = "z"
    a = array_class(k)(())
    a[()] = p
    for name in folds_of(k):
        got = getattr(corvane, name)(a)
        assert type(got) is k.cls and got.symbol == k.symbol
        assert got.asdict() == ({} if name == "pair_sum" else p.asdict()), name
    assert a.sum().asdict() == p.asdict() and a.sum().symbol == k.symbol


@all_kinds
def test_fold_results_carry_the_default_symbol(k):
    a = array_class(k)(symbols(k, 3, symbol="z"))
    for name in folds_of(k):
        assert getattr(corvane, name)(a).symbol == k.symbol
    assert a.sum().symbol == k.symbol


@binary_kinds
def test_a_list_whose_reading_changes_an_item_folds_the_items_as_read(k):
    # A list subclass's own code runs while the list is read; the fold once
    # saw the change it made to an item read before.
    class Changing(list):
        def __getitem__(self, i):
            if i == 1:
                first = list.__getitem__(self, 0)
                first += k.cls({(5,): 1})
            return list.__getitem__(self, i)

    for name in FOLDS:
        items = [k.cls({(0,): 1}), k.cls({(1,): 1})]
        want = getattr(corvane, name)(list(items))
        assert getattr(corvane, name)(Changing(items)) == want, name


def test_empty_lists_still_go_to_the_first_list_overload():
    assert type(corvane.sum_poly([])) is corvane.BinaryPoly
    assert type(corvane.product(())) is corvane.BinaryPoly


@pytest.mark.parametrize("k", INT_KINDS, ids=repr)
def test_integer_folds_raise_on_overflow_and_leave_the_array_alone(k):
    a = array_class(k)([k.cls(2**31 - 1), k.cls(1)])
    for f in (corvane.sum_poly, lambda x: x.sum(), lambda x: x.sum(0), corvane.product, corvane.pair_sum):
        if f is corvane.product or f is corvane.pair_sum:
            b = array_class(k)([k.cls(2**16), k.cls(2**16)])
            with pytest.raises(OverflowError):
                f(b)
            continue
        with pytest.raises(OverflowError):
            f(a)
    assert [p.asdict() for p in elements(a)] == [{(): 2**31 - 1}, {(): 1}]


# Text is no list of polynomials, also when it is empty (an empty list is).
@pytest.mark.parametrize("arg", [None, "ab", [1, 2], corvane.BinaryPoly(1), 1.5, "", b"", bytearray()])
def test_what_no_fold_overload_takes_is_a_type_error(arg):
    for name in FOLDS[int(isinstance(arg, (str, bytes))):]:  # text is sum_poly's subscripts form
        with pytest.raises(TypeError):
            getattr(corvane, name)(arg)


@pytest.mark.parametrize("name", sorted(BINARY_ONLY - {"intersection"}) + ["intersection"])
def test_set_folds_refuse_ising_arrays(name):
    with pytest.raises(TypeError):
        getattr(corvane, name)(corvane.IsingPolyArray((2,)))


# ---- sums along axes ------------------------------------------------------------------------------

def numpy_sum(a, axis):
    """The sum that numpy forms of the elements as an object array (the reference)."""
    return np.asarray(a.tolist(), dtype=object).sum(axis=axis)


@all_kinds
@pytest.mark.parametrize("level", range(4))
@pytest.mark.parametrize("axis", [0, 1, -1, -2, (0,), (1,), (0, 1), (-2, -1), (0, 2), (1, 2), (0, 1, 2), (2,)])
def test_sums_along_axes_equal_numpys(k, level, axis):
    base = array_class(k)(symbols(k, 24)).reshape(2, 3, 4)
    for view in (at_level(base, level), at_level(base.transpose(2, 0, 1), max(level, 1))):
        got = view.sum(axis)
        want = numpy_sum(view, axis)
        if isinstance(want, np.ndarray):
            assert type(got) is array_class(k) and got.shape == want.shape
            assert [p.asdict() for p in elements(got)] == [p.asdict() for p in want.reshape(-1)]
        else:
            assert type(got) is k.cls and got.asdict() == want.asdict()


@pytest.mark.parametrize("trailing", [(), (1,)])
def test_a_real_sum_over_adjacent_last_axes_adds_in_row_major_order(trailing):
    # Adjacent trailing axes are summed as one run, in row-major order:
    # (1e16 + 1) - 1e16 + 1 in turn is 1; paired per row it would round to 0.
    x = corvane.BinaryPoly({(0,): 1.0})
    items = np.array([[1e16 * x, 1 * x], [-1e16 * x, 1 * x]], dtype=object).reshape((2, 2) + trailing)
    a = corvane.BinaryPolyArray([items.tolist()] * 3)
    want = corvane.BinaryPoly()
    for e in items.ravel():
        want = want + e
    assert want.asdict() == {(0,): 1.0}
    assert [e.asdict() for e in a.sum((1, 2)).reshape(3).tolist()] == [want.asdict()] * 3


@all_kinds
def test_axis_errors_are_checked_before_anything_is_built(k):
    a = array_class(k)(symbols(k, 6)).reshape(2, 3)
    cases = [
        (2, "Axis 2 out of bounds for reduction."),
        (-3, "Axis -3 out of bounds for reduction."),
        ((0, 2), "Axis 2 out of bounds for reduction."),
        ((0, -3), "Axis -3 out of bounds for reduction."),
        ((-3, 0), "Axis -3 out of bounds for reduction."),
        ((2147483647,), "Axis 2147483647 out of bounds for reduction."),
        ((1, 0), "Reducing axes should be sorted and should not contain duplicates"),
        ((0, 0), "Reducing axes should be sorted and should not contain duplicates"),
        ((0, -2), "Reducing axes should be sorted and should not contain duplicates"),
        ((-1, 1), "Reducing axes should be sorted and should not contain duplicates"),
    ]
    for axis, message in cases:
        with pytest.raises(RuntimeError) as e:
            a.sum(axis)
        assert str(e.value) == message
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        a.sum((2147483648,))
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        a.sum((0.0,))
    for bad in (1.0, None, [0], 2147483648, "0"):
        with pytest.raises(TypeError):
            a.sum(bad)
    with pytest.raises(RuntimeError, match="Axis 0 out of bounds"):
        array_class(k)(()).sum(0)
    assert same_array(a, array_class(k)(symbols(k, 6)).reshape(2, 3))


@all_kinds
def test_axis_arguments_load_like_ints(k):
    a = array_class(k)(symbols(k, 6)).reshape(2, 3)
    want = a.sum(1)
    for axis in (True, np.int64(1), -1):
        assert same_array(a.sum(axis), want)
    assert same_array(a.sum(axis=1), want)
    assert same_array(a.sum(axis=(1,)), want)


class OnlyInt:
    """A number with an int conversion and no integer index."""

    def __int__(self):
        return 1

    def __repr__(self):
        return "OnlyInt()"


@pytest.mark.parametrize("one", [OnlyInt(), np.bool_(True), corvane.BinaryIntPoly(1), np.int16(1)], ids=repr)
def test_axis_and_shape_tuple_items_load_like_int_arguments(one):
    # These were refused with the cast error inside a tuple while sum(one) took them.
    a = corvane.BinaryPolyArray(symbols(BINARY, 6)).reshape(2, 3)
    assert same_array(a.sum((one,)), a.sum(one))
    assert same_array(a.transpose((one, 0)), a.transpose((1, 0)))
    assert a.reshape(6, one).shape == (6, 1)
    assert corvane.gen_symbols(corvane.BinaryPoly, one, 2).shape == (1, 2)
    assert corvane.BinaryPolyArray((one, 2)).shape == (1, 2)
    for bad in (np.float32(1), 1.5, "1", None):
        with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
            a.sum((bad,))


@all_kinds
def test_symbols_of_axis_sums(k):
    def marked(shape):
        return array_class(k)(symbols(k, int(np.prod(shape)), symbol="z")).reshape(*shape)

    assert {p.symbol for p in elements(marked((2, 3)).sum(0))} == {k.symbol}
    assert {p.symbol for p in elements(marked((1, 3)).sum(0))} == {"z"}  # plain copies
    assert {p.symbol for p in elements(marked((3, 1)).sum(1))} == {k.symbol}
    assert {p.symbol for p in elements(marked((1, 3, 1)).sum((2,)))} == {k.symbol}
    assert marked((3,)).sum(0).symbol == k.symbol
    assert marked((1,)).sum(0).symbol == k.symbol
    copy = marked((2, 3)).sum(())
    assert type(copy) is array_class(k) and {p.symbol for p in elements(copy)} == {"z"}
    zero_d = array_class(k)(())
    zero_d[()] = marked((1,))[0]
    assert zero_d.sum(()).symbol == "z"


@all_kinds
@pytest.mark.parametrize("shape, axis, result", [
    ((3, 0), 1, (3,)), ((0, 3), 0, (3,)), ((0, 3), 1, (0,)), ((3, 0), 0, (0,)), ((0, 3), (0, 1), None), ((0,), 0, None),
])
def test_axis_sums_of_empty_arrays(k, shape, axis, result):
    got = array_class(k)(shape).sum(axis)
    if result is None:
        assert type(got) is k.cls and str(got) == "0"
    else:
        assert got.shape == result and all(str(p) == "0" for p in elements(got))


@real_kinds
def test_axis_sums_add_runs_before_joining_them(k):
    a = array_class(k)(np.array([1, 1, 1, -0.99999999994]).reshape(2, 1, 2))
    got = a.sum((0, 2))
    assert got.shape == (1,) and got[0].asdict() == {(): 2.0}


# ---- constraint builders over arrays and views -----------------------------------------------------

def builder_calls(k):
    n = k.number
    return [
        ("penalty", (), {}),
        ("penalty", (), {"label": "L"}),
        ("penalty", (), {"le": n(2)}),
        ("penalty", (), {"gt": n(1), "label": b"L"}),
        ("equal_to", (n(1),), {}),
        ("one_hot", (), {"label": "row"}),
        ("less_equal", (), {"le": 2}),
        ("greater_equal", (1,), {"method": corvane.IntegerEncodingMethod.Unary}),
        ("clamp", (1, 2), {"label": "c"}),
    ]


def constraint_summary(k, c, n):
    """What a constraint shows: its text, its label, its penalty and whether it holds at every point."""
    low = 0 if k.binary else -1
    points = [[1 if (i >> b) & 1 else low for b in range(n)] for i in range(2 ** n)]
    try:
        penalty = str(c.penalty)
    except RuntimeError as e:  # a penalty with slack variables is not published
        penalty = str(e)
    return str(c), c.label, penalty, [c.is_satisfied(p) for p in points]


@all_kinds
@pytest.mark.parametrize("level", range(4))
def test_each_builder_on_an_array_or_view_equals_the_builder_on_its_sum(k, level):
    a = array_class(k)(symbols(k, 6)).reshape(2, 3)
    for view in (at_level(a, level), at_level(a[:, 1], max(level, 1)), at_level(a.T, max(level, 1))):
        s = corvane.sum_poly(elements(view))
        for name, args, kwargs in builder_calls(k):
            f = getattr(corvane.constraint, name)
            try:
                want = constraint_summary(k, f(s, *args, **kwargs), 6)
            except ValueError as e:
                with pytest.raises(ValueError) as got:
                    f(view, *args, **kwargs)
                assert str(got.value) == str(e)
                continue
            got = f(view, *args, **kwargs)
            assert type(got) is type(f(s, *args, **kwargs))
            assert constraint_summary(k, got, 6) == want, (name, args, kwargs)
            if not args:
                assert constraint_summary(k, f(poly=view, **kwargs), 6) == want


@all_kinds
def test_builder_errors_match_the_polynomial_ones(k):
    a = array_class(k)(symbols(k, 3))
    n = k.number
    with pytest.raises(ValueError, match="At most one of eq, le, ge, lt and gt may be given."):
        corvane.constraint.penalty(a, le=n(1), ge=n(0))
    with pytest.raises(ValueError, match="second argument must be in expected range"):
        corvane.constraint.equal_to(a, n(7))
    with pytest.raises(ValueError, match="second argument must NOT be less than expected minimum value"):
        corvane.constraint.less_equal(a, -7)
    with pytest.raises(TypeError):
        corvane.constraint.less_equal(a, 1.5)
    with pytest.raises(TypeError):
        corvane.constraint.one_hot(a, label=3)


def test_one_hot_of_rows_and_columns():
    x = corvane.SymbolGenerator(corvane.BinaryPoly).array(3, 3)
    rows = [corvane.constraint.one_hot(x[t]) for t in range(3)]
    cols = [corvane.constraint.one_hot(x[:, c]) for c in range(3)]
    assert str(rows[1]) == "q_3 + q_4 + q_5 == 1"
    assert str(cols[2]) == "q_2 + q_5 + q_8 == 1"
    perm = [0, 1, 0, 0, 0, 1, 1, 0, 0]
    assert all(c.is_satisfied(perm) for c in rows + cols)
    assert not cols[0].is_satisfied([1, 0, 0, 1, 0, 0, 0, 0, 1])


def test_ising_one_hot_means_the_sum_is_one():
    s = corvane.SymbolGenerator(corvane.IsingIntPoly).array(3)
    c = corvane.constraint.one_hot(s)
    assert c.is_satisfied([1, 1, -1]) and not c.is_satisfied([1, -1, -1])

"""numpy's real numbers other than float64 (a float subclass) are real numbers
wherever an integer or a real is asked for: they act as the Python float of
their value, never as an integer truncated from it; numpy's complex numbers
are refused as Python's are. The module's own real constants, whose integer
index truncates, are never that integer either."""
import operator
import re
import warnings

import numpy as np
import pytest

import corvane
from corvane import constraint as K


def outcome(call, value):
    """What call(value) gives: its result's type and text, or its error's type."""
    try:
        r = call(value)
    except (TypeError, RuntimeError, ValueError, OverflowError, ZeroDivisionError, IndexError) as e:
        return type(e)
    return type(r), repr(r)


def in_place(make, op):
    def call(v):
        target = make()
        target = op(target, v)
        return target
    return call


def imul(a, v):
    a *= v
    return a


def ifloordiv(a, v):
    a //= v
    return a


def set_item(make, key, value):
    def call(v):
        m = make()
        m[key(v)] = value(v)
        return m
    return call


def resized(v):
    m = corvane.BinaryMatrix(3)
    m.resize(v)
    return m


REAL_PLACES = {
    # matrices: a factor, a divisor, an element, a key, a size
    "real matrix *= v": in_place(lambda: corvane.BinaryMatrix([[1, 2], [0, 3]]), imul),
    "integer matrix *= v": in_place(lambda: corvane.BinaryIntMatrix([[1, 2], [0, 3]]), imul),
    "integer matrix // v": lambda v: corvane.BinaryIntMatrix([[1, 2], [0, 3]]) // v,
    "integer matrix //= v": in_place(lambda: corvane.BinaryIntMatrix([[1, 2], [0, 3]]), ifloordiv),
    "integer matrix element": set_item(lambda: corvane.BinaryIntMatrix(3), lambda v: (0, 1), lambda v: v),
    "matrix key": set_item(lambda: corvane.BinaryMatrix(3), lambda v: (0, v), lambda v: 2.0),
    "matrix size": resized,
    # polynomials: an index, a coefficient, an operand, an exponent
    "variable index of a term": lambda v: corvane.BinaryPoly((v, 2)),
    "variable index of a dict key": lambda v: corvane.BinaryPoly({(v,): 2}),
    "integer coefficient": lambda v: corvane.BinaryIntPoly({0: v}),
    "integer constant": lambda v: corvane.BinaryIntPoly(v),
    "integer polynomial == v": lambda v: corvane.BinaryIntPoly({(): 2}) == v,
    "integer polynomial != v": lambda v: corvane.BinaryIntPoly({(): 2}) != v,
    "v == integer polynomial": lambda v: v == corvane.IsingIntPoly({(): 2}),
    "integer polynomial // v": lambda v: corvane.BinaryIntPoly({(0,): 4, (): 1}) // v,
    "integer polynomial * v": lambda v: corvane.BinaryIntPoly({(0,): 4, (): 1}) * v,
    "integer polynomial + v": lambda v: corvane.BinaryIntPoly({(0,): 4, (): 1}) + v,
    "v - integer polynomial": lambda v: v - corvane.IsingIntPoly({(0,): 4, (): -2 ** 31}),
    "integer polynomial *= v": in_place(lambda: corvane.IsingIntPoly({(0,): 4, (): 1}), imul),
    "polynomial ** v": lambda v: corvane.BinaryPoly({(0,): 2, (): 1}) ** v,
    "decoded value": lambda v: corvane.BinaryPoly({(0,): 1.0, (1, 2): 2.0}).decode({0: v, 1: 1, 2: 1}),
    "renamed variable": lambda v: corvane.BinaryPoly({(0,): 1.0, (1,): 2.0}).change_variables(lambda i: v + i),
    # constraints: an integer bound, a divisor of an integer term
    "bound of a real polynomial": lambda v: str(K.less_equal(corvane.BinaryPoly({(0,): 1.0, (1,): 1.0}), v)),
    "bound of an integer polynomial": lambda v: str(K.equal_to(corvane.BinaryIntPoly({(0,): 1, (1,): 1}), v)),
    "integer term // v": lambda v: (K.equal_to(corvane.BinaryIntPoly({(0,): 1}), 1) * 6) // v,
    # arrays: an integer divisor
    "integer array // v": lambda v: corvane.BinaryIntPolyArray([4, 6]) // v,
    "integer array * v": lambda v: corvane.BinaryIntPolyArray([4, 6]) * v,
    "v + integer array": lambda v: v + corvane.IsingIntPolyArray([4, 6]),
}


@pytest.mark.parametrize("place", REAL_PLACES)
@pytest.mark.parametrize("value", [2.5, 2.0, 0.5])
@pytest.mark.parametrize("kind", [np.float32, np.float16, np.longdouble])
def test_numpy_reals_act_as_the_float_of_their_value(place, value, kind):
    call = REAL_PLACES[place]
    assert outcome(call, kind(value)) == outcome(call, value)


# The places where a one-element array is read as one number rather than
# taken element-wise.
SCALAR_PLACES = ["polynomial ** v", "integer polynomial // v", "integer matrix // v", "variable index of a term",
                 "integer coefficient", "integer constant", "decoded value", "matrix key", "matrix size",
                 "bound of an integer polynomial", "integer term // v"]


def one_element_array(v):
    return corvane.BinaryPolyArray([v])


@pytest.mark.parametrize("place, make", [(p, m) for p in REAL_PLACES for m in (corvane.BinaryPoly, corvane.IsingPoly)]
                         + [(p, one_element_array) for p in SCALAR_PLACES],
                         ids=lambda x: x if isinstance(x, str) else x.__name__)
@pytest.mark.parametrize("value", [2.5, 0.5, -1.5])
def test_a_real_constant_of_the_module_is_never_its_truncated_index(place, make, value):
    # Read through its __index__, 2.5 squared a polynomial as an exponent, 0.5
    # divided by zero and an Ising 2.5 compared equal to the integer 2.
    call = REAL_PLACES[place]
    got = outcome(call, make(value))
    assert got == outcome(call, value) or isinstance(got, type)


@pytest.mark.parametrize("value, error", [(corvane.BinaryPoly(float("nan")), ValueError),
                                          (corvane.BinaryPoly(2.0 ** 31), OverflowError)], ids=["nan", "2**31"])
@pytest.mark.parametrize("term", [lambda v: (v, 2.0), lambda v: ((v, 1), 2.0)], ids=["index", "key item"])
def test_a_constant_whose_index_fails_gives_its_own_error_as_a_variable_index(value, error, term):
    with pytest.raises(error) as own:
        operator.index(value)
    with pytest.raises(error, match=re.escape(str(own.value))):
        corvane.BinaryPoly(term(value))


@pytest.mark.parametrize("value", [corvane.BinaryPoly(2.0), corvane.BinaryIntPoly(2), corvane.IsingIntPoly(2)],
                         ids=repr)
def test_a_constant_of_the_module_with_an_integer_value_is_still_that_integer(value):
    p = corvane.BinaryIntPoly({(0,): 4, (1,): 3})
    assert p ** value == p * p
    assert p // value == corvane.BinaryIntPoly({(0,): 2, (1,): 1})
    assert corvane.BinaryIntPoly((value, value)) == corvane.BinaryIntPoly({(2,): 2})


COMPLEX_PLACES = {
    "real matrix * c": lambda c: corvane.BinaryMatrix([[1, 2], [0, 3]]) * c,
    "matrix element": set_item(lambda: corvane.BinaryMatrix(3), lambda c: (0, 1), lambda c: c),
    "array * c": lambda c: corvane.BinaryPolyArray([1, 2]) * c,
    "polynomial *= c": in_place(lambda: corvane.BinaryPoly({(0,): 4, (): 1}), imul),
    "variable index": lambda c: corvane.BinaryPoly((c, 2)),
    "term coefficient": lambda c: corvane.BinaryPoly((0, c)),
    "bound": lambda c: K.less_equal(corvane.BinaryPoly({(0,): 1.0}), c),
}


@pytest.mark.parametrize("place", COMPLEX_PLACES)
@pytest.mark.parametrize("kind", [np.complex64, np.complex128, np.clongdouble])
def test_numpy_complex_numbers_are_refused_as_pythons_are(place, kind):
    call = COMPLEX_PLACES[place]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = outcome(call, kind(2 + 1j))
    assert isinstance(got, type) and isinstance(outcome(call, 2 + 1j), type)  # both refused
    assert not caught  # numpy warns when its complex is read as its real part


def _holding(item):
    a = np.empty((), dtype=object)
    a[()] = item
    return a


class _ArrayView(np.ndarray):
    """A user's array class: its arrays are numpy's arrays too."""


TEXT_PLACES = dict(COMPLEX_PLACES, **{
    "polynomial + t": lambda t: corvane.BinaryPoly({(0,): 1.0}) + t,
    "integer polynomial * t": lambda t: corvane.BinaryIntPoly({(0,): 1}) * t,
    "polynomial / t": lambda t: corvane.BinaryPoly({(0,): 1.0}) / t,
    "array + t": lambda t: corvane.BinaryPolyArray([1, 2]) + t,
    "array item": set_item(lambda: corvane.BinaryPolyArray([1, 2]), lambda t: 0, lambda t: t),
})


@pytest.mark.parametrize("place", TEXT_PLACES)
@pytest.mark.parametrize("text", [np.array("2.5"), np.array(b"7"), _holding("2.5"), _holding(np.array("2.5")),
                                  np.ma.array("2.5"), np.array("2.5").view(_ArrayView)],
                         ids=["str", "bytes", "object", "nested", "masked", "subclass"])
def test_text_in_a_numpy_array_of_no_dimension_is_refused_as_text_is(place, text):
    # numpy's float conversion parses the text: '2.5' was read as the number 2.5
    call = TEXT_PLACES[place]
    assert isinstance(outcome(call, text), type) and isinstance(outcome(call, str(text[()])), type)


class _InterruptedArray(np.ndarray):
    @property
    def dtype(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("place", ["polynomial + t", "term coefficient", "matrix element"])
def test_an_interrupt_in_an_array_subclass_s_own_code_passes_through(place):
    # Told whether it holds text, the array runs its class's code for dtype.
    with pytest.raises(KeyboardInterrupt):
        TEXT_PLACES[place](np.array(2.5).view(_InterruptedArray))


def test_integers_of_numpy_still_convert():
    assert str(corvane.BinaryPoly((np.int64(3), 2))) == "2 q_3"
    assert str(corvane.BinaryIntPoly({(0,): 1}) * np.int32(3)) == "3 q_0"
    assert str(corvane.BinaryIntPoly({(): 2}) // np.array(2)) == "1"
    assert str(K.less_equal(corvane.BinaryPoly({(0,): 1.0}), np.uint8(1))) == str(
        K.less_equal(corvane.BinaryPoly({(0,): 1.0}), 1))
    m = corvane.BinaryIntMatrix(3)
    m[np.int16(0), np.uint32(1)] = np.int64(5)
    m.resize(np.int8(2))
    assert repr(m) == repr(corvane.BinaryIntMatrix([[0, 5], [0, 0]]))


@pytest.mark.parametrize("dtype", [np.float16, np.longdouble, ">f8", ">i4", np.bool_])
@pytest.mark.parametrize("cls", [corvane.BinaryMatrix, corvane.IsingIntMatrix])
def test_solutions_and_values_of_other_dtypes_are_read_as_their_numbers(cls, dtype):
    # No value is cut or wrapped into a smaller type on the way in.
    m = cls([[1, 2], [0, 3]])
    x = np.array([200, 1] if np.dtype(dtype).kind != "b" else [1, 1], dtype=dtype)
    assert m.evaluate(x) == m.evaluate([float(v) for v in x]) == m.evaluate_many(np.asarray([x]))[0]
    values = np.array([1.5, 2, 200, 4] if np.dtype(dtype).kind == "f" else [1, 0, 1, 1], dtype=dtype)
    assert repr(cls(2, values)) == repr(cls(2, [float(v) for v in values]))


def test_a_numpy_array_of_no_dimension_is_a_size():
    assert repr(corvane.BinaryMatrix(np.array(2))) == repr(corvane.BinaryMatrix(2))


SCALAR_OPS = {
    "p + a": lambda p, a: p + a, "a + p": lambda p, a: a + p, "p - a": lambda p, a: p - a,
    "p * a": lambda p, a: p * a, "a * p": lambda p, a: a * p, "p == a": lambda p, a: p == a,
    "p != a": lambda p, a: p != a, "term index": lambda p, a: type(p)((a, 2)),
}


@pytest.mark.parametrize("op", SCALAR_OPS)
@pytest.mark.parametrize("a", [np.array(1.5), np.array(2), np.array(True), np.array(-3, dtype=np.int8),
                               np.array(2 ** 63, dtype=np.uint64)], ids=repr)
@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingIntPoly])
def test_a_numpy_array_of_no_dimension_acts_as_the_numpy_number_it_holds(cls, a, op):
    # It has no length, so it is no term of index and coefficient.
    p = cls({(0,): 2, (): 1})
    assert outcome(lambda x: SCALAR_OPS[op](p, x), a) == outcome(lambda x: SCALAR_OPS[op](p, x), a[()])


_X = corvane.gen_symbols(corvane.BinaryPoly, 3)
_MODEL = corvane.BinaryQuadraticModel(_X[0] + _X[1], K.equal_to(_X[0] + _X[1], 1))
LIST_PLACES = {
    "poly.decode": lambda v: _X[0].decode(v), "poly.replace_all": lambda v: _X[0].replace_all(v),
    "replace_all": lambda v: corvane.replace_all(_X[0], v), "change_variables": lambda v: _X[0].change_variables(v),
    "array.decode": lambda v: _X.decode(v), "decode_solution": lambda v: corvane.decode_solution(_X, v),
    "check_constraints": lambda v: _MODEL.check_constraints(v),
    "is_satisfied": lambda v: K.equal_to(_X[0], 1).is_satisfied(v),
    "matrix row": lambda v: corvane.BinaryMatrix([[1, 2], v]), "matrix rows": lambda v: corvane.IsingMatrix([v]),
    "indices of sum_poly": lambda v: corvane.sum_poly(v), "indices of union": lambda v: corvane.union(v),
}


@pytest.mark.parametrize("place", LIST_PLACES)
def test_a_numpy_array_of_no_dimension_where_a_list_is_asked_for_is_refused_as_its_number_is(place):
    # It passes the sequence test, but asked for its length it raised
    # "len() of unsized object" from inside the argument reading.
    with pytest.raises(TypeError) as number:
        LIST_PLACES[place](1)
    with pytest.raises(TypeError) as array:
        LIST_PLACES[place](np.array(1))
    first_line = lambda e: str(e.value).split("\n")[0].replace("numpy.ndarray", "int")
    assert first_line(array) == first_line(number)


def test_a_numpy_array_of_no_dimension_is_a_shape_as_its_number_is():
    assert corvane.gen_symbols(corvane.BinaryPoly, 6).reshape(np.array(6)).shape == (6,)


BOOL_PLACES = ["integer matrix element", "matrix key", "variable index of a term", "integer coefficient",
               "integer constant", "integer polynomial == v", "integer polynomial // v", "decoded value",
               "bound of an integer polynomial", "integer array // v", "integer polynomial + v",
               "v - integer polynomial", "integer polynomial *= v", "integer array * v", "v + integer array"]


@pytest.mark.parametrize("place", BOOL_PLACES)
@pytest.mark.parametrize("value", [True, False])
@pytest.mark.parametrize("form", [np.bool_, np.array, lambda v: np.array(v).view(_ArrayView)],
                         ids=["scalar", "no dimension", "subclass"])
def test_numpy_bools_are_the_integers_pythons_are(place, value, form):
    call = REAL_PLACES[place]
    # Older numpy warns when a bool is read through its integer index; the
    # module reads it through its integer conversion, without a warning.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = outcome(call, form(value))
    assert got == outcome(call, value)
    assert [str(w.message) for w in caught] == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert outcome(call, form(value)) == got


@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.BinaryIntPoly])
@pytest.mark.parametrize("items", [[0, 2], [2], [2.0], [1.0, 2.0]])
def test_a_polynomial_compares_with_a_numpy_array_as_with_its_list(cls, items):
    p = cls({(0,): 2})
    a = np.array(items)
    assert outcome(lambda x: p == x, a) == outcome(lambda x: p == x, a.tolist())
    assert outcome(lambda x: p != x, a) == outcome(lambda x: p != x, a.tolist())


@pytest.mark.parametrize("item", [np.float32(0.5), np.longdouble(0.5), np.array(0.5), np.float16(200)], ids=repr)
def test_lists_of_numpy_reals_are_read_as_their_numbers(item):
    m = corvane.BinaryMatrix([[1, 2], [0, 3]])
    assert m.evaluate([item, 1]) == m.evaluate([float(item), 1.0])
    assert m.evaluate([item, item]) == m.evaluate([float(item)] * 2)
    assert repr(corvane.BinaryMatrix(2, [item, 1, 2, 3])) == repr(corvane.BinaryMatrix(2, [float(item), 1.0, 2.0, 3.0]))

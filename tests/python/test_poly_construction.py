"""Construction, symbol, printing and dict form of the four polynomial classes."""
import numpy as np
import pytest

import corvane
from _poly_kinds import (BINARY, BINARY_INT, CAST_INDEX, CAST_TERM, ISING, KINDS, all_kinds, int_kinds,
                         real_kinds)


@all_kinds
def test_empty_polynomial(k):
    p = k.cls()
    assert p.asdict() == {}
    assert str(p) == repr(p) == "0"
    assert p.symbol == k.symbol
    assert k.cls(0).asdict() == {}


class _CountedCoefficient:
    """A coefficient whose conversion fails on its first call only."""

    def __init__(self):
        self.calls = 0

    def _value(self):
        self.calls += 1
        if self.calls == 1:
            raise ValueError("not yet")
        return 2

    __index__ = _value

    def __float__(self):
        return float(self._value())


@all_kinds
@pytest.mark.parametrize("make", [
    lambda cls, c: cls((0, c)),
    lambda cls, c: cls({(0,): 1}, (1, c)),
], ids=["term", "after a dict"])
def test_a_construction_that_fails_converts_each_argument_once(k, make):
    # The failed construction was run again the ordinary way: the conversion
    # ran twice, and passing the second time, the failure became a success.
    c = _CountedCoefficient()
    with pytest.raises(RuntimeError, match="^" + CAST_TERM + "$"):
        make(k.cls, c)
    assert c.calls == 1


@all_kinds
def test_term_value_shapes_sum_into_one_polynomial(k):
    c = k.number
    p = k.cls((1, 2, 3), ((2, 1), 3), ([0], 4), (5,), 6, {(0,): 1, 3: 2, (): 1})
    assert p.asdict() == {(1, 2): c(6), (0,): c(5), (3,): c(2), (): c(12)}
    assert all(type(v) is c for v in p.asdict().values())


@pytest.mark.parametrize("k, value, expected", [
    (BINARY, (1, 1, 3.0), {(1,): 3.0}),
    (ISING, (1, 1, 3.0), {(): 3.0}),
    (ISING, ((1, 1, 1), 2.0), {(1,): 2.0}),
    (BINARY, {(3, 3): 1.0}, {(3,): 1.0}),
    (ISING, {(3, 3): 1.0}, {(): 1.0}),
    (BINARY, {True: 3.0}, {(1,): 3.0}),
    (BINARY, ((), 5.0), {(): 5.0}),
    (BINARY, (4294967295, 2.0), {(4294967295,): 2.0}),
    (BINARY, (np.int64(3), 1.0), {(3,): 1.0}),
    (BINARY, (np.array([2, 0]), 1.5), {(0, 2): 1.5}),
    (BINARY, (1, 2), {(1,): 2.0}),
    (BINARY, (0, 1e-11), {}),
    (BINARY, 2 ** 31, {(): 2147483648.0}),
    (BINARY_INT, True, {(): 1}),
], ids=repr)
def test_term_values(k, value, expected):
    assert k.cls(value).asdict() == expected


class _IntSub(int):
    pass


class _FloatSub(float):
    pass


# Term values of exact tuples, ints and floats or ints are read straight from
# the objects; everything else by the general conversion. The same value as a
# list always takes the general conversion.
PLAIN_AND_NEAR_PLAIN_TERMS = [
    (3, 1.5), (3, 2), (3, -0.0), (3, float("nan")), (3, float("inf")), (0, 1e-11), ((), 2.5), ((), 7),
    ((4, 1), 2.0), ((4, 4), 2.0), ((4, 4, 4), 3), ((5, 2, 5, 2), 1), ((1, 2, 3, 4), 0.5),
    (4294967295, 1.0), ((4294967295, 0), 1), (4294967296, 1.0), ((0, 4294967296), 1), (-1, 1.0), ((2, -1), 1),
    (3, 2 ** 31 - 1), (3, -2 ** 31), (3, 2 ** 31), (3, -2 ** 31 - 1), (3, 2 ** 53 + 1), (3, 2 ** 63 - 1),
    (3, 2 ** 63), (3, -2 ** 63), (3, 2 ** 70), (True, 1.0), ((1, True), 1.0), (_IntSub(3), 1.0),
    ((_IntSub(3), 1), 1.0), (3, True), (3, _IntSub(2)), (3, _FloatSub(1.5)), (3, np.float64(1.5)),
    (np.int64(3), 1.0), (3, "x"), (3, None), ("3", 1.0), ((3, "1"), 1.0), (3.0, 1.0),
]


def _outcome(fn):
    try:
        r = fn()
    except Exception as e:  # the same error either way
        return type(e), str(e)
    if isinstance(r, bool):
        return r
    return type(r), repr(r), [(key, type(v), v if v == v else "nan") for key, v in r.asdict().items()]


@all_kinds
@pytest.mark.parametrize("value", PLAIN_AND_NEAR_PLAIN_TERMS, ids=repr)
def test_tuple_term_values_read_as_the_general_conversion_reads_them(k, value):
    # Constructor (fixed coefficient type), product and sum with an operand
    # (the coefficient type follows the value) and comparison.
    base = k.cls((0, 1), 2)
    for fn in (lambda v: k.cls(v), lambda v: base * v, lambda v: base + v, lambda v: base == v,
               lambda v: k.cls((), 2) == v):
        assert _outcome(lambda: fn(value)) == _outcome(lambda: fn(list(value)))


@pytest.mark.parametrize("k, args, error, message", [
    (BINARY, ((),), ValueError, ""),
    (BINARY, ([],), ValueError, ""),
    (BINARY, ({1.5: 2.0},), ValueError, ""),
    (BINARY, ({"a": 2.0},), ValueError, ""),
    (BINARY, ({frozenset(): 2.0},), ValueError, ""),
    (BINARY, (((1, 2),),), RuntimeError, CAST_TERM),
    (BINARY_INT, (1.5,), RuntimeError, CAST_TERM),
    (BINARY_INT, ((0, 2.0),), RuntimeError, CAST_TERM),
    (BINARY_INT, (2 ** 31,), RuntimeError, CAST_TERM),
    (ISING, ({0: "x"},), RuntimeError, CAST_TERM),
    (BINARY, (None,), RuntimeError, CAST_TERM),
    (BINARY, ({1, 2},), RuntimeError, CAST_TERM),
    (BINARY, ({-1: 1.0},), RuntimeError, CAST_INDEX),
    (BINARY, ({2 ** 32: 1.0},), RuntimeError, CAST_INDEX),
    (BINARY, ({(0, -1): 1.0},), RuntimeError, CAST_INDEX),
    (BINARY, ((-1, 1.0),), RuntimeError, CAST_INDEX),
    (BINARY, ((1.0, 1.0),), RuntimeError, CAST_INDEX),
    (BINARY, ((0, 1.5, 2.0),), RuntimeError, CAST_INDEX),
    # the index is converted before the coefficient
    (BINARY_INT, ((-1, 2.5),), RuntimeError, CAST_INDEX),
    # texts are no term values and no index lists
    (BINARY, ("ab",), RuntimeError, CAST_TERM),
    (BINARY, ("",), RuntimeError, CAST_TERM),
    (BINARY, ((b"\x00\x01", 2.0),), RuntimeError, CAST_INDEX),
    (BINARY, (("ab", 2.0),), RuntimeError, CAST_INDEX),
], ids=repr)
def test_construction_errors(k, args, error, message):
    with pytest.raises(error) as e:
        k.cls(*args)
    assert str(e.value).startswith(message)
    if message == "":
        assert str(e.value) == ""


def test_python_errors_while_reading_pass_through():
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise IndexError("broken item")

    with pytest.raises(IndexError, match="broken item"):
        corvane.BinaryPoly(Broken())


class _RaisingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


@all_kinds
@pytest.mark.parametrize("error", [ValueError("no index"), KeyboardInterrupt(), MemoryError()], ids=repr)
@pytest.mark.parametrize("how", ["term", "index list", "dict key", "subclass", "operand"])
def test_an_index_objects_own_error_passes_through(k, error, how):
    """An error raised by an index object's __index__ comes out as itself (an interrupt or MemoryError
    turned into a cast error would be lost), whichever way the value is read."""
    i = _RaisingIndex(error)
    make = {
        "term": lambda: k.cls(((i,), k.number(1))),
        "index list": lambda: k.cls(((0, i), k.number(1))),
        "dict key": lambda: k.cls({(i, 2): k.number(1)}),
        "subclass": lambda: type("Sub", (k.cls,), {})(((i,), k.number(1))),
        "operand": lambda: k.cls(((0,), k.number(1))) + ((i,), k.number(1)),
    }[how]
    with pytest.raises(type(error)) as raised:
        make()
    assert raised.value is error


@all_kinds
def test_copy_constructor_keeps_symbol_and_is_independent(k):
    p = k.cls((0, 1, 2))
    p.symbol = "x"
    q = k.cls(p)
    assert q == p and q is not p and q.symbol == "x"
    q.symbol = "y"
    q += q
    assert p.symbol == "x" and p.asdict() == {(0, 1): k.number(2)}


@all_kinds
def test_copy_constructor_takes_an_instance_of_a_subclass(k):
    sub = type("Sub", (k.cls,), {})
    p = sub((0, 1, 2))
    q = k.cls(p)
    assert type(q) is k.cls and q == p and q.asdict() == {(0, 1): k.number(2)}


def test_another_class_is_a_term_value():
    assert corvane.BinaryPoly(corvane.BinaryIntPoly(5)).asdict() == {(): 5.0}
    with pytest.raises(RuntimeError, match=CAST_TERM):
        corvane.IsingPoly(corvane.IsingIntPoly((0, 1)))


def test_keyword_arguments_are_refused():
    with pytest.raises(TypeError):
        corvane.BinaryPoly(x=1)


@all_kinds
def test_symbol(k):
    p = k.cls((0, 1))
    p.symbol = "x"
    assert p.symbol == "x" and str(p) == "x_0"
    p.symbol = b"z"
    assert p.symbol == "z"
    p.symbol = "é"
    assert p.symbol == "é" and str(p) == "é_0"


@pytest.mark.parametrize("value, error, message", [
    ("", ValueError, "Cannot convert empty string to a character"),
    ("ab", ValueError, "Expected a character, but multi-character string found"),
    (None, ValueError, "Cannot convert None to a character"),
    ("\u3042", ValueError, "Character code point not in range(0x100)"),
    (1, TypeError, ""),
])
def test_symbol_errors_leave_the_symbol(value, error, message):
    p = corvane.BinaryPoly((0, 1.0))
    with pytest.raises(error) as e:
        p.symbol = value
    assert message in str(e.value)
    assert p.symbol == "q"


def test_ising_default_symbol_survives_printing():
    p = corvane.IsingPoly((0, 1.0))
    p.symbol = "t"
    assert str(p) == "t_0"
    assert corvane.IsingPoly().symbol == "s"
    assert str(corvane.IsingPoly((0, 1.0))) == "s_0"


@pytest.mark.parametrize("p, text", [
    (corvane.BinaryPoly((1, 2.0), ((0, 1), 1.0), 3.0), "q_0 q_1 + 2 q_1 + 3"),
    (corvane.BinaryIntPoly(-3), "-3"),
    (corvane.IsingPoly({(0,): -1.5, (1, 2): 1}), "s_1 s_2 - 1.5 s_0"),
    (corvane.IsingIntPoly((0, -1), (1, 2, -2147483648)), "- 2147483648 s_1 s_2 - s_0"),
], ids=repr)
def test_printing(p, text):
    assert str(p) == repr(p) == text


# A symbol is one byte of Latin-1: those past ASCII print as their
# character, two bytes of UTF-8, whichever their high bits.
@pytest.mark.parametrize("symbol", ["\x7f", "\x80", "\xbf", "\xc0", "\xe9", "\xff"], ids=ascii)
def test_a_symbol_prints_as_its_character(symbol):
    p = corvane.BinaryPoly({(0, 1): 1.0})
    p.symbol = symbol
    assert str(p) == f"{symbol}_0 {symbol}_1"


@all_kinds
def test_asdict_round_trip(k):
    p = k.cls({(0, 1): 3, 2: -1, (): 7})
    p.symbol = "v"
    d = p.asdict()
    assert d == {(0, 1): k.number(3), (2,): k.number(-1), (): k.number(7)}
    assert k.cls(d) == p and k.cls(d).symbol == k.symbol


@all_kinds
@pytest.mark.parametrize("base", [0, 4294966000], ids=["small indices", "large indices"])
def test_asdict_lists_the_terms_in_their_order(k, base):
    # Degrees 0 to 4, and more than 256 distinct indices: ints the interpreter
    # does not share, made once per index and used by every key that holds it.
    terms = [((7, 3), 2), ((), 5), ((1000,), -3), ((1, 2, 3), 4), ((10, 11, 12, 13), 1)]
    terms += [((i, i + 300), i) for i in range(1, 280)]
    terms = [(tuple(base + i for i in key), c) for key, c in terms]
    d = k.cls(*terms).asdict()
    assert list(d.items()) == [(tuple(sorted(key)), k.number(c)) for key, c in terms]
    assert all(type(i) is int for key in d for i in key)
    assert all(type(v) is k.number for v in d.values())


@all_kinds
def test_asdict_of_many_terms_with_repeated_coefficients(k):
    # Enough terms for equal coefficients to share one number.
    if k.is_int:
        values = [1000, -1000, 2147483647, -2147483648, 7, -1, 65536]
    else:
        values = [0.1, -0.1, 2.5, 1e300, -1e-3, float("inf"), 3.0]
    distinct = [2 * i + 1 if k.is_int else i + 0.5 for i in range(40000)]
    terms = [((i, i + 1), values[i % 7] if i % 3 else distinct[i]) for i in range(40000)]
    d = k.cls(*terms).asdict()
    assert list(d.items()) == terms
    assert all(type(v) is k.number for v in d.values())


@pytest.mark.parametrize("enabled", [True, False])
def test_asdict_leaves_the_collector_as_it_was(enabled):
    import gc
    try:
        if not enabled:
            gc.disable()
        assert corvane.BinaryPoly({(0, 1): 1.0, (): 2.0}).asdict() == {(0, 1): 1.0, (): 2.0}
        assert gc.isenabled() == enabled
    finally:
        gc.enable()


@all_kinds
def test_class_attributes(k):
    assert k.cls.__doc__ == "no docstring"
    assert k.cls.__array_priority__ == 10
    assert k.cls.__module__ == "corvane" and k.cls.__qualname__ == k.cls.__name__
    p = k.cls()
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(AttributeError):
        p.extra = 1
    assert k.cls.__add__.__doc__.count("no docstring") == 1


@int_kinds
def test_integer_overflow_in_construction(k):
    with pytest.raises(OverflowError):
        k.cls((0, 2147483647), (0, 1))


@real_kinds
def test_real_coefficients_from_numbers(k):
    from fractions import Fraction
    assert k.cls((0, Fraction(1, 2))).asdict() == {(0,): 0.5}
    assert k.cls((0, np.float32(0.5))).asdict() == {(0,): 0.5}


def test_all_four_classes_exist():
    assert [k.cls.__name__ for k in KINDS] == ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"]


@all_kinds
@pytest.mark.parametrize("size", [200, 510000], ids=["small", "large"])
def test_dict_of_plain_and_other_items_reads_as_term_by_term(k, size):
    # Plain items (tuples of ints, float or int coefficients) are read straight
    # from the dict (a large dict of a real class summed at once, on several
    # threads); the first other item hands the rest to the general
    # conversion. Either way the result is the terms added in dict order.
    class Idx(int):
        pass

    from fractions import Fraction
    c = k.number
    if size == 200:
        plain = {(i, (i * 7) % 50): c(i % 5 - 2) for i in range(200)}
    else:
        if k.cls not in (corvane.BinaryPoly, corvane.IsingPoly):
            pytest.skip("dicts of the integer classes are read one item at a time")
        # Pairs met in both orders, sums whose bits depend on their order.
        plain = {(i % 1000, (i * 7) % 1001): (i % 5 + 1) / 3 + i * 1e-7 for i in range(size)}
    plain.update({(3, 3): c(1), (9, 4): c(2), (4, 9): c(-2), 7: c(3), (): c(4), (8, 1, 8, 2): c(1),
                  (4294967295, 0): c(5), (1, 2, 3, 4, 5, 6): c(1)})
    others = [((np.int64(2), 5), c(1)), ((Idx(6), 1), c(2)), (True, c(1)), ((5, 2), c(3)), ((0, 1), c(-1))]
    if k.cls in (corvane.BinaryPoly, corvane.IsingPoly):
        others += [((11, 12), Fraction(1, 4)), ((13,), np.float32(0.5)), ((14, 15), 2 ** 70)]
    for cut in (0, 100, len(plain)):
        items = list(plain.items())
        d = dict(items[:cut] + others + items[cut:])
        # Lists, not tuples: the reference is read by the general conversion.
        term_by_term = k.cls(*[[key if isinstance(key, tuple) else (key,), v] for key, v in d.items()])
        p = k.cls(d)
        assert p == term_by_term
        assert repr(list(p.asdict().items())) == repr(list(term_by_term.asdict().items()))


@pytest.mark.parametrize("k, d, error, message", [
    (BINARY, {(0, 1): 1.0, (2, -1): 1.0}, RuntimeError, CAST_INDEX),
    (BINARY, {(0, 1): 1.0, (2, 2 ** 32): 1.0}, RuntimeError, CAST_INDEX),
    (BINARY_INT, {(0, 1): 1, (2, 3): 2 ** 31}, RuntimeError, CAST_TERM),
    (BINARY_INT, {(0, 1): 1, (2, 3): 1.0}, RuntimeError, CAST_TERM),
], ids=repr)
def test_dict_items_out_of_range_after_plain_ones(k, d, error, message):
    with pytest.raises(error, match=message):
        k.cls(d)


@pytest.mark.parametrize("repeat", [False, True], ids=["pairs distinct", "a pair repeated"])
@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingPoly], ids=lambda c: c.__name__)
def test_large_dict_of_distinct_pairs_reads_as_term_by_term(cls, repeat):
    # Keys of two indices that occur once (summed without lookups) among
    # keys of one index and constants that meet: 5 and (5,), (3, 3) (a
    # variable of the binary class, the constant of the Ising class), and
    # sums whose bits depend on their order; the result is the terms added
    # in dict order. With one pair given in both orders the general sum does
    # it.
    d = {(i, i + 1 + (i * 7919) % 5000): (i % 5 + 1) / 3 + i * 1e-7 for i in range(150000)}
    for i in range(0, 3000, 3):
        d[(i,)] = i / 7 + 0.1
        d[i] = -i / 11 + 0.3
    d.update({(3, 3): 2.5, (): 1.25, (7, 7): -0.5})
    if repeat:
        a, b = next(iter(d))
        d[(b, a)] = 4.0
    term_by_term = cls(*[(key if isinstance(key, tuple) else (key,), v) for key, v in d.items()])
    p = cls(d)
    assert repr(list(p.asdict().items())) == repr(list(term_by_term.asdict().items()))


def test_a_bool_coefficient_of_a_term_value_keeps_an_integer_polynomial_integer():
    p = corvane.BinaryIntPoly({(0,): 1})
    assert type(p + ((1,), True)) is corvane.BinaryIntPoly
    assert type(p * ((1,), True)) is corvane.BinaryIntPoly

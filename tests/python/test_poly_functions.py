"""sum_poly, pair_sum, product, union, intersection, symmetric_difference."""
import functools
import operator
import os
import textwrap

import numpy as np
import pytest

import corvane
from _child import run_child
from _poly_kinds import CAST_INDEX, KINDS, all_kinds, binary_kinds, real_kinds, same
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly, pair_sum, product, sum_poly
from corvane import intersection, symmetric_difference, union

FUNCTIONS = [sum_poly, pair_sum, product, union, intersection, symmetric_difference]


def terms(d, k):
    return {key: k.number(v) for key, v in d.items()}


# ---- the class path: folds over the variables of a class ---------------------------------------

@all_kinds
@pytest.mark.parametrize("call, binary, ising", [
    (lambda c: sum_poly(3, c), {(0,): 1, (1,): 1, (2,): 1}, None),
    (lambda c: sum_poly(2, 5, c), {(2,): 1, (3,): 1, (4,): 1}, None),
    (lambda c: sum_poly(10, 0, -4, c), {(10,): 1, (6,): 1, (2,): 1}, None),
    (lambda c: sum_poly([3, 3, 5], c), {(3,): 2, (5,): 1}, None),
    (lambda c: sum_poly(range(2), c), {(0,): 1, (1,): 1}, None),
    (lambda c: sum_poly(0, c), {}, None),
    (lambda c: sum_poly(4, 4, c), {}, None),
    (lambda c: sum_poly(5, 0, c), {}, None),
    (lambda c: sum_poly(-1, -1, c), {}, None),
    (lambda c: sum_poly(2, -1, -1, c), {(0,): 1, (1,): 1, (2,): 1}, None),
    (lambda c: pair_sum(3, c), {(0, 1): 1, (0, 2): 1, (1, 2): 1}, None),
    (lambda c: pair_sum(1, c), {}, None),
    (lambda c: pair_sum([1, 1], c), {(1,): 1}, {(): 1}),
    (lambda c: pair_sum([1, 2, 1, 2], c), {(1, 2): 4, (1,): 1, (2,): 1}, {(1, 2): 4, (): 2}),
    (lambda c: product(3, c), {(0, 1, 2): 1}, None),
    (lambda c: product([1, 2, 1], c), {(1, 2): 1}, {(2,): 1}),
    (lambda c: product([4, 4], c), {(4,): 1}, {(): 1}),
    (lambda c: product(0, c), {(): 1}, None),
    (lambda c: product(3, 0, -1, c), {(1, 2, 3): 1}, None),
])
def test_folds_over_class_variables(k, call, binary, ising):
    r = call(k.cls)
    expected = binary if k.binary or ising is None else ising
    assert type(r) is k.cls and r.asdict() == terms(expected, k) and r.symbol == k.symbol


@binary_kinds
@pytest.mark.parametrize("call, expected", [
    (lambda c: intersection(3, c), {(0, 1, 2): 1}),
    (lambda c: union(2, c), {(0,): 1, (1,): 1, (0, 1): -1}),
    (lambda c: union(3, c), {(0,): 1, (1,): 1, (2,): 1, (0, 1): -1, (0, 2): -1, (1, 2): -1, (0, 1, 2): 1}),
    (lambda c: union([1, 1], c), {(1,): 1}),
    (lambda c: union(0, c), {}),
    (lambda c: symmetric_difference(2, c), {(0,): 1, (1,): 1, (0, 1): -2}),
    (lambda c: symmetric_difference([0, 1, 2], c),
     {(0,): 1, (1,): 1, (2,): 1, (0, 1): -2, (0, 2): -2, (1, 2): -2, (0, 1, 2): 4}),
    (lambda c: symmetric_difference([1, 1], c), {}),
    (lambda c: symmetric_difference(4, 4, c), {}),
])
def test_logical_folds_over_binary_variables(k, call, expected):
    r = call(k.cls)
    assert type(r) is k.cls and r.asdict() == terms(expected, k)


def test_subclass_of_a_polynomial_class_takes_the_class_path():
    class Mine(BinaryPoly):
        pass

    r = sum_poly(2, Mine)
    assert type(r) is BinaryPoly and r.asdict() == {(0,): 1.0, (1,): 1.0}


class Tens(BinaryPoly):
    def __init__(self, i):
        super().__init__(((i,), 10.0))


class MadeByNew(BinaryPoly):
    def __new__(cls, i):
        return BinaryPoly(((i,), 10.0))


class TensMixin:
    def __init__(self, i):
        BinaryPoly.__init__(self, ((i,), 10.0))


class MixedTens(TensMixin, BinaryPoly):
    pass


class SubOfTens(Tens):
    pass


class TensMeta(type(BinaryPoly)):
    def __call__(cls, i):
        return BinaryPoly(((i,), 10.0))


class MetaTens(BinaryPoly, metaclass=TensMeta):
    pass


# Such a subclass turns an index into a polynomial of its own, as a function
# does: the fold is that of the polynomials it makes.
@pytest.mark.parametrize("args", [(3,), (1, 4), ([0, 2, 1],)], ids=["count", "range", "iterable"])
@pytest.mark.parametrize("fold", FUNCTIONS)
@pytest.mark.parametrize("cls", [Tens, MadeByNew, MixedTens, SubOfTens, MetaTens])
def test_a_subclass_with_a_constructor_of_its_own_is_called(fold, cls, args):
    assert fold(*args, cls).asdict() == fold(*args, lambda i: BinaryPoly(((i,), 10.0))).asdict()


def test_a_function_named_like_a_class_is_called():
    def Binary_terms(i):
        return BinaryPoly((i, 2.0))

    assert sum_poly(2, Binary_terms).asdict() == {(0,): 2.0, (1,): 2.0}


# ---- the callable path -------------------------------------------------------------------------

class Recorder:
    def __init__(self, make):
        self.make = make
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.make(*args)


def test_sum_poly_calls_in_order_and_adds_the_first_last():
    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    r = sum_poly(4, 0, -1, f)
    assert f.calls == [(4,), (3,), (2,), (1,)]
    assert r.asdict() == {(4,): 1.0, (3,): 1.0, (2,): 1.0, (1,): 1.0}


SMALL_BASE = {(0, 1): 0.5, (2,): 1.25, (1, 3): -2.0, (): 3.0, (3, 4): 0.1, (5, 6): 0.3, (4,): 7.0}
# Large enough for a sum made at once on several threads.
LARGE_BASE = {**{(v, v + 1): 1 / (v + 3) for v in range(2999)}, **{(v,): v / 7 - 5 for v in range(0, 3000, 3)}}


@pytest.mark.parametrize("shift, base, calls", [(0, SMALL_BASE, 12), (1, SMALL_BASE, 12), (7, SMALL_BASE, 12),
                                                (1, LARGE_BASE, 130), (3001, LARGE_BASE, 130),
                                                (1, LARGE_BASE, 1100)],
                         ids=["same terms", "overlapping", "disjoint", "large overlapping", "large disjoint",
                              "overlapping past what is held"])
def test_sum_poly_matches_adding_in_the_same_order(shift, base, calls):
    # The sum makes room for every result's terms at once; a sum much smaller
    # than that room is compacted; a large one is made at once, from a partial
    # sum past some millions of terms held, and results that mostly meet are
    # then added as they come. Terms, their
    # order, the bits of their coefficients and later lookups stay those of
    # adding the results one by one.
    base = BinaryPoly(base)
    width = base.max_index() + 1

    def f(i):
        return base.change_variables([i * shift + v for v in range(width)])

    r = sum_poly(calls, f)
    ref = BinaryPoly()
    for i in list(range(1, calls)) + [0]:
        ref += f(i)
    assert repr(list(r.asdict().items())) == repr(list(ref.asdict().items()))
    extra = BinaryPoly({(2,): 1.0, (100, 101): 2.0})
    assert list((r + extra).asdict().items()) == list((ref + extra).asdict().items())


def tour_step(k, i, n=6, width=9):
    """Step i of a tour over n rows of `width` variables: every pair of row i and row i + 1 (the last step
    wraps round to row 0, so its keys meet the others' ranges at their first index only)."""
    return {(i * width + a, (i + 1) % n * width + b): k.number(a - 2 * b + 1) or k.number(3)
            for a in range(width) for b in range(width)}


def with_terms(base, extra):
    return {**base, **extra}


# Results whose keys cannot meet the sum's so far are appended without lookups; the first that may meet
# one (or is short, or has a key of four indices, or has fewer terms than results came before it) and
# every later one are added term by term. (calls, f(k, i) -> terms of the result of call i).
APART_SUMS = {
    "tour": (6, tour_step),
    "one constant": (6, lambda k, i: with_terms(tour_step(k, i), {(): k.number(2)} if i == 3 else {})),
    "constants": (6, lambda k, i: with_terms(tour_step(k, i), {(): k.number(2)})),
    "late overlap": (6, lambda k, i: with_terms(tour_step(k, i), {} if i != 4 else {
        **{key: -c for key, c in list(tour_step(k, 1).items())[:20]},  # cancels, reordering the sum
        **dict(list(tour_step(k, 1).items())[20:30])})),
    "first overlaps": (6, lambda k, i: with_terms(tour_step(k, i), dict(list(tour_step(k, 2).items())[:5]) if i == 0
                                                  else {})),
    "long key": (6, lambda k, i: with_terms(tour_step(k, i), {(27, 28, 29, 30): k.number(5)} if i == 3 else {})),
    "short first": (6, lambda k, i: dict(list(tour_step(k, i).items())[:10]) if i == 1 else tour_step(k, i)),
    "shared linear": (6, lambda k, i: with_terms(tour_step(k, i), {(v,): k.number(1) for v in range(3)})),
    "own linear": (6, lambda k, i: with_terms(tour_step(k, i), {(i * 9 + v,): k.number(1) for v in range(3)})),
    "many": (300, lambda k, i: {(i * 8 + a, i * 8 + b + 1000000): k.number(a + b + 1) for a in range(8)
                                for b in range(8)}),
    "short late": (6, lambda k, i: dict(list(tour_step(k, i).items())[:10]) if i == 5 else tour_step(k, i)),
    # One-term results in rising key order are appended too; the first, added last, is looked for in them.
    "rising": (30, lambda k, i: {(i, i + 40): k.number(i + 1)}),
    "rising, the first meets one": (30, lambda k, i: {(i, i + 40): k.number(1)} if i else {(5, 45): k.number(3)}),
    "rising, the first cancels one": (30, lambda k, i: {(i, i + 40): k.number(1)} if i else {(5, 45): k.number(-1)}),
    "rising with repeats and zeros": (30, lambda k, i: {(i // 3,): k.number(0 if i % 4 == 0 else i)}),
    "rising, then falling": (30, lambda k, i: {(i if i < 15 else 40 - i,): k.number(1)}),
    "rising two-term results": (30, lambda k, i: {(i,): k.number(1), (i, 100): k.number(2)}),
    "rising, then apart, then into it": (30, lambda k, i: {(i,): k.number(1)} if i < 10 or i > 10 else {
        (v,): k.number(v) for v in range(11, 31)}),
    "rising, then apart and falling, then into it": (30, lambda k, i: {(i,): k.number(1)} if i != 10 else {
        (v,): k.number(v) for v in range(30, 10, -1)}),
    "rising, then one meeting them": (30, lambda k, i: {(i,): k.number(1)} if i != 10 else {
        (v,): k.number(v) for v in range(20)}),
    "rising, then one meeting only the first of them": (30, lambda k, i: {(i, i + 40): k.number(1)} if i != 10 else {
        (1, 41): k.number(2), **{(0, v): k.number(1) for v in range(100, 119)}}),
    "rising into a long key": (30, lambda k, i: {(i, i + 1, i + 2, i + 3) if i == 7 else (i,): k.number(1)}),
}
# 600k terms: the results of the real classes are summed at once when all have come (the integer classes add
# them as they come, as above).
LARGE_APART_SUMS = {
    "tour": (60, lambda k, i: tour_step(k, i, 60, 100)),
    "first overlaps": (60, lambda k, i: with_terms(tour_step(k, i, 60, 100), {(205, 350): k.number(1)} if i == 0
                                                  else {})),
    "long key": (60, lambda k, i: with_terms(tour_step(k, i, 60, 100), {(1, 2, 3, 4): k.number(1)} if i == 9
                                            else {})),
}


@all_kinds
@pytest.mark.parametrize("case", APART_SUMS)
def test_sum_poly_of_results_apart_or_meeting(k, case):
    check_sum_poly_of(k, *APART_SUMS[case])


@real_kinds
@pytest.mark.parametrize("case", LARGE_APART_SUMS)
def test_large_sum_poly_of_results_apart_or_meeting(k, case):
    check_sum_poly_of(k, *LARGE_APART_SUMS[case])


def check_sum_poly_of(k, calls, make):
    results = [make(k, i) for i in range(calls)]

    def f(i):
        return k.cls(results[i])

    def items_of(p):
        return list(p.asdict().items())

    r = sum_poly(calls, f)
    ref = k.cls()
    for i in list(range(1, calls)) + [0]:
        ref += f(i)
    r_items = items_of(r)
    assert r.count() == ref.count() == len(r_items)
    assert r_items == items_of(ref)  # the coefficients are whole numbers
    # Later lookups find the appended terms.
    extra = k.cls({(0, 9): k.number(4), (45, 0): k.number(-2), (7,): k.number(1)})
    assert items_of(r + extra) == items_of(ref + extra)
    # The list and array forms add the items in their order (the reference's
    # items are read once: at 600k terms the reading is most of the check).
    items = [f(i) for i in range(calls)]
    ref = k.cls()
    for p in items:
        ref += p
    want, want_extra = items_of(ref), items_of(ref + extra)
    for got in (sum_poly(items), getattr(corvane, k.cls.__name__ + "Array")(items).sum()):
        assert items_of(got) == want
        assert items_of(got + extra) == want_extra


def test_sum_poly_outgrowing_its_room():
    # The room is guessed from the first result; later, larger results move
    # the sum to larger arrays more than once (while the pages of its room
    # are being made ahead of it), and an error part of the way through
    # leaves everything as it was.
    def f(i):
        width = 4000 if i == 0 else 20000
        return BinaryPoly({(i * 20000 + v, i * 20000 + v + 1): 1 / (v + 2) for v in range(width)})

    r = sum_poly(20, f)
    ref = BinaryPoly()
    for i in list(range(1, 20)) + [0]:
        ref += f(i)
    assert r.count() == ref.count() == 19 * 20000 + 4000
    assert repr(list(r.asdict().items())) == repr(list(ref.asdict().items()))

    def failing(i):
        if i == 15:
            raise ValueError("stop here")
        return f(i)

    with pytest.raises(ValueError, match="stop here"):
        sum_poly(20, failing)


# Sums whose room (past 4 MiB) outgrows itself within one step of the writer, while the pages of the
# room are being made ahead of it: the helper waiting for the next report must be stopped before the
# room is freed (it waited, and the sum with it, for ever). Each runs in a child with a time limit.
OUTGROWN_ROOMS = {  # (the child's code, the terms of the sum)
    "sum_poly, a long second result": ("""
        B = corvane.BinaryPoly
        big = B({(j,): 1.0 for j in range(10, 600010)})
        one = [B({(5000000 + i,): 1.0}) for i in range(400000)]
        r = corvane.sum_poly(400000, lambda i: big if i == 1 else one[i])
        print(r.count())
    """, 999999),
    "einsum, a factor of two terms after a row of one": ("""
        B, A = corvane.BinaryPoly, corvane.BinaryPolyArray
        xs = A([B({(): 1.0}), B({(0,): 1.0, (1,): 1.0})])
        ys = A([B({(10 + j,): 1.0}) for j in range(200000)])
        print(corvane.einsum("i,j->", xs, ys).count())
    """, 600000),
}


@pytest.mark.parametrize("case", OUTGROWN_ROOMS)
def test_a_sum_that_outgrows_its_room_within_one_step_finishes(case):
    code, terms = OUTGROWN_ROOMS[case]
    assert int(run_child("import corvane\n" + textwrap.dedent(code), timeout=120)) == terms


# Forking while the sum's helper thread runs is the case under test.
@pytest.mark.filterwarnings(r"ignore:This process \(pid=\d+\) is multi-threaded:DeprecationWarning")
def test_sum_poly_finishes_in_a_child_forked_by_its_callback():
    # The sum's pages are made by a helper thread, which a child made by fork
    # does not have: the child finishes the sum as the parent does.
    import os
    import time

    parent = os.getpid()
    children = []

    def f(i):
        if i == 3 and (pid := os.fork()):
            children.append(pid)
        return BinaryPoly({(i * 20000 + v, i * 20000 + v + 1): 1.0 for v in range(20000)})

    r = sum_poly(8, f)
    if os.getpid() != parent:
        os._exit(0 if r.count() == 160000 else 1)
    assert r.count() == 160000
    deadline = time.monotonic() + 60
    while True:
        pid, status = os.waitpid(children[0], os.WNOHANG)
        if pid:
            assert os.waitstatus_to_exitcode(status) == 0
            break
        if time.monotonic() > deadline:
            pytest.fail("the forked child did not finish its sum")
        time.sleep(0.01)


def test_sum_poly_adds_each_result_as_it_was_returned():
    # A large sum holds its results until the end: one that later calls
    # change (here the same object, growing) counts as it was when returned.
    p = BinaryPoly(LARGE_BASE)
    returned = []

    def f(i):
        p.__iadd__(BinaryPoly({(5000 + i, 9000): 0.25, (7,): 1.5}))
        returned.append(BinaryPoly(p.asdict()))
        return p

    r = sum_poly(130, f)
    ref = BinaryPoly()
    for q in returned[1:] + [p]:  # the first is read last, as it stands then
        ref += q
    assert repr(list(r.asdict().items())) == repr(list(ref.asdict().items()))


def test_results_take_the_default_symbol_unless_returned_unchanged():
    def f(i):
        p = IsingIntPoly((i, 1))
        p.symbol = "x"
        return p

    r = sum_poly(3, f)
    assert type(r) is IsingIntPoly and r.symbol == "s"
    single = product([0], f)
    assert single.symbol == "x"
    assert product([0, 1], f).symbol == "s"


@pytest.mark.parametrize("fn", [f for f in FUNCTIONS if f is not pair_sum], ids=lambda f: f.__name__)
def test_one_index_returns_the_result_itself(fn):
    marker = object()
    assert fn(1, lambda i: marker) is marker
    assert fn([5], lambda i: marker) is marker


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_empty_sources_on_the_callable_path_raise(fn):
    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    ranges = [] if fn is pair_sum else [(0,), (3, 3), (5, 0), (0, 5, -1)]  # pair_sum probes a range whatever its count
    for args in [([],), (range(0),)] + ranges:
        with pytest.raises(ValueError, match="Invalid argument"):
            fn(*args, f)
    assert f.calls == []


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_empty_list_raises_on_the_class_path(fn):
    with pytest.raises(ValueError, match="Invalid argument"):
        fn([], BinaryPoly)


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("args", [(-1, 1), (2, -2, -1), (-5, -3), (-3, 3, 2)])
def test_negative_range_values_are_no_variables_of_the_class_path(fn, args):
    # They once named variable 2**32 + i, which went on into models and answers.
    with pytest.raises(ValueError, match="^a variable index must not be negative$"):
        fn(*args, BinaryPoly)
    f = Recorder(lambda i: BinaryPoly((abs(i), 1.0)))
    fn(*args, f)
    assert min(min(c) for c in f.calls) < 0  # the callable path passes them on as they are


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_step_zero_raises(fn):
    with pytest.raises(ValueError):
        fn(0, 3, 0, BinaryPoly)
    with pytest.raises(ValueError):
        fn(0, 3, 0, lambda i: BinaryPoly())


def test_first_result_chooses_the_class():
    with pytest.raises(ValueError, match="Invalid argument"):
        sum_poly(2, lambda i: 5)
    with pytest.raises(RuntimeError, match=CAST_INDEX):
        sum_poly(3, lambda i: BinaryPoly((i, 1.0)) if i == 0 else IsingPoly((i, 1.0)))
    assert sum_poly(1, lambda i: "text") == "text"


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("indices", [lambda: 3, lambda: iter([0, 1, 2])], ids=["count", "iterator"])
def test_a_later_none_result_is_a_cast_error_and_func_is_not_called_again(fn, indices):
    # None once, at index 1: the call must fail there, not start again and
    # succeed with the second answer (nor, for an iterator, read it empty).
    answered = set()

    def once_none(i):
        if i == 1 and i not in answered:
            answered.add(i)
            return None
        return BinaryPoly(((i,), 1.0))

    f = Recorder(once_none)
    with pytest.raises(RuntimeError, match=CAST_INDEX):
        fn(indices(), f)
    expected = [(0,), (1,), (0,)] if fn is pair_sum else [(0,), (1,)]  # pair_sum: the probe, then b before a
    assert f.calls == expected


@pytest.mark.parametrize("fn", [union, intersection, symmetric_difference], ids=lambda f: f.__name__)
def test_binary_folds_refuse_ising_results(fn):
    f = Recorder(IsingPoly)
    with pytest.raises(ValueError, match="Invalid argument"):
        fn(2, f)
    assert f.calls == [(0,)]


def test_product_with_ising_class_folds_variables():
    assert product(2, IsingPoly).asdict() == {(0, 1): 1.0}


@pytest.mark.parametrize("cls, indices, key", [
    (BinaryIntPoly, [3, 1, 3, 2], (1, 2, 3)),       # a variable twice is there once
    (IsingPoly, [3, 1, 3, 2], (1, 2)),              # s s = 1
    (IsingIntPoly, [5, 5], ()),
    (BinaryPoly, 0, ()),
    # Made by multiplying the variables in one at a time, this key took
    # minutes: every step copied it.
    (BinaryIntPoly, range(300_000), tuple(range(300_000))),
    (IsingPoly, range(0, 600_000, 2), tuple(range(0, 600_000, 2))),
], ids=["binary-repeat", "ising-repeat", "ising-cancel", "empty", "binary-long", "ising-long"])
def test_product_of_the_class_is_one_term_of_every_index(cls, indices, key):
    r = product(indices, cls)
    assert r.asdict() == {key: 1}
    assert r == cls({key: 1})


def test_product_of_results_multiplies_later_ones_first():
    f = Recorder(lambda i: BinaryIntPoly((i, i + 2)))
    r = product(3, 0, -1, f)
    assert f.calls == [(3,), (2,), (1,)]
    assert r.asdict() == {(1, 2, 3): 5 * 4 * 3}
    with pytest.raises(ValueError, match="Invalid argument"):
        product(3, lambda i: 2)
    assert product(1, lambda i: 2) == 2


@binary_kinds
def test_logical_folds_of_results_match_the_operators(k):
    polys = [k.cls((0, 1)), k.cls((1, 1), (0, 1, 1)), k.cls((2, 1))]
    f = polys.__getitem__
    assert union(3, f) == ((polys[1] | polys[2]) | polys[0])
    assert symmetric_difference(3, f) == ((polys[1] ^ polys[2]) ^ polys[0])
    assert intersection(3, f) == polys[1] * polys[2] * polys[0]


# Each fold as the loop it stands for: acc op= result for every later result in turn, from the fold's start,
# then acc = acc op first (fn, op=, op, the start's terms).
FOLD_LOOPS = [(product, operator.imul, operator.mul, {(): 1}), (union, operator.ior, operator.or_, {}),
              (intersection, operator.imul, operator.mul, {(): 1}),
              (symmetric_difference, operator.ixor, operator.xor, {})]


def fold_loop(k, iop, op, start, first, later):
    acc = k.cls(terms(start, k))
    for r in later:
        acc = iop(acc, r)
    return op(acc, first)


@binary_kinds
@pytest.mark.parametrize("results", [
    [{(3,): 1, (1, 2): 1}, {(0,): 1, (2,): 1, (5,): 1}, {(1,): 2, (0, 5): 1, (3,): 1}],
    [{(0, 2): 1, (3,): 2}, {(): 1, (0,): 2, (4,): 1, (2, 3): 3}, {(0, 2): 1, (): 1}],
], ids=["first new", "first met"])
@pytest.mark.parametrize("fn, iop, op, start", FOLD_LOOPS, ids=lambda v: getattr(v, "__name__", None))
def test_folds_of_results_keep_the_order_of_their_loop(k, fn, iop, op, start, results):
    # The in-place steps and the last, new value order their terms differently.
    polys = [k.cls(terms(r, k)) for r in results]
    want = fold_loop(k, iop, op, start, polys[0], polys[1:])
    assert list(fn(3, polys.__getitem__).asdict().items()) == list(want.asdict().items())


@binary_kinds
@pytest.mark.parametrize("fn, iop, op, start", FOLD_LOOPS, ids=lambda v: getattr(v, "__name__", None))
def test_folds_take_the_first_result_as_it_was_returned(k, fn, iop, op, start):
    # Later calls that change the first result (the same object) do not change the fold.
    first = k.cls(terms({(0,): 1, (4,): 1}, k))
    returned = k.cls(first.asdict())
    later = [k.cls(terms({(1,): 1, (0, 2): 1}, k)), k.cls(terms({(2,): 1, (4,): 1}, k))]

    def f(i):
        if i == 0:
            return first
        first.__iadd__(k.cls(terms({(0, 4): 1, (9,): 1}, k)))
        return later[i - 1]

    want = fold_loop(k, iop, op, start, returned, later)
    assert list(fn(3, f).asdict().items()) == list(want.asdict().items())


def test_pair_sum_call_orders():
    calls = []

    def g(i, j):
        calls.append((i, j))
        return BinaryPoly(((i, j), 1.0))

    r = pair_sum(3, g)
    assert calls == [(0, 1), (0, 1), (0, 2), (1, 2)]
    assert r.asdict() == {(0, 1): 1.0, (0, 2): 1.0, (1, 2): 1.0}

    calls.clear()

    def h(i):
        calls.append(i)
        return BinaryPoly((i, 1.0))

    r = pair_sum(3, h)
    assert calls == [0, 1, 0, 2, 0, 2, 1]
    assert r.asdict() == {(0, 1): 1.0, (0, 2): 1.0, (1, 2): 1.0}
    assert pair_sum([2, 4], h).asdict() == {(2, 4): 1.0}


@pytest.mark.parametrize("args, probe", [
    ((1,), (0, 1)), ((0,), (0, 1)), ((3, 3), (3, 4)), ((4, 4, -3), (4, 1)),
    ((2 ** 31 - 1, 2 ** 31 - 1), (2 ** 31 - 1, 2 ** 31)),  # the probe's second index is not wrapped
])
@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly], ids=lambda c: c.__name__)
def test_pair_sum_of_a_range_without_a_pair_is_the_empty_polynomial_of_the_probed_kind(args, probe, cls):
    calls = []

    def two(i, j):
        calls.append((i, j))
        return cls({(0,): 1})

    def one(i):
        calls.append(i)
        return cls({(0,): 1})

    for func, expected_calls in ((two, [probe]), (one, [probe[0]])):
        calls.clear()
        r = pair_sum(*args, func)
        assert type(r) is cls and r.asdict() == {} and calls == expected_calls


def test_pair_sum_refusals():
    calls = []

    def three(i, j, m):
        calls.append(i)
        return BinaryPoly()

    def two(i, j):
        calls.append(i)
        return BinaryPoly()

    with pytest.raises(ValueError, match="Invalid argument"):
        pair_sum(3, three)
    with pytest.raises(ValueError, match="Invalid argument"):
        pair_sum([5], two)
    with pytest.raises(ValueError, match="Invalid argument"):
        pair_sum(3, lambda: calls.append(None) or BinaryPoly())  # no parameter to take an index
    assert calls == []
    with pytest.raises(ValueError, match="Invalid argument"):
        pair_sum(3, lambda i: 5)
    with pytest.raises(ValueError):
        pair_sum(3, print)  # a builtin without a signature


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("iterable", [[0, -1], [0.5], [2 ** 32], ["a"]])
def test_bad_index_items_raise_before_any_call(fn, iterable):
    f = Recorder(lambda i: BinaryPoly())
    with pytest.raises(RuntimeError, match=CAST_INDEX):
        fn(iterable, f)
    assert f.calls == []


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("text", ["12", b"12"], ids=["str", "bytes"])
def test_text_is_no_iterable_of_indices(fn, text):
    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    with pytest.raises(TypeError, match="^a str or bytes object is not an iterable of variable indices$"):
        fn(text, f)
    assert f.calls == []


def test_iterables_are_read_in_full_first():
    def gen():
        yield 0
        yield 1
        raise KeyError("generator")

    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    with pytest.raises(KeyError, match="generator"):
        sum_poly(gen(), f)
    assert f.calls == []
    assert sum_poly(np.array([4294967295, 1]), BinaryPoly).asdict() == {(4294967295,): 1.0, (1,): 1.0}


class IndexSequence:
    """Indices by the old sequence protocol only: __getitem__ up to IndexError, no __iter__."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_a_sequence_without_iter_is_an_iterable_of_indices(fn):
    for func in (BinaryPoly, lambda i: BinaryPoly(((i,), 2.0))):
        assert list(fn(IndexSequence([3, 1, 4]), func).asdict().items()) == list(fn([3, 1, 4], func).asdict().items())


class FailingLengthHint:
    """An iterator of `items` whose __length_hint__ raises LookupError."""

    def __init__(self, items):
        self.items = iter(items)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.items)

    def __length_hint__(self):
        raise LookupError("from __length_hint__")


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_an_error_of_the_iterables_length_hint_ends_the_call(fn):
    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    for func in (f, BinaryPoly):
        with pytest.raises(LookupError, match="from __length_hint__"):
            fn(FailingLengthHint([1, 2, 3]), func)
    assert f.calls == []


class OnceFailingIterable:
    """Items whose first __iter__ raises `error`; any later one iterates them."""

    def __init__(self, items, error=None):
        self.items, self.error, self.iter_calls = items, error, 0

    def __iter__(self):
        self.iter_calls += 1
        if self.error is not None and self.iter_calls == 1:
            raise self.error("from __iter__")
        return iter(self.items)


# A failing __iter__ is the iterable's own error, not a sign that the object
# is no iterable: taken so, the call went on to ask for a new iterator, which
# worked, and a Ctrl-C there was lost.
@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("error", [LookupError, MemoryError, KeyboardInterrupt])
def test_an_error_of_the_iterables_own_iter_ends_the_call(fn, error):
    items = OnceFailingIterable([1, 2], error)
    f = Recorder(lambda i: BinaryPoly((i, 1.0)))
    with pytest.raises(error, match="from __iter__"):
        fn(items, f)
    assert (items.iter_calls, f.calls) == (1, [])
    items = OnceFailingIterable([1, 2])
    assert fn(items, BinaryPoly) == fn([1, 2], BinaryPoly) and items.iter_calls == 1


@pytest.mark.parametrize("args", [(3.0, BinaryPoly), (2 ** 31, BinaryPoly), (3, 5), (3,), (1, 2, 3, 4, BinaryPoly)])
def test_arguments_that_load_into_no_overload(args):
    with pytest.raises(TypeError):
        sum_poly(*args)


def test_keywords():
    assert sum_poly(stop=2, func=BinaryPoly) == sum_poly(2, BinaryPoly)
    assert product(start=1, stop=3, step=1, func=BinaryPoly).asdict() == {(1, 2): 1.0}
    assert union(iterable=[0, 1], func=BinaryPoly) == union(2, BinaryPoly)


def test_a_callable_without_a_name_is_fine():
    f = functools.partial(lambda s, i: BinaryPoly((i, s)), 2.0)
    assert sum_poly(2, f).asdict() == {(0,): 2.0, (1,): 2.0}


def test_recursive_calls():
    r = sum_poly(3, lambda i: sum_poly(i, i + 2, BinaryIntPoly))
    assert r.asdict() == {(0,): 1, (1,): 2, (2,): 2, (3,): 1}


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_callable_exceptions_pass_through(fn):
    def f(*args):
        raise LookupError("from func")

    with pytest.raises(LookupError, match="from func"):
        fn(3, f)


def test_integer_overflow_in_a_sum():
    with pytest.raises(OverflowError):
        sum_poly(3, lambda i: BinaryIntPoly(2 ** 30))


@pytest.mark.parametrize("k", KINDS, ids=repr)
def test_results_of_a_subclass_are_accepted(k):
    class Mine(k.cls):
        pass

    r = product([0, 1], lambda i: Mine((i, 1)))
    assert type(r) is k.cls and same(r, k.cls(((0, 1), 1)))


# A daemon thread still inside a call that runs the user's Python code when
# the interpreter ends: taking the interpreter lock back ends the thread by
# unwinding it, which the module's catch of every error stopped, and the
# process aborted. Unwound, the frames above let their Python objects go
# without the lock while the interpreter ended, which the interpreter's
# allocator checks (on here) end as a fatal error; the variables are
# numbered past the interpreter's cached ints, so that the indices handed
# to the callbacks are objects of their own.
EXIT_WHILE_CALLING_BACK = {
    "sum_poly": "corvane.sum_poly(10**7, lambda i: (time.sleep(1e-4), x[i % 10])[1])",
    "sum_poly_generator": "corvane.sum_poly((time.sleep(1e-4) or i for i in range(10**7)), lambda i: x[i % 10])",
    "pair_sum": "corvane.pair_sum(10**4, lambda i, j: (time.sleep(1e-5), x[i % 10] * x[j % 10])[1])",
    "product": "[corvane.product(10, lambda i: (time.sleep(1e-4), x[i] + 1)[1]) for _ in range(10**6)]",
    "change_variables": "[p.change_variables(lambda i: (time.sleep(1e-4), i)[1]) for _ in range(10**6)]",
    "replace_all": "[corvane.replace_all(p, lambda i: (time.sleep(1e-4), 1)[1]) for _ in range(10**6)]",
    "is_satisfied": "[c.is_satisfied(lambda i: (time.sleep(1e-4), 1)[1]) for _ in range(10**6)]",
    "check_constraints": "[m.check_constraints(lambda i: (time.sleep(1e-4), 1)[1]) for _ in range(10**6)]",
    "array_from_generator": "corvane.BinaryPolyArray(time.sleep(1e-4) or x[i % 10] for i in range(10**7))",
    "constraint_list": "corvane.BinaryConstraints(time.sleep(1e-4) or c * 1 for _ in range(10**7))",
    "constraint_list_extend": "corvane.BinaryConstraints().extend(time.sleep(1e-4) or c * 1 for _ in range(10**7))",
}


@pytest.mark.parametrize("call", EXIT_WHILE_CALLING_BACK.values(), ids=list(EXIT_WHILE_CALLING_BACK))
def test_the_interpreter_ends_while_a_daemon_thread_is_called_back(call):
    out = run_child(f"""
        import threading, time
        import corvane
        from corvane.constraint import equal_to
        x = corvane.BinaryPolyArray([corvane.BinaryPoly({{(1000 + i,): 1.0}}) for i in range(10)])
        p = corvane.sum_poly(x) ** 2
        c = equal_to(corvane.sum_poly(x), 1)
        m = corvane.BinaryQuadraticModel(p, c)
        started = threading.Event()
        def work():
            started.set()
            {call}
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.05)
        print("ending")
    """, env=dict(os.environ, PYTHONMALLOC="debug"))
    assert out == "ending\n"


@pytest.mark.parametrize("results", [
    # the result added first covers indices 0..16, the second 16..32: (16,) is in both
    lambda: [BinaryPoly({(j,): 1.0 for j in range(16, 33)}), BinaryPoly({(j,): 1.0 for j in range(17)})],
    # two large equal results: every pair is in both
    lambda: [BinaryPoly({(i, j): 1.0 for i in range(708) for j in range(i + 1, 708)})] * 2,
], ids=["touching ranges", "two large equal"])
def test_sum_poly_merges_the_keys_its_results_share(results):
    parts = results()
    want = BinaryPoly()
    for p in parts:
        want += p
    got = sum_poly(len(parts), lambda i: parts[i])
    assert got.count() == want.count() and got == want

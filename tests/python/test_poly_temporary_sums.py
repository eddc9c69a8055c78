"""The built-in sum() over polynomials of one class adds each item into its
running total, a temporary that nothing else can see, once it is large, so
that it takes time in the number of terms, and so does a chain a + b + c,
whose left operand after the first + is such a temporary; a sum or chain of
constraints appends each item to its running list the same way. The result
is exactly the sum that copying gives, and an object that anything else can
still reach is never changed by +: not by C callers, not by the Python
library's other callers of PyNumber_Add, not by C code the interpreter calls
directly."""
import ctypes
import functools
import importlib.util
import itertools
import operator
import platform
import random
import sys
import sysconfig
import weakref
from pathlib import Path

import pytest

import corvane
from _constraint_kinds import all_families, real_families, texts
from _native import compile_shared
from _poly_kinds import KINDS, all_kinds, int_kinds

MANY = 600  # terms: above the size from which sum() adds into its total


def chain_poly(k, n=MANY, start=0, coefficient=1):
    return k.cls({(start + i, start + i + 1): k.number(coefficient) for i in range(n)})


def random_operands(k, rng):
    """p and q with shared, cancelling and new keys, p with symbol z."""
    keys = set()
    while len(keys) < MANY + rng.randrange(200):
        keys.add(tuple(sorted(rng.sample(range(200), rng.randrange(1, 4)))))
    p = k.cls({key: k.number(rng.choice([-3, -2, -1, 1, 2, 3])) for key in keys})
    q = k.cls()
    for key, c in list(p.asdict().items())[: rng.randrange(1, 100)]:
        q += k.cls((key, k.number(-c)))  # cancels p's term: an erased entry
    for _ in range(rng.randrange(50)):
        key = tuple(sorted(rng.sample(range(300), rng.randrange(1, 4))))
        q += k.cls((key, k.number(rng.randrange(1, 5))))
    p.symbol = "z"
    return p, q


def image(p):
    return type(p), p.symbol, repr(p), list(p.asdict().items())


def chain_of(n):
    """A function that returns items[0] + items[1] + ... + items[n - 1],
    written out as one expression."""
    names = {}
    exec("def chain(items):\n    return " + " + ".join(f"items[{i}]" for i in range(n)), names)
    return names["chain"]


def copied_sum(items, *start):
    return functools.reduce(operator.add, items, *start)  # copies at every step


@all_kinds
def test_sum_gives_the_sums_that_copying_gives(k):
    rng = random.Random(7)
    for _ in range(12):
        p, q = random_operands(k, rng)
        before = image(p)
        assert image(sum([p, q])) == image(copied_sum([p, q]))
        assert image(sum([p, q, p])) == image((p + q) + p) == image(copied_sum([p, q, p]))
        assert image(sum(iter([p, q]), k.cls())) == image(k.cls() + p + q) == image(copied_sum([p, q], k.cls()))
        assert image(p) == before  # the items are unchanged


@all_kinds
def test_built_in_sum_and_reduce_give_the_new_sums(k):
    parts = [chain_poly(k, 3, start=3 * i) for i in range(400)] + [chain_poly(k, 50, coefficient=-1)]
    want = corvane.sum_poly(parts)
    before = [image(p) for p in parts]
    for got in (sum(parts), functools.reduce(operator.add, parts), chain_of(len(parts))(parts)):
        assert image(got) == image(want)
    assert [image(p) for p in parts] == before


def fresh(k):
    """A large polynomial with a symbol of its own, returned by a function:
    the + of its caller holds the only reference."""
    p = chain_poly(k)
    p.symbol = "z"
    return p


def yielded(k, q):
    def chains():
        yield fresh(k) + q + q
    return next(chains()), None, 2


def walrus_rebinds(k, q):
    x = fresh(k)
    # x is read, then rebound: the + then holds the only reference to it.
    return x + (x := q), None, 1


def walrus_binds(k, q):
    got = (t := fresh(k)) + q
    return got, t, 1


# Each case: the chain's result, an operand that must stay as fresh() made
# it (or None), and how many q the chain adds.
CHAIN_CASES = {
    "a function's result": lambda k, q: (fresh(k) + q + q, None, 2),
    "in a generator": yielded,
    "read, then rebound by :=": walrus_rebinds,
    "bound by :=": walrus_binds,
}


@all_kinds
@pytest.mark.parametrize("case", CHAIN_CASES)
def test_a_chain_from_a_fresh_operand_gives_what_copying_gives(k, case):
    q = k.cls(((9000,), k.number(1)))
    got, kept, n = CHAIN_CASES[case](k, q)
    assert image(got) == image(copied_sum([fresh(k)] + [q] * n))
    if kept is not None:
        assert image(kept) == image(fresh(k))


@int_kinds
def test_an_overflowing_sum_raises_as_the_copy_does(k):
    big = chain_poly(k, coefficient=2**31 - 1)
    one = k.cls(((0, 1), 1))
    with pytest.raises(OverflowError) as copied:
        big + one
    for add_up in (sum, chain_of(3)):
        with pytest.raises(OverflowError) as summed:
            add_up([big, k.cls(((5000,), 1)), one])
        assert str(summed.value) == str(copied.value)
    assert image(big) == image(chain_poly(k, coefficient=2**31 - 1))


def pythonapi_add():
    add = ctypes.pythonapi.PyNumber_Add
    add.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    add.restype = ctypes.py_object
    return add


@all_kinds
def test_a_c_caller_holding_the_only_reference_keeps_its_object(k):
    # C code that owns its only reference to a and calls PyNumber_Add(a, b)
    # may go on using a: ctypes calls from here with p's count at one.
    add = pythonapi_add()
    p = chain_poly(k)
    q = k.cls(((9000,), k.number(1)))
    before = image(p)
    assert sys.getrefcount(p) == 2  # p, and the call's argument
    r = add(id(p), id(q))
    assert image(p) == before
    assert r is not p and image(r) == image(chain_poly(k) + q)


class Sub(corvane.BinaryPoly):
    pass


BASE = chain_poly(KINDS[0])
Q = corvane.BinaryPoly(((9000,), 1.0))


def weakly_referenced():
    refs = []

    def make():
        p = corvane.BinaryPoly(BASE)
        refs.append(weakref.ref(p))
        return p

    return make, lambda r: refs[0]() is not r


def element_reference(how):
    # An element reference is an object over the array's own storage.
    def case():
        a = corvane.BinaryPolyArray([BASE, BASE])
        return (lambda: a.data) if how == "data" else (lambda: next(iter(a))), lambda r: image(a[0]) == image(BASE)
    return case


def subclass_object():
    made = []

    def make():
        p = Sub(BASE)
        made.append(id(p))
        return p

    return make, lambda r: id(r) != made[0] and type(r) is corvane.BinaryPoly


REACHABLE = {
    "weakly referenced": weakly_referenced,
    "array data": element_reference("data"),
    "array iteration": element_reference("iteration"),
    "subclass object": subclass_object,
}


@pytest.mark.parametrize("how", ["+", "sum start"])
@pytest.mark.parametrize("name", REACHABLE)
def test_a_temporary_that_something_else_reaches_is_copied(name, how):
    make, unchanged = REACHABLE[name]()
    r = make() + Q if how == "+" else sum([Q], start=make())
    assert unchanged(r)
    assert image(r) == image(BASE + Q)


SEEN = []


class KeepsAndSums(corvane.BinaryPoly):
    # Runs inside sum()'s +: keeps the running total it is shown and makes a
    # sum of its own there.
    def __radd__(self, other):
        inner = sum([corvane.BinaryPoly(BASE), Q, Q])
        SEEN.extend([(other, repr(other)), (inner, repr(inner))])
        return corvane.BinaryPoly(other) + corvane.BinaryPoly(self)


class HandsBack(corvane.BinaryPoly):
    def __radd__(self, other):
        SEEN.append((weakref.ref(other), repr(other)))
        return other


@pytest.mark.parametrize("cls", [KeepsAndSums, HandsBack])
def test_totals_seen_inside_a_sum_keep_their_values(cls):
    items = [corvane.BinaryPoly(BASE), Q, cls(Q), Q, cls(Q), Q, Q]
    want = repr(functools.reduce(operator.add, items))
    SEEN.clear()
    got = sum(items)
    assert repr(got) == want
    for obj, text in SEEN:
        obj = obj() if isinstance(obj, weakref.ref) else obj
        assert obj is None or obj is got or repr(obj) == text


class Operand:
    """A large object that sum() would add into, an item Q to add, and how
    many times Q was added to an object made by big()."""

    def __init__(self, big, q, added):
        self.big, self.q, self.added = big, q, added


CHAIN = corvane.constraint.equal_to(corvane.BinaryPoly(((0,), 1.0), ((1,), 1.0)), 1)
CHAINS = corvane.BinaryConstraints(2 * CHAIN for _ in range(100))

OPERANDS = {
    "polynomial": Operand(lambda: corvane.BinaryPoly(BASE), Q, lambda p: p.asdict().get((9000,), 0)),
    "constraint list": Operand(lambda: corvane.BinaryConstraints(CHAINS), CHAIN, lambda v: len(v) - len(CHAINS)),
    "model": Operand(lambda: corvane.BinaryQuadraticModel(BASE, CHAINS), CHAIN,
                     lambda m: len(m.input_constraints) - len(CHAINS)),
}


# Where the stack walk that proves a temporary unseen is made.
WALKS = (platform.system() == "Linux" and platform.libc_ver()[0] == "glibc" and sys.version_info < (3, 14)
         and not sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not WALKS, reason="every + copies here")
@pytest.mark.parametrize("o", OPERANDS.values(), ids=OPERANDS)
def test_the_left_operand_of_a_chain_is_added_into_and_a_held_one_is_not(o):
    held = [o.big()]
    temporary = id(held[0])
    got = held.pop() + o.q  # the popped object: the operator's one reference
    assert id(got) == temporary and o.added(got) == 1
    x = o.big()
    got = x + o.q  # x is the variable's too
    assert o.added(x) == 0 and o.added(got) == 1


TOTALS = []


class NotesTheTotal(corvane.BinaryPoly):
    # Shown sum()'s running total, notes which object it is and hands it on.
    def __radd__(self, other):
        TOTALS.append(id(other))
        return other


@pytest.mark.skipif(not WALKS, reason="every + copies here")
def test_sum_adds_into_its_running_total():
    # Between the two notes the total is added into, not replaced by a copy
    # (a copy is made while the total is alive: it is another object).
    TOTALS.clear()
    got = sum([corvane.BinaryPoly(BASE), NotesTheTotal(Q), Q, NotesTheTotal(Q)])
    assert TOTALS == [id(got), id(got)]
    assert image(got) == image(BASE + Q)


@pytest.mark.skipif(not WALKS, reason="every + copies here")
@pytest.mark.parametrize("o", OPERANDS.values(), ids=OPERANDS)
def test_a_plus_given_to_its_class_again_still_adds_into_the_temporary(o, monkeypatch):
    # Setting an operator method on a class gives it CPython's own slot
    # again, which copies: once the method is the class's own, + is ours.
    cls = type(o.big())
    monkeypatch.setattr(cls, "__add__", cls.__dict__["__add__"])
    held = [o.big()]
    temporary = id(held[0])
    got = held.pop() + o.q
    assert id(got) == temporary and o.added(got) == 1


ARRAY = corvane.BinaryPolyArray([[Q, Q * 2], [Q * 3, Q * 4]])
ELEMENTS = {  # each 3 q_9000: iteration gives references to the array's elements, indexing copies
    "indexed": lambda: ARRAY.flatten()[2],
    "of a view": lambda: ARRAY[1][0],
    "iterated": lambda: list(ARRAY.flatten())[2],
    "iterated row": lambda: list(ARRAY[1])[0],
}


@pytest.mark.skipif(not WALKS, reason="every + copies here")
@pytest.mark.parametrize("element", ELEMENTS.values(), ids=ELEMENTS)
def test_an_array_element_is_added_into_the_total(element):
    # The items of iterating an array refer to its storage: sum() over them
    # once copied the growing total at every step, taking time in n squared.
    held = [corvane.BinaryPoly(BASE)]
    temporary = id(held[0])
    got = held.pop() + element()
    assert id(got) == temporary and got.asdict().get((9000,)) == 3.0
    total = sum([element() for _ in range(5)], corvane.BinaryPoly(BASE))
    assert image(total) == image(copied_sum([element() for _ in range(5)], corvane.BinaryPoly(BASE)))
    assert image(ARRAY[1, 0]) == image(Q * 3)  # the element itself is unchanged


def operand_cases(cases, only=None):
    """(case, operand) pairs of every case with every operand, but where
    `only` names the operands a case applies to."""
    only = only or {}
    pairs = [(case, name) for case in cases for name in OPERANDS if name in only.get(case, OPERANDS)]
    return pytest.mark.parametrize("case, o", [(case, OPERANDS[name]) for case, name in pairs],
                                   ids=[f"{case.__name__}-{name}" for case, name in pairs])


def star_arguments(o):
    t = (o.big(), o.q)
    operator.add(*t)  # a C function given the items of t, borrowed
    return o.added(t[0]), 0


def variadic_arguments(o):
    def f(*args):
        operator.add(*args)
        return args[0]
    return o.added(f(o.big(), o.q)), 0


def partial_arguments(o):
    f = functools.partial(operator.add, o.big())
    f(o.q)
    return (o.added(f.args[0]), o.added(f(o.q))), (0, 1)


def starmap_pairs(o):
    pairs = [(o.big(), o.q)]
    list(itertools.starmap(operator.add, pairs))
    return o.added(pairs[0][0]), 0


def count_values(o):
    # count adds the step to its counter and then returns the counter.
    it = itertools.count(o.big(), o.q)
    return [o.added(next(it)) for _ in range(3)], [0, 1, 2]


# itertools.count takes numbers only: a list or a model is no counter.
@operand_cases([star_arguments, variadic_arguments, partial_arguments, starmap_pairs, count_values],
               only={count_values: ["polynomial"]})
def test_library_callers_whose_operand_stays_visible_see_it_unchanged(case, o):
    # A count of one there is a borrowed or a kept reference, not a temporary.
    got, want = case(o)
    assert got == want


@pytest.fixture(scope="module")
def keeping_adder(tmp_path_factory):
    """A C extension whose functions keep a polynomial and return kept + x
    by a tail call (see its source)."""
    out = compile_shared(Path(__file__).with_name("_keeping_adder.c"),
                         tmp_path_factory.mktemp("ext") / ("_keeping_adder" + sysconfig.get_config_var("EXT_SUFFIX")),
                         flags=["-O2", "-I" + sysconfig.get_paths()["include"]])
    if out is None:
        pytest.skip("needs a C compiler")
    found = importlib.util.spec_from_file_location("_keeping_adder", out)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def iterated(ext, o):
    it = ext.Adder(o.big(), o.q, 3)
    return ([o.added(x) for x in it], o.added(it.a)), ([1, 1, 1], 0)


def summed(ext, o):
    it = ext.Adder(o.big(), o.q, 3)
    want = functools.reduce(operator.add, [o.big() + o.q for _ in range(3)])
    return (repr(sum(it)) == repr(want), o.added(it.a)), (True, 0)


def called(ext, o):
    ext.keep(o.big())
    # Called often enough that the interpreter specialises the call and
    # makes it directly.
    got = [o.added(ext.plus(o.q)) for _ in range(100)]
    return (set(got), o.added(ext.kept())), ({1}, 0)


# Models do not add up with each other.
@operand_cases([iterated, summed, called], only={summed: ["polynomial", "constraint list"]})
def test_c_code_called_directly_by_the_interpreter_keeps_its_object(keeping_adder, case, o):
    got, want = case(keeping_adder, o)
    assert got == want


# ---- sums of constraints ----------------------------------------------------------------


def constraint_items(f, n):
    """n items whose + makes a list: constraints, weighted terms, views of a
    list's terms, short lists, one list object again and again, and the
    partner family's constraints and lists (for an integer family, from the
    middle on: the sum turns real there)."""
    def cons(g, i):
        return corvane.constraint.equal_to(g.linear(2) + g.var(i + 2), 1)

    kept = f.lst(1 * cons(f, i) for i in range(3))
    makers = [lambda i: cons(f, i), lambda i: 3 * cons(f, i), lambda i: kept[i % 3],
              lambda i: cons(f, i) + cons(f, i + 1), lambda i: kept]
    partner = [lambda i: cons(f.partner, i), lambda i: f.partner.lst([2 * cons(f.partner, i)])]
    items = [makers[i % len(makers)](i) for i in range(n)]
    for i in range(n // 2 if f.is_int else 0, n, 3):
        items[i] = partner[i % 2](i)
    return items


def shown(x):
    return tuple(texts(x)) if hasattr(x, "__len__") else str(x)


def model_image(m):
    return (type(m), str(m.logical_model_poly), [(str(c), w) for c, w in m.input_constraints],
            [(str(ref), ok) for ref, ok in m.check_constraints([1] * 400)])


@all_families
@pytest.mark.parametrize("n", [3, 17, 200])
def test_a_sum_of_constraints_gives_the_list_or_model_that_copying_gives(f, n):
    items = constraint_items(f, n)
    before = [shown(x) for x in items]
    want = copied_sum(items)
    for got in (sum(items), chain_of(n)(items)):
        assert type(got) is f.real.lst and texts(got) == texts(want)
    objective = f.linear(5) * f.var(6) * f.var(7)  # its cubic term is reduced
    got = sum(items, objective)
    want = copied_sum(items, objective)
    assert type(got) is f.real.cls("QuadraticModel") and model_image(got) == model_image(want)
    assert model_image(chain_of(n + 1)([objective] + items)) == model_image(want)
    assert [shown(x) for x in items] == before


@pytest.mark.parametrize("cls, start", [(corvane.BinaryConstraints, 0), (corvane.BinaryQuadraticModel, BASE)],
                         ids=["list", "model"])
def test_a_replaced_plus_is_called_by_sum(monkeypatch, cls, start):
    calls = []
    plain = cls.__add__

    def add(self, other):
        calls.append((len(self) if cls is corvane.BinaryConstraints else len(self.input_constraints), type(other)))
        return plain(self, other)

    monkeypatch.setattr(cls, "__add__", add)
    got = sum([CHAINS, CHAIN, CHAIN], start)
    # Every step after the first is the replaced operator's, on the running total.
    assert calls == [(len(CHAINS), type(CHAIN)), (len(CHAINS) + 1, type(CHAIN))]
    assert OPERANDS["constraint list" if cls is corvane.BinaryConstraints else "model"].added(got) == 2


def model_items(f, kind, n=40):
    constraints = [corvane.constraint.equal_to(f.var(2 * i) + f.var(2 * i + 1), 1) for i in range(n)]
    return {"constraints": constraints, "terms": [2 * c for c in constraints],
            "lists": [f.lst(1 * x for x in [c, c]) for c in constraints]}[kind]


@all_families
@pytest.mark.parametrize("kind", ["constraints", "terms", "lists"])
@pytest.mark.parametrize("held", [0, 20], ids=["empty start", "start of 20 constraints"])
def test_a_sum_into_a_held_model_gives_what_copying_gives_and_keeps_the_start(f, kind, held):
    # With 20 constraints already, the running model is in place from the step
    # after the first copy: the start itself must never be that model.
    start = f.cls("QuadraticModel")(f.linear(3) * f.var(7), f.lst(1 * c for c in model_items(f, "constraints")[:held]))
    items = model_items(f, kind)
    before = model_image(start)
    assert model_image(sum(items, start)) == model_image(functools.reduce(operator.add, items, start))
    assert model_image(start) == before

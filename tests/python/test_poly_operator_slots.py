"""The operators +, -, * (and their in-place forms, and unary -) of the
polynomial classes give what calling the classes' operator methods in
Python's own order gives: the same result, class, symbol, identity, change
of the left operand, error and message, and the same calls of other
operands' methods, for every pair of a table of operands (the four classes,
Python subclasses, numbers of every kind, numpy scalars and arrays,
polynomial arrays, objects with their own reflected methods, values that
are no operand at all; a sequence only on the right, as Python tries a left
sequence's + and * only after the number methods)."""
import itertools
import operator

import numpy as np
import pytest

import corvane

POLY_CLASSES = (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly)

CALLS = []


class Recorder:
    """Records the calls of its operator methods and answers `answer`."""

    def __init__(self, tag, answer=NotImplemented):
        self.tag, self.answer = tag, answer

    def __repr__(self):
        return f"Recorder({self.tag})"


def _recording(name):
    def method(self, other):
        CALLS.append((self.tag, name, type(other).__name__))
        return self.answer
    return method


for _name in ("add", "radd", "sub", "rsub", "mul", "rmul", "iadd", "isub", "imul"):
    setattr(Recorder, f"__{_name}__", _recording(f"__{_name}__"))


class Plain(corvane.BinaryPoly):
    pass


class Reflecting(corvane.BinaryPoly):
    def __radd__(self, other):
        CALLS.append(("Reflecting", "__radd__"))
        return "reflected +"

    def __rmul__(self, other):
        CALLS.append(("Reflecting", "__rmul__"))
        return NotImplemented

    def __rsub__(self, other):
        CALLS.append(("Reflecting", "__rsub__"))
        return "reflected -"


class PlainIsingInt(corvane.IsingIntPoly):
    pass


class Late(corvane.BinaryPoly):
    pass


class Declining(corvane.BinaryIntPoly):
    """Its own operators decline: Python then asks the other operand's reflected method."""

    def __add__(self, other):
        CALLS.append(("Declining", "__add__"))
        return NotImplemented

    def __sub__(self, other):
        CALLS.append(("Declining", "__sub__"))
        return NotImplemented

    def __mul__(self, other):
        CALLS.append(("Declining", "__mul__"))
        return NotImplemented


class DecliningReflected(Declining):
    """Its reflected operators decline the left operand's class too: Python
    asks them first, then the left operand's own method, and neither again.
    Any other operand they hand to the class's own reflected methods."""

    def __radd__(self, other):
        CALLS.append(("DecliningReflected", "__radd__"))
        return NotImplemented if type(other) is Declining else super().__radd__(other)

    def __rsub__(self, other):
        CALLS.append(("DecliningReflected", "__rsub__"))
        return NotImplemented if type(other) is Declining else super().__rsub__(other)

    def __rmul__(self, other):
        CALLS.append(("DecliningReflected", "__rmul__"))
        return NotImplemented if type(other) is Declining else super().__rmul__(other)


# A method given to a subclass after the class statement.
Late.__rmul__ = lambda self, other: (CALLS.append(("Late", "__rmul__")), "late *")[1]


def _symbol(p, s):
    p.symbol = s
    return p


OPERANDS = {
    "binary": lambda: corvane.BinaryPoly({(0,): 1.5, (0, 1): 2.0, (): 1.0}),
    "binary x": lambda: _symbol(corvane.BinaryPoly(((2,), 1.0)), "x"),
    "binary empty": lambda: corvane.BinaryPoly(),
    "binary int": lambda: corvane.BinaryIntPoly({(0,): 3, (1,): -2, (): 5}),
    "binary int near overflow": lambda: corvane.BinaryIntPoly({(0,): 2**30, (1,): -2**31}),
    "ising": lambda: _symbol(corvane.IsingPoly({(0,): 1.5, (0, 1): 2.0}), "z"),
    "ising int": lambda: corvane.IsingIntPoly({(0,): 3, (): 7}),
    "subclass": lambda: Plain({(5,): 1.0}),
    "subclass reflecting": lambda: Reflecting({(6,): 1.0}),
    "subclass ising int": lambda: PlainIsingInt({(7,): 2}),
    "subclass method set late": lambda: Late({(8,): 1.0}),
    "subclass declining": lambda: Declining({(9,): 2, (): 1}),
    "subclass of declining, reflected declining": lambda: DecliningReflected({(10,): 3}),
    "float": lambda: 2.5,
    "float 0": lambda: 0.0,
    "float nan": lambda: float("nan"),
    "float inf": lambda: float("inf"),
    "int": lambda: 3,
    "int 0": lambda: 0,
    "int negative": lambda: -7,
    "int max": lambda: 2**31 - 1,
    "int min": lambda: -2**31,
    "int past 32 bits": lambda: 2**31,
    "int below 32 bits": lambda: -2**31 - 1,
    "int huge": lambda: 10**30,
    "bool": lambda: True,
    "numpy float64": lambda: np.float64(1.5),
    "numpy int64": lambda: np.int64(4),
    "numpy int32": lambda: np.int32(-4),
    "numpy array": lambda: np.array([1.0, 2.0]),
    "poly array": lambda: corvane.SymbolGenerator(corvane.BinaryPoly).array(2),
    "recorder": lambda: Recorder("declines"),
    "recorder answering": lambda: Recorder("answers", "answer"),
    "object": lambda: object(),
    "complex": lambda: 1j,
    "str": lambda: "ab",
    "dict": lambda: {(0,): 2, (): 1},
    "dict real": lambda: {(3,): 1.5},
    "term": lambda: ((4,), 2),
    "None": lambda: None,
}

BINARY_OPS = {"+": ("__add__", "__radd__"), "-": ("__sub__", "__rsub__"), "*": ("__mul__", "__rmul__")}
IN_PLACE = {"+=": ("__iadd__", "+", operator.iadd), "-=": ("__isub__", "-", operator.isub),
            "*=": ("__imul__", "*", operator.imul)}
OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul}


def _method_call(t, name, a, b):
    f = getattr(t, name, None)
    return NotImplemented if f is None else f(a, b)


def _type_name(t):
    """The name Python's error messages give a class (extension classes with their module)."""
    return t.__name__ if t.__module__ in ("builtins", __name__) else f"{t.__module__}.{t.__name__}"


def reference_binary(symbol, a, b, shown=None):
    """a <symbol> b by Python's rules, calling the operator methods directly."""
    name, rname = BINARY_OPS[symbol]
    ta, tb = type(a), type(b)
    reflected_tried = False
    if tb is not ta and issubclass(tb, ta) and getattr(tb, rname, None) != getattr(ta, rname, None):
        r = _method_call(tb, rname, b, a)
        if r is not NotImplemented:
            return r
        reflected_tried = True
    r = _method_call(ta, name, a, b)
    if r is not NotImplemented:
        return r
    if tb is not ta and not reflected_tried:
        r = _method_call(tb, rname, b, a)
        if r is not NotImplemented:
            return r
    raise TypeError(f"unsupported operand type(s) for {shown or symbol}: '{_type_name(ta)}' and '{_type_name(tb)}'")


def reference_in_place(symbol, a, b):
    name, plain, _ = IN_PLACE[symbol]
    r = _method_call(type(a), name, a, b)
    if r is not NotImplemented:
        return r
    return reference_binary(plain, a, b, shown=symbol)


def describe(value):
    if isinstance(value, POLY_CLASSES):
        return f"{type(value).__name__} {value} symbol {value.symbol}"
    if isinstance(value, np.ndarray):
        return f"ndarray {value.dtype} {[describe(v) for v in value.ravel()]}"
    return f"{type(value).__name__} {value!r}"


def outcome(compute, make_a, make_b):
    """Everything observable about one operation on fresh operands."""
    CALLS.clear()
    a, b = make_a(), make_b()
    a_before = describe(a)
    try:
        r = compute(a, b)
        result = (describe(r), r is a)
    except Exception as e:  # the error is part of the behaviour compared
        result = (type(e).__name__, str(e))
    a_after = describe(a)
    return result, a_after if a_after != a_before else "unchanged", list(CALLS)


def pairs():
    """Operand pairs with a polynomial on either side (a sequence on the right only)."""
    for (na, fa), (nb, fb) in itertools.product(OPERANDS.items(), OPERANDS.items()):
        if (isinstance(fa(), POLY_CLASSES) or isinstance(fb(), POLY_CLASSES)) and not isinstance(fa(), (tuple, str)):
            yield f"{na} / {nb}", fa, fb


@pytest.mark.parametrize("symbol", list(BINARY_OPS) + list(IN_PLACE))
def test_operators_give_what_the_methods_give_in_pythons_order(symbol):
    if symbol in IN_PLACE:
        by_operator = IN_PLACE[symbol][2]
        by_methods = lambda a, b: reference_in_place(symbol, a, b)  # noqa: E731
    else:
        by_operator = OPERATORS[symbol]
        by_methods = lambda a, b: reference_binary(symbol, a, b)  # noqa: E731
    mismatches = []
    for label, fa, fb in pairs():
        got = outcome(by_operator, fa, fb)
        want = outcome(by_methods, fa, fb)
        if got != want:
            mismatches.append((label, got, want))
    assert not mismatches, mismatches[:3]


@pytest.mark.parametrize("symbol, right, want", [
    # the left operand's method declines, the right one's reflected method answers
    ("+", lambda: Reflecting({(6,): 1.0}), (None, "reflected +", [("Declining", "__add__"),
                                                                  ("Reflecting", "__radd__")])),
    ("-", lambda: Reflecting({(6,): 1.0}), (None, "reflected -", [("Declining", "__sub__"),
                                                                  ("Reflecting", "__rsub__")])),
    ("*", lambda: Reflecting({(6,): 1.0}),
     (TypeError, "unsupported operand type(s) for *: 'Declining' and 'Reflecting'",
      [("Declining", "__mul__"), ("Reflecting", "__rmul__")])),
    # a class's own reflected methods take no polynomial: the term conversion refuses it
    ("+", lambda: corvane.BinaryPoly({(0,): 1.5}),
     (RuntimeError, "Unable to cast Python object to Poly term", [("Declining", "__add__")])),
])
def test_a_declining_left_method_hands_over_to_the_reflected_one(symbol, right, want):
    error, answer, calls = want
    CALLS.clear()
    if error is None:
        assert OPERATORS[symbol](Declining({(9,): 2}), right()) == answer
    else:
        with pytest.raises(error) as raised:
            OPERATORS[symbol](Declining({(9,): 2}), right())
        assert str(raised.value) == answer
    assert CALLS == calls


class _Callable:
    """A class attribute that is no descriptor: Python calls it with the other operand alone."""

    def __init__(self, name):
        self.name = name

    def __call__(self, *args):
        CALLS.append((self.name, tuple(type(a).__name__ for a in args)))
        return self.name


@pytest.mark.parametrize("base", [corvane.BinaryPoly, corvane.IsingIntPoly, object], ids=lambda c: c.__name__)
def test_operator_methods_that_are_no_descriptors_get_the_other_operand_alone(base):
    cls = type("WithCallables", (base,), {"__add__": _Callable("add"), "__radd__": _Callable("radd"),
                                          "__sub__": _Callable("sub"), "__rmul__": _Callable("rmul")})
    x = cls({(0,): 1}) if base is not object else cls()
    CALLS.clear()
    assert (x + 2, 2 + x, x - 2.5, 3 * x) == ("add", "radd", "sub", "rmul")
    assert CALLS == [("add", ("int",)), ("radd", ("int",)), ("sub", ("float",)), ("rmul", ("int",))]
    CALLS.clear()
    if base is not object:
        assert x + base({(1,): 1}) == "add"
    assert x - x == "sub"


def test_unary_minus_gives_what_the_method_gives():
    for label, make in OPERANDS.items():
        if isinstance(make(), POLY_CLASSES):
            assert outcome(lambda a, b: -a, make, lambda: None) == \
                outcome(lambda a, b: type(a).__neg__(a), make, lambda: None), label


def test_the_common_cases_exactly():
    """The cases the slots answer themselves, with their values written out."""
    x0, x1 = corvane.BinaryPoly(((0,), 1.0)), corvane.BinaryPoly(((1,), 1.0))
    p = 2.5 * x0 * x1
    assert (type(p), str(p)) == (corvane.BinaryPoly, "2.5 q_0 q_1")
    n = corvane.BinaryIntPoly({(0,): 3})
    assert (type(n * 2), str(n * 2), type(n * 2.0), str(2.0 * n)) == \
        (corvane.BinaryIntPoly, "6 q_0", corvane.BinaryPoly, "6 q_0")
    assert str(1 - n) == "- 3 q_0 + 1" and str(n - 1.5) == "3 q_0 - 1.5" and str(-n) == "- 3 q_0"
    with pytest.raises(OverflowError, match="32-bit"):
        corvane.BinaryIntPoly({(0,): 2**30}) * 2

    # In place with the class's own number type or the same class: the object itself changes.
    same = n
    same += 1
    same *= n
    assert same is n and str(n) == "15 q_0 + 1"  # (3 q_0 + 1) * (3 q_0 + 1) with q_0 * q_0 = q_0
    # With the other number type: a new object of the real class, the old one unchanged.
    new = n
    new += 0.5
    assert new is not n and type(new) is corvane.BinaryPoly and str(n) == "15 q_0 + 1"
    # A failed in-place operation leaves the object unchanged.
    big = corvane.BinaryIntPoly({(0,): 2**30})
    with pytest.raises(OverflowError):
        big *= 4
    assert str(big) == "1073741824 q_0"


MADE = {
    "constructor": lambda cls: cls(((0, 1), 3), {(2,): 1}),
    "product": lambda cls: 2 * cls(((0,), 1)) * cls(((1,), 1)),
    "sum": lambda cls: cls(((0,), 1)) + cls(((1,), 1)),
    "negation": lambda cls: -cls(((0, 1), 3)),
    "method": lambda cls: cls({(0, 1): 3}).change_variables([2, 5]),
    "sum_poly": lambda cls: corvane.sum_poly(3, lambda i: cls(((i,), 1))),
}


@pytest.mark.parametrize("how", MADE)
@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_objects_made_by_operators_and_methods_are_ordinary_objects(cls, how):
    """The objects operators and methods make are found by unary plus as
    themselves, taken by reference by the other classes and the solver, kept
    alive by weak references' owners only, and changed in place as any
    other."""
    import gc
    import weakref

    r = MADE[how](cls)
    text = str(r)
    assert +r is r and cls.__pos__(r) is r
    model_cls = getattr(corvane, cls.__name__.replace("Poly", "QuadraticModel"))
    model = model_cls(r)
    assert str(model.logical_model_poly) == str(model_cls(MADE[how](cls)).logical_model_poly)
    assert str(corvane.sum_poly([r])) == text
    gc.collect()
    assert str(r) == text
    same = r
    same += r
    assert same is r and str(r) == str(MADE[how](cls) * 2)
    ref = weakref.ref(r)
    del r, same, model
    gc.collect()
    assert ref() is None


def test_temporaries_of_expressions_give_their_memory_back():
    """A million temporaries (each product makes two) and half a million
constructed objects are freed as they go:
    the process does not grow by their values."""
    from _child import run_child

    out = run_child("""
        import corvane

        def rss():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

        for cls in (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly):
            x = [cls(((i,), 1)) for i in range(3)]
            kept = 3 * x[0] * x[1] - x[2]
            before = rss()
            for _ in range(500_000):
                (2 * x[0] * x[1] + x[2]) * -x[1]
                cls(((0, 1), 2))
            print(cls.__name__, rss() - before, kept)
    """)
    for line in out.splitlines():
        name, grown_kb, *_ = line.split()
        assert int(grown_kb) < 20_000, line


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_objects_made_after_others_died_start_clean(cls):
    """The memory of dead objects and their values is used again for new
    ones: every new object is a fresh one (its own value, no weak references,
    its own unary plus), whatever the objects before it went through (weak
    references, values grown in place, more of them alive than are kept)."""
    import weakref

    x = [cls(((i,), 1)) for i in range(3)]
    expected = str(2 * x[0] * x[1])
    for _ in range(3):
        made = [2 * x[0] * x[1] for _ in range(100)]
        watched = [weakref.ref(p) for p in made[::2]]
        for k in range(1, len(made), 4):
            made[k] += x[2] * x[k % 2]
        del made
        assert all(w() is None for w in watched)
        fresh = [2 * x[0] * x[1] for _ in range(100)] + [-(-x[0] * x[1] * 2) for _ in range(100)]
        assert all(str(p) == expected and weakref.getweakrefcount(p) == 0 and +p is p for p in fresh)
        assert len({id(p) for p in fresh}) == len(fresh)


class _Index:
    """An index that counts how often it is read."""

    reads = 0

    def __index__(self):
        _Index.reads += 1
        return 3


class _Broken:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise IndexError("broken item")


CONSTRUCTOR_ARGS = {
    "term": lambda cls: (((0, 1), 2),),
    "index list": lambda cls: ((0, 1, 2),),
    "number": lambda cls: (3,),
    "dict": lambda cls: ({(0, 1): 2, (1,): -1, (): 4},),
    "terms and dicts": lambda cls: (((0,), 1), {(0,): 2, (1, 2): 1}, 5),
    "numpy numbers": lambda cls: ((np.int64(4), np.int32(2)), {(np.uint8(1),): np.int16(3)}),
    "index object": lambda cls: (((_Index(), 1), 2),),
    "same class (copy)": lambda cls: (_symbol(cls(((0, 1), 2)), "z"),),
    "subclass (copy)": lambda cls: (type("Sub", (cls,), {})(((0,), 1)),),
    "same class twice": lambda cls: (cls(((0,), 1)), cls(((1,), 1))),
    "other class": lambda cls: (POLY_CLASSES[(POLY_CLASSES.index(cls) + 1) % 4](2),),
    "no arguments": lambda cls: (),
    "text": lambda cls: ("ab",),
    "None": lambda cls: (None,),
    "bad index": lambda cls: ({(0, -1): 1},),
    "too large": lambda cls: (((0,), 2 ** 31),),
    "broken sequence": lambda cls: (_Broken(),),
    "deep": lambda cls: ((((((((0,),),),),),),),),
}


def _made(make):
    try:
        p = make()
    except Exception as e:
        return "raised", type(e), str(e)
    return p.asdict(), repr(p), p.symbol, +p is p


@pytest.mark.parametrize("name", CONSTRUCTOR_ARGS)
@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_constructor_gives_what_init_gives(cls, name):
    """cls(*args) makes what the class's __init__ makes (the bindings'
    overload resolution, which a subclass's construction calls), or raises
    the same error."""
    sub = type("Sub", (cls,), {})
    got = _made(lambda: cls(*CONSTRUCTOR_ARGS[name](cls)))
    assert got == _made(lambda: sub(*CONSTRUCTOR_ARGS[name](cls)))
    if got[0] != "raised":
        assert type(cls(*CONSTRUCTOR_ARGS[name](cls))) is cls


def test_constructor_keywords_are_refused_as_before():
    sub = type("Sub", (corvane.BinaryPoly,), {})
    with pytest.raises(TypeError) as direct:
        corvane.BinaryPoly(((0,), 1), x=1)
    with pytest.raises(TypeError) as by_init:
        sub(((0,), 1), x=1)
    assert str(direct.value) == str(by_init.value)


def test_constructor_reads_each_value_once():
    _Index.reads = 0
    corvane.BinaryPoly(((_Index(), 1), 2))
    assert _Index.reads == 1


class _BadIndex:
    """A negative index that counts how often it is read."""

    reads = 0

    def __index__(self):
        _BadIndex.reads += 1
        return -1


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_a_failing_constructor_reads_its_arguments_as_init_does(cls):
    """The class call answers common arguments itself; when that raises, it
    raises what the subclass's ordinary construction raises, having read the
    arguments as often (it was run again the ordinary way, reading them twice)."""
    sub = type("Sub", (cls,), {})
    counts = []
    for make in (sub, cls):
        _BadIndex.reads = 0
        with pytest.raises(Exception) as raised:
            make({(_BadIndex(),): 1})
        counts.append((_BadIndex.reads, type(raised.value), str(raised.value)))
    assert counts[1] == counts[0]


def test_a_new_given_to_the_class_is_called():
    # In a child: a class whose __new__ was replaced stays so.
    from _child import run_child
    assert run_child("""
        import corvane
        for cls in (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly):
            calls = []
            cls.__new__ = lambda klass, *args: calls.append(args) or "made by __new__"
            assert cls(((0,), 1)) == "made by __new__" and calls == [(((0,), 1),)]
        print("ok")
    """) == "ok\n"


def test_an_operator_method_given_to_the_class_is_called():
    # In a child: once an operator method of the class itself was replaced or
    # deleted, every operand goes to the methods (numbers and the same class
    # were answered directly, past the change).
    from _child import run_child
    assert run_child("""
        import operator
        import corvane
        for cls in (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly):
            p, q = cls(((0,), 1)), cls(((1,), 1))
            own = {name: cls.__dict__[name] for name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__",
                                                         "__rmul__", "__iadd__", "__isub__", "__imul__", "__neg__")}
            for name, use in [("__add__", lambda: p + 1), ("__add__", lambda: p + 1.5), ("__add__", lambda: p + q),
                              ("__radd__", lambda: 1 + p), ("__sub__", lambda: p - 2), ("__rsub__", lambda: 2.5 - p),
                              ("__mul__", lambda: p * q), ("__rmul__", lambda: 3 * p), ("__neg__", lambda: -p),
                              ("__iadd__", lambda: operator.iadd(cls(((0,), 1)), 1)),
                              ("__isub__", lambda: operator.isub(cls(((0,), 1)), q)),
                              ("__imul__", lambda: operator.imul(cls(((0,), 1)), 2))]:
                setattr(cls, name, lambda *args, name=name: name)
                assert use() == name, (cls, name)
            del cls.__mul__
            try:
                p * 2
            except TypeError:
                pass
            else:
                raise AssertionError("a deleted operator method still answered")
            # the class's own methods put back (as a test's patch is undone): every operator is as before
            for name, method in own.items():
                setattr(cls, name, method)
            assert p + 1 == cls({(0,): 1, (): 1}) and 2 - p == cls({(0,): -1, (): 2}) and -(p * q) == cls({(0, 1): -1})
            assert sum([p, q, p]) == cls({(0,): 2, (1,): 1})
        print("ok")
    """) == "ok\n"


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_an_init_given_to_the_class_or_a_subclass_is_called(cls, monkeypatch):
    """A replaced __init__ of the class, and a subclass's own __init__, are
    called; after the class's own is back, construction is as before."""
    calls = []
    own = cls.__init__

    def replaced(self, *args):
        calls.append(args)
        own(self, ((7,), 1))

    monkeypatch.setattr(cls, "__init__", replaced)
    cls.symbol  # another attribute read and set: the class's slots are patched again
    assert cls(((0,), 1)).asdict() == {(7,): 1}
    monkeypatch.undo()
    assert calls == [(((0,), 1),)]
    assert cls(((0,), 1)).asdict() == {(0,): 1}

    class Sub(cls):
        def __init__(self, *args):
            calls.append(("sub",) + args)
            super().__init__(((9,), 1))

    s = Sub(((0,), 1))
    assert type(s) is Sub and s.asdict() == {(9,): 1} and calls[-1] == ("sub", ((0,), 1))
    assert type(cls(s)) is cls and cls(s).asdict() == {(9,): 1}


IN_PLACE_BY_METHOD = {
    "+= numpy float": lambda p, cls: operator.iadd(p, np.float64(1.5) if cls in (corvane.BinaryPoly, corvane.IsingPoly)
                                                 else np.int64(2)),
    "-= numpy int": lambda p, cls: operator.isub(p, np.int32(2) if cls in (corvane.BinaryIntPoly, corvane.IsingIntPoly)
                                                 else np.float64(0.5)),
    "*= subclass": lambda p, cls: operator.imul(p, type("Sub", (cls,), {})(((5,), 2))),
    "&= same": lambda p, cls: operator.iand(p, cls(((7,), 1))),
    "|= bool": lambda p, cls: operator.ior(p, False),
    "^= same": lambda p, cls: operator.ixor(p, cls(((7,), 1))),
}


@pytest.mark.parametrize("made", ["constructor", "product"])
@pytest.mark.parametrize("cls, op", [
    (cls, op) for cls in POLY_CLASSES for op in IN_PLACE_BY_METHOD
    # the logical operators belong to the binary classes
    if op[:2] not in ("&=", "|=", "^=") or cls in (corvane.BinaryPoly, corvane.BinaryIntPoly)
], ids=lambda v: v.__name__ if isinstance(v, type) else v)
def test_in_place_operators_left_to_the_methods_keep_the_object(cls, op, made):
    """An in-place operator that changes its left operand gives that object
    back however the object was made, also where the operator methods (not
    the slots) answer it."""
    p = cls(((0, 1), 3)) if made == "constructor" else 3 * cls(((0,), 1)) * cls(((1,), 1))
    alias = p
    expected = str(IN_PLACE_BY_METHOD[op](cls(((0, 1), 3)), cls))
    p = IN_PLACE_BY_METHOD[op](p, cls)
    assert p is alias and str(p) == expected

"""The registered names and the order of their overloads, which decides which
overload takes an operand."""
import pydoc
import re

import pytest

import corvane
from _poly_kinds import KINDS, all_kinds, binary_kinds, int_kinds


def operand_types(method):
    """The type of the operand after self in each overload, in order."""
    sigs = re.findall(r"^\d+\. \w+\(self: [\w.]+(?:, arg0: ([^)]*))?\)", method.__doc__, re.M)
    return [s or "-" for s in sigs]


CONSTRAINT_TYPE = re.compile(r"((?:Binary|Ising)(?:Int)?)Constraint(Term|s)?$")


def shape(k, types):
    """S, T: the class and its partner; constraint, term, list: constraint
    operands of the own coefficient type, with a ' for the partner's."""
    names = {k.cls.__name__: "S", k.partner.__name__: "T"}
    out = []
    for t in types:
        t = t.replace("corvane.", "")
        c = CONSTRAINT_TYPE.match(t)
        if t in names:
            out.append(names[t])
        elif c:
            tag = {"s": "list", "Term": "term", None: "constraint"}[c.group(2)]
            out.append(tag if c.group(1) + "Poly" == k.cls.__name__ else tag + "'")
        elif t.startswith("typing.SupportsInt"):
            out.append("int")
        else:
            out.append(t)
    return out


@all_kinds
@pytest.mark.parametrize("name, expected", [
    ("__eq__", ["S", "float", "int", "T", "dict", "object"]),
    ("__ne__", ["S", "float", "int", "T", "dict", "object"]),
    ("__add__", ["S", "float", "int", "T", "constraint", "constraint'", "term", "term'", "list", "list'", "dict",
                 "object"]),
    ("__radd__", ["float", "int", "list", "list'", "dict", "object"]),
    ("__sub__", ["S", "float", "int", "T", "dict", "object"]),
    ("__rsub__", ["float", "int", "dict", "object"]),
    ("__mul__", ["S", "float", "int", "T", "dict", "object"]),
    ("__rmul__", ["float", "int", "dict", "object"]),
])
def test_operator_chains(k, name, expected):
    assert shape(k, operand_types(getattr(k.cls, name))) == expected


@all_kinds
@pytest.mark.parametrize("name", ["__iadd__", "__isub__", "__imul__"])
def test_in_place_chains_put_the_own_number_type_first(k, name):
    numbers = ["int", "float"] if k.is_int else ["float", "int"]
    models = ["constraint", "list", "term", "constraint'", "term'", "list'"] if name == "__iadd__" else []
    assert shape(k, operand_types(getattr(k.cls, name))) == ["S", *numbers, "T", *models, "dict", "object"]


@binary_kinds
def test_logical_chains(k):
    for name in ("__and__", "__or__", "__xor__", "__iand__", "__ior__", "__ixor__"):
        assert shape(k, operand_types(getattr(k.cls, name))) == ["S", "bool"]
    for name in ("__rand__", "__ror__", "__rxor__"):
        assert "bool" in getattr(k.cls, name).__doc__


def test_names_of_the_classes():
    expected = {"__init__", "symbol", "__eq__", "__ne__", "__add__", "__radd__", "__sub__", "__rsub__", "__pos__",
                "__neg__", "__mul__", "__rmul__", "__truediv__", "__floordiv__", "__pow__", "__iadd__", "__isub__",
                "__imul__", "__itruediv__", "__ifloordiv__", "__ipow__", "change_variables", "count", "is_number",
                "is_linear", "is_quadratic", "degree", "constant", "max_index", "to_Matrix", "to_Ising", "to_Binary",
                "decode", "replace_all", "replace", "__repr__", "__str__", "__int__", "__index__", "__float__",
                "asdict", "__doc__", "__array_priority__", "__hash__", "__module__", "__new__"}
    logical = {"__and__", "__rand__", "__or__", "__ror__", "__xor__", "__rxor__", "__iand__", "__ior__", "__ixor__",
               "__invert__"}
    for k in KINDS:
        own = set(vars(k.cls)) - {"__dict__", "__weakref__", "__qualname__", "_pybind11_conduit_v1_"}
        assert own == (expected | logical if k.binary else expected), k


def test_module_functions():
    for name in ("sum_poly", "pair_sum", "product", "union", "intersection", "symmetric_difference"):
        doc = getattr(corvane, name).__doc__
        # The polynomial area's overloads come first; the array area appends its own after them.
        assert [a for a in re.findall(r"^\d+\. \w+\(([^)]*)\)", doc, re.M)][:4] == [
            "stop: typing.SupportsInt | typing.SupportsIndex, func: collections.abc.Callable",
            "start: typing.SupportsInt | typing.SupportsIndex, stop: typing.SupportsInt | typing.SupportsIndex, "
            "func: collections.abc.Callable",
            "start: typing.SupportsInt | typing.SupportsIndex, stop: typing.SupportsInt | typing.SupportsIndex, "
            "step: typing.SupportsInt | typing.SupportsIndex, func: collections.abc.Callable",
            "iterable: collections.abc.Iterable, func: collections.abc.Callable"]
    assert corvane.replace_all.__doc__.count("no docstring") == 4
    assert len(re.findall(r"^\d+\. replace_all", corvane.replace_all.__doc__, re.M)) == 12


@all_kinds
def test_only_the_first_overload_of_a_name_is_documented(k):
    for name in ("__init__", "__add__", "decode", "change_variables", "to_Ising"):
        assert getattr(k.cls, name).__doc__.count("no docstring") == 1, name
    assert "no docstring" not in k.cls.asdict.__doc__
    assert k.cls.symbol.__doc__ == "no docstring"


@pytest.mark.parametrize("cls", [corvane.BinaryPoly, corvane.IsingIntPolyArray, corvane.BinaryQuadraticModel,
                                 corvane.BinaryConstraints, corvane.IsingMatrix])
def test_help_shows_the_constructors(cls):
    # The guard that wraps each class's __init__ shows the wrapped function's
    # name and text, also to readers that bypass attribute forwarding.
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    # Blank lines of a class body are " |      " up to Python 3.12 and " |" after.
    words = " ".join(line.removeprefix(" |") for line in text.splitlines()).split()
    doc = cls.__init__.__doc__.split()
    assert doc and any(words[i:i + len(doc)] == doc for i in range(len(words)))
    assert cls.__init__.__name__ == "__init__"


def test_classes_without_constructors_keep_refusing_init():
    # The guard wraps only constructors the bindings define; a view's class
    # has none, and its __init__ stays the base's refusal.
    view = corvane.gen_symbols(corvane.BinaryPoly, 2, 2)[0]
    with pytest.raises(TypeError, match="BinaryPolyArrayView1: No constructor defined!$"):
        view.__init__()
    assert type(type(view).__dict__["__init__"]).__name__ == "wrapper_descriptor"


@int_kinds
def test_integer_overflow_in_place_leaves_the_object(k):
    logical = ["p ^= True", "p |= q", "p ^= q", "p &= q"] if k.binary else []
    for stmt in ["p **= 2", "p //= -1", "p *= q", "p -= q2", *logical]:
        p = k.cls((0, -2147483648), (1, 3))
        before = p.asdict()
        with pytest.raises(OverflowError):
            exec(stmt, {"p": p, "q": k.cls((0, 2)), "q2": k.cls((0, 1))})
        assert p.asdict() == before, stmt

"""The array area's registration: the sixteen classes, the module constants,
the order of the overload chains as the generated signatures show it, and
the module functions' overloads over lists of polynomials."""
import re

import numpy as np
import pytest

import corvane
from _array_kinds import array_class, poly, symbols
from _poly_kinds import BINARY, BINARY_KINDS, ISING, ISING_INT, KINDS, all_kinds, binary_kinds

PREFIXES = ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"]
CLASSES = [p + "Array" + s for p in PREFIXES for s in ("", "View1", "View2", "View3")]


def signatures(fn):
    """The overload signatures of a function, in the order Python tries them."""
    lines = [line for line in fn.__doc__.splitlines() if re.match(r"^\d+\. ", line)]
    return [re.sub(r"^\d+\. \w+", "", line) for line in lines] or [fn.__doc__.splitlines()[0]]


def first_parameter_type(sig):
    m = re.match(r"\((?:\w+: )?([^,)]+)", sig)
    return m.group(1).replace("corvane.", "") if m else ""


def test_the_module_holds_the_sixteen_classes_and_constants():
    for name in CLASSES:
        cls = getattr(corvane, name)
        assert cls.__name__ == name and cls.__array_priority__ == 10
    assert corvane.MAX_VIEW_NEST_DEPTH == 3 and type(corvane.MAX_VIEW_NEST_DEPTH) is int
    assert corvane.newaxis is None
    assert corvane.BinaryPolyArray(2).__array_priority__ == 10


@pytest.mark.parametrize("name", [n for n in CLASSES if "View" in n])
def test_view_classes_have_no_constructor(name):
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        getattr(corvane, name)()


@pytest.mark.parametrize("function", ["sum_poly", "pair_sum", "product", "union", "intersection",
                                      "symmetric_difference", "decode_solution"])
def test_array_overloads_follow_the_kind_and_class_order(function):
    kinds = PREFIXES if function not in ("union", "intersection", "symmetric_difference") else PREFIXES[:2]
    want = []
    for prefix in kinds:
        want += [prefix + "Array" + s for s in ("", "View1", "View2", "View3")] + [f"List[{prefix}]"]
    got = [first_parameter_type(s) for s in signatures(getattr(corvane, function))]
    ours = [t for i, t in enumerate(got) if t in want and (i == 0 or got[i - 1] != t)]
    assert ours == [t for t in want if t in ours]  # each kind's classes, then its list
    if function != "decode_solution":
        assert [t for t in ours if t.startswith("List")] == [t for t in want if t.startswith("List")]


def test_decode_solution_chain_in_full():
    want = []
    for prefix in PREFIXES:
        number = "numpy.ndarray[numpy.int32]" if "Int" in prefix else "numpy.ndarray[numpy.float64]"
        for suffix in ("", "View1", "View2", "View3"):
            cls = "corvane." + prefix + "Array" + suffix
            want += [f"(array: {cls}, solution: Dict[int, int], default: int = 1) -> {number}",
                     f"(array: {cls}, solution: Dict[int, int], default: None) -> corvane.{prefix}Array",
                     f"(array: {cls}, solution: List[int], default: int = 1) -> {number}"]
    want += ["(solution: Dict[int, int], default: int = 1) -> numpy.ndarray[numpy.int32]",
             "(solution: Dict[int, int], shape: tuple, default: int = 1) -> numpy.ndarray[numpy.int32]",
             "(array: list, solution: object, default: int = 1) -> list",
             "(array: list, solution: object, default: None) -> list"]
    assert signatures(corvane.decode_solution) == want


def test_the_subscripts_forms_come_last_and_einsum_has_one_overload():
    assert signatures(corvane.sum_poly)[-1] == "(arg0: str, *args) -> object"
    assert signatures(corvane.einsum) == ["einsum(arg0: str, *args) -> object"]


@all_kinds
def test_class_members_in_registration_order(k):
    a = array_class(k)
    n = "corvane." + a.__name__
    assert signatures(a.__init__) == [f"(self: {n}, arg0: {n}) -> None", f"(self: {n}, shape: tuple) -> None",
                                      f"(self: {n}, object: collections.abc.Iterable) -> None",
                                      f"(self: {n}, *args) -> None"]
    assert [s.split("solution: ")[1].split(",")[0] for s in signatures(a.decode)] == [
        "Dict[int", "Dict[int", "List[int]"]
    for level in range(4):
        cls = array_class(k, level)
        for name in ("__index__", "__int__", "__float__", "__repr__", "__str__", "decode"):
            assert name in cls.__dict__


SHAPE_MEMBERS = ["data", "size", "itemsize", "ndim", "strides", "shape", "isview", "T", "transpose", "view", "copy",
                 "diagonal", "fill", "flatten", "ravel", "roll", "reshape", "tolist", "numpy", "__len__",
                 "__getitem__", "__setitem__", "__float__", "__iter__", "__repr__"]


@all_kinds
def test_indexing_and_shape_members_in_registration_order(k):
    p = k.cls.__name__
    for level in range(4):
        cls = array_class(k, level)
        assert [n for n in cls.__dict__ if n in SHAPE_MEMBERS] == SHAPE_MEMBERS
        args = [re.findall(r"arg\d: ([\w.]+)", s) for s in signatures(cls.__getitem__)]
        assert args == [["int"], ["int", "int"], ["int", "int", "int"], ["tuple"], ["slice"]]
        values = [p, p + "Array", p + "ArrayView3", p + "ArrayView2", p + "ArrayView1", "collections.abc.Iterable",
                  "float", "int"]
        args = [re.findall(r"arg\d: ([\w.]+)", s) for s in signatures(cls.__setitem__)]
        assert [[key, value.replace("corvane.", "")] for key, value in args] == [
            [key, value] for value in values for key in ("tuple", "slice", "object")]
        fills = [s.split("value: ")[1].split(")")[0].replace("corvane.", "") for s in signatures(cls.fill)]
        assert fills == [p, "int", "float"]
        assert len(signatures(cls.transpose)) == 3 and len(signatures(cls.roll)) == 2
        assert [s.split(", ")[1].split(")")[0] for s in signatures(cls.reshape)] == ["shape: List[int]", "*args"]
        assert signatures(cls.diagonal) == [
            f"diagonal(self: corvane.{cls.__name__}, offset: int = 0, axis1: int = 0, axis2: int = 1) -> corvane.{p}Array"]
    assert array_class(k).shape.fset is not None and array_class(k, 1).shape.fset is None


# ---- list overloads ----------------------------------------------------------------------------

@all_kinds
def test_list_functions_fold_the_polynomials(k):
    x = symbols(k, 3)
    items = [x[0] + 1, x[1] * 2, x[2]]
    assert repr(corvane.sum_poly(items)) == repr(items[0] + items[1] + items[2])
    assert type(corvane.sum_poly(items)) is k.cls
    pairs = items[0] * items[1] + items[0] * items[2] + items[1] * items[2]
    assert repr(corvane.pair_sum(items)) == repr(pairs)
    assert repr(corvane.product(items)) == repr(items[0] * items[1] * items[2])
    assert repr(corvane.sum_poly(tuple(items))) == repr(corvane.sum_poly(items))
    objects = np.empty(3, dtype=object)
    objects[:] = items
    assert repr(corvane.product(objects)) == repr(corvane.product(items))
    assert repr(corvane.pair_sum(items[:1])) == "0"


@binary_kinds
def test_binary_list_functions(k):
    x = symbols(k, 3)
    union = k.cls()
    xor = k.cls()
    for p in x:
        union = union + (1 - union) * p
        xor = xor + p - 2 * xor * p
    assert repr(corvane.union(x)) == repr(union)
    assert repr(corvane.symmetric_difference(x)) == repr(xor)
    assert repr(corvane.intersection(x)) == repr(x[0] * x[1] * x[2])


def test_list_overloads_pick_the_kind_of_the_items():
    assert type(corvane.sum_poly(symbols(ISING, 2))) is corvane.IsingPoly
    assert type(corvane.product(symbols(ISING_INT, 2))) is corvane.IsingIntPoly
    assert repr(corvane.sum_poly([])) == "0" and type(corvane.sum_poly([])) is corvane.BinaryPoly
    assert repr(corvane.product([])) == "1" and type(corvane.product([])) is corvane.BinaryPoly
    with pytest.raises(TypeError):
        corvane.union(symbols(ISING, 2))
    with pytest.raises(TypeError):
        corvane.sum_poly(symbols(ISING, 1) + symbols(BINARY, 1))


@pytest.mark.parametrize("arg", ["ab", b"ab", bytearray(b"ab")])
def test_text_never_loads_as_a_list(arg):
    with pytest.raises((TypeError, RuntimeError)):
        corvane.product(arg)
    with pytest.raises((TypeError, RuntimeError)):
        corvane.pair_sum(arg)


@all_kinds
def test_arrays_never_load_as_lists(k):
    empty = array_class(k)(0)
    for fn in (corvane.sum_poly, corvane.pair_sum, corvane.product):
        try:
            result = fn(empty)
        except TypeError:
            continue
        assert type(result) is k.cls  # only an array overload of its own kind may take it

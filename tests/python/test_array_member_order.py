"""The members of the array and view classes appear in the order of their
class body's groups, as far as they are registered: constructors, properties
and shape methods; item access; arithmetic; logical operators; power;
comparisons; sign; numbers, iteration, printing and decoding;
__array_priority__."""
import pytest

import corvane
from _array_kinds import array_class
from _poly_kinds import all_kinds

BODY = [
    "__init__", "data", "size", "itemsize", "ndim", "strides", "shape", "isview", "T", "transpose", "view", "copy",
    "diagonal", "fill", "flatten", "ravel", "roll", "reshape", "sum", "tolist", "numpy",
    "__len__", "__getitem__", "__setitem__",
    "__add__", "__radd__", "__iadd__", "__sub__", "__rsub__", "__isub__", "__mul__", "__rmul__", "__imul__",
    "__truediv__", "__itruediv__", "__floordiv__", "__ifloordiv__",
    "__and__", "__rand__", "__iand__", "__or__", "__ror__", "__ior__", "__xor__", "__rxor__", "__ixor__", "__invert__",
    "__pow__", "__ipow__",
    "__eq__", "__ne__",
    "__pos__", "__neg__",
    "__index__", "__int__", "__float__", "__iter__", "__repr__", "__str__", "decode",
    "__array_priority__",
]
BUILT = ["sum", "__eq__", "__ne__", "__index__", "__int__", "__float__", "__repr__", "__str__", "decode", "__array_priority__"]


@all_kinds
@pytest.mark.parametrize("level", range(4))
def test_members_follow_the_class_body_order(k, level):
    cls = array_class(k, level)
    members = [name for name in vars(cls) if name in BODY]
    assert members == [name for name in BODY if name in members]
    assert set(BUILT) <= set(members)
    if not k.binary:
        assert not {"__and__", "__or__", "__xor__", "__invert__"} & set(members)
    else:
        assert {"__and__", "__rand__", "__iand__", "__or__", "__ror__", "__ior__", "__xor__", "__rxor__", "__ixor__",
                "__invert__"} <= set(members)

"""The four polynomial classes and what the tests need to know about each."""
from dataclasses import dataclass

import pytest

import corvane


@dataclass(frozen=True)
class Kind:
    cls: type
    partner: type  # same variables, other coefficient type
    real: type  # the real class of the variable kind
    is_int: bool
    binary: bool
    symbol: str

    @property
    def number(self):
        return int if self.is_int else float

    def __repr__(self):
        return self.cls.__name__


BINARY = Kind(corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.BinaryPoly, False, True, "q")
BINARY_INT = Kind(corvane.BinaryIntPoly, corvane.BinaryPoly, corvane.BinaryPoly, True, True, "q")
ISING = Kind(corvane.IsingPoly, corvane.IsingIntPoly, corvane.IsingPoly, False, False, "s")
ISING_INT = Kind(corvane.IsingIntPoly, corvane.IsingPoly, corvane.IsingPoly, True, False, "s")
KINDS = [BINARY, BINARY_INT, ISING, ISING_INT]
INT_KINDS = [BINARY_INT, ISING_INT]
REAL_KINDS = [BINARY, ISING]
BINARY_KINDS = [BINARY, BINARY_INT]

all_kinds = pytest.mark.parametrize("k", KINDS, ids=repr)
int_kinds = pytest.mark.parametrize("k", INT_KINDS, ids=repr)
real_kinds = pytest.mark.parametrize("k", REAL_KINDS, ids=repr)
binary_kinds = pytest.mark.parametrize("k", BINARY_KINDS, ids=repr)

CAST_INDEX = "Unable to cast Python instance"
CAST_TERM = "Unable to cast Python object to Poly term"


def var(k, *indices, c=1):
    """c times the product of the variables, in the class of k."""
    return k.cls((tuple(indices), c))


def same(a, b):
    """Equal terms and the same class."""
    return type(a) is type(b) and a.asdict() == b.asdict()

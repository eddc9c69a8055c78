"""The four constraint families and what the tests need to know about each."""
from dataclasses import dataclass

import pytest

import corvane

PREFIXES = ["Binary", "BinaryInt", "Ising", "IsingInt"]


@dataclass(frozen=True)
class Family:
    prefix: str

    @property
    def is_int(self):
        return self.prefix.endswith("Int")

    @property
    def binary(self):
        return self.prefix.startswith("Binary")

    @property
    def partner(self):
        return Family(self.prefix[:-3] if self.is_int else self.prefix + "Int")

    @property
    def real(self):
        return Family(self.prefix[:-3]) if self.is_int else self

    @property
    def other_variables(self):
        """The family of the other variable kind with the same coefficient type."""
        swapped = "Ising" if self.binary else "Binary"
        return Family(swapped + ("Int" if self.is_int else ""))

    def cls(self, suffix):
        return getattr(corvane, self.prefix + suffix)

    @property
    def poly(self):
        return self.cls("Poly")

    @property
    def cons(self):
        return self.cls("Constraint")

    @property
    def term(self):
        return self.cls("ConstraintTerm")

    @property
    def ref(self):
        return self.cls("ConstraintTermRef")

    @property
    def lst(self):
        return self.cls("Constraints")

    @property
    def number(self):
        return int if self.is_int else float

    @property
    def symbol(self):
        return "q" if self.binary else "s"

    def var(self, *indices, c=1):
        return self.poly((tuple(indices), c if self.is_int else float(c)))

    def linear(self, n, c=1):
        """c times the sum of the variables 0 .. n-1."""
        return self.poly(*[((i,), c if self.is_int else float(c)) for i in range(n)])

    def __repr__(self):
        return self.prefix


FAMILIES = [Family(p) for p in PREFIXES]
INT_FAMILIES = [f for f in FAMILIES if f.is_int]
REAL_FAMILIES = [f for f in FAMILIES if not f.is_int]
BINARY_FAMILIES = [f for f in FAMILIES if f.binary]

all_families = pytest.mark.parametrize("f", FAMILIES, ids=repr)
int_families = pytest.mark.parametrize("f", INT_FAMILIES, ids=repr)
real_families = pytest.mark.parametrize("f", REAL_FAMILIES, ids=repr)
binary_families = pytest.mark.parametrize("f", BINARY_FAMILIES, ids=repr)

CAST_ERROR = "Unable to cast Python instance"


def weights(lst):
    return [t[1] for t in lst]


def texts(lst):
    return [str(t) for t in lst]

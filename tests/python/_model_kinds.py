"""The four quadratic model kinds and what the model tests need of each."""
from dataclasses import dataclass

import pytest

import corvane

PREFIXES = ["Binary", "BinaryInt", "Ising", "IsingInt"]
METHOD = corvane.QuadratizationMethod


@dataclass(frozen=True)
class Kind:
    prefix: str

    @property
    def is_int(self):
        return self.prefix.endswith("Int")

    @property
    def binary(self):
        return self.prefix.startswith("Binary")

    @property
    def real(self):
        return Kind(self.prefix[:-3]) if self.is_int else self

    @property
    def partner(self):
        return Kind(self.prefix[:-3] if self.is_int else self.prefix + "Int")

    def cls(self, suffix):
        return getattr(corvane, self.prefix + suffix)

    @property
    def model(self):
        return self.cls("QuadraticModel")

    @property
    def poly(self):
        return self.cls("Poly")

    @property
    def matrix(self):
        return self.cls("Matrix")

    @property
    def number(self):
        return int if self.is_int else float

    @property
    def symbol(self):
        return "q" if self.binary else "s"

    @property
    def values(self):
        return (0, 1) if self.binary else (-1, 1)

    def num(self, x):
        return int(x) if self.is_int else float(x)

    def term(self, *indices, c=1):
        return self.poly((tuple(indices), self.num(c)))

    def __repr__(self):
        return self.prefix


KINDS = [Kind(p) for p in PREFIXES]
all_kinds = pytest.mark.parametrize("k", KINDS, ids=repr)
real_kinds = pytest.mark.parametrize("k", [k for k in KINDS if not k.is_int], ids=repr)
int_kinds = pytest.mark.parametrize("k", [k for k in KINDS if k.is_int], ids=repr)
binary_kinds = pytest.mark.parametrize("k", [k for k in KINDS if k.binary], ids=repr)


def matrix_of(k, rows):
    """A matrix of kind k with the given upper-triangular rows (lists of n)."""
    m = k.matrix(len(rows))
    for i, row in enumerate(rows):
        for j, x in enumerate(row):
            if j >= i and x:
                m[i, j] = k.num(x)
    return m

"""The four quadratic model kinds and what the model tests need of each."""
import pytest

import corvane
from _prefix_kinds import PREFIXES, PrefixKind

METHOD = corvane.QuadratizationMethod


class Kind(PrefixKind):
    @property
    def model(self):
        return self.cls("QuadraticModel")

    @property
    def matrix(self):
        return self.cls("Matrix")

    @property
    def values(self):
        return (0, 1) if self.binary else (-1, 1)

    def num(self, x):
        return int(x) if self.is_int else float(x)

    def term(self, *indices, c=1):
        return self.poly((tuple(indices), self.num(c)))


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

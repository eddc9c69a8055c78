"""The four constraint families and what the tests need to know about each."""
import pytest

from _prefix_kinds import PREFIXES, PrefixKind


class Family(PrefixKind):
    @property
    def other_variables(self):
        """The family of the other variable kind with the same coefficient type."""
        swapped = "Ising" if self.binary else "Binary"
        return Family(swapped + ("Int" if self.is_int else ""))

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

    def var(self, *indices, c=1):
        return self.poly((tuple(indices), c if self.is_int else float(c)))

    def linear(self, n, c=1):
        """c times the sum of the variables 0 .. n-1."""
        return self.poly(*[((i,), c if self.is_int else float(c)) for i in range(n)])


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

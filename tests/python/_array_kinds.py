"""The four polynomial array families and what the array tests need of each."""
import numpy as np

import corvane
from _poly_kinds import KINDS


def array_class(k, level=0):
    """The array class (level 0) or view class (levels 1 to 3) of a kind (or polynomial class)."""
    name = getattr(k, "cls", k).__name__ + "Array" + (f"View{level}" if level else "")
    return getattr(corvane, name)


def dtype(k):
    return np.int32 if k.is_int else np.float64


def values(a):
    """The numbers of an array of constants, in its shape (decode with no variables)."""
    return a.decode({})


def poly(k, *terms):
    """A polynomial of the kind from (indices, coefficient) pairs."""
    return k.cls({tuple(idx): c for idx, c in terms})


def symbols(k, n, start=0, symbol=None):
    """n fresh single-variable polynomials, as a list; with `symbol`, each
    printed with that letter. k is a kind or a polynomial class."""
    g = corvane.SymbolGenerator(getattr(k, "cls", k), start)
    xs = [g.scalar() for _ in range(n)]
    if symbol is not None:
        for x in xs:
            x.symbol = symbol
    return xs


ARRAY_KINDS = KINDS

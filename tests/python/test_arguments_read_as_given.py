"""A list, dict or term given to a call is read as it was given, even when converting its items runs Python code
that changes it (or another argument): read in place, the result mixed old and new items, or stopped short."""
import numpy as np
import pytest

import corvane


class Changes:
    """A number whose first conversion runs `change` (conversions run once per overload tried)."""

    def __init__(self, change, number):
        self.change, self.number = change, number

    def _fire(self):
        change, self.change = self.change, None
        if change is not None:
            change()
        return self.number

    def __index__(self):
        return self._fire()

    def __float__(self):
        return float(self._fire())


X = corvane.gen_symbols(corvane.BinaryPoly, 4)
P = X[0] + 2 * X[1] + 4 * X[2] + 8 * X[3]
M3 = corvane.BinaryMatrix(np.array([[1.0, 2, 4], [0, 8, 16], [0, 0, 32]]))


CASES = {
    "decode": (P.decode, lambda s: [Changes(lambda: s.__setitem__(1, 1), 0), 0, 0, 0], [0, 0, 0, 0]),
    "change_variables": (lambda s: str(P.change_variables(s)),
                         lambda s: [Changes(lambda: s.__setitem__(1, 7), 0), 1, 2, 3], [0, 1, 2, 3]),
    "is_satisfied": (lambda s: corvane.constraint.equal_to(X[0] + X[1], 1).is_satisfied(s),
                     lambda s: [Changes(lambda: s.__setitem__(1, 1), 1), 0], [1, 0]),
    "reshape": (lambda s: corvane.gen_symbols(corvane.BinaryPoly, 12).reshape(s).shape,
                lambda s: [Changes(lambda: s.__setitem__(slice(1, 3), [2, 3]), 2), 3, 2], [2, 3, 2]),
    "term": (lambda s: str(corvane.BinaryPoly(s)),
             lambda s: [Changes(lambda: s.__setitem__(1, 9), 0), 1, 2, 5.0], [0, 1, 2, 5.0]),
    "term key": (lambda s: str(corvane.BinaryPoly(s)),
                 lambda s: [[Changes(lambda: s[0].__setitem__(1, 9), 0), 1], 5.0], [[0, 1], 5.0]),
    "two terms": (lambda s: str(corvane.BinaryPoly(*s)),
                  lambda s: [((Changes(lambda: s[1][0].__setitem__(0, 3), 0),), 1.0), [[1], 5.0]],
                  [((0,), 1.0), [[1], 5.0]]),
    "a term, then a dict": (lambda s: str(corvane.BinaryPoly(*s)),
                            lambda s: [((0,), Changes(lambda: s[1].__setitem__((1,), 99.0), 1.0)), {(1,): 5.0}],
                            [((0,), 1.0), {(1,): 5.0}]),
    "evaluate emptied": (M3.evaluate, lambda s: [Changes(s.clear, 1), 1, 0], [1, 1, 0]),
    "evaluate grown": (M3.evaluate, lambda s: [Changes(lambda: s.append(1), 1)], [1]),
    "int matrix values": (lambda s: corvane.BinaryIntMatrix(3, s).to_numpy().tolist(),
                          lambda s: [Changes(lambda: s.__setitem__(1, 99), 1), 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6]),
    "matrix values": (lambda s: corvane.BinaryMatrix(3, s).to_numpy().tolist(),
                      lambda s: [Changes(lambda: s.__setitem__(1, 99.0), 1), 2.0, 3.0, 4.0, 5.0, 6.0],
                      [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    "matrix rows": (lambda s: corvane.BinaryMatrix(s).to_numpy().tolist(),
                    lambda s: [[Changes(lambda: s[1].__setitem__(1, 77.0), 1), 2.0], [0.0, 3.0]],
                    [[1.0, 2.0], [0.0, 3.0]]),
    "matrix equal to rows": (lambda s: M3 == s,
                             lambda s: [[Changes(lambda: s[1].__setitem__(1, 5.0), 1), 2, 4], [0, 8, 16], [0, 0, 32]],
                             [[1, 2, 4], [0, 8, 16], [0, 0, 32]]),
    "evaluate_many of objects": (lambda s: M3.evaluate_many(s).tolist(), "object rows",
                                 np.array([[1, 0, 0], [0, 0, 0]])),
    "array divided": (lambda s: [str(e) for e in (corvane.gen_symbols(corvane.BinaryPoly, 3) / s).tolist()],
                      lambda s: [Changes(s.clear, 1), 2.0, 4.0], [1.0, 2.0, 4.0]),
    "array divided by rows": (lambda s: [str(e) for e in (corvane.gen_symbols(corvane.BinaryPoly, 2, 2) / s).flatten()],
                              lambda s: [[Changes(lambda: s[1].__setitem__(0, 8.0), 1), 2.0], [4.0, 4.0]],
                              [[1.0, 2.0], [4.0, 4.0]]),
}


def object_rows():
    rows = np.zeros((2, 3), dtype=object)
    rows[0, 0] = Changes(lambda: rows.__setitem__((1, 0), 1), 1)
    return rows


@pytest.mark.parametrize("call, make, as_given", CASES.values(), ids=CASES.keys())
def test_an_argument_is_read_as_it_was_given(call, make, as_given):
    if make == "object rows":
        given = object_rows()
    else:
        given = []
        given += make(given)
    assert call(given) == call(as_given)

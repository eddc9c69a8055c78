"""Integer operations whose partial sums leave 32 bits while their result fits.

A product, a logical combination or a sum of integer polynomials adds many
values into each coefficient. Only the result has to fit: each case is
checked against the same operation on the real classes, whose sums are exact
at these sizes, term order included.
"""
import pytest

import corvane
from corvane import constraint as K
from corvane import BinaryIntPoly as B, BinaryPoly as BR, IsingIntPoly as I, IsingPoly as IR

BIG = 2**31 - 1
A = 46341  # A * A = 2147488281 does not fit, A * A - 6 * A does
S = 65536
H = 2**15  # products of 2**30: two in a row do not fit

B_ARR, BR_ARR = corvane.BinaryIntPolyArray, corvane.BinaryPolyArray


# (expression, the integer class it is made of); every name in the
# expression is made by that class, or its real twin for the reference.
CASES = [
    ("P({(0,): A, (): -3}) ** 2", B),
    ("P({(0,): A, (): -3}) * P({(0,): A, (): -3})", B),
    ("P({(0,): S, (1,): S}) * P({(0,): S, (1,): -S})", I),
    ("P({(0, 1): S, (2,): S}) * P({(0, 1): S, (2,): -S})", I),
    ("P({(0, 1): A, (): -3}) * P({(0, 1): A, (): -3})", B),
    ("P({(0,): 2**30}) ^ P()", B),
    ("P({(0,): 2**30, (1,): 3}) ^ P({(1,): 1})", B),
    ("P({(0,): BIG}) | P({(0,): 1})", B),
    ("P({(0,): BIG, (1,): 7}) | P({(0,): 1})", B),
    # in place: 1 - p does not fit
    ("P({(0,): -2**31, (1,): 7}).__ior__(P({(0,): 1}))", B),
    # sum_poly adds the first result last
    ("corvane.sum_poly(3, lambda i: [P({(0,): -1}), P({(0,): BIG}), P({(0,): 1})][i])", B),
    ("corvane.sum_poly(3, lambda i: [P({(0,): 3, (1,): 1}), P({(0,): -BIG}), P({(0,): -2})][i])", I),
    # past 32 bits, a sum that falls to zero still leaves the map, the last term taking its place
    ("corvane.sum_poly(8, lambda i: [P({(0,): -1}), P({(0,): BIG}), P({(0,): 1}), P({(1,): 1}), P({(2,): 1}),"
     " P({(1,): -1}), P({(1,): 1}), P({(3,): 1})][i])", B),
    ("corvane.pair_sum(3, lambda a, b: P({(0,): [BIG, 1, -1][a + b - 1]}))", B),
    ("corvane.pair_sum(5, lambda i: [P({(0,): H}), P({(0,): H}), P({(0,): H}), P({(0,): -H}), P({(1,): 1})][i])", B),
    ("Arr([P({(0,): BIG}), P({(0,): 1}), P({(0,): -1})]).sum()", B),
    ("corvane.sum_poly(Arr([P({(0,): BIG}), P({(0,): 1}), P({(0,): -1})]))", B),
    ("corvane.pair_sum(Arr([P({(0,): H}), P({(0,): H}), P({(0,): H}), P({(0,): -H}), P({(1,): 1})]))", B),
    ("corvane.symmetric_difference(Arr([P({(0,): 2**30}), P()]))", B),
    # a sum along axes in runs (the last axis), the runs joined across the first axis
    ("Arr([P({(0,): BIG}), P(), P({(0,): 1}), P(), P({(0,): -1}), P()]).reshape(3, 1, 2).sum((0, 2))[0]", B),
    ("corvane.einsum('i->', Arr([P({(0,): BIG}), P({(0,): 1}), P({(0,): -1})]))", B),
    # products of one term whose coefficients do not fit, cancelling
    ("corvane.einsum('i,i->', Arr([P({(0,): S}), P({(0,): S}), P({(1,): 1})]), Arr([P(S), P(-S), P(3)]))", B),
    # products of polynomials of several terms
    ("corvane.einsum('i,i->', Arr([P({(0,): S, (1,): 1}), P({(0,): S, (1,): 1}), P({(2,): 1})]),"
     " Arr([P({(0,): S}), P({(0,): -S}), P(5)]))", I),
    ("corvane.union(Arr([P({(0,): -2**31}), P({(0,): 1})]))", B),
    # a product by a term whose keys meet (x_0 x_1 times x_0 is x_0 x_1 again)
    ("P({(0,): BIG, (1,): 1, (): -1}) * ((0, 1), 1)", B),
    ("((0, 1), 1) * P({(0,): BIG, (1,): 1, (): -1})", B),
    ("P({(): 98303, (0,): -65535}) * (0, -32771)", B),
    # terms whose keys meet: made from a dict, renamed, fixed, converted
    ("P({(0,): 2**30, (0, 0): 2**30, (0, 0, 0): -5})", B),
    ("P({(0,): 2**30, (1,): 2**30, (2,): -5}).change_variables({1: 0, 2: 0})", B),
    ("P({(0,): 2**30, (0, 1): 2**30, (0, 2): -5}).replace({1: 1, 2: 1})", B),
    # a term whose own product does not fit, brought back by the term it meets
    ("P({(0, 2): -2**31, (0, 1): -4}).replace({1: 2, 2: -1})", B),
    ("P({(0, 2): -2**31, (0, 1): -4}).decode({1: 2, 2: -1}, None)", I),
    ("P({(0,): 2**30, (0, 1): 2**28}).to_Binary()", I),
    # a pair's product, or a fold's running value, that does not fit on its own
    ("corvane.pair_sum([P({(0,): 2**16}), P({(0,): 2**16}), P({(0,): -2**15})])", B),
    ("corvane.pair_sum(Arr([P({(0,): 2**16}), P({(0,): 2**16}), P({(0,): -2**15}), P({(1,): 1})]))", I),
    ("corvane.union(Arr([P({(0,): 2**30}), P({(0,): 2**30}), P(1)]))", B),
    ("corvane.symmetric_difference([P({(0,): -1}), P({(0,): 715827883}), P(1)])", B),
    ("corvane.symmetric_difference(3, lambda i: [P({(0,): -1}), P({(0,): 715827883}), P(1)][i])", B),
    # a middle step of a fold over results leaves 32 bits (a product of two linear factors), and the
    # last step, with the first result, goes on in 64 bits
    ("corvane.union(3, lambda i: [P(), P({(0,): A, (): -3}), P({(0,): A, (): -3})][i])", B),
    ("corvane.union(3, lambda i: [P({(1,): 1}), P({(0,): A, (): -3}), P({(0,): A, (): -3})][i])", B),
    ("corvane.symmetric_difference(3, lambda i: [P(), P({(0,): 32769, (): -1}), P({(0,): 32769, (): -1})][i])",
     B),
    ("corvane.symmetric_difference(3, lambda i: [P(1), P({(0,): 32769, (): -1}), P({(0,): 32769, (): -1})][i])",
     B),
    ("corvane.product([P({(0,): S}), P({(1,): S}), P({(0,): 1, (): -1})])", B),
    ("corvane.product(Arr([P({(0,): S}), P({(0,): S}), P(0)]))", I),
    # BIG**3 x (1 - x), 0 for a binary x, with a running product past 2**63
    ("corvane.product([P({(0,): BIG})] * 3 + [P({(0,): -1, (): 1})])", B),
    # a power whose power on the way does not fit: 73 (x_0 - x_1) ... (x_12 - x_13) to the fourth has
    # coefficients of 73**4 * 2**7, to the fifth 73**5 again
    ("PAIRS ** 5", B),
    ("(Arr([PAIRS]) ** 5)[0]", B),
    # terms that meet across the arguments of a constructor
    ("P(((0,), BIG), ((0,), 1), ((0,), -1))", B),
    ("P({(0,): BIG, (1,): 3}, ((0,), 5), {(0,): -5, (1,): -3}, ((2,), 1))", I),
]


def pairs(cls):
    """73 (x_0 - x_1)(x_2 - x_3) ... (x_12 - x_13): 128 terms of 73 or -73."""
    return corvane.product([cls(73)] + [cls({(2 * i,): 1, (2 * i + 1,): -1}) for i in range(7)])


def evaluate(expr, cls):
    """The expression made with the integer class and with its real twin."""
    real, arrays = {B: (BR, (B_ARR, BR_ARR)), I: (IR, (corvane.IsingIntPolyArray, corvane.IsingPolyArray))}[cls]
    names = {"corvane": corvane, "A": A, "S": S, "H": H, "BIG": BIG}
    got = eval(expr, {**names, "P": cls, "Arr": arrays[0], "PAIRS": pairs(cls)})
    want = eval(expr, {**names, "P": real, "Arr": arrays[1], "PAIRS": pairs(real)})
    return got, want


@pytest.mark.parametrize("expr, cls", CASES, ids=[c[0] for c in CASES])
def test_a_result_that_fits_is_exact(expr, cls):
    got, want = evaluate(expr, cls)
    items = list(want.asdict().items())
    assert all(-BIG - 1 <= v <= BIG for _, v in items)
    assert type(got) in (B, I)  # an integer class (to_Binary changes the kind)
    assert list(got.asdict().items()) == [(key, int(v)) for key, v in items]


# Partial sums far past 2**63 on the way to a result that fits, against Python's
# exact integers (the real classes round at these sizes).
M31 = -2**31
PAST_64_BITS = [
    # the products 2**62 + 2**62 pass 2**63, and the sum comes back to 5
    ("corvane.pair_sum([P(t) for t in [M31] * 3 + [429496720] * 6"
     " + [497383, -497383, 518, -518, 24, -24, 6, -6, 1, -1, 1, -1]])", {(): 5}),
    ("corvane.einsum('i,i->', Arr([P(t) for t in [M31] * 5 + [5]]), Arr([P(t) for t in [M31, M31, BIG, BIG, 2, 1]]))",
     {(): 5}),
    # a zero factor after a running product of about 2**93
    ("corvane.product([P(M31), P(M31), P(M31), P(0)])", {}),
    ("corvane.product(Arr([P(BIG), P(BIG), P(BIG), P(0)]))", {}),
]


@pytest.mark.parametrize("cls", [B, I], ids=["binary", "ising"])
@pytest.mark.parametrize("expr, want", PAST_64_BITS, ids=[c[0] for c in PAST_64_BITS])
def test_partial_sums_past_64_bits_come_back_exact(expr, want, cls):
    arrays = {B: B_ARR, I: corvane.IsingIntPolyArray}
    got = eval(expr, {"corvane": corvane, "BIG": BIG, "M31": M31, "P": cls, "Arr": arrays[cls]})
    assert type(got) is cls and got.asdict() == want


@pytest.mark.parametrize("cls", [B, I], ids=["binary", "ising"])
@pytest.mark.parametrize("values", [[BIG] + [1] * 6, dict(enumerate([BIG] + [1] * 6))], ids=["list", "dict"])
def test_a_value_whose_sum_passes_64_bits_and_comes_back(cls, values):
    # terms of about 2**62: the first three pass 2**63
    p = cls({(0, 1): BIG, (0, 2): BIG, (0, 3): BIG, (0, 4): -BIG, (0, 5): -BIG, (0, 6): -BIG, (): 5})
    assert p.decode(values) == 5
    with pytest.raises(OverflowError):
        cls({(0, 1): BIG, (0, 2): BIG, (0, 3): BIG, (0, 4): -BIG}).decode(values)


@pytest.mark.parametrize("expr, cls", [
    ("P({(0,): A}) ** 2", B),
    ("P({(0,): A, (): -3}) ** 4", B),
    ("P({(0,): S, (1,): S}) * P({(0,): S, (1,): S})", I),
    ("P({(0,): -2**31}) ^ P({(1,): 1})", B),
    ("corvane.sum_poly(3, lambda i: [P({(0,): BIG}), P({(0,): 1}), P({(0,): 1})][i])", B),
    ("Arr([P({(0,): BIG}), P({(0,): 1}), P({(0,): -1}), P({(0,): 1})]).sum()", B),
    ("PAIRS ** 4", B),
    ("P(((0,), BIG), ((0,), 1))", B),
])
def test_a_result_that_does_not_fit_still_raises(expr, cls):
    with pytest.raises(OverflowError):
        evaluate(expr, cls)


@pytest.mark.parametrize("start, stmt, terms", [
    ({(0,): 2**30, (1,): 1}, "p ^= P()", {(0,): 2**30, (1,): 1}),
    ({(0,): BIG, (1,): 1}, "p |= P({(0,): 1})", {(0,): 1, (1,): 1, (0, 1): -1}),
    ({(0,): A, (): -3}, "p *= p", {(0,): 2147210235, (): 9}),
])
def test_in_place_forms_keep_the_object_and_its_symbol(start, stmt, terms):
    p = B(start)
    p.symbol = "z"
    scope = {"p": p, "P": B}
    exec(stmt, scope)
    assert scope["p"] is p and p.symbol == "z" and p.asdict() == terms


def test_in_place_overflow_of_the_result_leaves_the_object():
    p = B({(0,): -2**31, (1,): 5})
    with pytest.raises(OverflowError):
        p ^= B({(1,): 1, (0,): 1})
    assert p.asdict() == {(0,): -2**31, (1,): 5}


@pytest.mark.parametrize("expr", [
    "grid.sum(axis=0)", "grid.T.sum(axis=1)", "grid.sum(axis=(0, 1))", "grid.reshape(3, 2, 1).sum(axis=(0, 2))",
])
def test_axis_sums_are_exact_per_element(expr):
    # Column 0 passes 2**31 on its way to 2**31 - 1; column 1 stays small.
    rows = [[BIG, 1], [1, 2], [-1, -3]]

    def run(cls, arr):
        grid = arr([[cls({(0,): v}) for v in row] for row in rows])
        out = eval(expr, {"grid": grid})
        return [p.asdict() for p in (out.flatten() if hasattr(out, "flatten") else [out])]

    want = run(BR, BR_ARR)
    assert run(B, B_ARR) == [{key: int(v) for key, v in d.items()} for d in want]


def test_an_axis_sum_element_that_does_not_fit_raises():
    grid = B_ARR([[B({(0,): BIG}), B({(0,): 1})], [B({(0,): 1}), B({(0,): 0})]])
    with pytest.raises(OverflowError):
        grid.sum(axis=1)


def queued_coefficient_overflow(cls, n):
    # q_0's sum leaves 32 bits while its terms wait in the queue, then a
    # product's own coefficient does not fit.
    a, b = [cls()] * n, [cls(1)] * n
    a[20000:20005] = [cls({(0,): BIG}), cls({(0,): 1}), cls({(1,): S}), cls({(0,): -1}), cls({(1,): S})]
    b[20002], b[20004] = cls(S), cls(-S)
    return a, b


def queued_sum_overflow(cls, n):
    # Every element a term of its own; q_0's sum leaves 32 bits and comes back.
    a = [cls({(k,): 1}) for k in range(n)]
    a[0] = a[2000] = cls({(0,): 2**30})
    a[3000] = cls({(0,): -2**30})
    return a, [cls(1)] * n


@pytest.mark.parametrize("rows", [200, 512], ids=["queued", "on threads"])
@pytest.mark.parametrize("operands", [queued_coefficient_overflow, queued_sum_overflow])
def test_a_long_einsum_past_32_bits_keeps_every_term_in_order(rows, operands):
    # Long enough for the terms to wait in a queue (and, at 512 x 512, for
    # the sum to be tried in shares on several threads).
    def run(cls, arr):
        a, b = operands(cls, rows * rows)
        got = corvane.einsum("ij,ij->", arr(a).reshape(rows, rows), arr(b).reshape(rows, rows))
        return list(got.asdict().items())

    want = run(BR, BR_ARR)
    assert run(B, B_ARR) == [(key, int(v)) for key, v in want]


@pytest.mark.parametrize("kind, objective", [
    # x_0 x_0 = x_0: three penalties of 2**30 x_0, and the objective's -2**31 x_0
    ("Binary", {(0,): -2**31, (2,): 5, (0, 2): 7, (): BIG}),
    # s_0 s_0 = 1: three penalties of 2**30, and the objective's constant -2**31
    ("Ising", {(): -2**31, (0,): 3, (0, 2): -7}),
])
def test_a_model_whose_penalties_pass_32_bits_on_the_way(kind, objective):
    from corvane.constraint import equal_to

    def build(suffix, w):
        P = getattr(corvane, kind + suffix + "Poly")
        constraints = getattr(corvane, kind + suffix + "Constraints")()
        for _ in range(3):
            constraints.append(equal_to(P({(0,): 1}), 0) * w)
        return getattr(corvane, kind + suffix + "QuadraticModel")(P(objective), constraints)

    got, want = build("Int", 2**30), build("", float(2**30))
    assert list(got.logical_model_poly.asdict().items()) == [
        (key, int(v)) for key, v in want.logical_model_poly.asdict().items()]
    (matrix, constant), (real_matrix, real_constant) = got.logical_model_matrix, want.logical_model_matrix
    assert (matrix.to_numpy() == real_matrix.to_numpy()).all() and constant == real_constant
    assert type(constant) is int


@pytest.mark.parametrize("kind", ["Binary", "Ising"])
def test_a_model_matrix_whose_pair_penalties_pass_32_bits_on_the_way(kind):
    # The pair x_0 x_1 of the penalties weighs 2 * 2**30, then falls back to
    # 2: the cells of pairs are placed on the wide road too.
    from corvane.constraint import equal_to

    def build(suffix, number):
        P = getattr(corvane, kind + suffix + "Poly")
        pair = P({(0,): number(1), (1,): number(1)})
        value = number(1 if kind == "Binary" else 0)  # a penalty of the square, with the pair in it
        constraints = getattr(corvane, kind + suffix + "Constraints")(
            [equal_to(pair, value) * number(2**30), equal_to(pair, value) * number(1 - 2**30)])
        return getattr(corvane, kind + suffix + "QuadraticModel")(P({(1, 2): number(3)}), constraints)

    got, want = build("Int", int), build("", float)
    (matrix, constant), (real_matrix, real_constant) = got.logical_model_matrix, want.logical_model_matrix
    assert (matrix.to_numpy() == real_matrix.to_numpy()).all() and constant == real_constant
    assert (matrix.to_numpy() == 2).sum() == 1  # the pair's cell


@pytest.mark.parametrize("kind", ["Binary", "Ising"])
def test_a_model_constant_that_passes_32_bits_with_the_penalties_raises(kind):
    from corvane.constraint import equal_to

    P = getattr(corvane, kind + "IntPoly")
    m = getattr(corvane, kind + "IntQuadraticModel")(
        P({(): BIG, (0,): 1}), equal_to(P({(1,): 1}), 1 if kind == "Binary" else -1))
    for read in ("logical_model_matrix", "logical_model_poly"):
        with pytest.raises(OverflowError):
            getattr(m, read)


@pytest.mark.parametrize("kind, objective, more", [
    # the penalties' sum has more terms than the objective, so it is the base the objective is added into
    ("Binary", {(0,): -2**31, (3,): 5}, ({(1,): 1, (2,): 1}, 1)),
    ("Binary", {(0,): -2**31}, ({(1,): 1, (2,): 1, (4,): 1}, 2)),
    ("Ising", {(): -2**31, (3,): 5}, ({(1,): 1, (2,): 1}, 0)),
])
def test_a_model_whose_penalties_outnumber_the_objective_and_pass_32_bits(kind, objective, more):
    from corvane.constraint import equal_to

    def build(suffix, number):
        P = getattr(corvane, kind + suffix + "Poly")
        constraints = getattr(corvane, kind + suffix + "Constraints")()
        for _ in range(3):
            constraints.append(equal_to(P({(0,): number(1)}), number(0)) * number(2**30))
        terms, value = more
        constraints.append(equal_to(P({key: number(c) for key, c in terms.items()}), number(value)) * number(3))
        return getattr(corvane, kind + suffix + "QuadraticModel")(
            P({key: number(c) for key, c in objective.items()}), constraints)

    got, want = build("Int", int), build("", float)
    assert len(want.logical_model_poly.asdict()) > len(objective)
    assert list(got.logical_model_poly.asdict().items()) == [
        (key, int(v)) for key, v in want.logical_model_poly.asdict().items()]


@pytest.mark.parametrize("kind, objective", [
    ("Binary", {(0,): -2**31, (0, 1): 2, (): 3}),
    ("Ising", {(): -2**31, (0,): 3, (0, 1): 2}),
])
@pytest.mark.parametrize("weight", [1, 2**30], ids=["fits", "passes 32 bits"])
def test_the_model_matrix_keeps_edits_of_its_view(kind, objective, weight):
    # The model's own matrix is the start of its logical model matrix on
    # either road.
    from corvane.constraint import equal_to

    P = getattr(corvane, kind + "IntPoly")
    constraints = getattr(corvane, kind + "IntConstraints")()
    for _ in range(3):
        constraints.append(equal_to(P({(0,): 1}), 0) * weight)
    m = getattr(corvane, kind + "IntQuadraticModel")(P(objective), constraints)
    m.logical_matrix[0][0, 1] = 7
    assert m.logical_model_matrix[0][0, 1] == 7
    # a view enlarged by hand: the model matrix is still exactly n by n
    m.logical_matrix[0].resize(4)
    assert m.logical_model_matrix[0].size() == 2 and m.logical_model_matrix[0][0, 1] == 7


METHOD = corvane.QuadratizationMethod


@pytest.mark.parametrize("kind, terms, method, multiplier", [
    # the pair x_0 x_1 of both reductions passes 2**31 before the quadratic term brings it back
    ("Binary", {(0, 1, 2): 2**30, (0, 1, 3): 2**30, (0, 1): -2**30}, METHOD.ISHIKAWA_KZFD, None),
    ("Binary", {(0, 1, 2): 2**30, (0, 1, 3): 2**30, (0, 1): -2**30}, METHOD.ISHIKAWA, None),
    # the substituted pair's weight is 2**31, a quarter of it fits
    ("Binary", {(0, 1, 2): 2**30, (0, 1, 3): 2**30, (0, 1): -2**30}, METHOD.SUBSTITUTION, 0.25),
    ("Binary", {(0, 1, 2): 2**30, (0, 1, 3): 2**30, (0, 1): -2**30}, METHOD.SUBSTITUTION_KZFD, 0.25),
    # the constant of the two reductions passes 2**31 on its way to 2**30
    ("Ising", {(0, 1, 2): 2**29, (0, 1, 3): 2**29, (): -2**31}, METHOD.DEFAULT, None),
    # a reduction's constant term alone, 3 * 2**30, does not fit
    ("Ising", {(0, 1, 2): 2**30, (): -2**31}, METHOD.DEFAULT, None),
])
def test_a_reduction_whose_sums_pass_32_bits_on_the_way(kind, terms, method, multiplier):
    cls = getattr(corvane, kind + "IntQuadraticModel")
    before = cls.substituion_multiplier
    try:
        if multiplier is not None:
            cls.substituion_multiplier = multiplier

        def logical(suffix, number):
            poly = getattr(corvane, kind + suffix + "Poly")({key: number(v) for key, v in terms.items()})
            return getattr(corvane, kind + suffix + "QuadraticModel")(poly, method).logical_model_poly

        got, want = logical("Int", int), logical("", float)
    finally:
        cls.substituion_multiplier = before
    assert list(got.asdict().items()) == [(key, int(v)) for key, v in want.asdict().items()]


@pytest.mark.parametrize("terms, method, multiplier", [
    # the new variable's own coefficient 3 * 2**30 meets nothing
    ({(0, 1, 2, 4): -2**30, (0, 1, 3, 4): -2**30, (0, 4): 2**30}, METHOD.ISHIKAWA_KZFD, None),
    # the substitution's penalty of weight 2**31
    ({(0, 1, 2): 2**30, (0, 1, 3): 2**30, (0, 1): -2**30}, METHOD.SUBSTITUTION, None),
    # penalty factors near and past 2**63
    ({(0, 1, 2): BIG}, METHOD.SUBSTITUTION, 2e9),
    ({(0, 1, 2): BIG}, METHOD.SUBSTITUTION, 1e10),
])
def test_a_reduction_whose_result_does_not_fit_raises(terms, method, multiplier):
    cls = corvane.BinaryIntQuadraticModel
    before = cls.substituion_multiplier
    try:
        if multiplier is not None:
            cls.substituion_multiplier = multiplier
        with pytest.raises(OverflowError):
            cls(B(terms), method).logical_model_poly
    finally:
        cls.substituion_multiplier = before


@pytest.mark.parametrize("relation, constant", [
    ("le", 2**30), ("le", -2**30), ("ge", 2**30), ("ge", 2**30 - 1), ("clamp", 2**30),
])
def test_an_ising_inequality_whose_doubled_polynomial_does_not_fit(relation, constant):
    # f = constant + s_0 + s_1: 2f, or the slack's constant lo + hi, leaves
    # 32 bits; 2f - y is small.
    build = {"le": lambda f, b: K.less_equal(f, b), "ge": lambda f, b: K.greater_equal(f, b),
             "clamp": lambda f, b: K.clamp(f, b - 1, b + 1)}[relation]

    def logical(suffix, number):
        P = getattr(corvane, "Ising" + suffix + "Poly")
        f = P({(): number(constant), (0,): number(1), (1,): number(1)})
        return (build(f, constant) + P()).logical_model_poly

    got, want = logical("Int", int), logical("", float)
    assert list(got.asdict().items()) == [(key, int(v)) for key, v in want.asdict().items()]


def test_integer_array_floor_division_by_the_32_bit_edges():
    a = B_ARR([B({(0,): BIG})])
    assert (a // [BIG])[0] == B({(0,): 1})
    assert (a // [-2**31])[0] == B({(0,): 0})
    with pytest.raises(ValueError):
        a // [2**31]

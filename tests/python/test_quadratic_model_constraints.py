"""Quadratic models with constraints: the numbering contract, the operators
that join polynomials, matrices and constraint objects into models, the model
operators, constraint checks and the term references a model hands out."""
import itertools
import os

import pytest

import corvane
from corvane import constraint as K
from _child import run_child
from _matrix_kinds import cells
from _model_kinds import KINDS, METHOD, Kind, all_kinds, int_kinds, matrix_of, real_kinds

B = Kind("Binary")
BI = Kind("BinaryInt")


def v(k, *indices):
    """The sum of the given variables."""
    p = k.poly()
    for i in indices:
        p += k.term(i)
    return p


def eq(k, *indices, value=1):
    """sum of x_i == value (binary) or == 2 * value - n (Ising, +1 counted as 1)."""
    return K.equal_to(v(k, *indices), k.num(value if k.binary else 2 * value - len(indices)))


def weights(refs):
    return [r[1] for r in refs]


# ---- numbering --------------------------------------------------------------------------------

@all_kinds
def test_objective_then_constraint_variables(k):
    m = k.model(k.term(10, 3) + k.term(3), eq(k, 3, 7))
    assert m.logical_mapping == {3: 0, 10: 1, 7: 2}
    assert m.num_logical_vars == 3 and m.num_input_vars == 3


@all_kinds
@pytest.mark.parametrize("objective, penalty, mapping, expected", [
    ({(1,): 1}, {(1,): 2}, {1: 0}, {(0,): 3}),
    ({(5,): 1}, {(1, 5): 2}, {5: 0, 1: 1}, {(0,): 1, (0, 1): 2}),
], ids=["known variable", "reversed pair"])
def test_constraints_over_renumbered_variables_take_the_logical_numbering(k, objective, penalty, mapping, expected):
    # The objective numbered the constraint's variables already, but not as
    # themselves (1 -> 0; 5 -> 0 and 1 -> 1, which reverses the pair): the
    # penalty lands on the logical variables, a pair's key in ascending order.
    def poly(terms):
        return k.poly(*[(key, k.num(c)) for key, c in terms.items()])
    m = k.model(poly(objective), K.penalty(poly(penalty)))
    assert m.logical_mapping == mapping and m.num_logical_vars == len(mapping)
    assert m.logical_model_poly == poly(expected)


@all_kinds
def test_reduction_variables_come_before_constraint_variables(k):
    m = k.model(k.term(1, 2, 3, c=-1), eq(k, 4))
    ancillaries = m.num_logical_vars - m.num_input_vars
    assert ancillaries == 1
    assert m.logical_mapping == {1: 0, 2: 1, 3: 2, 4: 4}


@all_kinds
def test_matrix_variables_then_constraint_variables(k):
    m = k.model(k.matrix(3), eq(k, 1, 5))
    assert m.logical_mapping == {0: 0, 1: 1, 2: 2, 5: 3}
    m0 = k.model(k.matrix(0), eq(k, 4, 2))
    assert m0.logical_mapping == {2: 0, 4: 1}
    m4 = k.model(k.matrix(4), eq(k, 3, 7) + eq(k, 5, 7))
    assert m4.logical_mapping[7] == 4 and m4.logical_mapping[5] == 5


@all_kinds
def test_slack_variables_follow_their_constraint(k):
    first = K.less_equal(v(k, 0, 1, 2, 3), 2 if k.binary else 0)
    m = k.model(first + eq(k, 2, 9))
    before_second = k.model(first).num_logical_vars
    assert before_second > 4
    assert m.logical_mapping[9] == before_second
    assert m.num_logical_vars == before_second + 1


@all_kinds
@pytest.mark.parametrize("taken", [lambda m: m.input_constraints[0][0],
                                   lambda m: m.check_constraints([0] * 20)[0][0][0]],
                         ids=["input_constraints", "check_constraints"])
def test_constraint_copied_out_of_a_model_publishes_in_its_own_variables(k, taken):
    # The model renumbers variables 5 and 6 to 1 and 2 and adds slack
    # variables; the copy it hands out knows nothing of that.
    objective = v(k, 0)
    one_hot = eq(k, 5, 6)
    assert taken(objective + one_hot).penalty == one_hot.penalty
    at_most = K.less_equal(v(k, 5, 6, 7, 8), 2 if k.binary else 0)
    with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
        taken(objective + at_most).penalty


@all_kinds
def test_cubic_constraint_keeps_a_penalty(k):
    m = k.model(k.term(0), K.penalty(k.term(5, 6, 7)))
    assert m.logical_mapping == {0: 0, 5: 1, 6: 2, 7: 3}
    assert m.num_logical_vars == 5
    assert m.logical_model_poly.degree() <= 2


# ---- polynomial + constraint objects -----------------------------------------------------------------

def constraint_operands(k, kind):
    c = eq(kind, 0, 1)
    return {"constraint": c, "term": c * kind.num(3), "list": c + eq(kind, 1, 2)}


@all_kinds
@pytest.mark.parametrize("form", ["constraint", "term", "list"])
def test_polynomial_plus_constraints_gives_a_model(k, form):
    p = k.term(0, 1, 2, c=2)
    for kind in (k, k.partner):
        operand = constraint_operands(k, kind)[form]
        m = p + operand
        result = k if kind is k and k == kind else k.real
        assert type(m) is (k.model if kind == k else k.real.model), (kind, form)
        expected_weights = {"constraint": [1], "term": [3], "list": [1, 1]}[form]
        assert weights(m.input_constraints) == expected_weights
        assert all(type(w) is result.number for w in weights(m.input_constraints))
        assert m.logical_poly == k.model(p).logical_poly or kind != k
        if form == "list":
            assert type(operand + p) is type(m)
            assert (operand + p).logical_model_poly == m.logical_model_poly


@all_kinds
def test_polynomial_in_place_plus_gives_a_new_model(k):
    p = k.term(0, 1)
    q = p
    p += eq(k, 0, 1)
    assert type(p) is k.model and type(q) is k.poly and q == k.term(0, 1)
    r = k.term(0)
    r += eq(k, 0, 1) + eq(k, 1, 2)
    assert len(r.input_constraints) == 2
    # A term, or the other coefficient type: Python falls back to __add__.
    s = k.term(0)
    s += eq(k.partner, 0, 1) * k.partner.num(2)
    assert type(s) is k.real.model and weights(s.input_constraints) == [2]


def test_integer_polynomial_with_real_constraint_takes_the_default_symbol():
    p = BI.term(0, c=2)
    p.symbol = "z"
    m = p + eq(B, 0, 1)
    assert type(m) is corvane.BinaryQuadraticModel
    assert m.input_poly.symbol == "q" and m.input_poly == B.term(0, c=2)


@all_kinds
def test_empty_list_and_other_variable_kind(k):
    p = k.term(0, 1, 2)
    assert (p + k.cls("Constraints")()).logical_poly == k.model(p).logical_poly
    other = Kind(("Ising" if k.binary else "Binary") + ("Int" if k.is_int else ""))
    # No model overload takes it; the polynomial's last overload then fails to
    # read it as a term.
    with pytest.raises((TypeError, RuntimeError)):
        p + eq(other, 0, 1)


# ---- constraint objects + polynomial or matrix ------------------------------------------------------

@all_kinds
def test_constraint_plus_polynomial(k):
    c = eq(k, 2, 9)
    for poly_kind in (k, k.partner):
        p = poly_kind.term(2, 5)
        for left in (c, c * k.num(2)):
            m = left + p
            assert type(m) is (k.model if poly_kind == k else k.real.model)
            assert m.logical_mapping == {2: 0, 5: 1, 9: 2}
    # A list takes no polynomial itself; the polynomial's reflected addition
    # makes the same model.
    lst = c + eq(k, 5)
    assert (lst + k.term(2, 5)).logical_model_poly == (k.term(2, 5) + lst).logical_model_poly


@all_kinds
def test_constraint_objects_plus_matrix_both_orders(k):
    c = eq(k, 1, 5)
    for mat_kind in (k, k.partner):
        mat = matrix_of(mat_kind, [[2, 1, 0], [0, 0, 0], [0, 0, 0]])
        for operand, n_terms in ((c, 1), (c * k.num(3), 1), (c + eq(k, 0, 1), 2)):
            for m in (operand + mat, mat + operand):
                assert type(m) is (k.model if mat_kind == k else k.real.model)
                assert m.logical_mapping == {0: 0, 1: 1, 2: 2, 5: 3}
                assert len(m.input_constraints) == n_terms
                got, constant = m.input_matrix
                assert cells(got)[:6] == [2, 1, 0, 0, 0, 0] and constant == 0
    with pytest.raises(TypeError):
        c + Kind(("Ising" if k.binary else "Binary")).matrix(2)


# ---- model constructors with constraints ----------------------------------------------------------------

@all_kinds
def test_constructor_forms_and_weights(k):
    c = eq(k, 2, 5)
    assert weights(k.model(c).input_constraints) == [1] and type(k.model(c).input_constraints[0][1]) is k.number
    assert weights(k.model(constraint=c * k.num(2)).input_constraints) == [2]
    assert k.model(c).logical_mapping == {2: 0, 5: 1}
    assert k.model(c).logical_poly == k.poly()
    p = k.term(0, 1)
    lst = c + eq(k, 0, 9)
    for m in (k.model(p, c), k.model(poly=p, constraint=c * k.num(1), method=METHOD.ISHIKAWA), k.model(p, lst)):
        assert m.logical_mapping[0] == 0 and m.logical_mapping[2] == 2
    mat = k.matrix(2)
    for m in (k.model(mat, c), k.model(mat, k.num(3), c * k.num(1)), k.model(matrix=mat, constant=k.num(3),
                                                                               constraint=lst)):
        assert m.logical_mapping[2] == 2
    assert k.model(p, k.cls("Constraints")()).logical_poly == k.model(p).logical_poly


@real_kinds
def test_real_classes_take_integer_arguments(k):
    ik = k.partner
    d = eq(ik, 3, 7)
    real = k.model(d)
    as_int = ik.model(d)
    assert real.logical_mapping == as_int.logical_mapping
    assert real.logical_model_poly == as_int.logical_model_poly
    assert weights(real.input_constraints) == [1.0] and type(real.input_constraints[0][1]) is float
    with pytest.raises(TypeError):
        k.model(constraint=d)
    with pytest.raises(TypeError):
        k.model(d, METHOD.DEFAULT)
    # An integer model holding an inequality, converted.
    le = K.less_equal(v(ik, 0, 1, 2, 3), 2 if k.binary else 0)
    source = ik.model(ik.term(0, 1, 2, c=2), le * 3)
    converted = k.model(source)
    assert converted.logical_model_poly == source.logical_model_poly
    assert converted.num_logical_vars == source.num_logical_vars
    assert weights(converted.input_constraints) == [3.0]
    # A real matrix with an int constant and integer constraints keeps its entries.
    mat = matrix_of(k, [[0, 0.5], [0, -1.5]])
    m = k.model(mat, 3, d)
    got, constant = m.input_matrix
    assert [got[0, 1], got[1, 1]] == [0.5, -1.5] and constant == 3.0
    with pytest.raises(TypeError):
        k.model(mat, 3.0, d)
    # Integer polynomial with real constraints, and the other mixtures.
    assert type(k.model(ik.term(0, 1), eq(k, 0, 1))) is k.model
    assert type(k.model(ik.matrix(2), eq(k, 0, 1) * 2.0)) is k.model
    assert type(k.model(ik.matrix(2), 4, eq(ik, 0, 1) + eq(ik, 1, 2))) is k.model


@real_kinds
@pytest.mark.parametrize("form", ["constraint", "term", "list"])
@pytest.mark.parametrize("objective", ["real poly", "int poly", "real matrix", "real matrix, int constant",
                                       "none"])
def test_real_classes_build_integer_constraints_as_the_integer_class_does(k, form, objective):
    # The integer constraints are built with their integer generators (a slack inequality here), each term
    # keeping its weight; an objective that is integral gives the integer model's logical model, converted.
    ik = k.partner
    le = K.less_equal(v(ik, 0, 1, 2), 2 if k.binary else 1)
    operand = {"constraint": le, "term": le * 3, "list": le * 3 + eq(ik, 1, 4) * 2}[form]
    weights_wanted = {"constraint": [1.0], "term": [3.0], "list": [3.0, 2.0]}[form]
    args, int_args = {
        "real poly": ((k.term(0, 1, c=2),), (ik.term(0, 1, c=2),)),
        "int poly": ((ik.term(0, 1, c=2),), (ik.term(0, 1, c=2),)),
        "real matrix": ((matrix_of(k, [[2, 1], [0, -1]]),), (matrix_of(ik, [[2, 1], [0, -1]]),)),
        "real matrix, int constant": ((matrix_of(k, [[2, 1], [0, -1]]), 5), (matrix_of(ik, [[2, 1], [0, -1]]), 5)),
        "none": ((), ()),
    }[objective]
    if form == "constraint" and objective == "none":
        pytest.skip("the lone integer constraint is test_real_classes_take_integer_arguments'")
    m = k.model(*args, operand)
    want = ik.model(*int_args, operand)
    assert type(m) is k.model
    assert weights(m.input_constraints) == weights_wanted
    assert all(type(w) is float for w in weights(m.input_constraints))
    assert all(type(c) is k.cls("Constraint") for c, _ in m.input_constraints)
    assert m.logical_mapping == want.logical_mapping and m.num_logical_vars == want.num_logical_vars
    assert m.logical_model_poly == want.logical_model_poly
    assert list(m.logical_model_poly.asdict().items()) == [
        (key, float(c)) for key, c in want.logical_model_poly.asdict().items()]
    with pytest.raises(TypeError):
        k.model(*args, constraint=operand)


def constraint_operand(k, form):
    c = eq(k, 0, 1)
    return {"constraint": c, "term": c * k.num(2), "list": c * k.num(2) + eq(k, 1, 2)}[form]


def check_matrix_constant(m, k, rows, constant):
    # The objective is the matrix's polynomial plus the constant, whatever
    # constraint operand came with it.
    assert m.input_matrix[1] == constant
    assert m.input_poly == k.model(matrix_of(k, rows), k.num(constant)).input_poly


MATRIX_ROWS = [[1, 2, 0], [0, 0, 3], [0, 0, -1]]


@all_kinds
@pytest.mark.parametrize("form", ["constraint", "term", "list"])
def test_matrix_constant_with_constraints_of_the_own_kind(k, form):
    m = k.model(matrix_of(k, MATRIX_ROWS), k.num(5), constraint_operand(k, form))
    check_matrix_constant(m, k, MATRIX_ROWS, 5)
    m = k.model(matrix=matrix_of(k, MATRIX_ROWS), constant=k.num(5), constraint=constraint_operand(k, form))
    check_matrix_constant(m, k, MATRIX_ROWS, 5)


@real_kinds
@pytest.mark.parametrize("form", ["constraint", "term", "list"])
@pytest.mark.parametrize("matrix_int, constraint_int", [(True, False), (True, True), (False, True)])
def test_matrix_constant_with_constraints_of_mixed_kinds(k, form, matrix_int, constraint_int):
    mk = k.partner if matrix_int else k
    ck = k.partner if constraint_int else k
    m = k.model(matrix_of(mk, MATRIX_ROWS), 5, constraint_operand(ck, form))
    assert type(m) is k.model
    check_matrix_constant(m, k, MATRIX_ROWS, 5)


@real_kinds
def test_real_polynomial_with_integer_constraints_keeps_its_real_coefficients(k):
    ik = k.partner
    le = K.less_equal(v(ik, 0, 1, 2), 2 if k.binary else 1)
    objective = k.term(0, c=0.25) + k.term(5, c=-1.5)
    m = k.model(objective, le * 3)
    assert m.input_poly == objective
    assert m.logical_mapping[0] == 0 and m.logical_mapping[5] == 1
    assert m.logical_poly == k.term(0, c=0.25) + k.term(1, c=-1.5)
    # The weighted integer penalty: that of the integer model over the same variables, less its objective.
    integer = k.model(ik.model(ik.term(0) + ik.term(5), le * 3))
    assert integer.logical_mapping == m.logical_mapping
    assert m.logical_model_poly == integer.logical_model_poly - k.term(0) - k.term(1) + m.logical_poly


@real_kinds
def test_real_model_takes_a_bare_integer_constraint(k):
    ik = k.partner
    le = K.less_equal(v(ik, 0, 1, 2), 2 if k.binary else 1)
    m = k.model(k.term(0, c=0.5))
    same = m
    m += le
    assert m is same and weights(m.input_constraints) == [1.0]
    assert type(m.input_constraints[0][0]) is k.cls("Constraint")
    added = k.model(k.term(0, c=0.5)) + le
    assert type(added) is k.model and added.logical_model_poly == m.logical_model_poly
    assert (le + k.model(k.term(0, c=0.5))).logical_model_poly == m.logical_model_poly
    # The integer build of the same objective, converted, with the objective's half added back.
    want = k.model(ik.model(ik.term(0), le)).logical_model_poly - k.term(0, c=0.5)
    assert m.logical_model_poly == want


@int_kinds
def test_integer_classes_refuse_real_arguments(k):
    with pytest.raises(TypeError):
        k.model(eq(k.real, 0, 1))
    with pytest.raises(TypeError):
        k.model(k.term(0), eq(k.real, 0, 1))


def test_method_rules_the_penalties_too():
    p = B.term(0, 1, 2)
    c = K.penalty(B.term(0, 1, 3))
    m = B.model(p, c, METHOD.SUBSTITUTION)
    # The pair (0, 1) substituted in the objective is reused by the penalty.
    assert m.num_logical_vars == 5
    assert B.model(p, c).num_logical_vars == 6


# ---- logical model ------------------------------------------------------------------------------------

def test_weighted_penalty_sum():
    pen = K.penalty(B.poly(((0,), 1.0), ((1,), 1.0), ((0, 1), -2.0), ((), 1.0)))
    m = B.model(B.term(0, c=2), pen * 3.0)
    assert m.logical_model_poly == B.poly(((0,), 5.0), ((1,), 3.0), ((0, 1), -6.0), ((), 3.0))
    mat, constant = m.logical_model_matrix
    assert cells(mat) == [5, -6, 3] and constant == 3
    assert cells(m.logical_matrix[0]) == [2, 0, 0]
    zero = B.model(B.term(0, c=2), pen * 0.0)
    assert zero.logical_model_poly == zero.logical_poly


@all_kinds
@pytest.mark.parametrize("objective, penalty", [
    ([(0, 1), (1, 2), (0,)], [(0,)]),  # the objective is the larger side of the sum
    ([(0,)], [(0, 1), (1, 2), (2,)]),  # the penalties are
    ([(0, 1), (1, 2), (0,)], None),
], ids=["objective larger", "penalties larger", "no constraint"])
def test_logical_model_poly_takes_the_kinds_symbol(k, objective, penalty):
    p = k.poly(*((key, k.num(2)) for key in objective))
    p.symbol = "z"
    m = k.model(p) if penalty is None else k.model(p, K.penalty(k.poly(*((key, k.num(1)) for key in penalty))))
    assert m.input_poly.symbol == "z"
    assert m.logical_model_poly.symbol == k.symbol and m.logical_poly.symbol == k.symbol


@pytest.mark.parametrize("weight", [0.0, -0.0])
def test_zero_weight_leaves_out_even_an_infinite_penalty(weight):
    # (1e200 x0 - x1)^2 holds inf x0: a zero weight times it would be NaN,
    # so the term must be left out, not added as 0 * penalty.
    pen = K.equal_to(1e200 * B.term(0) - B.term(1), 0)
    m = B.model(B.term(0) + B.term(2), pen * weight)
    assert m.logical_model_poly == m.logical_poly
    mat, constant = m.logical_model_matrix
    assert cells(mat) == [1, 0, 0, 1, 0, 0] and constant == 0
    assert cells(B.model(B.term(0) + B.term(2), pen * 1.0).logical_model_matrix[0])[0] == float("inf")


@all_kinds
def test_matrix_model_grows_for_constraint_variables(k):
    mat = matrix_of(k, [[0, 4], [0, 0]])
    m = k.model(mat, k.num(1), K.penalty(k.term(7) + k.num(2)))
    assert m.num_logical_vars == 3
    total, constant = m.logical_model_matrix
    assert total.size() == 3 and total[0, 1] == 4 and total[2, 2] == 1 and constant == 3
    assert m.logical_matrix[0].size() == 3


# ---- model operators --------------------------------------------------------------------------------------

@all_kinds
def test_in_place_addition_extends_the_model(k):
    m = k.model(k.term(0, 1, 2))
    before = m.num_logical_vars
    logical = m.logical_poly
    view = m.logical_matrix[0]
    same = m
    m += eq(k, 1, 5)
    assert m is same
    assert m.logical_mapping[1] == 1 and m.logical_mapping[5] == before
    assert m.logical_poly == logical
    assert m.logical_matrix[0] is view and view.size() == before + 1
    m += eq(k, 0, 5) * k.num(2)
    m += eq(k, 0, 1) + eq(k, 1, 2)
    assert weights(m.input_constraints) == [1, 2, 1, 1]


@all_kinds
def test_plus_leaves_the_model_and_orders_terms_last(k):
    m = k.model(k.term(0, 1), eq(k, 0, 1))
    c = eq(k, 1, 9)
    a, b = m + c, c + m
    assert len(m.input_constraints) == 1 and m.num_logical_vars == 2
    assert a.logical_model_poly == b.logical_model_poly
    assert [str(r) for r in a.input_constraints] == [str(r) for r in b.input_constraints]
    assert str(a.input_constraints[-1][0]) == str(c)


@real_kinds
def test_real_model_takes_integer_constraints_in_place(k):
    m = k.model(k.term(0))
    same = m
    m += eq(k.partner, 0, 1) * 3
    assert m is same and weights(m.input_constraints) == [3.0]


@int_kinds
def test_integer_model_with_real_constraint_becomes_real(k):
    m = k.model(k.term(0, 1, c=2), eq(k, 0, 1))
    old = m
    m += eq(k.real, 1, 2)
    assert type(m) is k.real.model and m is not old
    assert len(old.input_constraints) == 1 and len(m.input_constraints) == 2
    assert weights(m.input_constraints) == [1.0, 1.0]
    assert type(old + eq(k.real, 0, 1)) is k.real.model
    assert type(eq(k.real, 0, 1) * 2.0 + old) is k.real.model


@all_kinds
def test_failed_addition_leaves_no_trace(k):
    m = k.model(k.term(0, 1), eq(k, 1, 2))
    before = (m.num_logical_vars, dict(m.logical_mapping), len(m.input_constraints))
    broken = eq(k, 5, 6) + k.cls("Constraint")()  # the default constraint has no penalty generator
    with pytest.raises(RuntimeError):
        m += broken
    assert (m.num_logical_vars, dict(m.logical_mapping), len(m.input_constraints)) == before
    m += eq(k, 7, 8)
    assert m.logical_mapping[7] == before[0]
    with pytest.raises(RuntimeError):
        m + broken
    with pytest.raises(RuntimeError):
        k.model(k.term(0), broken)


@all_kinds
def test_copy_is_independent(k):
    m = k.model(k.term(0), eq(k, 0, 1))
    c = k.model(m)
    c += eq(k, 0, 9)
    assert len(m.input_constraints) == 1 and m.num_logical_vars == 2


# ---- checks and references ----------------------------------------------------------------------------

@all_kinds
def test_check_constraints_sources(k):
    lo, hi = k.values
    m = k.model(k.poly(), eq(k, 0, 1))
    assert [ok for _, ok in m.check_constraints([hi, lo])] == [True]
    assert [ok for _, ok in m.check_constraints([hi, hi])] == [False]
    assert [ok for _, ok in m.check_constraints({0: hi, 1: lo, 9: hi})] == [True]
    assert [ok for _, ok in m.check_constraints(lambda i: hi if i == 0 else lo)] == [True]
    with pytest.raises(IndexError, match="list size is too small"):
        m.check_constraints([hi])
    with pytest.raises(IndexError, match="^_Map_base::at$"):
        m.check_constraints({0: hi})
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        m.check_constraints(lambda i: 0.5)
    with pytest.raises(ZeroDivisionError):
        m.check_constraints(lambda i: 1 // 0)


@all_kinds
@pytest.mark.parametrize("source", ["list", "dict", "callable"])
def test_check_constraints_pairs_follow_the_terms(k, source):
    # One (reference, satisfied) pair per term, in the terms' order, each
    # referring to its own term and judged by that term's own test: exactly
    # one of x0, x1 "up" (weight 2), none of x1, x2 "up" (weight 3).
    lo, hi = k.values
    given = {"list": list, "dict": lambda vs: dict(enumerate(vs)), "callable": lambda vs: (lambda i: vs[i])}[source]
    m = k.model(k.poly(), eq(k, 0, 1) * k.num(2) + eq(k, 1, 2, value=0) * k.num(3))
    for values in itertools.product([lo, hi], repeat=3):
        up = [x == hi for x in values]
        wanted = [up[0] + up[1] == 1, up[1] + up[2] == 0]
        got = m.check_constraints(given(list(values)))
        assert [(ref[1], ok) for ref, ok in got] == [(2, wanted[0]), (3, wanted[1])], values
    got = m.check_constraints(given([hi, lo, lo]))
    got[1][0][1] = k.num(7)
    assert weights(m.input_constraints) == [2, 7]


def test_check_constraints_callable_is_asked_per_occurrence():
    calls = []
    m = B.model(K.penalty(B.term(0, 1) + B.term(0), eq=1))

    def value_of(i):
        calls.append(i)
        return 1

    assert m.check_constraints(value_of)[0][1] is False
    assert sorted(calls) == [0, 0, 1]


@all_kinds
def test_term_references_read_and_write_the_stored_terms(k):
    m = k.model(k.term(0), eq(k, 0, 1))
    ref = m.input_constraints[0]
    assert ref[1] == 1
    ref *= k.num(4)
    assert m.input_constraints[0][1] == 4
    assert m.logical_model_poly == k.model(k.term(0), eq(k, 0, 1) * k.num(4)).logical_model_poly
    checked = m.check_constraints([1, 1] if k.binary else [1, 1])[0][0]
    checked[1] = k.num(0)
    assert m.logical_model_poly == m.logical_poly


@all_kinds
def test_references_outlive_their_model_and_its_growth(k):
    run_child(f"""
        import gc
        import corvane
        from corvane import constraint as K
        M, P = corvane.{k.prefix}QuadraticModel, corvane.{k.prefix}Poly
        one = {k.num(1)!r}
        def var(i):
            return P(((i,), one))
        m = M(var(0), K.penalty(var(0) + var(1)))
        refs = m.input_constraints
        checks = m.check_constraints([1, 1])
        for i in range(200):
            m += K.penalty(var(i) + var(i + 1))   # the term list moves its storage
        assert refs[0][1] == one and checks[0][0][1] == one
        refs[0][1] = one + one
        assert m.input_constraints[0][1] == one + one
        del m
        gc.collect()
        junk = [M(var(i), K.penalty(var(i))) for i in range(300)]
        assert refs[0][1] == one + one
        assert str(checks[0][0])
    """)


def test_callable_that_grows_the_model_during_a_check():
    run_child("""
        import corvane
        from corvane import constraint as K
        P = corvane.BinaryPoly
        m = corvane.BinaryQuadraticModel(P(((0,), 1.0)), K.penalty(P(((0, 1), 1.0)), eq=0))
        def value_of(i):
            global m
            for j in range(50):
                m += K.penalty(P(((100 + j,), 1.0)))
            return 1
        out = m.check_constraints(value_of)
        assert len(out) == 1 and out[0][1] is False
        assert out[0][0][1] == 1.0
        assert len(m.input_constraints) == 101
    """)


# ---- Ising models --------------------------------------------------------------------------------------

def test_ising_model_with_constraints_is_exact():
    k = Kind("Ising")
    m = k.model(k.term(0, 1, 2, c=1.5), K.penalty(k.term(0, 1, 3, c=-2.0)))
    total, n = m.num_logical_vars, 4
    mapping = m.logical_mapping
    free = [i for i in range(total) if i not in mapping.values()]
    poly = m.logical_model_poly
    for x in range(1 << n):
        xs = [(-1, 1)[(x >> i) & 1] for i in range(n)]
        values = [0] * total
        for i in range(n):
            values[mapping[i]] = xs[i]
        best = float("inf")
        for w in range(1 << len(free)):
            for j, f in enumerate(free):
                values[f] = (-1, 1)[(w >> j) & 1]
            best = min(best, poly.decode(values))
        want = 1.5 * xs[0] * xs[1] * xs[2] - 2.0 * xs[0] * xs[1] * xs[3]
        assert best == pytest.approx(want)


_LARGE_MODEL = """
import hashlib, itertools, os, random
import numpy as np
import corvane
from corvane.constraint import equal_to, less_equal, one_hot
if {one_cpu}:
    os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
n = 70
rng = random.Random(5)
d = [[rng.uniform(0.1, 3.0) for _ in range(n)] for _ in range(n)]
# Steps t -> t + 1 of a tour; the pairs of one city at two steps are also
# pairs of the column constraints, so that sums meet objective terms.
objective = corvane.BinaryPoly({{(t * n + a, (t + 1) % n * n + b): d[a][b]
                                 for t in range(n) for a in range(n) for b in range(n)}})
lines = [[t * n + c for c in range(n)] for t in range(n)]
if {columns}:
    lines += [[t * n + c for t in range(n)] for c in range(n)]
constraints = corvane.BinaryConstraints()
later = corvane.BinaryConstraints()
# Constraints of other generators among the one-hot ones when mixed: a
# linear penalty and a slack one (new variables), some added to the model
# afterwards.
v = [corvane.BinaryPoly(((j,), 1.0)) for j in range(6)]
others = [equal_to(v[0], 0) * 2.0, less_equal(v[1] + v[2] + v[3] + v[4], 2) * 1.5, equal_to(v[5], 0) * 1.0]
for i, line in enumerate(lines):
    if {mixed} and i % 40 == 3:
        (later if i > len(lines) // 2 else constraints).append(others[i % 3])
    x = [corvane.BinaryPoly(((j,), 1.0)) for j in line]
    (later if {mixed} and i > len(lines) // 2 else constraints).append(
        one_hot(corvane.sum_poly(len(x), lambda j: x[j])) * (1.7 + i / 7))
model = corvane.BinaryQuadraticModel(objective, constraints)
if {mixed}:
    model += later
qubo = model.logical_model_poly
# Every key's length, every key's indices and every coefficient's bits, in
# term order: as strict as the terms' repr (-0.0 and 0.0 differ) in a tenth
# of its time for the 680k terms.
terms = qubo.asdict()
packed = (np.fromiter(map(len, terms), np.int64), np.fromiter(itertools.chain.from_iterable(terms), np.int64),
          np.fromiter(terms.values(), np.float64))
digest = lambda b: hashlib.sha256(b).hexdigest()
print(qubo.count(), digest(b"".join(a.tobytes() for a in packed)), digest(str(qubo).encode()))
"""


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two CPUs")
@pytest.mark.parametrize("columns, mixed", [(True, False), (False, False), (True, True)],
                         ids=["penalties-larger", "objective-larger", "mixed-generators"])
def test_large_logical_model_poly_is_the_one_thread_sum(columns, mixed):
    # Above the size where the penalties and the sum are made on several
    # threads; one CPU makes them on one thread. Same terms, coefficients (bit
    # for bit), term order and printing.
    several = run_child(_LARGE_MODEL.format(one_cpu=False, columns=columns, mixed=mixed), timeout=300)
    one = run_child(_LARGE_MODEL.format(one_cpu=True, columns=columns, mixed=mixed), timeout=300)
    assert int(several.split()[0]) > 60000
    assert several == one


@pytest.mark.parametrize("a, b", [(0, 1), (598, 599)], ids=["first pair", "last pair"])
def test_a_large_model_sums_the_pair_its_penalty_shares_with_the_objective(a, b):
    # Enough distinct pairs for the sum of keys apart, and the shared pair in each bucket's place.
    n = 600
    P = corvane.BinaryPoly
    objective = P({(i, j): 1.0 for i in range(n) for j in range(i + 1, n)})
    m = corvane.BinaryQuadraticModel(objective, K.equal_to(P({(a,): 1.0}) + P({(b,): 1.0}), 1))
    poly = m.logical_model_poly
    assert poly.count() == n * (n - 1) // 2 + 3
    assert poly.asdict()[(a, b)] == 3.0


@pytest.mark.parametrize("kind", ["Binary", "Ising"])
def test_integer_model_poly_has_its_real_twins_term_order_when_sides_tie(kind):
    # As many penalty terms as objective terms.
    def logical(suffix, number):
        P = getattr(corvane, kind + suffix + "Poly")
        objective = P({(0, 1): number(3), (0,): number(5)})
        model = getattr(corvane, kind + suffix + "QuadraticModel")
        return model(objective, K.equal_to(P({(2,): number(1)}), number(1))).logical_model_poly.asdict()

    got, want = logical("Int", int), logical("", float)
    assert len(got) == 4
    assert list(got.items()) == [(key, int(v)) for key, v in want.items()]

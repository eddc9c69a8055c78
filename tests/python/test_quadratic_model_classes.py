"""The quadratic model classes without constraints: the enumeration, which
constructor overload takes which arguments, the logical forms and views, the
mapping, the docstrings and the process-wide substitution multiplier."""
import pickle
import re

import pytest

import corvane
from _child import run_child
from _matrix_kinds import cells
from _model_kinds import KINDS, METHOD, Kind, all_kinds, binary_kinds, int_kinds, matrix_of, real_kinds

B = Kind("Binary")
BI = Kind("BinaryInt")


@pytest.fixture
def multiplier():
    """Restores the substitution multiplier after the test."""
    before = corvane.BinaryQuadraticModel.substituion_multiplier
    yield
    corvane.BinaryQuadraticModel.substituion_multiplier = before


# ---- QuadratizationMethod ---------------------------------------------------------------------

def test_method_enumeration():
    assert list(METHOD.__members__) == ["ISHIKAWA", "ISHIKAWA_KZFD", "SUBSTITUTION", "SUBSTITUTION_KZFD", "DEFAULT"]
    assert [int(METHOD.__members__[n]) for n in METHOD.__members__] == [3, 0, 1, 2, 0]
    assert METHOD.DEFAULT == METHOD.ISHIKAWA_KZFD
    assert METHOD.DEFAULT.name == "ISHIKAWA_KZFD"
    assert "ISHIKAWA_KZFD" in repr(METHOD.DEFAULT) and str(METHOD.DEFAULT) == "QuadratizationMethod.ISHIKAWA_KZFD"
    assert METHOD.ISHIKAWA != 3 and int(METHOD.ISHIKAWA) == 3
    assert not hasattr(corvane, "ISHIKAWA")
    assert pickle.loads(pickle.dumps(METHOD.SUBSTITUTION)) == METHOD.SUBSTITUTION
    with pytest.raises(TypeError):
        METHOD.ISHIKAWA < METHOD.SUBSTITUTION  # noqa: B015
    assert hash(METHOD(1)) == hash(METHOD.SUBSTITUTION)


@binary_kinds
def test_method_value_four_is_the_substitution_queue(k):
    # x1 x2 x3 records (1, 2); x0 x1 x2 then finds it under SUBSTITUTION,
    # while the queue pairs the front (0, 1) and records a second pair.
    p = k.term(1, 2, 3) + k.term(0, 1, 2)
    assert k.model(p, METHOD.SUBSTITUTION).num_logical_vars == 4 + 1
    assert k.model(p, METHOD(4)).num_logical_vars == 4 + 2
    with pytest.raises(TypeError):
        k.model(p, 4)
    # Any other value behaves as the default.
    assert k.model(p, METHOD(7)).logical_poly == k.model(p).logical_poly
    assert k.model(p, METHOD(-1)).logical_poly == k.model(p).logical_poly


@binary_kinds
@pytest.mark.parametrize("short_first", [True, False])
def test_substitution_reuses_a_pair_of_a_variable_and_a_later_ancillary(k, short_first):
    # x0..x4 records (0, 1) -> 6, (2, 3) -> 7 and (4, 6) -> 8. The term
    # x0..x5 then folds (0, 1) and (2, 3) into 6 and 7, and in the next sweep
    # finds (4, 6) with 4 left over from the first one: one new pair (5, 7)
    # -> 9, ten variables in all. In the other order x0..x5 records
    # (0, 1), (2, 3), (4, 5), (6, 7) and x0..x4 reuses them: ten as well.
    short, long_ = k.term(0, 1, 2, 3, 4), k.term(0, 1, 2, 3, 4, 5)
    p = short + long_ if short_first else long_ + short
    assert list(p.asdict())[0] == ((0, 1, 2, 3, 4) if short_first else (0, 1, 2, 3, 4, 5))
    m = k.model(p, METHOD.SUBSTITUTION)
    assert m.num_logical_vars == 6 + 4


# ---- constructors -----------------------------------------------------------------------------

@all_kinds
def test_empty_model(k):
    m = k.model()
    assert m.input_poly == k.poly() and m.logical_poly == k.poly()
    assert m.input_poly.symbol == k.symbol
    assert m.num_input_vars == 0 and m.num_logical_vars == 0 and m.logical_mapping == {}
    mat, constant = m.logical_matrix
    assert mat.size() == 0 and constant == 0 and type(constant) is k.number
    assert m.input_constraints == [] and m.check_constraints([]) == [] and m.check_constraints({}) == []
    assert m.check_constraints(lambda i: 0) == []


@all_kinds
@pytest.mark.parametrize("copy", [lambda k, m: k.model(m), lambda k, m: m + k.cls("Constraints")()],
                         ids=["constructor", "plus an empty list"])
def test_objective_that_is_its_own_logical_form_gives_it_the_default_symbol(k, copy):
    # Variables 0 .. k-1 and quadratic: the model reads the objective in place
    # as its logical form, which still prints with the kind's symbol, also in
    # copies made before the model's logical form was first read.
    p = k.term(0, 1, c=2) + k.term(1)
    p.symbol = "z"
    m = k.model(p)
    copies = [copy(k, m), copy(k, copy(k, m))]
    for model in copies + [m]:
        assert model.input_poly.symbol == "z"
        assert model.logical_poly.symbol == k.symbol
        assert model.logical_poly == p


@all_kinds
def test_polynomial_model_numbers_variables_in_ascending_order(k):
    p = k.term(9, 2, c=3) + k.term(5) + k.term(2, 5, 9, 12, c=-2)
    m = k.model(p)
    assert m.input_poly == p
    mapping = m.logical_mapping
    assert mapping == {2: 0, 5: 1, 9: 2, 12: 3}
    assert list(mapping) == [2, 5, 9, 12]
    assert m.num_input_vars == 4 and m.num_logical_vars > 4  # the quartic term needs new variables
    assert m.logical_poly.degree() == 2
    # Every logical index below num_logical_vars; the renamed quadratic part is kept.
    assert max(m.logical_poly.max_index(), 0) < m.num_logical_vars
    assert m.logical_poly.change_variables({}) == m.logical_poly


@all_kinds
def test_logical_polynomial_is_exact_over_the_new_variables(k):
    p = k.term(0, 1, 2, c=2) + k.term(1, 2, 3, 4, c=-3) + k.term(0, 3, c=1) + k.num(1)
    for method in (METHOD.DEFAULT, METHOD.ISHIKAWA, METHOD.SUBSTITUTION, METHOD.SUBSTITUTION_KZFD, METHOD(4)):
        m = k.model(p, method)
        n, total = 5, m.num_logical_vars
        logical = m.logical_poly
        for x in range(1 << n):
            xs = [k.values[(x >> i) & 1] for i in range(n)]
            best = min(logical.decode(xs + [k.values[(w >> j) & 1] for j in range(total - n)])
                       for w in range(1 << (total - n)))
            assert best == pytest.approx(p.decode(xs)), (method, xs)


@all_kinds
def test_method_is_quadratization_of_the_objective(k):
    p = k.term(0, 1, 2, c=2)
    if k.binary:
        assert k.model(p, METHOD.SUBSTITUTION).logical_poly != k.model(p).logical_poly
        assert k.model(p, method=METHOD.ISHIKAWA).logical_poly == k.model(p).logical_poly
    else:
        for method in METHOD.__members__.values():
            assert k.model(p, method).logical_poly == k.model(p).logical_poly


@all_kinds
def test_model_keeps_nothing_of_its_arguments(k):
    p = k.term(0, 1)
    m = k.model(p)
    p += k.term(3)
    assert m.input_poly == k.term(0, 1) and m.num_input_vars == 2
    got = m.input_poly
    got += k.term(7)
    assert m.input_poly == k.term(0, 1)


@all_kinds
def test_matrix_models(k):
    mat = matrix_of(k, [[1, 2, 0], [0, 0, 3], [0, 0, -1]])
    for m in (k.model(mat, k.num(4)), k.model(matrix=mat, constant=k.num(4), method=METHOD.ISHIKAWA)):
        assert m.logical_mapping == {0: 0, 1: 1, 2: 2}
        assert m.num_input_vars == 3 and m.num_logical_vars == 3
        got, constant = m.input_matrix
        assert cells(got) == cells(mat) and constant == 4 and type(constant) is k.number
        expected = k.term(0) + k.term(0, 1, c=2) + k.term(1, 2, c=3) + k.term(2, c=-1) + k.num(4)
        assert m.input_poly == expected and m.logical_poly == expected
    # Polynomials first or matrix first, the same polynomial.
    m = k.model(mat)
    assert m.logical_poly == m.input_poly
    assert m.logical_matrix[1] == 0
    mat[0, 0] = k.num(9)
    assert k.model(mat).logical_matrix[0][0, 0] == 9 and m.logical_matrix[0][0, 0] == 1


def test_constant_types_and_overload_passes():
    mat = B.matrix(2)
    assert B.model(mat, 2).logical_matrix[1] == 2.0  # an int in the converting pass
    assert type(B.model(mat, 2).logical_matrix[1]) is float
    imat = BI.matrix(2)
    with pytest.raises(TypeError):
        BI.model(imat, 2.5)
    assert BI.model(imat, 2).logical_matrix[1] == 2
    with pytest.raises(TypeError):
        BI.model(B.poly((0, 1.0)))
    with pytest.raises(TypeError):
        B.model(None)
    with pytest.raises(TypeError):
        B.model(poly=BI.poly((0, 1)))  # the integer forms take no keywords


def test_real_class_from_integer_arguments():
    ip = BI.poly(((0, 1, 2), 2), ((0,), 3))
    ip.symbol = "z"
    real = B.model(ip)
    as_int = BI.model(ip)
    assert real.input_poly.symbol == "q"
    assert real.logical_mapping == as_int.logical_mapping
    assert real.num_logical_vars == as_int.num_logical_vars
    assert real.logical_poly == as_int.logical_poly
    assert type(real.logical_matrix[1]) is float

    imat = matrix_of(BI, [[1, 2], [0, 3]])
    for m in (B.model(imat), B.model(imat, 5)):
        assert cells(m.logical_matrix[0]) == [1.0, 2.0, 3.0]
    assert B.model(imat, 5).logical_matrix[1] == 5.0
    converted = B.model(BI.model(imat, 7, method=METHOD.SUBSTITUTION))
    assert cells(converted.input_matrix[0]) == [1.0, 2.0, 3.0] and converted.input_matrix[1] == 7.0
    assert converted.logical_mapping == {0: 0, 1: 1}


@all_kinds
def test_copy_constructor(k):
    m = k.model(k.term(0, 1, 2))
    c = k.model(m)
    assert c.logical_poly == m.logical_poly and c.logical_mapping == m.logical_mapping
    before = m.logical_matrix[0][0, 1]
    c.logical_matrix[0][0, 1] = k.num(50)
    assert m.logical_matrix[0][0, 1] == before


# ---- views and lifetimes ----------------------------------------------------------------------

@all_kinds
def test_matrix_view_is_the_models_own_matrix(k):
    m = k.model(k.term(0, 1, c=2) + k.num(3))
    view, constant = m.logical_matrix
    assert constant == 3
    assert m.input_matrix[0] is view and m.logical_matrix[0] is view
    view[0, 0] = k.num(7)
    assert m.logical_matrix[0][0, 0] == 7
    assert m.logical_model_matrix[0][0, 0] == 7
    assert m.logical_poly == k.term(0, 1, c=2) + k.num(3)  # the polynomial is not derived from the matrix
    fresh = m.logical_model_matrix[0]
    fresh[0, 1] = k.num(100)
    assert m.logical_matrix[0][0, 1] == 2


@all_kinds
def test_views_keep_the_model_alive(k):
    run_child(f"""
        import gc
        import corvane
        k = corvane.{k.prefix}QuadraticModel
        P = corvane.{k.prefix}Poly
        m = k(P(((0, 1, 2), 1)))
        view = m.logical_matrix[0]
        del m
        gc.collect()
        for _ in range(3):
            junk = [k(P(((i, i + 1), 1))) for i in range(200)]
        view[0, 1] = 1
        view.resize(10)
        assert view.size() == 10
        assert str(view)
    """)


def test_second_init_does_not_replace_the_model():
    run_child("""
        import corvane
        m = corvane.BinaryQuadraticModel(corvane.BinaryPoly(((0, 1), 1.0)))
        view = m.logical_matrix[0]
        m.__init__(corvane.BinaryPoly(((5, 6, 7), 1.0)))
        view[0, 1] = 2.0
        assert m.logical_matrix[0][0, 1] == 2.0
        assert m.num_logical_vars == 2
    """)


# ---- properties -------------------------------------------------------------------------------

@all_kinds
def test_cubic_term_counts(k):
    m = k.model(k.term(0, 1, 2))
    assert m.num_input_vars == 3 and m.num_logical_vars == 4
    assert len(m.logical_mapping) == 3
    assert m.input_matrix[0].size() == 4


@all_kinds
def test_properties_are_read_only(k):
    m = k.model()
    for name in ("input_poly", "input_matrix", "input_constraints", "logical_poly", "logical_matrix",
                 "logical_model_poly", "logical_model_matrix", "num_input_vars", "num_logical_vars",
                 "logical_mapping"):
        with pytest.raises(AttributeError):
            setattr(m, name, None)


@all_kinds
def test_model_without_constraints_logical_model(k):
    m = k.model(k.term(0, 1, c=2) + k.term(1, c=-1) + k.num(3))
    assert m.logical_model_poly == m.logical_poly
    a, ca = m.logical_model_matrix
    b, cb = m.logical_matrix
    assert cells(a) == cells(b) and ca == cb and a is not b
    assert type(ca) is k.number


@all_kinds
def test_operators_refuse_other_operands(k):
    m = k.model()
    # (A polynomial on either side is the polynomial classes' business.)
    for other in (1, 1.5, None, m, corvane.BinaryMatrix(1)):
        with pytest.raises(TypeError):
            m + other
        with pytest.raises(TypeError):
            other + m
    with pytest.raises(TypeError):
        m += 1


def test_check_constraints_signatures():
    doc = B.model.check_constraints.__doc__
    assert doc.count("no docstring") == 1
    assert "List[int]" in doc and "Dict[int, int]" in doc
    with pytest.raises(TypeError):
        B.model().check_constraints("01")


# ---- docstrings -------------------------------------------------------------------------------

def test_class_and_property_docstrings():
    b, si = corvane.BinaryQuadraticModel, corvane.IsingIntQuadraticModel
    assert b.__doc__.startswith("Is the quadratic model which represents the QUBO model with real coefficients.\n")
    assert si.__doc__.startswith("Is the quadratic model which represents the Ising model with integer coefficients.")
    assert len(b.__doc__) == 997 - len("%8%%11%") + len("QUBOreal")
    assert b.__doc__.replace("QUBO", "Ising").replace("real coef", "integer coef") == si.__doc__
    init = corvane.BinaryIntQuadraticModel.__init__.__doc__
    assert init.startswith("__init__(*args, **kwargs)\nReturns the QUBO quadratic model initialized by input and "
                           "constraints.\n")
    assert "poly (:class:`BinaryIntPoly`) :" in init
    assert "poly (:class:`BinaryPoly` or :class:`BinaryIntPoly`) :" in b.__init__.__doc__
    assert "constant (:obj:`int`, :obj:`float`, optional):" in b.__init__.__doc__
    for cls in (b, si):
        assert cls.input_matrix.__doc__ == "Equivalent to :class:`logical_matrix`."
        assert cls.__add__.__doc__.count("no docstring") == 1
    assert "    s_0 s_1 s_2\n" in corvane.IsingQuadraticModel.input_poly.__doc__
    assert "eq.is_satisfied([-1])" in corvane.IsingQuadraticModel.input_constraints.__doc__
    assert "{2: 2, 0: 0, 1: 1}" in b.logical_mapping.__doc__
    assert "    >>> model.logical_model_matrix\n    ([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5.0)\n" in (
        b.logical_model_matrix.__doc__)
    assert "    >>> model.num_logical_vars\n    4\n" in b.num_logical_vars.__doc__


# ---- substituion_multiplier ---------------------------------------------------------------------

def test_multiplier_is_shared_and_checked(multiplier):
    classes = [k.model for k in KINDS]
    assert all(c.substituion_multiplier == 1.01 for c in classes)
    corvane.IsingQuadraticModel.substituion_multiplier = 2.0
    assert all(c.substituion_multiplier == 2.0 for c in classes)
    m = corvane.BinaryIntQuadraticModel()
    m.substituion_multiplier = 3
    assert corvane.BinaryQuadraticModel.substituion_multiplier == 3.0
    assert type(m.substituion_multiplier) is float
    for bad in (float("nan"), float("inf"), -1.0):
        with pytest.raises(ValueError):
            corvane.BinaryQuadraticModel.substituion_multiplier = bad
    with pytest.raises(TypeError):
        corvane.BinaryQuadraticModel.substituion_multiplier = "2"
    assert corvane.BinaryQuadraticModel.substituion_multiplier == 3.0


def test_multiplier_weights_later_substitutions_only(multiplier):
    p = B.term(0, 1, 2, c=2)
    before = B.model(p, METHOD.SUBSTITUTION)
    assert before.logical_poly.decode({0: 0, 1: 0, 2: 0, 3: 1}) == pytest.approx(6.06)
    corvane.BinaryQuadraticModel.substituion_multiplier = 0
    assert B.model(p, METHOD.SUBSTITUTION).logical_poly == B.poly(((2, 3), 2.0))
    assert BI.model(BI.term(0, 1, 2, c=2), METHOD.SUBSTITUTION).logical_poly.decode({0: 0, 1: 0, 2: 0, 3: 1}) == 3
    assert before.logical_poly.decode({0: 0, 1: 0, 2: 0, 3: 1}) == pytest.approx(6.06)


# ---- integer overflow -------------------------------------------------------------------------

@int_kinds
def test_integer_reductions_raise_overflow(k):
    with pytest.raises(OverflowError):
        k.model(k.term(0, 1, 2, 3, c=2**31 - 1))
    with pytest.raises(OverflowError):
        k.model(k.term(0, 1, 2, c=-2**31))
    assert k.model(k.term(0, 1, 2, c=2**20)).num_logical_vars == 4


@real_kinds
def test_real_kinds_take_large_coefficients(k):
    assert k.model(k.term(0, 1, 2, 3, c=2.0**40)).num_logical_vars >= 5

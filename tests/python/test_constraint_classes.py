"""Registration, construction, labels, penalties, satisfaction and text forms
of the constraint, term and term-reference classes."""
import pytest

import corvane
from corvane import constraint as K

from _constraint_kinds import all_families, int_families, real_families


# ---- registration ----------------------------------------------------------------

def test_integer_encoding_method():
    E = corvane.IntegerEncodingMethod
    values = {"Unary": 0, "Binary": 1, "InverseBinary": 2, "Linear": 3, "InverseLinear": 4, "Default": 5}
    assert {name: int(member) for name, member in E.__members__.items()} == values
    for name, value in values.items():
        assert getattr(corvane, name) is getattr(E, name)
        assert getattr(E, name).value == value
    assert E(5) == E.Default
    assert E.Unary != 0 and not (E.Unary == 0)
    assert not hasattr(K, "IntegerEncodingMethod")


@all_families
def test_classes_live_in_the_main_module(f):
    for suffix in ("Constraint", "ConstraintTermRef", "ConstraintTerm", "Constraints"):
        cls = f.cls(suffix)
        assert cls.__module__ == "corvane" and cls.__name__ == f.prefix + suffix
        assert not hasattr(K, f.prefix + suffix)
        assert cls.__doc__ == "no docstring"
    assert f.lst.__array_priority__ == 10
    for cls in (f.cons, f.term, f.ref):
        assert not hasattr(cls, "__array_priority__")


def test_docstrings_go_to_the_first_overload_only():
    assert corvane.BinaryConstraint.label.__doc__ == "no docstring"
    assert corvane.BinaryConstraint.penalty.__doc__ == "no docstring"
    assert not corvane.BinaryConstraintTerm.label.__doc__
    assert not corvane.BinaryConstraintTermRef.label.__doc__
    assert corvane.BinaryConstraint.__add__.__doc__.count("no docstring") == 1
    assert "no docstring" not in corvane.BinaryConstraint.__radd__.__doc__
    # the real list documents its int overload of *=, the integer list its float one
    real = corvane.BinaryConstraints.__imul__.__doc__
    assert real.index("no docstring") > real.index("arg0: int")
    integer = corvane.BinaryIntConstraints.__imul__.__doc__
    assert integer.index("no docstring") < integer.index("arg0: int")


@all_families
def test_overload_chains_in_order(f):
    def operands(method):
        doc = method.__doc__
        return [line.split("arg0: ")[1].split(")")[0].split(",")[0]
                for line in doc.splitlines() if "arg0: " in line]

    own, other = "corvane." + f.prefix, "corvane." + f.partner.prefix
    # With a polynomial or a matrix the sum is a quadratic model.
    polys = [own + "Poly", other + "Poly"]
    matrices = [own + "Matrix", other + "Matrix"]
    assert operands(f.cons.__add__) == [own + "Constraint", other + "Constraint", own + "ConstraintTerm",
                                        other + "ConstraintTerm", own + "Constraints", other + "Constraints",
                                        *polys, *matrices]
    assert operands(f.term.__add__) == [own + "ConstraintTerm", other + "ConstraintTerm", own + "Constraint",
                                        other + "Constraint", own + "Constraints", other + "Constraints",
                                        *polys, *matrices]
    assert operands(f.lst.__add__) == [own + "Constraints", other + "Constraints", own + "Constraint",
                                       other + "Constraint", own + "ConstraintTerm", other + "ConstraintTerm",
                                       *matrices]
    assert operands(f.cons.__radd__)[:2] == matrices
    assert operands(f.term.__radd__)[:2] == matrices
    assert operands(f.lst.__radd__)[:2] == matrices
    iadd = [own + "Constraints", own + "Constraint", own + "ConstraintTerm"]
    if not f.is_int:
        iadd += [other + "Constraint", other + "ConstraintTerm"]
    assert operands(f.lst.__iadd__) == iadd
    for cls in (f.cons, f.term, f.lst):
        assert operands(cls.__mul__) == ["float", "int"]
        assert operands(cls.__rmul__) == ["float", "int"]


@all_families
def test_term_reference_has_no_constructor(f):
    with pytest.raises(TypeError):
        f.ref()


# ---- construction -------------------------------------------------------------------

@all_families
def test_default_objects(f):
    c = f.cons()
    assert str(c) == "0 == 0" and c.label == ""
    assert c.is_satisfied([]) and c.is_satisfied({}) and c.is_satisfied(lambda i: 1 / 0)
    t = f.term()
    assert t[1] == 0 and type(t[1]) is f.number
    assert str(t) == "(0 == 0, 0)"


@all_families
def test_copies_are_independent(f):
    c = K.equal_to(f.linear(2), 1, "c")
    d = f.cons(c)
    assert str(d) == str(c) and d is not c
    t = f.term(c, 3)
    assert t[1] == 3 and str(t[0]) == "c: " + str(f.linear(2)) + " == 1"
    c0, c0_again = t[0], t[0]
    assert c0 is not c0_again and str(c0) == str(c0_again)


@real_families
def test_real_classes_convert_from_their_partner(f):
    ic = K.less_equal(f.partner.linear(3), 2, "c")
    rc = f.cons(ic)
    assert type(rc) is f.cons and str(rc) == str(ic) and rc.label == "c"
    rt = f.term(f.partner.term(ic, 4))
    assert type(rt) is f.term and rt[1] == 4.0 and type(rt[1]) is float
    # the converted test truncates toward zero, as the integer test would see it
    assert rc.is_satisfied([1, 1, 0]) and not rc.is_satisfied([1, 1, 1])


@int_families
def test_integer_classes_do_not_convert_from_real(f):
    with pytest.raises(TypeError):
        f.cons(f.partner.cons())
    with pytest.raises(TypeError):
        f.term(f.partner.term())
    with pytest.raises(TypeError):
        f.term(f.cons(), 2.5)


@real_families
def test_real_term_weight_loads_an_int(f):
    t = f.term(f.cons(), 2)
    assert t[1] == 2.0 and type(t[1]) is float


@real_families
@pytest.mark.parametrize("w", [float("inf"), float("-inf"), float("nan")])
def test_non_finite_weights_are_refused(f, w):
    with pytest.raises(ValueError):
        f.term(f.cons(), w)
    t = f.term(f.cons(), 1.0)
    with pytest.raises(ValueError):
        t[1] = w
    assert t[1] == 1.0


# ---- labels -----------------------------------------------------------------------------

@all_families
def test_labels(f):
    c = K.one_hot(f.linear(2), "ünï")
    assert c.label == "ünï" and f.term(c, 1).label == "ünï"
    assert K.one_hot(f.linear(2), b"c1").label == "c1"
    assert K.one_hot(f.linear(2)).label == ""
    with pytest.raises(AttributeError):
        c.label = "x"


@all_families
def test_labels_given_as_bytes_must_be_utf8(f):
    for build in (lambda lb: K.penalty(f.linear(2), lb), lambda lb: K.one_hot(f.linear(2), lb),
                  lambda lb: K.less_equal(f.linear(2), 1, lb), lambda lb: K.clamp(f.linear(2), 0, 1, lb)):
        with pytest.raises(UnicodeDecodeError):
            build(b"\xff\xfe")
        assert build("é".encode()).label == "é"


# ---- penalty ------------------------------------------------------------------------------

@all_families
def test_penalty_is_cached_and_copied(f):
    c = K.equal_to(f.linear(2), 1)
    p1 = c.penalty
    assert type(p1) is f.poly
    p1 += f.var(7)
    p2 = c.penalty
    assert p2 != p1 and p2 == c.penalty
    with pytest.raises(AttributeError):
        c.penalty = p1


@all_families
def test_penalty_needing_new_variables_is_refused(f):
    c = K.less_equal(f.linear(4), 2)
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
            c.penalty
    cubic = K.penalty(f.var(0, 1, 2))
    with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
        cubic.penalty


@all_families
def test_default_constraint_has_no_penalty(f):
    with pytest.raises(RuntimeError, match="bad_function_call"):
        f.cons().penalty


@real_families
def test_converted_constraint_penalty_equals_the_integer_one(f):
    ic = K.equal_to(f.partner.linear(2), 1)
    assert f.cons(ic).penalty == ic.penalty


# ---- satisfaction --------------------------------------------------------------------------

@all_families
def test_is_satisfied_forms(f):
    c = K.equal_to(f.var(0) + f.var(2), 1)
    assert c.is_satisfied([1, 5, 0]) and not c.is_satisfied([1, 5, 1])
    assert c.is_satisfied((0, 0, 1))
    assert c.is_satisfied({0: 1, 2: 0, 9: 9})
    calls = []

    def value(i):
        calls.append(i)
        return 1 if i == 0 else 0

    assert c.is_satisfied(value) and sorted(calls) == [0, 2]
    with pytest.raises(IndexError, match="^list size is too small$"):
        c.is_satisfied([1, 0])
    with pytest.raises(IndexError):
        c.is_satisfied({0: 1})
    with pytest.raises(TypeError):
        c.is_satisfied([1.0, 0.0, 0.0])
    with pytest.raises(TypeError):
        c.is_satisfied("101")
    with pytest.raises(TypeError):
        c.is_satisfied(solution=[1, 0, 0])


@all_families
def test_is_satisfied_callable_errors(f):
    c = K.penalty(f.var(0, 1) + f.var(1))
    calls = []
    c.is_satisfied(lambda i: calls.append(i) or 0)
    assert sorted(calls) == [0, 1, 1]
    with pytest.raises(KeyError):
        c.is_satisfied(lambda i: {}[i])
    with pytest.raises(RuntimeError, match="Unable to cast"):
        c.is_satisfied(lambda i: 1.0)


@int_families
def test_is_satisfied_computes_in_64_bits(f):
    big = 2 ** 30
    p = f.poly(((0,), 2), ((1,), -2))
    assert K.penalty(p).is_satisfied([big, big])  # 2^31 - 2^31: no overflow on the way
    with pytest.raises(OverflowError):  # a value outside 32 bits is not wrapped into a wrong answer
        K.penalty(p).is_satisfied([big, 0])


def test_real_equality_tolerance():
    p = corvane.BinaryPoly(((0,), 0.1), ((1,), 0.2))
    assert K.penalty(p, eq=0.3).is_satisfied([1, 1])


# ---- text forms -----------------------------------------------------------------------------

def test_worked_texts():
    p = corvane.BinaryPoly(((0,), 1.0), ((1,), 1.0), ((2,), 1.0))
    c1 = K.less_equal(p, 2, "c1")
    assert str(K.less_equal(p, 2)) == "q_0 + q_1 + q_2 <= 2"
    assert str(c1) == "c1: q_0 + q_1 + q_2 <= 2"
    assert str(c1 * 2.5) == "(c1: q_0 + q_1 + q_2 <= 2, 2.5)"
    assert str(c1 * 2.5 + K.one_hot(p)) == "[(c1: q_0 + q_1 + q_2 <= 2, 2.5), (q_0 + q_1 + q_2 == 1, 1)]"
    assert str(K.clamp(p, 1, 2)) == "1 <= q_0 + q_1 + q_2 <= 2"
    s = corvane.IsingIntPoly(((0,), 1), ((1,), 1))
    assert str(K.greater_equal(s, 0) * 3) == "(s_0 + s_1 >= 0, 3)"


@pytest.mark.parametrize("w, text", [(1.0, "1"), (0.1, "0.1"), (1e-7, "1e-07"), (1234567.0, "1.23457e+06"),
                                     (-2.0, "-2")])
def test_real_weight_texts(w, text):
    assert str(corvane.BinaryConstraintTerm(corvane.BinaryConstraint(), w)) == f"(0 == 0, {text})"


@all_families
def test_repr_equals_str(f):
    c = K.one_hot(f.linear(2), " ")
    assert str(c).startswith(" : ")
    for obj in (c, c * 2, c + c, f.lst(), (c + c)[0]):
        assert repr(obj) == str(obj)
    assert str(f.lst()) == "[]"


# ---- item access ----------------------------------------------------------------------------

@all_families
def test_term_item_access(f):
    c = K.one_hot(f.linear(2), "i")
    t = f.term(c, 2)
    first = t[0]
    assert type(first) is f.cons and str(first) == str(c) and t[1] == 2
    with pytest.raises(IndexError, match="^index must be less than 2$"):
        t[2]
    with pytest.raises(TypeError):
        t[-1]
    cons, weight = t
    assert str(cons) == str(c) and weight == 2
    with pytest.raises(RuntimeError, match="^index must be 1$"):
        t[0] = 3
    with pytest.raises(TypeError):
        t[0] = c
    t[1] = 3
    assert t[1] == 3 and type(t[1]) is f.number
    if f.is_int:
        with pytest.raises(TypeError):
            t[1] = 2.5
        with pytest.raises(TypeError):
            t[1] = 2 ** 31


# ---- builder errors that only show through Python -------------------------------------------

def test_unary_slack_size_is_bounded():
    p = corvane.BinaryIntPoly(((0,), 200000))
    with pytest.raises(ValueError, match="would need 150000 variables"):
        K.less_equal(p, 150000, method=corvane.Unary)
    assert str(K.less_equal(p, 150000, method=corvane.Binary)) == "200000 q_0 <= 150000"
    with pytest.raises(ValueError, match="would need 200005 variables"):
        K.less_equal(corvane.IsingIntPoly(((0,), 200000)), 5)


@pytest.mark.parametrize("prefix", ["BinaryInt", "IsingInt"])
def test_ranges_outside_32_bits(prefix):
    p = getattr(corvane, prefix + "Poly")(((0,), 2 ** 31 - 1), ((1,), 2 ** 31 - 1))
    for build in (lambda: K.less_equal(p, 5), lambda: K.greater_equal(p, 5), lambda: K.clamp(p, 0, 5),
                  lambda: K.equal_to(p, 5)):
        with pytest.raises(OverflowError):
            build()

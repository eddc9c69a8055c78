"""Sums, weights and the mixing of integer and real constraints."""
import math

import pytest

from corvane import constraint as K

from _constraint_kinds import all_families, int_families, real_families, weights


def three(f):
    """Three labelled constraints of family f."""
    p = f.linear(2)
    return K.one_hot(p, "a"), K.equal_to(p, 0, "b"), K.less_equal(p, 1, "c")


def labels(lst):
    return [t.label for t in lst]


# ---- sums -------------------------------------------------------------------------------

@all_families
def test_sums_of_one_kind(f):
    a, b, c = three(f)
    ab = a + b
    assert type(ab) is f.lst and labels(ab) == ["a", "b"] and weights(ab) == [1, 1]
    assert type(weights(ab)[0]) is f.number
    t = c * 3
    assert labels(a + t) == ["a", "c"] and weights(a + t) == [1, 3]
    assert labels(t + a) == ["c", "a"] and weights(t + a) == [3, 1]
    assert labels(t + t) == ["c", "c"]
    # a single item and a list: the list's terms first, whichever side
    assert labels(c + ab) == labels(ab + c) == ["a", "b", "c"]
    assert labels(t + ab) == labels(ab + t) == ["a", "b", "c"]
    assert labels(ab + ab) == ["a", "b", "a", "b"]
    assert len(f.lst() + f.lst()) == 0 and len(f.lst() + a) == 1
    # operands unchanged
    assert labels(ab) == ["a", "b"] and t[1] == 3


@all_families
def test_python_sum(f):
    a, b, c = three(f)
    s1 = sum([a])
    assert type(s1) is f.term and s1[1] == 1
    s3 = sum([a, b, c])
    assert type(s3) is f.lst and labels(s3) == ["a", "b", "c"]
    l1 = a + b
    joined = sum([l1, c + c])
    assert labels(joined) == ["a", "b", "c", "c"] and labels(l1) == ["a", "b"]
    copy = 0 + l1
    copy.append(c * 1)
    assert len(l1) == 2
    assert type(False + a) is f.term


@all_families
@pytest.mark.parametrize("n", [1, -1, 7])
def test_reflected_sum_only_from_zero(f, n):
    a, _, _ = three(f)
    for x in (a, a * 2, a + a):
        with pytest.raises(ValueError, match=r"^unsupported operand type\(s\) for \+: 'int'$"):
            n + x


@all_families
@pytest.mark.parametrize("other", [0, 0.0, 2 ** 40, None, "a", [1]])
def test_unsupported_operands(f, other):
    a, _, _ = three(f)
    for x in (a, a * 2, a + a):
        with pytest.raises(TypeError):
            x + other
    if not (type(other) is int and other == 0):
        for x in (a, a * 2, a + a):
            with pytest.raises(TypeError):
                other + x


@all_families
def test_variable_kinds_never_mix(f):
    a = K.one_hot(f.linear(2))
    o = K.one_hot(f.other_variables.linear(2))
    for x in (a, a * 2, a + a):
        for y in (o, o * 2, o + o):
            with pytest.raises(TypeError):
                x + y


@all_families
def test_in_place_sum_on_a_list(f):
    a, b, c = three(f)
    lst = a + b
    alias = lst
    lst += c
    lst += c * 4
    lst += lst  # reads the terms as they stood before the append
    assert lst is alias
    assert labels(lst) == ["a", "b", "c", "c"] * 2 and weights(lst) == [1, 1, 1, 4] * 2


@all_families
def test_in_place_sum_on_single_items_makes_a_list(f):
    a, b, _ = three(f)
    x = a
    x += b
    assert type(x) is f.lst and str(a) == str(three(f)[0])
    t = a * 2
    u = t
    t += b
    assert type(t) is f.lst and u[1] == 2


# ---- mixing integer and real ---------------------------------------------------------------

@real_families
def test_mixed_sums_are_real(f):
    rp, ip = f.linear(2), f.partner.linear(2)
    r = K.one_hot(rp, "r")
    i = K.one_hot(ip, "i")
    cases = [
        (r + i, ["r", "i"]), (i + r, ["i", "r"]),
        (r + i * 3, ["r", "i"]), (i * 3 + r, ["i", "r"]),
        (r * 2.0 + i * 3, ["r", "i"]), (i * 3 + r * 2.0, ["i", "r"]),
        ((r + r) + i, ["r", "r", "i"]), (i + (r + r), ["r", "r", "i"]),
        ((i + i) + r, ["i", "i", "r"]), (r + (i + i), ["i", "i", "r"]),
        ((r + r) + (i + i), ["r", "r", "i", "i"]), ((i + i) + (r + r), ["i", "i", "r", "r"]),
        (sum([i, r, i]), ["i", "r", "i"]),
    ]
    for result, expected in cases:
        assert type(result) is f.lst and labels(result) == expected
        assert all(type(w) is float for w in weights(result))
    assert weights(r + i * 3) == [1.0, 3.0]


@real_families
def test_mixed_in_place_sums(f):
    r = K.one_hot(f.linear(2), "r")
    i = K.one_hot(f.partner.linear(2), "i")
    lst = r + r
    alias = lst
    lst += i
    lst += i * 5
    assert lst is alias and labels(lst) == ["r", "r", "i", "i"] and weights(lst) == [1.0, 1.0, 1.0, 5.0]
    lst += i + i  # no in-place form with an integer list: a new list
    assert lst is not alias and len(alias) == 4 and len(lst) == 6
    ilst = i + i
    ialias = ilst
    ilst += r
    assert type(ilst) is f.lst and type(ialias) is f.partner.lst and len(ialias) == 2


# ---- weighting --------------------------------------------------------------------------------

@all_families
def test_products_and_quotients(f):
    a, _, _ = three(f)
    for t in (a * 3, 3 * a):
        assert type(t) is f.term and t[1] == 3 and type(t[1]) is f.number
    for t in (a * 2.5, 2.5 * a):
        assert type(t) is f.real.term and t[1] == 2.5
    q = a / 4.0
    assert type(q) is f.real.term and q[1] == 0.25
    assert (a / 4)[1] == 0.25
    t = a * 3
    assert (t * 2)[1] == 6 and (2 * t)[1] == 6 and type(t * 2) is f.term
    assert (t * 0.5)[1] == 1.5 and type(t * 0.5) is f.real.term
    assert (t / 2.0)[1] == 1.5 and t[1] == 3
    lst = a * 2 + a * 3
    assert weights(lst * 2) == [4, 6] and type(lst * 2) is f.lst
    assert weights(2 * lst) == [4, 6] and weights(lst * 0) == [0, 0]
    assert weights(lst * 0.5) == [1.0, 1.5] and type(lst * 0.5) is f.real.lst
    assert weights(lst / 4.0) == [0.5, 0.75] and type(lst / 4.0) is f.real.lst
    assert weights(lst) == [2, 3]
    assert len(f.lst() * 2.0) == 0


@real_families
def test_real_products_take_big_ints_as_floats(f):
    a, _, _ = three(f)
    assert (a * 2 ** 40)[1] == 2.0 ** 40


@int_families
def test_integer_products_take_big_ints_as_floats(f):
    a, _, _ = three(f)
    t = a * 2 ** 40  # outside 32 bits: the float overload takes it
    assert type(t) is f.real.term and t[1] == 2.0 ** 40


@int_families
@pytest.mark.parametrize("k, w", [(1, 1), (-1, -1), (2, 0), (-2, 0)])
def test_integer_floor_division_of_a_constraint(f, k, w):
    a, _, _ = three(f)
    t = a // k
    assert type(t) is f.term and t[1] == w


@int_families
def test_integer_floor_division_truncates_toward_zero(f):
    a, _, _ = three(f)
    assert (a * 7 // 2)[1] == 3 and (a * -7 // 2)[1] == -3
    assert weights((a * 7 + a * -7) // 2) == [3, -3]


@int_families
def test_integer_division_by_zero(f):
    a, _, _ = three(f)
    t = a * 5
    lst = a * 5 + a * 6
    empty = f.lst()  # no weight to divide: refused all the same
    for x in (a, t, lst, empty):
        with pytest.raises(ZeroDivisionError):
            x // 0
    for x in (t, lst, empty):
        y = x
        with pytest.raises(ZeroDivisionError):
            y //= 0
    assert t[1] == 5 and weights(lst) == [5, 6] and len(empty) == 0


@int_families
def test_integer_weight_overflow(f):
    a, _, _ = three(f)
    big = a * (2 ** 30)
    with pytest.raises(OverflowError):
        big * 2
    with pytest.raises(OverflowError):
        big *= 4
    assert big[1] == 2 ** 30
    minimum = a * (-2 ** 31)
    with pytest.raises(OverflowError):
        minimum // -1
    with pytest.raises(OverflowError):
        minimum.__ifloordiv__(-1)
    lst = a * 1 + a * (2 ** 30)
    alias = lst
    with pytest.raises(OverflowError):
        lst *= 4
    assert lst is alias and weights(lst) == [1, 2 ** 30]  # nothing changed, not even the first weight


@all_families
@pytest.mark.parametrize("x", [0.0, float("inf"), float("nan")])
def test_non_finite_weights_raise(f, x):
    a, _, _ = three(f)
    t = a * 2
    lst = a * 2 + a * 3
    ops = [lambda: a * x, lambda: t * x, lambda: lst * x] if x != 0.0 else []
    if not math.isinf(x):  # dividing by an infinity gives the finite weight 0
        ops += [lambda: a / x, lambda: t / x, lambda: lst / x]
    for op in ops:
        with pytest.raises(ValueError, match="^constraint weight must be a finite number$"):
            op()
    if not math.isinf(x):
        with pytest.raises(ValueError):
            t /= x
        with pytest.raises(ValueError):
            lst /= x
    assert t[1] == 2 and weights(lst) == [2, 3]


@all_families
def test_division_by_an_infinity(f):
    a, _, _ = three(f)
    assert (a / float("inf"))[1] == 0.0 and weights((a * 2 + a) / float("-inf")) == [-0.0, -0.0]


@real_families
def test_real_floor_division_is_not_implemented(f):
    a, _, _ = three(f)
    t = a * 2.0
    lst = t + t
    for x in (a, t, lst):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            x // 2
        with pytest.raises(TypeError):
            x // 2.5
    for x in (t, lst):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            x //= 2
    assert t[1] == 2.0 and weights(lst) == [2.0, 2.0]


@all_families
def test_no_reflected_division(f):
    a, _, _ = three(f)
    for x in (a, a * 2, a + a):
        with pytest.raises(TypeError):
            2.0 / x
        with pytest.raises(TypeError):
            2 // x


# ---- in place: same object, changed copy, or new real value --------------------------------

@real_families
def test_real_term_in_place(f):
    a, _, _ = three(f)
    t = a * 2.0
    u = t
    t *= 2  # same object
    assert t is u and t[1] == 4.0
    t *= 2.0  # changed, then a copy
    assert t is not u and t[1] == u[1] == 8.0
    u2 = t
    t /= 4.0
    assert t is not u2 and t[1] == u2[1] == 2.0


@real_families
def test_real_list_in_place(f):
    a, _, _ = three(f)
    lst = a * 1.0 + a * 2.0
    alias = lst
    lst *= 2.0  # same object
    assert lst is alias and weights(lst) == [2.0, 4.0]
    lst *= 3  # changed, then a copy
    assert lst is not alias and weights(lst) == weights(alias) == [6.0, 12.0]
    lst.append(a * 1.0)
    assert len(alias) == 2
    alias2 = lst
    lst /= 2.0
    assert lst is not alias2 and weights(alias2) == [3.0, 6.0, 0.5]


@int_families
def test_integer_term_in_place(f):
    a, _, _ = three(f)
    t = a * 3
    u = t
    t *= 2
    assert t is u and t[1] == 6
    t *= 2.5  # a new real term; the integer term stays
    assert type(t) is f.real.term and t[1] == 15.0 and u[1] == 6 and type(u) is f.term
    t = u
    t /= 4.0
    assert type(t) is f.real.term and t[1] == 1.5 and u[1] == 6
    t = u
    t //= 4
    assert t is not u and t[1] == u[1] == 1


@int_families
def test_integer_list_in_place(f):
    a, _, _ = three(f)
    lst = a * 1 + a * 2
    alias = lst
    lst *= 3
    assert lst is alias and weights(lst) == [3, 6]
    lst *= 0.5
    assert type(lst) is f.real.lst and weights(lst) == [1.5, 3.0] and weights(alias) == [3, 6]
    lst = alias
    lst /= 4.0
    assert type(lst) is f.real.lst and weights(lst) == [0.75, 1.5] and weights(alias) == [3, 6]
    lst = alias
    lst //= 2
    assert lst is not alias and weights(lst) == weights(alias) == [1, 3]


@int_families
def test_a_real_result_in_place_on_a_term_of_an_integer_list_is_refused(f):
    # The name took a new real term and the list stayed as it was: the loop
    # below did nothing without a word.
    a, _, _ = three(f)
    lst = a * 2 + a * 4
    for change in (lambda t: t.__imul__(0.5), lambda t: t.__itruediv__(2.0), lambda t: t.__imul__(3.0)):
        for view in (lst[0], next(iter(lst))):
            with pytest.raises(TypeError, match="^the result of an in-place operation on a term of an integer-weight "
                                                "constraint list has a real weight and cannot be written into it$"):
                change(view)
    assert weights(lst) == [2, 4]
    for t in lst:
        t *= 3
    assert weights(lst) == [6, 12]


@all_families
def test_multiplying_iterated_terms_changes_the_list(f):
    a, _, _ = three(f)
    lst = a * 1 + a * 2
    for t in lst:
        t *= 3  # int: the same object, a view of the element
    assert weights(lst) == [3, 6]
    first = lst[0]
    first[1] = 5
    assert lst[0][1] == 5

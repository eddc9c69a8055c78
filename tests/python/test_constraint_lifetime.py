"""Views of list elements used after their list changed or was dropped, and
callables that change things while a constraint reads them. Each case runs in
a child interpreter, so that a crash is one failed test."""
import pytest

from _child import run_child
from _prefix_kinds import PREFIXES

prefixes = pytest.mark.parametrize("prefix", PREFIXES)


@prefixes
def test_views_keep_their_list_alive(prefix):
    run_child(f"""
        import gc
        import corvane
        from corvane import constraint as K
        P = corvane.{prefix}Poly
        lst = corvane.{prefix}Constraints([K.one_hot(P(((i,), 1)) + P(((i + 1,), 1)), str(i)) * 2 for i in range(50)])
        views = [lst[i] for i in range(50)]
        it = iter(lst)
        next(it)
        del lst
        gc.collect()
        junk = [corvane.{prefix}Constraints([corvane.{prefix}ConstraintTerm()] * 10) for _ in range(100)]
        assert [v.label for v in views] == [str(i) for i in range(50)]
        views[7][1] = 3
        assert views[7][1] == 3 and str(views[7]).endswith(", 3)")
        assert next(it).label == "1"
    """)


@prefixes
def test_views_after_every_kind_of_resize(prefix):
    run_child(f"""
        import corvane
        from corvane import constraint as K
        L = corvane.{prefix}Constraints
        P = corvane.{prefix}Poly
        def fresh(n):
            return L([K.one_hot(P(((0,), 1)) + P(((1,), 1)), str(i)) * 1 for i in range(n)])

        resizes = [
            lambda l: l.clear(),
            lambda l: l.pop(),
            lambda l: l.pop(0),
            lambda l: l.__delitem__(slice(None)),
            lambda l: l.__delitem__(0),
            lambda l: l.extend(fresh(1000)),
            lambda l: l.__iadd__(fresh(1000)),
            lambda l: l.insert(0, corvane.{prefix}ConstraintTerm()),
            lambda l: [l.append(corvane.{prefix}ConstraintTerm()) for _ in range(1000)],
        ]
        for resize in resizes:
            lst = fresh(8)
            views = [lst[i] for i in range(8)] + list(lst)
            resize(lst)
            for v in views:
                try:
                    v[1] = 5
                    v *= 2
                    assert v[1] == 10
                    str(v), v.label, v[0]
                    lst.append(v)
                    lst.pop()
                    (v + v, v * 2, v // 1 if {prefix!r}.endswith("Int") else v * 1.0, 0 + v)
                except IndexError:
                    pass
    """)


@prefixes
def test_views_checked_against_a_model_of_the_list(prefix):
    run_child(f"""
        import random
        import corvane
        from corvane import constraint as K
        rng = random.Random(7)
        Term = corvane.{prefix}ConstraintTerm
        c = K.penalty(corvane.{prefix}Poly(((0,), 1)))
        lst = corvane.{prefix}Constraints()
        model = []  # the weights the list should hold
        views = []  # (view, position)
        for step in range(3000):
            op = rng.randrange(9)
            n = len(model)
            if op == 0 or n == 0:
                w = rng.randrange(-50, 50)
                lst.append(Term(c, w)); model.append(w)
            elif op == 1:
                i = rng.randrange(-n, n + 1)
                w = rng.randrange(-50, 50)
                lst.insert(i, Term(c, w)); model.insert(i if i >= 0 else max(0, i + n), w)
            elif op == 2:
                i = rng.randrange(-n, n)
                assert lst.pop(i)[1] == model.pop(i)
            elif op == 3:
                i = rng.randrange(-n, n)
                views.append((lst[i], i % n))
            elif op == 4:
                views.extend((v, k) for k, v in enumerate(lst))
            elif op == 5:
                a, b = sorted(rng.randrange(n + 1) for _ in range(2))
                del lst[a:b]; del model[a:b]
            elif op == 6 and views:
                v, pos = views[rng.randrange(len(views))]
                w = rng.randrange(-50, 50)
                try:
                    v[1] = w
                    model[pos] = w
                except IndexError:
                    assert pos >= len(model)
            elif op == 7:
                lst += lst; model += model
                if len(model) > 200:
                    lst.clear(); model.clear()
            elif op == 8:
                lst[::3] = lst[::3] * 2; model[::3] = [w * 2 for w in model[::3]]
            assert [t[1] for t in lst] == model
            for v, pos in views[-20:]:
                try:
                    assert v[1] == model[pos]
                except IndexError:
                    assert pos >= len(model)
    """)


@prefixes
def test_callable_that_changes_the_constraint_list(prefix):
    run_child(f"""
        import corvane
        from corvane import constraint as K
        P = corvane.{prefix}Poly
        poly = P(*[((i,), 1) for i in range(40)])
        lst = corvane.{prefix}Constraints([K.penalty(poly) * 1])
        view = lst[0]
        c = view[0]

        def value(i):
            lst.clear()
            c.__init__()
            return 0

        assert c.is_satisfied(value)
        try:
            view[0].is_satisfied(value)
        except IndexError:
            pass
    """)


@prefixes
def test_iteration_while_the_list_changes(prefix):
    run_child(f"""
        import corvane
        L = corvane.{prefix}Constraints
        Term = corvane.{prefix}ConstraintTerm
        lst = L([Term() for _ in range(10)])
        seen = 0
        for t in lst:
            seen += 1
            lst.append(Term())
            if seen == 3:
                del lst[:8]
            t[1] if seen < 3 else None
        assert seen <= 10
        lst.extend(iter(lst))
        assert len(lst) % 2 == 0
    """)


@prefixes
def test_a_term_that_no_longer_exists_refuses_iteration(prefix):
    # Iteration went by the items, and the IndexError of a term that is gone
    # was taken for the end: list(view) gave [] and unpacking said "not enough
    # values to unpack".
    run_child(f"""
        import corvane
        from corvane import constraint as K
        P = corvane.{prefix}Poly
        lst = corvane.{prefix}Constraints([K.one_hot(P(((0,), 1)) + P(((1,), 1)), "a") * 3])
        model = corvane.{prefix}QuadraticModel(P(((0,), 1)), lst)
        for term in (lst[0], model.input_constraints[0], corvane.{prefix}ConstraintTerm(lst[0][0], 3)):
            c, w = term
            assert c.label == "a" and w == 3 and len(list(term)) == 2
        view = lst[0]
        lst.clear()
        for use in (list, lambda v: [*v], lambda v: tuple(iter(v))):
            try:
                use(view)
            except IndexError as e:
                assert str(e) == "the constraint term that this object refers to no longer exists", e
            else:
                raise AssertionError("a term that is gone iterated")
    """)

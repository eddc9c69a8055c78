"""The sequence behaviour of the constraint lists: construction, item access,
slices, insertion and removal, iteration, and the views that indexing and
iteration hand out."""
import pytest

from corvane import constraint as K

from _child import run_child
from _constraint_kinds import CAST_ERROR, all_families, weights


def terms(f, *ws):
    """Terms of one constraint with the given weights, labelled by position."""
    return [K.one_hot(f.linear(2), f"t{i}") * w for i, w in enumerate(ws)]


def labels(lst):
    return [t.label for t in lst]


@all_families
def test_construction_copies(f):
    ts = terms(f, 1, 2)
    lst = f.lst(ts)
    assert labels(lst) == ["t0", "t1"] and weights(lst) == [1, 2]
    ts[0][1] = 9
    assert lst[0][1] == 1
    copy = f.lst(lst)
    copy[0][1] = 7
    assert lst[0][1] == 1
    assert labels(f.lst(t for t in ts)) == ["t0", "t1"]
    assert len(f.lst()) == 0 and not f.lst() and f.lst(ts)


@all_families
@pytest.mark.parametrize("bad", ["constraint", "partner term", "number"])
def test_items_must_be_terms_of_the_kind(f, bad):
    item = {"constraint": K.one_hot(f.linear(2)), "partner term": f.partner.term(),
            "number": 3}[bad]
    with pytest.raises(RuntimeError, match=CAST_ERROR):
        f.lst([f.term(), item])
    lst = f.lst(terms(f, 1))
    with pytest.raises(RuntimeError, match=CAST_ERROR):
        lst.extend([f.term(), item])
    assert len(lst) == 1  # nothing of the failed extend stays
    for add in (lambda: lst.append(item), lambda: lst.insert(0, item), lambda: lst.__setitem__(0, item)):
        with pytest.raises(TypeError):
            add()
    assert len(lst) == 1 and lst[0][1] == 1


@all_families
def test_none_items_and_texts_are_refused(f):
    lst = f.lst(terms(f, 1))
    with pytest.raises(TypeError):
        lst.extend([f.term(), None])
    with pytest.raises(TypeError):
        lst.extend("ab")  # a text is never taken apart
    with pytest.raises(TypeError):
        f.lst(b"ab")
    assert len(lst) == 1


class OneIterator:
    """An iterable that hands out one iterator, however often it is asked."""

    def __init__(self, items):
        self.it = iter(items)

    def __iter__(self):
        return self.it


class CallingIterator:
    """An iterator whose attribute look-ups (the binding layer makes some while
    it chooses an overload) use another constraint list."""

    def __init__(self, items):
        self.it = iter(items)
        self.other = None

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.it)

    def __getattr__(self, name):
        if self.other is not None:
            self.other.extend([])
        raise AttributeError(name)


@all_families
@pytest.mark.parametrize("make", [iter, lambda items: (t for t in items), lambda items: map(lambda t: t, items),
                                  OneIterator, CallingIterator],
                         ids=["iterator", "generator", "map", "one iterator", "calling iterator"])
def test_none_items_of_a_one_shot_iterable_are_refused(f, make):
    # Read again for the binding layer's second pass, an iterator gives only
    # the items after the None: the call must still fail, not succeed with
    # the rest.
    ts = terms(f, 1, 2)

    def made(items):
        it = make(items)
        if isinstance(it, CallingIterator):
            it.other = f.lst()
        return it

    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        f.lst(made([ts[0], None, ts[1]]))
    lst = f.lst(terms(f, 1))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        lst.extend(made([ts[0], ts[1], None, ts[1]]))
    assert labels(lst) == ["t0"] and weights(lst) == [1]
    rest = made([ts[0], None, ts[1]])
    with pytest.raises(TypeError):
        lst.extend(rest)
    lst.extend(rest)  # what is left of it afterwards is an ordinary iterable
    assert labels(lst) == ["t0", "t1"]


@all_families
def test_extend_with_a_failing_iterable_leaves_the_list(f):
    lst = f.lst(terms(f, 1))

    def gen():
        yield f.term()
        raise KeyError("stop")

    with pytest.raises(KeyError):
        lst.extend(gen())
    assert len(lst) == 1
    lst.extend(lst)
    lst.extend(iter(lst))  # reads the items before it appends: ends
    assert len(lst) == 4


@all_families
def test_insert_pop_and_delete(f):
    lst = f.lst(terms(f, 1, 2))
    lst.insert(2, f.term())  # at the length: appends
    lst.insert(-3, terms(f, 5)[0])  # minus the length: the front
    assert weights(lst) == [5, 1, 2, 0]
    with pytest.raises(IndexError):
        lst.insert(5, f.term())
    with pytest.raises(IndexError):
        lst.insert(-5, f.term())
    last = lst.pop()
    assert last[1] == 0 and weights(lst) == [5, 1, 2]
    first = lst.pop(0)
    first[1] = 8
    assert weights(lst) == [1, 2]
    del lst[-1]
    assert weights(lst) == [1]
    for bad in (1, -2):
        with pytest.raises(IndexError):
            lst[bad]
        with pytest.raises(IndexError):
            del lst[bad]
        with pytest.raises(IndexError):
            lst.pop(bad)
    lst.clear()
    with pytest.raises(IndexError):
        lst.pop()


@all_families
def test_slices(f):
    lst = f.lst(terms(f, 0, 1, 2, 3, 4))
    part = lst[1:4]
    assert type(part) is f.lst and weights(part) == [1, 2, 3]
    part[0][1] = 9
    assert lst[1][1] == 1
    assert weights(lst[::-2]) == [4, 2, 0]
    lst[::2] = f.lst(terms(f, 7, 8, 9))
    assert weights(lst) == [7, 1, 8, 3, 9]
    with pytest.raises(RuntimeError, match="^Left and right hand size of slice assignment have different sizes!$"):
        lst[0:2] = f.lst(terms(f, 1))
    assert weights(lst) == [7, 1, 8, 3, 9]
    lst[:] = lst  # from itself
    assert weights(lst) == [7, 1, 8, 3, 9]
    lst[::-1] = lst  # from itself, each item read before it is written over
    assert weights(lst) == [9, 3, 8, 1, 7]
    lst[::-1] = lst
    assert weights(lst) == [7, 1, 8, 3, 9]
    del lst[1::2]
    assert weights(lst) == [7, 8, 9]
    with pytest.raises(ValueError):
        lst[::0]


@pytest.mark.parametrize("operation, expected", [
    ("print(len(lst[Clears():50]))", "0"),
    ("del lst[Clears():50]; print(len(lst))", "0"),
    ("lst[Clears():50] = corvane.BinaryConstraints([term] * 50)", "RuntimeError"),
    ("lst[Clears():50] = corvane.BinaryConstraints(); print(len(lst))", "0"),
])
def test_slice_bounds_that_change_the_list(operation, expected):
    # A bound's __index__ runs before the slice is fitted to the list, as
    # Python's list does it; the list's old length once reached freed items.
    out = run_child(f"""
        import corvane
        from corvane import constraint as K
        term = K.equal_to(corvane.BinaryPoly({{(0,): 1.0, (1,): 1.0}}), 1) * 2.0
        lst = corvane.BinaryConstraints([term] * 50)
        class Clears:
            def __index__(self):
                lst.clear()
                return 0
        try:
            {operation}
        except RuntimeError:
            print("RuntimeError")
        """)
    assert out.split() == [expected]


@all_families
def test_item_assignment_copies(f):
    lst = f.lst(terms(f, 1, 2))
    t = terms(f, 5)[0]
    lst[0] = t
    t[1] = 6
    assert weights(lst) == [5, 2]
    lst[1] = lst[0]
    lst[0][1] = 3
    assert weights(lst) == [3, 5]


@all_families
def test_views_write_through(f):
    lst = f.lst(terms(f, 1, 2))
    view = lst[0]
    view[1] = 3
    view *= 2
    assert lst[0][1] == 6 and view[1] == 6
    c, w = lst[1]
    assert w == 2 and str(c) == str(lst[1][0])
    for t in lst:
        t[1] = 4
    assert weights(lst) == [4, 4]


@all_families
def test_views_follow_positions_and_report_lost_terms(f):
    lst = f.lst(terms(f, 1, 2, 3))
    last = lst[2]
    lst.insert(0, terms(f, 9)[0])
    assert last[1] == 2  # position 2 now holds the former second term
    lst.clear()
    with pytest.raises(IndexError):
        last[1]
    with pytest.raises(IndexError):
        str(last)
    with pytest.raises(IndexError):
        last[1] = 1
    with pytest.raises(IndexError):
        last *= 2
    with pytest.raises(IndexError):
        lst.append(last)
    assert len(lst) == 0
    lst.extend(terms(f, 5, 6, 7))
    assert last[1] == 7  # the position exists again


@all_families
def test_iteration(f):
    lst = f.lst(terms(f, 1, 2, 3))
    it = iter(lst)
    assert iter(it) is it
    assert next(it)[1] == 1
    lst.append(f.term())  # not seen: iteration covers the positions there were
    assert [t[1] for t in it] == [2, 3]
    with pytest.raises(StopIteration):
        next(it)
    it = iter(lst)
    lst.clear()
    with pytest.raises(StopIteration):
        next(it)
    lst.extend(terms(f, 1))
    with pytest.raises(StopIteration):
        next(it)  # stays stopped


@all_families
def test_no_comparison_members(f):
    for name in ("__contains__", "count", "remove", "index", "sort", "reverse", "copy"):
        assert not hasattr(f.lst, name)
    lst = f.lst(terms(f, 1))
    assert lst != f.lst(terms(f, 1)) and lst == lst  # identity


@all_families
def test_sequence_members_in_order_with_their_texts(f):
    """The list's own sequence members: names, overload order, argument names,
    docstrings, and an iterator typed by the terms it yields."""
    term = "corvane." + f.prefix + "ConstraintTerm"
    lst = "corvane." + f.prefix + "Constraints"

    def overloads(name):
        """(signature after self, docstring) per overload, in order."""
        lines = [ln for ln in getattr(f.lst, name).__doc__.splitlines()]
        out = []
        for i, ln in enumerate(lines):
            if ln.lstrip("0123456789. ").startswith(name + "(self"):
                sig = ln.split("(self: " + lst, 1)[1].lstrip(", ").replace("typing.SupportsInt | typing.SupportsIndex", "int")
                doc = next((d.strip() for d in lines[i + 1:i + 3] if d.strip()), "")
                out.append((sig, "" if doc.lstrip("0123456789. ").startswith(name + "(") else doc))
        return out

    assert overloads("__init__") == [(") -> None", ""), ("arg0: " + lst + ") -> None", "Copy constructor"),
                                     ("arg0: Iterable) -> None", "")]
    assert overloads("append") == [("x: " + term + ") -> None", "Add an item to the end of the list")]
    assert overloads("clear") == [(") -> None", "Clear the contents")]
    extend = "Extend the list by appending all the items in the given list"
    assert overloads("extend") == [("L: " + lst + ") -> None", extend), ("L: Iterable) -> None", extend)]
    assert overloads("insert") == [("i: int, x: " + term + ") -> None", "Insert an item at a given position.")]
    assert overloads("pop") == [(") -> " + term, "Remove and return the last item"),
                                ("i: int) -> " + term, "Remove and return the item at index ``i``")]
    assert overloads("__getitem__") == [("s: slice) -> " + lst, "Retrieve list elements using a slice object"),
                                        ("arg0: int) -> " + term, "")]
    assert overloads("__setitem__") == [("arg0: int, arg1: " + term + ") -> None", ""),
                                        ("arg0: slice, arg1: " + lst + ") -> None",
                                         "Assign list elements using a slice object")]
    assert overloads("__delitem__") == [("arg0: int) -> None", "Delete the list elements at index ``i``"),
                                        ("arg0: slice) -> None", "Delete list elements using a slice object")]
    assert overloads("__bool__") == [(") -> bool", "Check whether the list is nonempty")]
    assert overloads("__len__") == [(") -> int", "")]
    # The iterator is typed by what it yields, not by a helper class of the binding.
    (sig, _), = overloads("__iter__")
    assert "Iterator[" + term + "]" in sig and "pybind11_builtins" not in sig


@pytest.mark.parametrize("how", ["BinaryConstraints([t] * 30)", "append", "insert", "setitem"])
def test_list_items_of_one_term_share_its_long_penalty(how):
    # A term whose penalty has been read (500,501 terms here) was copied
    # whole into every list item: 30 items took 360 MB. The items read it
    # where the term holds it, and each stays a term of its own.
    out = run_child(f"""
        import gc
        import corvane
        from corvane.constraint import one_hot

        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096

        x = corvane.gen_symbols(corvane.BinaryPoly, 1000)
        c = one_hot(x.sum())
        penalty = c.penalty  # read once: kept by the constraint
        t = c * 1.0
        how = {how!r}
        small = one_hot(x[:3].sum()) * 2.0
        items = corvane.BinaryConstraints([] if how == "append" else [small] * 30)
        gc.collect()
        before = rss()
        if how.startswith("BinaryConstraints"):
            items = corvane.BinaryConstraints([t] * 30)
        for i in range(30):
            if how == "append":
                items.append(t)
            elif how == "insert":
                items.insert(0, t)
            elif how == "setitem":
                items[i] = t
        grown = rss() - before
        t[1] = 5.0
        items[3][1] = 7.0
        print(grown < 60e6, items[0][0].penalty == penalty, items[0][1], items[3][1], t[1], len(items))
    """)
    count = 60 if how == "insert" else 30
    assert out.split() == ["True", "True", "1.0", "7.0", "5.0", str(count)]

"""Views, iterators and element references outlive what they came from:
run in child interpreters, so that a use of freed storage is one failed
test, not a crashed run."""
import pytest

from _child import run_child

PRELUDE = """
import gc
import corvane as c
B = c.BinaryPolyArray
def vals(a):
    return a.decode({}).tolist()
"""

CASES = {
    "views_of_a_deleted_array": """
a = B([[1.0, 2.0], [3.0, 4.0]])
views = [a[0], a.T, a.view().view(), a[::-1, None], a[1:][0], a.T.T.T]
del a
gc.collect()
assert [vals(v) for v in views[:2]] == [[1, 2], [[1, 3], [2, 4]]]
views[0][1] = 9.0
assert vals(views[1]) == [[1, 3], [9, 4]] and vals(views[5]) == [[1, 3], [9, 4]]
""",
    "views_of_temporaries": """
t = B([[1.0, 2.0, 3.0]]).T
u = B([1.0, 2.0]).view().T
w = B([[1.0, 2.0]])[0]
gc.collect()
assert vals(t) == [[1], [2], [3]] and vals(u) == [1, 2] and vals(w) == [1, 2]
""",
    "iterators_and_their_items": """
a = B([[1.0, 2.0], [3.0, 4.0]])
rows = list(B([[5.0, 6.0], [7.0, 8.0]]))
it = iter(a)
first = next(it)
elements = iter(B([1.0, 2.0, 3.0]))
one = next(elements)
del a
gc.collect()
assert vals(next(it)) == [3, 4] and vals(first) == [1, 2]
rows[1][0] = 0.0
assert vals(rows[0]) == [5, 6] and vals(rows[1]) == [0, 8]
assert float(one) == 1 and [float(p) for p in elements] == [2, 3]
""",
    "data_and_elements_after_del": """
a = B([1.0, 2.0])
d = a.data
e = [p for p in a]
del a
gc.collect()
d += 3.0
assert float(d) == 4 and float(e[0]) == 4 and float(e[1]) == 2
""",
    "shape_setter_keeps_the_storage_of_older_views": """
a = B([1.0, 2.0, 3.0, 4.0])
v = a[1:3]
it = iter(a)
e = a.data
a.shape = [2, 2]
gc.collect()
assert vals(v) == [2, 3] and float(next(it)) == 1 and float(e) == 1
a[0, 1] = 7.0
assert vals(v) == [7, 3]
""",
    "second_init_is_ignored": """
a = B([1.0, 2.0])
v = a[:]
a.__init__((5,))
gc.collect()
assert vals(a) == [1, 2] and vals(v) == [1, 2]
""",
    "a_key_whose_index_reshapes_the_target": """
a = B([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
class Evil:
    def __index__(self):
        a.shape = [2, 3]
        return 1
r = a[Evil(),]
assert vals(r) == [4, 5, 6], vals(r)
a.shape = [6]
a[Evil(), 2] = 9.0
assert vals(a) == [[1, 2, 3], [4, 5, 9]]
a.shape = [6]
try:
    a[Evil(), 0, 0]
except IndexError as e:
    assert "too many indices" in str(e)
a.shape = [6]
v = a[:3]
a[(Evil(),)] = v  # the value is a view of the target itself
assert vals(a) == [[1, 2, 3], [1, 2, 3]], vals(a)
""",
    "views_of_views_after_everything_else_is_gone": """
def make():
    a = B([[1.0, 2.0], [3.0, 4.0]])
    return a.view().view().view()
v = make()
gc.collect()
t = v.T
assert vals(t) == [[1, 3], [2, 4]]
for _ in range(3):
    v = B((3, 3)).view()[1:].view()
    gc.collect()
    assert v.shape == (2, 3)
""",
    "element_references_handed_out_again_add_nothing": """
import sys
a = B([1.0, 2.0, 3.0])
held = list(a)
d = a.data
before = sys.getrefcount(a)
for _ in range(1000):
    for p in a:
        pass
    a.data
assert sys.getrefcount(a) == before
assert a.data is d and next(iter(a)) is held[0]
m = B([[1.0, 2.0], [3.0, 4.0]])
first = next(iter(next(iter(m))))
row_counts = []
for _ in range(200):
    for row in m:  # a new row view on every pass
        for p in row:
            pass
        row_counts.append(sys.getrefcount(row))
assert len(set(row_counts)) == 1  # no row view is kept by the elements handed out again
del m
gc.collect()
assert float(first) == 1
""",
    "element_references_kept_on_a_subclass_instance_are_collected": """
import weakref
for cls in (c.BinaryPolyArray, c.BinaryIntPolyArray, c.IsingPolyArray, c.IsingIntPolyArray):
    class A(cls):
        pass
    for values, take in [([1, 2], lambda a: a.data), ([1, 2], lambda a: list(a)),
                         ([[1, 2], [3, 4]], lambda a: [list(row) for row in a]),
                         ([[1, 2], [3, 4]], lambda a: a[1:].data)]:
        a = A(values)
        a.kept = take(a)
        w = weakref.ref(a)
        del a
        gc.collect()
        assert w() is None, (cls, values)
""",
    "iterator_classes_refuse_bare_new": """
for source in (B([1.0, 2.0]), B([[1.0]])):
    T = type(iter(source))
    try:
        next(T.__new__(T))
    except TypeError as e:
        assert "__new__" in str(e)
    else:
        raise AssertionError("an iterator made by __new__ alone")
""",
    "long_chains_of_views_are_freed": """
v = B([1.0, 2.0])[:]
for _ in range(200000):
    v = +v
assert vals(v) == [1, 2]
del v
gc.collect()
""",
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_in_a_child(name):
    run_child(PRELUDE + CASES[name])

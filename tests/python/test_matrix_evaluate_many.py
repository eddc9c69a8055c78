"""evaluate_many: the energies of the rows of a two-dimensional array, each
exactly what evaluate gives for its row, whatever the number of CPUs; errors
as a loop over the rows in order would raise them; the input left alone."""
import math

import numpy as np
import pytest

from _child import run_child
from _matrix_kinds import ALL, DTYPES, INT, REAL, example
from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix


def random_matrix(cls, n, seed):
    rng = np.random.default_rng(seed)
    if cls in INT:
        return cls(np.triu(rng.integers(-50, 50, size=(n, n))).astype(np.int64))
    return cls(np.triu(rng.uniform(-1.0, 1.0, size=(n, n))))


def random_solutions(cls, count, n, seed):
    rng = np.random.default_rng(seed)
    values = rng.integers(0, 2, size=(count, n))
    return (2 * values - 1 if cls in (IsingMatrix, IsingIntMatrix) else values).astype(np.float64)


def one_by_one(m, rows):
    return [m.evaluate(list(row)) for row in rows]


@pytest.mark.parametrize("cls", ALL)
def test_rows_give_what_evaluate_gives(cls):
    m = example(cls)
    rows = [[0, 1, 1], [1, 1, 1], [1, 0, 1], [0, 0, 0]]
    energies = m.evaluate_many(rows)
    assert energies.dtype == (np.int32 if cls in INT else np.float64)
    assert energies.tolist() == [m.evaluate(r) for r in rows] == [3, 6, 2, 0]
    assert m.evaluate_many(objects=rows).tolist() == [3, 6, 2, 0]
    for dtype in DTYPES:
        assert m.evaluate_many(np.array(rows, dtype=dtype)).tolist() == [3, 6, 2, 0], dtype
    # shorter and longer rows, no rows, rows without values, a matrix of size 0
    assert m.evaluate_many([[1, 1], [0, 1]]).tolist() == [1, 0]
    assert m.evaluate_many([[0, 1, 1, 5], [1, 1, 1, 7]]).tolist() == [3, 6]
    assert m.evaluate_many(np.zeros((0, 3))).shape == (0,)
    assert m.evaluate_many(np.zeros((2, 0))).tolist() == [0, 0]
    assert cls(0).evaluate_many([[1, 1]]).tolist() == [0]


@pytest.mark.parametrize("cls", ALL)
def test_views_and_conversions_read_as_evaluate_reads(cls):
    m = random_matrix(cls, 9, 1)
    base = np.random.default_rng(2).integers(-3, 4, size=(12, 20)).astype(np.int64)
    for view in (base[::2, ::2], base[::-1, 3:12], base.T[:9, :5], np.asfortranarray(base)[:, :9]):
        assert m.evaluate_many(view).tolist() == one_by_one(m, view)
    reals = np.random.default_rng(3).uniform(-2.5, 2.5, size=(6, 9))
    assert m.evaluate_many(reals).tolist() == [m.evaluate(np.ascontiguousarray(r)) for r in reals]
    flags = np.array([[True, False, True]] * 2)  # other element types: numpy's cast to float64
    assert example(cls).evaluate_many(flags).tolist() == [2, 2]


@pytest.mark.parametrize("cls", ALL)
def test_many_rows_equal_one_by_one_bit_for_bit(cls):
    # Enough work for the rows to be split over threads and carried in groups.
    m = random_matrix(cls, 160, 4)
    rows = random_solutions(cls, 300, 160, 5)
    energies = m.evaluate_many(rows)
    expected = np.array([m.evaluate(r) for r in rows], dtype=energies.dtype)
    assert energies.tobytes() == expected.tobytes()
    rng = np.random.default_rng(6)
    if cls in REAL:
        reals = rng.uniform(-4.0, 4.0, size=(77, 160))
        assert m.evaluate_many(reals).tobytes() == np.array([m.evaluate(r) for r in reals]).tobytes()


@pytest.mark.parametrize("cls", REAL)
def test_one_cpu_and_many_give_the_same_bits(cls):
    # The same energies in a child limited to one CPU and in one with every CPU.
    def child(one_cpu):
        cpus, digest = run_child(f"""
            import hashlib, os
            import numpy as np
            from corvane import {cls.__name__}
            if {one_cpu}:
                os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
            rng = np.random.default_rng(7)
            n = 400
            m = {cls.__name__}(np.triu(rng.uniform(-1.0, 1.0, size=(n, n))))
            rows = rng.uniform(-1.0, 1.0, size=(500, n))
            rows[:250] = rows[:250] > 0
            print(len(os.sched_getaffinity(0)), hashlib.sha256(m.evaluate_many(rows).tobytes()).hexdigest())
        """).split()
        return int(cpus), digest

    one_cpus, one = child(True)
    many_cpus, many = child(False)
    assert one_cpus == 1
    assert one == many


def test_errors_are_the_first_failing_rows():
    # Row 150 overflows in its energy, row 200 fails its conversion (NaN);
    # whichever comes first is raised, as a loop over the rows would (the
    # rows are enough work to be split over threads).
    n = 300
    m = BinaryIntMatrix(n)
    m[0, 0] = 2**31 - 1
    for overflow_row, nan_row, error in ((150, 200, OverflowError), (200, 150, ValueError)):
        rows = np.zeros((400, n))
        rows[overflow_row, 0] = 2
        rows[nan_row, 3] = np.nan
        for _ in range(5):
            with pytest.raises(error):
                m.evaluate_many(rows)
            with pytest.raises(error):
                for row in rows:
                    m.evaluate(row)
    rows = np.zeros((400, n), dtype=np.int64)
    rows[300, 1] = 2**40  # out of the 32-bit range: refused, not wrapped
    with pytest.raises(OverflowError):
        m.evaluate_many(rows)
    rows[300, 1] = 0
    assert m.evaluate_many(np.hstack([rows, np.full((400, 1), 2**40)])).tolist() == [0] * 400  # past n: unread


# evaluate_many raises the error of the first failing row, as a loop over
# the rows would: a row that cannot be converted comes before an energy that
# overflows in a later row, also when many rows are converted on several
# threads.
@pytest.mark.parametrize("cls", [BinaryIntMatrix, IsingIntMatrix])
@pytest.mark.parametrize("count, n", [(2000, 300), (600, 1000)])
def test_a_conversion_error_before_a_later_overflow(cls, count, n):
    m = cls(n)
    m[0, 0] = 2**31 - 1
    rows = np.ones((count, n)) if cls is IsingIntMatrix else np.zeros((count, n))
    bad = count * 45 // 100
    rows[bad, 3] = np.nan                  # refused in conversion
    rows[bad + 1:, 0] = 2                  # every later row overflows in its energy
    with pytest.raises(ValueError):
        for row in rows:
            m.evaluate(row)
    for _ in range(3):
        with pytest.raises(ValueError):
            m.evaluate_many(rows)


# evaluate_many with a non-finite cell: a cell of inf or NaN times a value 0
# is NaN, so binary rows give what evaluate gives (NaN where the row meets the
# cell), never the finite sum that skipping the zero values would make.
# Sizes small and large: the large one's cells are scanned by several threads,
# and its non-finite cell is the very last one.
@pytest.mark.parametrize("n, cell", [(3, (0, 2)), (12, (5, 9)), (1100, (1099, 1099)), (1100, (700, 1000))])
@pytest.mark.parametrize("bad", [math.inf, -math.inf, math.nan])
@pytest.mark.parametrize("cls", [BinaryMatrix, IsingMatrix])
def test_binary_rows_meet_a_non_finite_cell(cls, n, cell, bad):
    m = cls(n)
    m[0, 0] = 1.0
    m[cell] = bad
    i, j = cell
    rng = np.random.default_rng(n + i + j)
    rows = rng.integers(0, 2, size=(40, n)).astype(np.float64)
    rows[:, j] = 0.0          # the value that meets the cell is 0: inf * 0 is NaN
    if i != j:
        rows[::2, i] = 1.0    # half the rows have the cell's row switched on
    expected = [m.evaluate(r) for r in rows]
    assert all(math.isnan(e) for e in expected[::2])  # (a diagonal cell: every row)
    got = m.evaluate_many(rows).tolist()
    assert len(got) == len(expected)
    for k, (a, b) in enumerate(zip(got, expected)):
        assert (math.isnan(a) and math.isnan(b)) or a == b, (k, a, b)


@pytest.mark.parametrize("arg, error, text", [
    (np.zeros(3), RuntimeError, "Number of dimensions must be two"),
    (np.zeros((2, 3, 1)), RuntimeError, "Number of dimensions must be two"),
    (3, RuntimeError, "Number of dimensions must be two"),
    ([[0, 1], [1]], ValueError, None),
    (np.array([["a", "b", "c"]]), TypeError, "not numpy.str_"),
])
def test_bad_arguments(arg, error, text):
    with pytest.raises(error, match=text):
        BinaryMatrix(3).evaluate_many(arg)


# Values evaluate refuses are refused in any array, not cast by numpy (which
# drops an imaginary part, parses a string and makes None a NaN).
@pytest.mark.parametrize("rows", [
    np.array([[1 + 1j, 0, 1]]),
    [[1 + 1j, 0, 1]],
    np.array([["1", "0", "1"]]),
    np.array([[b"1", b"0", b"1"]]),
    np.array([[None, 0, 1]], dtype=object),
    [[1, None, 1]],
    np.array([[1, 0, 1]], dtype="m8[s]"),
], ids=["complex", "complex list", "str", "bytes", "None", "None list", "timedelta"])
@pytest.mark.parametrize("cls", ALL)
def test_values_evaluate_refuses_are_refused(cls, rows):
    m = example(cls)
    with pytest.raises(TypeError):
        m.evaluate(list(np.asarray(rows, dtype=object)[0]))
    with pytest.raises(TypeError, match="a solution value must be a real number"):
        m.evaluate_many(rows)


@pytest.mark.parametrize("cls", ALL)
def test_object_and_long_double_rows_read_item_by_item(cls):
    from fractions import Fraction
    m = example(cls)
    rows = [[1, True, np.int8(1)], [Fraction(1, 1), 0.0, 2**3 - 7], [0, 1, np.float32(1)]]
    objects = np.array(rows, dtype=object)
    assert m.evaluate_many(objects).tolist() == [m.evaluate(list(r)) for r in rows] == [6, 2, 3]
    assert m.evaluate_many(np.array(rows, dtype=np.longdouble)).tolist() == [6, 2, 3]
    assert m.evaluate_many(np.array([[1, 1, 1]], dtype=">f8")).tolist() == [6]  # byte-swapped: cast


def test_self_nesting_list_is_refused():
    x = []
    x += [x, x]
    with pytest.raises(TypeError, match="two-dimensional"):
        BinaryMatrix(3).evaluate_many(x)


# numpy reads a list in place while it runs the code of its items; code that
# empties a list numpy is reading freed the items under it, and the process
# crashed a little later. Each case runs in a child, so that a crash is one
# failed test.
HOSTILE_PRELUDE = """
import gc
import corvane
m = corvane.BinaryIntMatrix([[1, 2, 0], [0, 3, 4], [0, 0, 5]])
emptied = []
class Emptying:
    # a sequence of [1, 0, 1] whose own code empties the list `emptied`
    def __len__(self): emptied.clear(); return 3
    def __getitem__(self, i): return [1, 0, 1][i]
    def __iter__(self): emptied.clear(); return iter([1, 0, 1])
class IntEmptying(int):
    # an int that is also such a sequence: no plain number
    def __len__(self): emptied.clear(); return 3
    def __getitem__(self, i): return [1, 0, 1][i]
"""


@pytest.mark.parametrize("code, printed", [
    # rows that empty the list of rows: read as they were given
    ("emptied.extend(Emptying() for _ in range(3)); print(m.evaluate_many(emptied).tolist())", "[6, 6, 6]"),
    # a value that is a sequence and empties its row
    ("emptied.extend([1, Emptying(), 1]); m.evaluate_many([[0, 0, 0], emptied])", "two-dimensional"),
    # a value that is a list of such sequences
    ("emptied.extend([Emptying()] * 3); m.evaluate_many([[emptied] * 3] * 2)", "two-dimensional"),
    # values of a subclass of int that is such a sequence, in a list of lists
    ("emptied.extend([[IntEmptying(1), 0, 1]] * 3); print(m.evaluate_many(emptied).tolist())", "two-dimensional"),
], ids=["rows", "value", "deeper", "int subclass"])
def test_solutions_whose_own_code_empties_them(code, printed):
    out = run_child(HOSTILE_PRELUDE + f"""
try:
    {code}
except TypeError as e:
    print(e)
gc.collect()
print("ended")
""")
    assert printed in out and out.endswith("ended\n")


def test_input_and_matrix_left_unchanged():
    m = random_matrix(BinaryMatrix, 200, 8)
    before = m.to_numpy()
    rows = random_solutions(BinaryMatrix, 300, 200, 9)
    view = rows[:, ::-1]
    copy = view.copy()
    flags = (view.flags.writeable, view.flags.c_contiguous)
    m.evaluate_many(view)
    assert np.array_equal(view, copy) and (view.flags.writeable, view.flags.c_contiguous) == flags
    assert np.array_equal(m.to_numpy(), before)
    # a temporary argument: only the energies survive the call
    energies = m.evaluate_many(np.ascontiguousarray(view))
    assert energies.tolist() == m.evaluate_many(copy).tolist()


def test_other_threads_may_change_the_matrix_and_input_meanwhile():
    # Other threads resize the matrix and rewrite the input between and around
    # the calls, which must not crash the interpreter.
    run_child("""
        import threading
        import numpy as np
        from corvane import BinaryMatrix
        rng = np.random.default_rng(1)
        n = 300
        upper = np.triu(rng.uniform(-1.0, 1.0, size=(n, n)))
        m = BinaryMatrix(upper)
        rows = rng.integers(0, 2, size=(400, n)).astype(np.float64)
        stop = False
        def meddle():
            k = 0
            while not stop:
                m.resize(n + 1 + k % 7)
                m.resize(n)
                rows[k % 400, :] = 5.0
                k += 1
        t = threading.Thread(target=meddle)
        t.start()
        try:
            for _ in range(20):
                energies = m.evaluate_many(rows)
                assert energies.shape == (400,) and np.isfinite(energies).all()
        finally:
            stop = True
            t.join()
        print("ok")
    """)


def test_the_interpreter_ends_while_a_daemon_thread_computes_energies():
    # The call let go of the interpreter lock while it computed; taking it
    # back after the main thread had begun to end the interpreter made the
    # thread exit from inside a destructor, which aborts the process.
    out = run_child("""
        import threading
        import numpy as np
        from corvane import BinaryMatrix
        rng = np.random.default_rng(0)
        m = BinaryMatrix(np.triu(rng.uniform(-1.0, 1.0, size=(1500, 1500))))
        rows = rng.integers(0, 2, size=(2000, 1500)).astype(np.int8)
        started = threading.Event()
        def work():
            started.set()
            m.evaluate_many(rows)
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        print("ending")
    """)
    assert out == "ending\n"


def test_values_past_1_beside_zeros_are_no_binary_solutions():
    # A whole group of rows of 0, 1 and 2: the bulk kernels' binary path must not take them.
    m = BinaryMatrix(3)
    m[0, 0], m[0, 1], m[1, 1], m[2, 2] = 1.0, 2.0, 3.0, 4.0
    rows = np.array([[2.0, 1.0, 0.0]] * 8)
    assert m.evaluate_many(rows).tolist() == [m.evaluate(rows[0])] * 8 == [11.0] * 8

"""Element-wise arithmetic of polynomial arrays beside numpy object arrays and PyQUBO.

Run after building the module:  python bench/bench_array_arith.py [--size N] [--cxx-loop PATH]

One run, x and y N x N arrays of single variables (default N = 1000): corvane's
BinaryPolyArray, numpy object arrays of the same BinaryPoly elements, and
PyQUBO's Array.create (when pyqubo is installed; a bench-only package). Times
x + y, x * y, 2 * x - 1, x * 2.5, x + y[0] (numpy broadcasting of a row; not
in PyQUBO), x += 1 and (x + y) ** 2, best of three, after checking on a 50 x 50
case that corvane's results equal numpy's. Prints seconds and the ratios
numpy/corvane and pyqubo/corvane, then x + y beside a C++ loop of Poly::Add
over the same number of pairs (bench_array_arith.cpp, built with
-DCORVANE_BENCH=ON; give its path with --cxx-loop), and the multi-core gain:
1e5 products of 8-term elements with all CPUs and with one (a child process
pinned with sched_setaffinity), beside the same gain of a plain compute loop
(a numpy matrix product in threads) in the same run.
"""
import argparse
import os
import subprocess
import sys
import threading
import time

import numpy as np

import corvane

try:
    import pyqubo
except ImportError:  # bench-only dependency
    pyqubo = None


def best_of(fn, repeat=3, setup=None):
    best = float("inf")
    for _ in range(repeat):
        arg = setup() if setup else None
        start = time.perf_counter()
        fn(arg) if setup else fn()
        best = min(best, time.perf_counter() - start)
    return best


def corvane_arrays(n):
    g = corvane.SymbolGenerator(corvane.BinaryPoly)
    return g.array(n, n), g.array(n, n)


def numpy_arrays(n):
    x = np.empty((n, n), dtype=object)
    y = np.empty((n, n), dtype=object)
    for i in range(n):
        for j in range(n):
            x[i, j] = corvane.BinaryPoly({(i * n + j,): 1.0})
            y[i, j] = corvane.BinaryPoly({(n * n + i * n + j,): 1.0})
    return x, y


def row(a, n):
    """Row 0 of y, for each library (corvane without indexing: built directly)."""
    if isinstance(a, np.ndarray):
        return a[0]
    return corvane.BinaryPolyArray([corvane.BinaryPoly({(n * n + j,): 1.0}) for j in range(n)])


CASES = [
    ("x + y", lambda x, y, r: x + y),
    ("x * y", lambda x, y, r: x * y),
    ("2 * x - 1", lambda x, y, r: 2 * x - 1),
    ("x * 2.5", lambda x, y, r: x * 2.5),
    ("x + y[0]", lambda x, y, r: x + r),
    ("(x + y) ** 2", lambda x, y, r: (x + y) ** 2),
]


def check_equal(n=50):
    x, y = corvane_arrays(n)
    nx, ny = numpy_arrays(n)
    r, nr = row(x, n), row(ny, n)
    for name, fn in CASES:
        ours = fn(x, y, r)
        theirs = fn(nx, ny, nr)
        assert repr(ours) == repr(corvane.BinaryPolyArray(theirs.tolist())), name
    a = corvane.BinaryPolyArray(x)
    a += 1
    assert repr(a) == repr(corvane.BinaryPolyArray((nx + 1).tolist()))


def pyqubo_times(n):
    if pyqubo is None:
        return {}
    x = pyqubo.Array.create("x", shape=(n, n), vartype="BINARY")
    y = pyqubo.Array.create("y", shape=(n, n), vartype="BINARY")
    out = {}
    for name, fn in CASES:
        if name in ("x + y[0]",):
            continue
        if name == "(x + y) ** 2":
            out[name] = best_of(lambda: (x + y) * (x + y))  # PyQUBO arrays have no element-wise power
            continue
        out[name] = best_of(lambda: fn(x, y, None))
    return out


def multicore_child(cpus):
    code = f"""
import os, time, corvane
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:{cpus}]))
g = corvane.SymbolGenerator(corvane.BinaryPoly)
a = g.array(100000, 8).sum(axis=1) if hasattr(g.array(1, 1), "sum") else None
if a is None:
    x = g.array(100000, 1)
    a = x
    for k in range(7):
        a = a + g.array(100000, 1)
b = a + 1
best = 1e300
for _ in range(3):
    t = time.perf_counter(); a * b; best = min(best, time.perf_counter() - t)
print(best)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def compute_loop_child(cpus):
    code = f"""
import os, time, threading
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:{cpus}]))
def spin(n):
    s = 0
    for i in range(n):
        s += i * i
n = len(os.sched_getaffinity(0))
import multiprocessing as mp
best = 1e300
for _ in range(3):
    t = time.perf_counter()
    ps = [mp.Process(target=spin, args=(4000000 // n,)) for _ in range(n)]
    [p.start() for p in ps]; [p.join() for p in ps]
    best = min(best, time.perf_counter() - t)
print(best)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1000)
    parser.add_argument("--cxx-loop", default=None, help="path of the bench_array_arith binary")
    args = parser.parse_args()
    n = args.size

    check_equal()
    print("results equal numpy object arrays on 50 x 50")

    x, y = corvane_arrays(n)
    nx, ny = numpy_arrays(n)
    r, nr = row(x, n), row(ny, n)
    ours = {name: best_of(lambda: fn(x, y, r)) for name, fn in CASES}
    theirs = {name: best_of(lambda: fn(nx, ny, nr)) for name, fn in CASES}
    ours["x += 1"] = best_of(lambda a: a.__iadd__(1), setup=lambda: corvane.BinaryPolyArray(x))
    theirs["x += 1"] = best_of(lambda a: a.__iadd__(1), setup=lambda: nx.copy())
    pq = pyqubo_times(n)

    print(f"\n{n} x {n}, best of 3, seconds")
    print(f"{'operation':<14}{'corvane':>10}{'numpy obj':>11}{'ratio':>8}{'pyqubo':>10}{'ratio':>8}")
    for name in list(ours):
        line = f"{name:<14}{ours[name]:>10.4f}{theirs[name]:>11.4f}{theirs[name] / ours[name]:>8.1f}"
        if name in pq:
            line += f"{pq[name]:>10.4f}{pq[name] / ours[name]:>8.1f}"
        print(line)

    path = args.cxx_loop
    if path is None:
        for guess in ("build/bench/bench_array_arith", "build/py/bench_array_arith"):
            if os.path.exists(guess):
                path = guess
    if path:
        loop = float(subprocess.run([path, str(n * n)], capture_output=True, text=True, check=True).stdout)
        print(f"\nx + y {ours['x + y']:.4f} s, C++ loop of Poly::Add {loop:.4f} s: {ours['x + y'] / loop:.2f}x the loop")
    else:
        print("\nC++ loop not built (cmake -DCORVANE_BENCH=ON, then --cxx-loop PATH)")

    cpus = len(os.sched_getaffinity(0))
    one, many = multicore_child(1), multicore_child(cpus)
    loop_one, loop_many = compute_loop_child(1), compute_loop_child(cpus)
    print(f"\n1e5 products of 8-term elements: 1 CPU {one:.3f} s, {cpus} CPUs {many:.3f} s: {one / many:.2f}x; "
          f"a plain compute loop in the same run: {loop_one / loop_many:.2f}x")


if __name__ == "__main__":
    main()

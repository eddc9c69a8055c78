"""Indexing, views, shape methods and item assignment of polynomial arrays
beside numpy object arrays of the same polynomials.

Run after building the module:

    python bench/bench_array_items.py [--rounds 3] [--size 1000]

The data: an n x n BinaryPolyArray of one-term polynomials (gen_symbols), and
a numpy object array holding the same BinaryPoly objects. numpy's routes
make the deep copies a polynomial array makes with np.frompyfunc(BinaryPoly,
1, 1) (`deep` below), since an object array alone would only copy
references.

  views     a[::2, 1::3], a.T, a[5], a[:, 5], a[None, ..., 3], at n x n and at
            10 x 10 (the goal: the same time at both sizes, within 1.5x, and
            at most 10x numpy's time)
  element   a[i, j] (a copy) beside BinaryPoly(n[i, j]);
            a[i, j] = p beside n[i, j] = BinaryPoly(p)
  per element (goal: numpy at least 2x slower; tolist 1.5x)
            copy, T.copy(), reshape, roll, a[::2] = p, a[...] = b, a[...] = row,
            a[1:] = a[:-1], tolist; numpy: deep(n), deep(n.T), deep(n).reshape,
            deep(np.roll(n)), n[::2] = deep(broadcast p), n[...] = deep(b),
            n[...] = deep(broadcast row), n[1:] = deep(n[:-1]), deep(n).tolist()

Each library runs in child processes of its own, --rounds rounds in rotated
order; a child times each operation until it has run for a quarter second
(at least once) and reports the best time. The medians of the rounds are
printed with the ratios numpy / corvane.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

CHILD_ENV = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
CHILD_ENV.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")

VIEWS = ["a[::2, 1::3]", "a.T", "a[5]", "a[:, 5]", "a[None, ..., 3]"]
PER_ELEMENT = ["copy", "T.copy()", "reshape", "roll", "a[::2] = p", "a[...] = b", "a[...] = row", "a[1:] = a[:-1]",
               "tolist"]
GOALS = {name: 2.0 for name in PER_ELEMENT}
GOALS["tolist"] = 1.5


def best_time(fn, budget=0.25):
    best, total, count = float("inf"), 0.0, 0
    while count == 0 or (total < budget and count < 1000):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best, total, count = min(best, elapsed), total + elapsed, count + 1
    return best


def batched(fn, repeat=1000):
    """A cheap operation timed over `repeat` calls, per call."""
    def run():
        for _ in range(repeat):
            fn()
    return lambda: best_time(run) / repeat


def view_routes(n, make):
    """The view operations on arrays of n x n and 10 x 10 that make(size) builds."""
    routes = {}
    for size, tag in ((n, ""), (10, " 10x10")):
        a = make(size)
        routes.update({
            "a[::2, 1::3]" + tag: batched(lambda a=a: a[::2, 1::3]),
            "a.T" + tag: batched(lambda a=a: a.T),
            "a[5]" + tag: batched(lambda a=a: a[5]),
            "a[:, 5]" + tag: batched(lambda a=a: a[:, 5]),
            "a[None, ..., 3]" + tag: batched(lambda a=a: a[None, ..., 3]),
        })
    return routes


def corvane_routes(n):
    import corvane
    routes = view_routes(n, lambda size: corvane.gen_symbols(corvane.BinaryPoly, size, size))
    a = corvane.gen_symbols(corvane.BinaryPoly, n, n)
    b = corvane.gen_symbols(corvane.BinaryPoly, n, n)
    row = b[0].copy()
    p = b[1, 1]

    def set_element():
        a[3, 4] = p

    routes.update({
        "a[i, j]": batched(lambda: a[3, 4]),
        "a[i, j] = p": batched(set_element),
        "copy": lambda: best_time(lambda: a.copy()),
        "T.copy()": lambda: best_time(lambda: a.T.copy()),
        "reshape": lambda: best_time(lambda: a.reshape(n * n // 4, 4)),
        "roll": lambda: best_time(lambda: a.roll(1)),
        "a[::2] = p": lambda: best_time(lambda: a.__setitem__(slice(None, None, 2), p)),
        "a[...] = b": lambda: best_time(lambda: a.__setitem__(Ellipsis, b)),
        "a[...] = row": lambda: best_time(lambda: a.__setitem__(Ellipsis, row)),
        "a[1:] = a[:-1]": lambda: best_time(lambda: a.__setitem__(slice(1, None), a[:-1])),
        "tolist": lambda: best_time(lambda: a.tolist()),
    })
    return routes


def numpy_routes(n):
    import corvane
    deep = np.frompyfunc(corvane.BinaryPoly, 1, 1)
    routes = view_routes(
        n, lambda size: deep(np.array(corvane.gen_symbols(corvane.BinaryPoly, size, size).tolist(), dtype=object)))
    objects = corvane.gen_symbols(corvane.BinaryPoly, n, n).tolist()
    a = np.empty((n, n), dtype=object)
    a[...] = objects
    b = np.empty((n, n), dtype=object)
    b[...] = corvane.gen_symbols(corvane.BinaryPoly, n, n).tolist()
    row = b[0].copy()
    p = b[1, 1]

    def set_element():
        a[3, 4] = corvane.BinaryPoly(p)

    def assign(key, value):
        a[key] = deep(value)

    routes.update({
        "a[i, j]": batched(lambda: corvane.BinaryPoly(a[3, 4])),
        "a[i, j] = p": batched(set_element),
        "copy": lambda: best_time(lambda: deep(a)),
        "T.copy()": lambda: best_time(lambda: deep(a.T)),
        "reshape": lambda: best_time(lambda: deep(a).reshape(n * n // 4, 4)),
        "roll": lambda: best_time(lambda: deep(np.roll(a, 1))),
        "a[::2] = p": lambda: best_time(lambda: assign(slice(None, None, 2), np.broadcast_to(p, a[::2].shape))),
        "a[...] = b": lambda: best_time(lambda: assign(Ellipsis, b)),
        "a[...] = row": lambda: best_time(lambda: assign(Ellipsis, np.broadcast_to(row, a.shape))),
        "a[1:] = a[:-1]": lambda: best_time(lambda: assign(slice(1, None), a[:-1])),
        "tolist": lambda: best_time(lambda: deep(a).tolist()),
    })
    return routes


def child(library, n):
    routes = (corvane_routes if library == "corvane" else numpy_routes)(n)
    print(json.dumps({name: fn() for name, fn in routes.items()}))


def measure(library, n):
    command = [sys.executable, os.path.abspath(__file__), "--child", library, "--size", str(n)]
    out = subprocess.run(command, capture_output=True, text=True, env=CHILD_ENV)
    if out.returncode != 0:
        raise RuntimeError(f"{library} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def check_routes():
    """Both libraries build the same elements on a small array."""
    import corvane
    a = corvane.gen_symbols(corvane.BinaryPoly, 4, 6)
    n = np.array(a.tolist(), dtype=object)
    for got, want in ((a[::2, 1::3], n[::2, 1::3]), (a.T, n.T), (a[None, ..., 3], n[None, ..., 3]),
                      (a.roll(1), np.roll(n, 1)), (a.reshape(6, 4), n.reshape(6, 4))):
        assert got.shape == want.shape and got.tolist() == want.tolist()
    a[1:] = a[:-1]
    n[1:] = n[:-1].copy()
    assert a.tolist() == n.tolist()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1000, help="n of the n x n arrays")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.size)
        return
    check_routes()
    results = {"corvane": [], "numpy": []}
    order = ["corvane", "numpy"]
    for r in range(args.rounds):
        for library in order[r % 2:] + order[:r % 2]:
            results[library].append(measure(library, args.size))
    med = {lib: {name: statistics.median(run[name] for run in runs) for name in runs[0]}
           for lib, runs in results.items()}
    c, n = med["corvane"], med["numpy"]
    print(f"{args.size} x {args.size} BinaryPolyArray of one-term polynomials, median of {args.rounds} rounds")
    print(f"{'operation':<22}{'corvane':>14}{'numpy':>14}{'numpy/corvane':>15}  goal")
    for name in VIEWS:
        for tag in ("", " 10x10"):
            key = name + tag
            print(f"{key:<22}{c[key] * 1e6:>11.3f} us{n[key] * 1e6:>11.3f} us{n[key] / c[key]:>15.2f}  >= 0.1")
        print(f"{'  n x n / 10 x 10':<22}{c[name] / c[name + ' 10x10']:>14.2f}{'':>14}{'':>15}  <= 1.5")
    for name in ("a[i, j]", "a[i, j] = p"):
        print(f"{name:<22}{c[name] * 1e6:>11.3f} us{n[name] * 1e6:>11.3f} us{n[name] / c[name]:>15.2f}  >= 1")
    per = args.size * args.size
    for name in PER_ELEMENT:
        print(f"{name:<22}{c[name] / per * 1e9:>11.1f} ns{n[name] / per * 1e9:>11.1f} ns{n[name] / c[name]:>15.2f}"
              f"  >= {GOALS[name]}")


if __name__ == "__main__":
    main()

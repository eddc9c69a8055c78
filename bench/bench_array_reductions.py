"""Reductions, constraint builders, comparisons and logical operators of
polynomial arrays beside their peers.

Run after building the module:

    python bench/bench_array_reductions.py [--rounds 3] [--size 1000] [--cities 60]

  axis sums   x.sum(0), x.sum(1) of an n x n BinaryPolyArray of symbols beside
              numpy's sum(axis=...) of an object array holding the same
              BinaryPoly objects (goal: numpy at least 50x slower)
  full sums   x.sum() at n = 100 and 200 beside numpy's sum() (goal: 500x)
  one-hot     the one-hot constraint of every row and every column of a
              cities x cities array, their penalties summed into one
              polynomial: corvane over array views (one_hot(x[t]),
              one_hot(x[:, c])), corvane over sum_poly of polynomial lists,
              PyQUBO's Constraint((sum - 1)**2) compiled to a QUBO, and
              dimod's add_linear_equality_constraint on a BQM (goals: PyQUBO
              at least 20x slower; at most 1.5x dimod's time; within 10% of
              the polynomial route)
  element-wise a == b, a & b, a ^ b, ~a of two n x n arrays of symbols beside
              the same on numpy object arrays of the polynomials (goal: numpy
              at least 5x slower)

Each library runs in a child process of its own, --rounds rounds in rotated
order; a child times each operation until it has run for half a second (at
least once) and reports the best time. The medians are printed with ratios.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def best_time(fn, budget=0.5):
    best, total, count = float("inf"), 0.0, 0
    while count == 0 or (total < budget and count < 200):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best, total, count = min(best, elapsed), total + elapsed, count + 1
    return best


def corvane_routes(n, cities):
    import corvane
    x = corvane.gen_symbols(corvane.BinaryPoly, n, n)
    small = {m: corvane.gen_symbols(corvane.BinaryPoly, m, m) for m in (100, 200)}
    t = corvane.gen_symbols(corvane.BinaryPoly, cities, cities)
    rows = [[t[i, j] for j in range(cities)] for i in range(cities)]
    cols = [[t[i, j] for i in range(cities)] for j in range(cities)]
    one_hot = corvane.constraint.one_hot

    def by_views():
        total = corvane.BinaryPoly()
        for i in range(cities):
            total += one_hot(t[i]).penalty
            total += one_hot(t[:, i]).penalty
        return total

    def by_polys():
        total = corvane.BinaryPoly()
        for line in rows + cols:
            total += one_hot(corvane.sum_poly(line)).penalty
        return total

    assert by_views() == by_polys()
    y = corvane.gen_symbols(corvane.BinaryPoly, n, n)
    return {
        "a == b": lambda: x == y,
        "a & b": lambda: x & y,
        "a ^ b": lambda: x ^ y,
        "~a": lambda: ~x,
        "x.sum(0)": lambda: x.sum(0),
        "x.sum(1)": lambda: x.sum(1),
        "x.sum() n=100": lambda: small[100].sum(),
        "x.sum() n=200": lambda: small[200].sum(),
        "one-hot views": by_views,
        "one-hot polys": by_polys,
    }


def numpy_routes(n, cities):
    import numpy as np
    import corvane
    x = np.asarray(corvane.gen_symbols(corvane.BinaryPoly, n, n).tolist(), dtype=object)
    small = {m: np.asarray(corvane.gen_symbols(corvane.BinaryPoly, m, m).tolist(), dtype=object) for m in (100, 200)}
    y = np.asarray(corvane.gen_symbols(corvane.BinaryPoly, n, n).tolist(), dtype=object)
    return {
        "a == b": lambda: x == y,
        "a & b": lambda: x & y,
        "a ^ b": lambda: x ^ y,
        "~a": lambda: ~x,
        "x.sum(0)": lambda: x.sum(axis=0),
        "x.sum(1)": lambda: x.sum(axis=1),
        "x.sum() n=100": lambda: small[100].sum(),
        "x.sum() n=200": lambda: small[200].sum(),
    }


def pyqubo_routes(n, cities):
    import pyqubo
    x = pyqubo.Array.create("x", shape=(cities, cities), vartype="BINARY")

    def one_hot():
        h = 0
        for i in range(cities):
            h += pyqubo.Constraint((sum(x[i, j] for j in range(cities)) - 1) ** 2, label=f"r{i}")
            h += pyqubo.Constraint((sum(x[j, i] for j in range(cities)) - 1) ** 2, label=f"c{i}")
        return h.compile().to_qubo()

    return {"one-hot": one_hot}


def dimod_routes(n, cities):
    import dimod

    def one_hot():
        bqm = dimod.BinaryQuadraticModel("BINARY")
        for i in range(cities):
            bqm.add_linear_equality_constraint([((i, j), 1.0) for j in range(cities)], 1.0, -1.0)
            bqm.add_linear_equality_constraint([((j, i), 1.0) for j in range(cities)], 1.0, -1.0)
        return bqm

    return {"one-hot": one_hot}


LIBRARIES = {"corvane": corvane_routes, "numpy": numpy_routes, "pyqubo": pyqubo_routes, "dimod": dimod_routes}


def child(library, n, cities):
    routes = LIBRARIES[library](n, cities)
    print(json.dumps({name: best_time(fn) for name, fn in routes.items()}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size", type=int, default=1000)
    ap.add_argument("--cities", type=int, default=60)
    ap.add_argument("--child")
    args = ap.parse_args()
    if args.child:
        child(args.child, args.size, args.cities)
        return
    names = list(LIBRARIES)
    results = {name: [] for name in names}
    for r in range(args.rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            out = subprocess.run([sys.executable, __file__, "--child", name, "--size", str(args.size), "--cities",
                                  str(args.cities)], capture_output=True, text=True, check=True)
            results[name].append(json.loads(out.stdout))
    med = {name: {k: statistics.median(run[k] for run in runs) for k in runs[0]} for name, runs in results.items()}
    c = med["corvane"]
    print(f"n = {args.size}, cities = {args.cities}, {args.rounds} rounds (median of best times)")
    for k in ("x.sum(0)", "x.sum(1)", "x.sum() n=100", "x.sum() n=200"):
        goal = 50 if "(" in k and k[6] != ")" else 500
        print(f"{k:16s} corvane {c[k] * 1e3:10.3f} ms  numpy {med['numpy'][k] * 1e3:10.1f} ms  "
              f"numpy/corvane {med['numpy'][k] / c[k]:8.1f}x (goal >= {goal}x)")
    for k in ("a == b", "a & b", "a ^ b", "~a"):
        print(f"{k:16s} corvane {c[k] * 1e3:10.3f} ms  numpy {med['numpy'][k] * 1e3:10.1f} ms  "
              f"numpy/corvane {med['numpy'][k] / c[k]:8.1f}x (goal >= 5x)")
    print(f"one-hot          corvane views {c['one-hot views'] * 1e3:8.2f} ms  polys {c['one-hot polys'] * 1e3:8.2f} ms "
          f"(views/polys {c['one-hot views'] / c['one-hot polys']:.2f}, goal <= 1.10)")
    print(f"                 pyqubo {med['pyqubo']['one-hot'] * 1e3:8.1f} ms  pyqubo/corvane "
          f"{med['pyqubo']['one-hot'] / c['one-hot views']:.1f}x (goal >= 20x)")
    print(f"                 dimod {med['dimod']['one-hot'] * 1e3:8.2f} ms  corvane/dimod "
          f"{c['one-hot views'] / med['dimod']['one-hot']:.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()

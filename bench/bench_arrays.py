"""Polynomial arrays beside PyQUBO, numpy object arrays and scalar loops.

Run after building the module:

    python bench/bench_arrays.py [--rounds 3] [--size 1000] [--cities 60]

PyQUBO is needed only here (requirements-dev.txt installs it); when it is
missing its rows are skipped with a note.

What is measured, each route the way its users write it:

  symbols   an n x n array of fresh binary variables:
              corvane  gen_symbols(BinaryPoly, n, n)
              pyqubo   Array.create("x", shape=(n, n), vartype="BINARY")
              numpy    an object array filled with BinarySymbolGenerator.scalar()
  tsp       the tour cost sum over t, a, b of d[a, b] x[t, a] x[t+1 mod n, b],
            from variables and distances already made:
              corvane  einsum("ta,ab,tb->", X, d, Xn) (Xn: X with its rows rolled by one)
              pyqubo   sum() of the terms, then compile()
              loop     BinaryPoly += d[a][b] * x[t][a] * x[t1][b] over nested lists
              numpy    ((X @ d) * Xn).sum() over object arrays of BinaryPoly
  from      an n x n float64 array to polynomials:
              corvane  BinaryPolyArray(values)
              numpy    np.frompyfunc(BinaryPoly, 1, 1)(values)
  repr      repr of an n x n array of variables:
              corvane  repr(array); and repr of a 10 x 10 array (the goal is at most 2x it)
              numpy    repr of an object array of the same polynomials

Every measurement runs in a child process of its own; a child times its route
until it has run for a second (at least once, at most 25 times) and reports
the best time. The parent runs --rounds rounds, each in a rotated order of
the routes, and prints the median of the rounds' best times with the ratios
peer / corvane beside the goals. Before timing, the routes are checked to
build the same polynomials on small inputs.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

# numpy's own thread and core settings of this machine can slow a current
# numpy; every child runs with one BLAS thread.
CHILD_ENV = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
CHILD_ENV.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")


def has_pyqubo():
    try:
        import pyqubo  # noqa: F401
    except ImportError:
        return False
    return True


# ---- inputs ------------------------------------------------------------------------------------

def distances(n, seed=1):
    rng = np.random.default_rng(seed)
    pts = rng.random((n, 2))
    return np.round(np.sqrt(((pts[:, None, :] - pts[None, :, :]) ** 2).sum(axis=2)), 6)


def object_symbols(shape):
    """An object array of fresh BinaryPoly variables, numbered in row-major order."""
    import corvane

    g = corvane.BinarySymbolGenerator()
    out = np.empty(shape, dtype=object)
    flat = out.reshape(-1)
    for k in range(flat.size):
        flat[k] = g.scalar()
    return out


# ---- the routes: setup(args) returns the function that is timed ------------------------------------

def symbols_corvane(a):
    import corvane
    return lambda: corvane.gen_symbols(corvane.BinaryPoly, a.size, a.size)


def symbols_pyqubo(a):
    from pyqubo import Array
    return lambda: Array.create("x", shape=(a.size, a.size), vartype="BINARY")


def symbols_numpy(a):
    import corvane  # noqa: F401
    return lambda: object_symbols((a.size, a.size))


def tsp_corvane(a):
    import corvane
    n = a.cities
    x = object_symbols((n, n))
    big_x, big_xn = corvane.BinaryPolyArray(x), corvane.BinaryPolyArray(np.roll(x, -1, axis=0))
    d = distances(n)
    return lambda: corvane.einsum("ta,ab,tb->", big_x, d, big_xn)


def tsp_pyqubo_terms(n, d, x):
    return sum(float(d[c1, c2]) * x[t, c1] * x[(t + 1) % n, c2]
               for t in range(n) for c1 in range(n) for c2 in range(n))


def tsp_pyqubo(a):
    from pyqubo import Array
    n = a.cities
    x = Array.create("x", shape=(n, n), vartype="BINARY")
    d = distances(n)
    return lambda: tsp_pyqubo_terms(n, d, x).compile()


def tsp_loop_build(n, d, x):
    import corvane
    out = corvane.BinaryPoly()
    for t in range(n):
        row, following = x[t], x[(t + 1) % n]
        for c1 in range(n):
            for c2 in range(n):
                out += d[c1][c2] * row[c1] * following[c2]
    return out


def tsp_loop(a):
    n = a.cities
    x = object_symbols((n, n)).tolist()
    d = distances(n).tolist()
    return lambda: tsp_loop_build(n, d, x)


def tsp_numpy(a):
    n = a.cities
    x = object_symbols((n, n))
    xn = np.roll(x, -1, axis=0)
    d = distances(n)
    return lambda: ((x @ d) * xn).sum()


def from_values(n):
    return np.random.default_rng(2).uniform(-1.0, 1.0, size=(n, n))


def from_corvane(a):
    import corvane
    values = from_values(a.size)
    return lambda: corvane.BinaryPolyArray(values)


def from_numpy(a):
    import corvane
    values = from_values(a.size)
    convert = np.frompyfunc(corvane.BinaryPoly, 1, 1)
    return lambda: convert(values)


def repr_corvane(a):
    import corvane
    array = corvane.gen_symbols(corvane.BinaryPoly, a.size, a.size)
    return lambda: repr(array)


def repr_corvane_small(a):
    import corvane
    array = corvane.gen_symbols(corvane.BinaryPoly, 10, 10)
    return lambda: repr(array)


def repr_numpy(a):
    array = object_symbols((a.size, a.size))
    return lambda: repr(array)


# Each benchmark: (title, corvane's route, [(peer name, route, goal: peer / corvane at least this, or None)]).
BENCHMARKS = {
    "symbols": ("gen_symbols n x n", symbols_corvane,
                [("pyqubo Array.create", symbols_pyqubo, 10), ("numpy object array", symbols_numpy, 5)]),
    "tsp": ("TSP objective by einsum", tsp_corvane,
            [("pyqubo sum + compile", tsp_pyqubo, 10), ("scalar += loop", tsp_loop, 3),
             ("numpy object (X @ d * Xn).sum()", tsp_numpy, 30)]),
    "from": ("from n x n float64", from_corvane, [("np.frompyfunc(BinaryPoly)", from_numpy, 10)]),
    "repr": ("repr of n x n", repr_corvane,
             [("numpy object repr", repr_numpy, 1), ("corvane repr of 10 x 10", repr_corvane_small, 0.5)]),
}
ROUTES = {f"{key}/corvane": b[1] for key, b in BENCHMARKS.items()}
ROUTES.update({f"{key}/{name}": route for key, b in BENCHMARKS.items() for name, route, _ in b[2]})


# ---- one measurement in a child -------------------------------------------------------------------

def child(route, args):
    fn = ROUTES[route](args)
    best, total, count = float("inf"), 0.0, 0
    while count == 0 or (total < 1.0 and count < 25):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        del result
        best, total, count = min(best, elapsed), total + elapsed, count + 1
    print(json.dumps({"seconds": best, "runs": count}))


def measure(route, args):
    command = [sys.executable, os.path.abspath(__file__), "--child", route, "--size", str(args.size),
               "--cities", str(args.cities)]
    out = subprocess.run(command, capture_output=True, text=True, env=CHILD_ENV)
    if out.returncode != 0:
        raise RuntimeError(f"{route} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])["seconds"]


# ---- the checks that the routes build the same things ----------------------------------------------

def check_routes(pyqubo):
    import corvane

    x = object_symbols((3, 4))
    assert repr(corvane.gen_symbols(corvane.BinaryPoly, 3, 4)) == repr(corvane.BinaryPolyArray(x))
    if pyqubo:
        from pyqubo import Array
        assert Array.create("x", shape=(3, 4), vartype="BINARY").shape == (3, 4)

    n = 5
    d = distances(n)
    args = argparse.Namespace(cities=n, size=4)
    by_einsum = tsp_corvane(args)()
    by_loop = tsp_loop(args)()
    by_numpy = tsp_numpy(args)()
    for other in (by_loop, by_numpy):
        assert all(abs(v) < 1e-9 for v in (by_einsum - other).asdict().values())
    if pyqubo:
        from pyqubo import Array
        qubo, offset = tsp_pyqubo_terms(n, d, Array.create("x", shape=(n, n), vartype="BINARY")).compile().to_qubo()
        terms = by_einsum.asdict()
        for (u, v), w in qubo.items():
            i = int(u[2:].split("][")[0]) * n + int(u[:-1].split("][")[1])
            j = int(v[2:].split("][")[0]) * n + int(v[:-1].split("][")[1])
            key = tuple(sorted({i, j}))
            assert abs(terms.pop(key, 0.0) - w) < 1e-9, (key, w)
        assert all(abs(w) < 1e-9 for w in terms.values()) and offset == 0.0

    values = from_values(4)
    assert repr(corvane.BinaryPolyArray(values)) == repr(
        corvane.BinaryPolyArray(np.frompyfunc(corvane.BinaryPoly, 1, 1)(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1000, help="n of the n x n arrays")
    parser.add_argument("--cities", type=int, default=60, help="n of the TSP objective")
    parser.add_argument("--only", nargs="+", choices=list(BENCHMARKS), help="run these benchmarks only")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args)
        return

    pyqubo = has_pyqubo()
    check_routes(pyqubo)
    print("the routes build the same polynomials (checked on small inputs)")
    if not pyqubo:
        print("note: PyQUBO is not installed; its rows are skipped "
              f"({sys.executable} -m pip install pyqubo to include them)")
    print(f"n = {args.size}, cities = {args.cities}; median of {args.rounds} rounds (each the best of up to 25 "
          f"runs within a second), one BLAS thread, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}")
    print(f"{'benchmark':26s} {'route':34s} {'ms':>11s} {'peer/corvane':>13s} {'goal':>7s}")
    for key in args.only or BENCHMARKS:
        title, _, peers = BENCHMARKS[key]
        routes = ["corvane"] + [name for name, _, _ in peers if pyqubo or not name.startswith("pyqubo")]
        times = {r: [] for r in routes}
        for round_index in range(args.rounds):
            k = round_index % len(routes)
            for r in routes[k:] + routes[:k]:
                times[r].append(measure(f"{key}/{r}", args))
        median = {r: statistics.median(t) for r, t in times.items()}
        base = median["corvane"]
        print(f"{title:26s} {'corvane':34s} {base * 1e3:11.4f}", flush=True)
        for name, _, goal in peers:
            if name not in median:
                print(f"{'':26s} {name:34s} {'skipped: not installed':>33s}")
                continue
            ratio = median[name] / base
            met = "" if goal is None else ("ok" if ratio >= goal else "MISSED")
            goal_text = f">= {goal:g}"
            print(f"{'':26s} {name:34s} {median[name] * 1e3:11.4f} {ratio:13.2f} {goal_text:>7s} {met}", flush=True)


if __name__ == "__main__":
    main()

"""Timings of the matrix classes on a 2000 x 2000 problem, beside numpy.

Run after building the module:  python bench/bench_matrix.py [--size N] [--solutions K]

Prints the time per cell of building a matrix from a numpy array, of
converting it to a polynomial and back, and of evaluating K solution vectors,
with numpy's own energy computation (x @ triu(Q) @ x) measured in the same run
as the baseline for the last: once with numpy's BLAS threads as configured,
and once in a child process limited to one BLAS thread.

Then the energies of the K solutions at once, side by side with numpy's
batched form ((S @ U) * S).sum(1): corvane's evaluate_many (on every CPU of the
affinity mask, and pinned to one CPU) against numpy on one BLAS thread and on
all BLAS threads, each in its own child process, several rounds in rotated
order; the medians and their ratios are printed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import corvane


def best_of(fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def numpy_energy_time(n, k, repeat):
    rng = np.random.default_rng(1)
    dense = rng.uniform(-1.0, 1.0, size=(n, n))
    upper = np.triu(dense)
    solutions = rng.integers(0, 2, size=(k, n)).astype(np.float64)
    t, energies = best_of(lambda: [x @ upper @ x for x in solutions], repeat)
    return t


def numpy_single_thread_time(n, k, repeat):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    out = subprocess.run([sys.executable, __file__, "--numpy-only", "--size", str(n), "--solutions", str(k),
                          "--repeat", str(repeat)], env=env, capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--solutions", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the many-solution comparison")
    parser.add_argument("--many-only", action="store_true", help="only the many-solution comparison")
    parser.add_argument("--numpy-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--many-child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    n, k = args.size, args.solutions
    if args.numpy_only:
        print(numpy_energy_time(n, k, args.repeat))
        return
    if args.many_child:
        print(json.dumps(many_child(args.many_child, n, k, args.repeat)))
        return
    if args.many_only:
        many_solutions(n, k, args.repeat, args.rounds)
        return
    rng = np.random.default_rng(1)
    dense = rng.uniform(-1.0, 1.0, size=(n, n))
    upper = np.triu(dense)
    stored_cells = n * (n + 1) // 2
    solutions = rng.integers(0, 2, size=(k, n)).astype(np.float64)

    print(f"corvane matrix benchmark: n = {n} ({stored_cells} stored cells), {k} solutions, "
          f"best of {args.repeat}, {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")

    t, m = best_of(lambda: corvane.BinaryMatrix(dense), args.repeat)
    print(f"  build from float64 array     {t * 1e3:9.2f} ms  {t / stored_cells * 1e9:7.2f} ns/cell")

    if hasattr(corvane, "BinaryPoly"):
        t, poly = best_of(m.to_Poly, args.repeat)
        print(f"  matrix -> polynomial         {t * 1e3:9.2f} ms  {t / stored_cells * 1e9:7.2f} ns/cell")
        t, (back, constant) = best_of(lambda: corvane.convert_to_matrix(poly), args.repeat)
        print(f"  polynomial -> matrix         {t * 1e3:9.2f} ms  {t / stored_cells * 1e9:7.2f} ns/cell")
        assert back == m and constant == 0.0
    else:
        print("  (no polynomial classes in this build: conversion timings skipped)")

    def ours():
        return [m.evaluate(x) for x in solutions]

    def numpys():
        return [x @ upper @ x for x in solutions]

    t_ours, e_ours = best_of(ours, args.repeat)
    t_np, e_np = best_of(numpys, args.repeat)
    t_np1 = numpy_single_thread_time(n, k, args.repeat)
    assert np.allclose(e_ours, e_np, rtol=1e-9, atol=1e-6)
    per = k * stored_cells
    print(f"  evaluate {k} solutions       {t_ours * 1e3:9.2f} ms  {t_ours / per * 1e9:7.3f} ns/stored cell")
    for label, t in (("numpy, default BLAS threads", t_np), ("numpy, one BLAS thread", t_np1)):
        print(f"  {label:28s} {t * 1e3:9.2f} ms  {t / per * 1e9:7.3f} ns/stored cell "
              f"({t / (k * n * n) * 1e9:.3f} ns/dense cell), corvane / numpy = {t_ours / t:.2f}")

    many_solutions(n, k, args.repeat, args.rounds)


# ---- energies of many solutions at once ------------------------------------------------------

def many_inputs(n, k):
    rng = np.random.default_rng(2)
    upper = np.triu(rng.uniform(-1.0, 1.0, size=(n, n)))
    solutions = rng.integers(0, 2, size=(k, n)).astype(np.float64)
    return upper, solutions


def many_child(which, n, k, repeat):
    """Runs in a child process: the best of `repeat` timings of one contender
    (after one warm-up run) and a checksum of its energies."""
    upper, solutions = many_inputs(n, k)
    if which.startswith("corvane"):
        if which == "corvane-1cpu":
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        m = corvane.BinaryMatrix(upper)
        if hasattr(m, "evaluate_many"):
            def run():
                return m.evaluate_many(solutions)
        else:  # before evaluate_many: one call per solution
            def run():
                return np.array([m.evaluate(x) for x in solutions])
    else:
        def run():
            return ((solutions @ upper) * solutions).sum(1)
    energies = run()
    t, energies = best_of(run, repeat)
    return {"time": t, "energies": [float(e) for e in energies[:8]]}


def many_solutions(n, k, repeat, rounds):
    cpus = len(os.sched_getaffinity(0))
    env = {key: value for key, value in os.environ.items() if key not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    contenders = {
        "corvane evaluate_many": ("corvane", {}),
        "corvane evaluate_many, 1 CPU": ("corvane-1cpu", {}),
        "numpy batched, 1 BLAS thread": ("numpy", {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1",
                                                   "MKL_NUM_THREADS": "1"}),
        f"numpy batched, {cpus} BLAS threads": ("numpy", {"OPENBLAS_NUM_THREADS": str(cpus),
                                                        "OMP_NUM_THREADS": str(cpus), "MKL_NUM_THREADS": str(cpus)}),
    }
    names = list(contenders)
    times = {name: [] for name in names}
    checks = {}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            which, extra = contenders[name]
            out = subprocess.run([sys.executable, __file__, "--many-child", which, "--size", str(n),
                                  "--solutions", str(k), "--repeat", str(repeat)],
                                 env=dict(env, **extra), capture_output=True, text=True, check=True)
            result = json.loads(out.stdout)
            times[name].append(result["time"])
            checks[name] = result["energies"]
    reference = checks[names[2]]
    for name in names:
        assert np.allclose(checks[name], reference, rtol=1e-9, atol=1e-6), name
    assert checks[names[0]] == checks[names[1]], "energies differ between one CPU and many"
    med = {name: statistics.median(ts) for name, ts in times.items()}
    print(f"energies of {k} solutions of size {n} at once: median of {rounds} rounds (each the best of {repeat}), "
          f"{cpus} CPUs in the affinity mask, load average {os.getloadavg()[0]:.1f}")
    for name in names:
        print(f"  {name:34s} {med[name] * 1e3:9.2f} ms")
    ours = med[names[0]]
    for name in names[2:]:
        print(f"  corvane / {name:30s} = {ours / med[name]:.2f}  (below 1: corvane faster)")
    print(f"  corvane 1 CPU / numpy batched, 1 BLAS thread   = {med[names[1]] / med[names[2]]:.2f}")


if __name__ == "__main__":
    main()

"""Timings of the matrix classes on a 2000 x 2000 problem, beside numpy.

Run after building the module:  python bench/bench_matrix.py [--size N] [--solutions K]

Prints the time per cell of building a matrix from a numpy array, of
converting it to a polynomial and back, and of evaluating K solution vectors,
with numpy's own energy computation (x @ triu(Q) @ x) measured in the same run
as the baseline for the last: once with numpy's BLAS threads as configured,
and once in a child process limited to one BLAS thread (the matrix classes
work on the calling thread only).
"""
import argparse
import os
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
    parser.add_argument("--numpy-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    n, k = args.size, args.solutions
    if args.numpy_only:
        print(numpy_energy_time(n, k, args.repeat))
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


if __name__ == "__main__":
    main()

"""MatrixMarket bodies of the Toshiba SBM client beside scipy.io.mmwrite, in one run.

Build the C++ benchmark first (it needs no Python module):

    cmake -S . -B build/bench -DCORVANE_BENCH=ON -DCORVANE_MODULE=OFF -DCMAKE_BUILD_TYPE=Release
    cmake --build build/bench --target bench_toshiba_matrix_market
    python bench/bench_toshiba_matrix_market.py [--bench build/bench/bench_toshiba_matrix_market]

scipy is needed by this script only (pip install scipy). It writes the same dense n x n matrix (the lower
triangle in coordinate form, symmetric, as the client sends it) with scipy.io.mmwrite, then runs the C++
benchmark, which writes the client's bodies of that matrix and of a polynomial with --terms terms over --vars
variables on every hardware thread and on one, beside a sequential snprintf("%f") loop, and prints the client's
rates against scipy's.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np


def dense_matrix(n):
    """The benchmark's matrix: exact eighths, the same numbers the C++ side builds."""
    i, j = np.triu_indices(n)
    values = (((i * 7919 + j * 104729) % 2001).astype(np.float64) - 1000.0) / 8.0
    return i, j, values


def scipy_rate(n, repeat):
    import scipy.io
    import scipy.sparse

    i, j, values = dense_matrix(n)
    keep = values != 0.0
    # Entry (i, j), i <= j, of the upper triangle is written at row j, column i.
    lower = scipy.sparse.coo_matrix((values[keep], (j[keep], i[keep])), shape=(n, n))
    best = float("inf")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.mtx")
        for _ in range(repeat):
            start = time.perf_counter()
            scipy.io.mmwrite(path, lower, symmetry="symmetric")
            best = min(best, time.perf_counter() - start)
        size = os.path.getsize(path)
    return size / best / 1e6, size, best


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "build", "bench", "bench_toshiba_matrix_market"))
    parser.add_argument("--vars", type=int, default=100000)
    parser.add_argument("--terms", type=int, default=10_000_000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    rate, size, seconds = scipy_rate(args.size, args.repeat)
    print(f"scipy.io.mmwrite, dense {args.size} x {args.size} ({size / 1e6:.1f} MB): {seconds:.3f} s, {rate:.1f} MB/s")
    if not os.path.exists(args.bench):
        print(f"{args.bench} not built: see the docstring of this script", file=sys.stderr)
        return 1
    out = subprocess.run([args.bench, str(args.vars), str(args.terms), str(args.size)], capture_output=True,
                         text=True, check=False)
    for line in out.stdout.splitlines():
        match = re.search(r"\s([\d.]+) MB/s", line)
        print(line + (f"  x{float(match.group(1)) / rate:.2f} vs scipy" if match else ""))
    return out.returncode


if __name__ == "__main__":
    sys.exit(main())

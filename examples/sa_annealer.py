#!/usr/bin/env python3
"""A local annealer program for corvane's ExternalProcessClient.

It reads one binary quadratic problem from its standard input:

    <time-out in milliseconds>
    <N>
    U(0,0) U(0,1) ... U(0,N-1)
    U(1,1) ... U(1,N-1)
    ...
    U(N-1,N-1)
    <constant>

minimises  sum over i <= j of U(i,j) x_i x_j  (+ the constant)  over x in {0,1}^N
with the simulated annealing sampler of dwave-samplers, and writes the best
assignment found as N words "0" or "1" on one line.

The sampler runs up to --reads annealing runs, and stops early once about
--budget of the time-out (counted from this program's start) is used, so that
the answer is out well within the time-out.

Usage: sa_annealer.py [--reads R] [--sweeps S] [--seed SEED] [--budget FRACTION]
"""
import time

_STARTED = time.monotonic()  # before the imports, which take a while

import argparse  # noqa: E402
import sys  # noqa: E402

import dimod  # noqa: E402
import numpy as np  # noqa: E402
from dwave.samplers import SimulatedAnnealingSampler  # noqa: E402


def read_problem(stream):
    """Returns (timeout_ms, bqm) read from a binary stream in the format above."""
    def line():
        text = stream.readline()
        if not text:
            raise ValueError("the problem text ended early")
        return text

    timeout_ms = int(line())
    n = int(line())
    linear = np.zeros(n)
    rows, cols, biases = [], [], []
    for i in range(n):
        row = np.array(line().split(), dtype=np.float64)
        if row.size != n - i:
            raise ValueError(f"row {i} has {row.size} numbers, expected {n - i}")
        linear[i] = row[0]
        nonzero = np.flatnonzero(row[1:])
        rows.append(np.full(nonzero.size, i))
        cols.append(nonzero + i + 1)
        biases.append(row[1:][nonzero])
    constant = float(line())
    quadratic = tuple(np.concatenate(part) if part else np.zeros(0) for part in (rows, cols, biases))
    bqm = dimod.BinaryQuadraticModel.from_numpy_vectors(linear, quadratic, constant, dimod.BINARY)
    return timeout_ms, bqm


def anneal(bqm, deadline, reads, sweeps, seed):
    """The best sample of up to `reads` annealing runs; runs stop at `deadline`."""
    if bqm.num_variables == 0:
        return []
    sampleset = SimulatedAnnealingSampler().sample(
        bqm, num_reads=reads, num_sweeps=sweeps, seed=seed,
        interrupt_function=lambda: time.monotonic() >= deadline)
    best = sampleset.first.sample
    return [int(best[v]) for v in range(bqm.num_variables)]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reads", type=int, default=100, help="most annealing runs (default 100)")
    parser.add_argument("--sweeps", type=int, default=1000, help="sweeps per run (default 1000)")
    parser.add_argument("--seed", type=int, default=None, help="seed of the sampler's generator")
    parser.add_argument("--budget", type=float, default=0.5,
                        help="share of the time-out the runs may use (default 0.5)")
    args = parser.parse_args(argv)

    timeout_ms, bqm = read_problem(sys.stdin.buffer)
    deadline = _STARTED + args.budget * timeout_ms / 1000.0
    values = anneal(bqm, deadline, max(1, args.reads), max(1, args.sweeps), args.seed)
    sys.stdout.write(" ".join(map(str, values)) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

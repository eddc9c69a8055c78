"""Variables numbered by fields of bits beside the same variables numbered densely, in one run.

Run after building the module:  python bench/bench_index_numbering.py [--sizes N ...] [--rounds R]

A grid of n x n binary variables, each coupled to its right and lower
neighbours (2n(n-1) terms), numbered three ways: densely (row * n + column),
with a stride of 1024 (row * 1024 + column) and by fields of bits
(row << 16 | column). The timed operations, from the polynomial made
beforehand: corvane's asdict() and BinaryQuadraticModel(p).logical_model_poly,
and dimod's BinaryQuadraticModel.from_qubo of the same dict of terms. Each
figure is the median of the rounds; beside every numbering but the dense one,
its time over the dense one's. The numbering of the variables should cost
nothing: each ratio should be near 1 (dimod's are the peer's).
"""
import argparse
import statistics
import time


NUMBERINGS = {
    "dense": lambda n: (lambda r, c: r * n + c),
    "stride 1024": lambda n: (lambda r, c: r * 1024 + c),
    "bit fields": lambda n: (lambda r, c: (r << 16) | c),
}


def grid_terms(n, number):
    terms = {}
    for r in range(n):
        for c in range(n):
            if c + 1 < n:
                terms[(number(r, c), number(r, c + 1))] = 1.0
            if r + 1 < n:
                terms[(number(r, c), number(r + 1, c))] = -1.0
    return terms


def median_time(fn, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def measure(n, rounds):
    import corvane
    import dimod

    rows = {}
    for name, make in NUMBERINGS.items():
        terms = grid_terms(n, make(n))
        p = corvane.BinaryPoly(terms)
        rows[name] = {
            "corvane asdict()": median_time(p.asdict, rounds),
            "corvane model": median_time(lambda: corvane.BinaryQuadraticModel(p).logical_model_poly, rounds),
            "dimod from_qubo": median_time(lambda: dimod.BinaryQuadraticModel.from_qubo(terms), rounds),
        }
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 200])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    for n in args.sizes:
        rows = measure(n, args.rounds)
        print(f"{n} x {n} grid: {n * n} variables, {2 * n * (n - 1)} terms (median of {args.rounds} rounds)")
        operations = list(rows["dense"])
        print(f"  {'numbering':12s}" + "".join(f"{op:>28s}" for op in operations))
        for name, row in rows.items():
            cells = []
            for op in operations:
                ratio = "" if name == "dense" else f" ({row[op] / rows['dense'][op]:5.2f}x)"
                cells.append(f"{row[op] * 1e3:9.2f} ms{ratio}")
            print(f"  {name:12s}" + "".join(f"{cell:>28s}" for cell in cells))


if __name__ == "__main__":
    main()

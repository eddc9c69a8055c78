"""Adding up many polynomials: Python's built-in sum() beside the linear ways,
and beside the peers' own sums, in one run.

Run after building the module:  python bench/bench_builtin_sum.py [--sizes N ...]

The objective is a ring of n products x[i] * x[i + 1]. Each way is timed from
the list of products (made beforehand, outside the timing) to the finished
sum, but for the array way, whose input is the array of variables: its time
includes the products. PyQUBO's time includes compile() and to_qubo(), which
its sum needs before it is a QUBO. corvane's sum() adds each product into its
running total, which nothing else sees, once that has 128 terms: its time
grows with n, as sum_poly's, `+=`'s and an array's sum()'s do. dimod's sum()
copies the growing model at every step: its time grows with n squared.

Then n one-hot constraints of three variables each, made beforehand: corvane's
sum() appends each to its running list (or, with an objective as start, its
running model) once that has 16 items, beside the list made at once and
functools.reduce (which copies the growing list at every step), and PyQUBO's
sum() of as many constraint expressions.
"""
import functools
import operator
import argparse
import time


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def corvane_times(n):
    import corvane

    x = corvane.gen_symbols(corvane.BinaryPoly, n)
    products = [x[i] * x[(i + 1) % n] for i in range(n)]

    def plus_equals():
        p = corvane.BinaryPoly()
        for t in products:
            p += t
        return p

    xs = corvane.BinaryPolyArray(x)
    return {
        "corvane sum()": timed(lambda: sum(products)),
        "corvane sum_poly(list)": timed(lambda: corvane.sum_poly(products)),
        "corvane += loop": timed(plus_equals),
        "corvane array (x * x.roll(-1)).sum()": timed(lambda: (xs * xs.roll(-1)).sum()),
    }


def dimod_times(n):
    import dimod

    x = [dimod.Binary(i) for i in range(n)]
    products = [x[i] * x[(i + 1) % n] for i in range(n)]
    return {
        "dimod sum()": timed(lambda: sum(products)),
        "dimod quicksum": timed(lambda: dimod.quicksum(products)),
    }


def pyqubo_times(n):
    import pyqubo

    x = pyqubo.Array.create("x", shape=n, vartype="BINARY")
    products = [x[i] * x[(i + 1) % n] for i in range(n)]
    return {"pyqubo sum() + compile + to_qubo": timed(lambda: sum(products).compile().to_qubo())}


def constraint_times(n):
    import corvane
    import pyqubo
    from corvane.constraint import one_hot

    x = corvane.gen_symbols(corvane.BinaryPoly, 3 * n)
    cs = [one_hot(x[3 * i] + x[3 * i + 1] + x[3 * i + 2]) for i in range(n)]
    objective = corvane.sum_poly(3 * n, lambda i: (i % 7) * x[i])
    y = pyqubo.Array.create("y", shape=3 * n, vartype="BINARY")
    pcs = [pyqubo.Constraint((y[3 * i] + y[3 * i + 1] + y[3 * i + 2] - 1) ** 2, label=f"c{i}") for i in range(n)]
    return {
        "corvane sum()": timed(lambda: sum(cs)),
        "corvane sum(cs, objective)": timed(lambda: sum(cs, objective)),
        "corvane objective + sum(cs)": timed(lambda: objective + sum(cs)),
        "corvane BinaryConstraints(1 * c for c in cs)": timed(lambda: corvane.BinaryConstraints(1 * c for c in cs)),
        "corvane functools.reduce(operator.add)": timed(lambda: functools.reduce(operator.add, cs)),
        "pyqubo sum()": timed(lambda: sum(pcs)),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 3000, 10000])
    args = parser.parse_args()
    for n in args.sizes:
        times = {**corvane_times(n), **dimod_times(n), **pyqubo_times(n)}
        ours = times["corvane sum()"]
        print(f"n = {n} products")
        for name, t in times.items():
            print(f"  {name:40s} {t * 1000:10.1f} ms   / corvane sum() {t / ours:8.3f}")
        print(f"  pyqubo sum() / corvane sum() = {times['pyqubo sum() + compile + to_qubo'] / ours:.3f}"
              f"   dimod sum() / corvane sum() = {times['dimod sum()'] / ours:.3f}"
              f"   corvane sum() / corvane += = {ours / times['corvane += loop']:.1f}")
    for n in args.sizes:
        times = constraint_times(n)
        ours = times["corvane sum()"]
        print(f"n = {n} one-hot constraints")
        for name, t in times.items():
            print(f"  {name:45s} {t * 1000:10.1f} ms   / corvane sum() {t / ours:8.3f}")


if __name__ == "__main__":
    main()

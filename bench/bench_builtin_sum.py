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

Then chains written out as one expression: 500 of the products,
x[0] * x[1] + x[1] * x[2] + ..., and a + b + c + d of four parts of 25 n
terms each (their keys apart). corvane's chain adds into the result of the
+ before, which nothing else sees, once that has 128 terms; beside it
sum_poly, functools.reduce (which copies at every step) and dimod's chain.

Then n one-hot constraints of three variables each, made beforehand: corvane's
sum() appends each to its running list (or, with an objective as start, its
running model) once that has 16 items, beside the list made at once and
functools.reduce (which copies the growing list at every step), and PyQUBO's
sum() of as many constraint expressions.

Last (--large), n results of n terms each, their variables apart, summed
through a callable: sum_poly(n, func) beside sum_poly(list), corvane's `+=`
loop and dimod's.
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


def chain_of(n):
    """A function that returns items[0] + items[1] + ... + items[n - 1]."""
    names = {}
    exec("def chain(items):\n    return " + " + ".join(f"items[{i}]" for i in range(n)), names)
    return names["chain"]


def product_chain_times(n=500):
    import corvane
    import dimod

    x = corvane.gen_symbols(corvane.BinaryPoly, n)
    products = [x[i] * x[(i + 1) % n] for i in range(n)]
    y = [dimod.Binary(i) for i in range(n)]
    models = [y[i] * y[(i + 1) % n] for i in range(n)]
    chain = chain_of(n)
    return {
        "corvane chain": timed(lambda: chain(products)),
        "corvane sum()": timed(lambda: sum(products)),
        "corvane functools.reduce(operator.add)": timed(lambda: functools.reduce(operator.add, products)),
        "dimod chain": timed(lambda: chain(models)),
    }


def chain_times(n):
    import corvane
    import dimod

    m = 25 * n
    parts = [corvane.BinaryPoly({(4 * i + j, 4 * i + j + 4 * m): 1.0 for i in range(m)}) for j in range(4)]
    a, b, c, d = parts
    models = [dimod.BinaryQuadraticModel({}, {(4 * i + j, 4 * i + j + 4 * m): 1.0 for i in range(m)}, 0.0, "BINARY")
              for j in range(4)]
    ma, mb, mc, md = models
    return {
        "corvane a + b + c + d": timed(lambda: a + b + c + d),
        "corvane sum_poly([a, b, c, d])": timed(lambda: corvane.sum_poly(parts)),
        "corvane functools.reduce(operator.add)": timed(lambda: functools.reduce(operator.add, parts)),
        "dimod a + b + c + d": timed(lambda: ma + mb + mc + md),
    }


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


def large_results_times(n):
    """n results of n terms each, their variables apart, through a callable: sum_poly holds the results
    and sums them at once, folding what it holds into a partial sum past some 4 million terms."""
    import corvane
    import dimod

    results = [corvane.BinaryPoly({(i * n + j,): 1.0 for j in range(n)}) for i in range(n)]
    models = [dimod.BinaryQuadraticModel({i * n + j: 1.0 for j in range(n)}, {}, 0.0, "BINARY") for i in range(n)]

    def plus_equals():
        p = corvane.BinaryPoly()
        for r in results:
            p += r
        return p

    def dimod_plus_equals():
        m = dimod.BinaryQuadraticModel("BINARY")
        for r in models:
            m += r
        return m

    return {
        "corvane sum_poly(n, lambda i: results[i])": timed(lambda: corvane.sum_poly(n, lambda i: results[i])),
        "corvane sum_poly(list)": timed(lambda: corvane.sum_poly(results)),
        "corvane += loop": timed(plus_equals),
        "dimod += loop": timed(dimod_plus_equals),
    }


def show(title, times, ours, ours_name, width=45):
    print(title)
    for name, t in times.items():
        print(f"  {name:{width}s} {t * 1000:10.1f} ms   / {ours_name} {t / times[ours]:8.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 3000, 10000])
    parser.add_argument("--large", type=int, nargs="*", default=[2100, 3000])
    args = parser.parse_args()
    for n in args.sizes:
        times = {**corvane_times(n), **dimod_times(n), **pyqubo_times(n)}
        show(f"n = {n} products", times, "corvane sum()", "corvane sum()", width=40)
        ours = times["corvane sum()"]
        print(f"  pyqubo sum() / corvane sum() = {times['pyqubo sum() + compile + to_qubo'] / ours:.3f}"
              f"   dimod sum() / corvane sum() = {times['dimod sum()'] / ours:.3f}"
              f"   corvane sum() / corvane += = {ours / times['corvane += loop']:.1f}")
    show("a chain of 500 products", product_chain_times(), "corvane chain", "corvane chain")
    for n in args.sizes:
        show(f"n = {n}: a chain of four parts of {25 * n} terms", chain_times(n), "corvane a + b + c + d",
             "corvane chain")
    for n in args.sizes:
        show(f"n = {n} one-hot constraints", constraint_times(n), "corvane sum()", "corvane sum()")
    for n in args.large:
        show(f"n = {n} results of {n} terms apart ({n * n} terms)", large_results_times(n),
             "corvane sum_poly(n, lambda i: results[i])", "corvane sum_poly(n, func)")


if __name__ == "__main__":
    main()

"""Travelling-salesman QUBO: building the quadratic model, beside PyQUBO and dimod.

Run after building the module:

    python bench/bench_tsp_model.py [--sizes 10 30 60] [--repeat 3]

The peers are needed only here, never by corvane itself:

    python -m pip install pyqubo dimod

n cities, n*n binary variables x[t][c] (city c at step t), the objective
sum over t, c1, c2 of d(c1, c2) x[t][c1] x[t+1 mod n][c2], and a one-hot
constraint on every row and every column with the penalty weight L (the
largest distance). Each library builds the same QUBO the way its users write
it:

  corvane  the polynomial classes: the cost of one step of the tour as a
           polynomial over two rows of variables, renamed onto every pair of
           consecutive rows with change_variables and summed with sum_poly;
           one_hot constraints (weight L) of sum_poly rows and columns;
           BinaryQuadraticModel(objective, constraints), then its
           logical_model_poly (objective plus weighted penalties, the QUBO a
           solver receives) read out;
  PyQUBO   Array.create, Constraint((sum - 1)**2) times L, compile().to_qubo();
  dimod    BinaryQuadraticModel built term by term (add_quadratic) with
           add_linear_equality_constraint for the one-hot constraints.

Every measurement runs in a child process of its own, so that the peak memory
(the process's high-water mark less its size after the imports) belongs to one
library and one size. Times are the best of --repeat runs in that child.
Before timing, the three QUBOs of a small instance are checked to give the
same energies.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import time

LIBRARIES = ["corvane", "pyqubo", "dimod"]


def distances(n, seed=1):
    rng = random.Random(seed)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    return [[round(((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5, 6) for b in pts] for a in pts]


# ---- the three builds ----------------------------------------------------------------------------

def build_corvane(n, d):
    import corvane
    from corvane.constraint import one_hot

    lam = max(max(row) for row in d)
    x = [[corvane.BinaryPoly(((t * n + c,), 1.0)) for c in range(n)] for t in range(n)]
    # One step of the tour as a polynomial over two rows of n variables (row
    # 0 and row 1), renamed onto the rows t and t + 1 for every step.
    step = corvane.BinaryPoly({(c1, n + c2): d[c1][c2] for c1 in range(n) for c2 in range(n) if d[c1][c2]})
    objective = corvane.sum_poly(n, lambda t: step.change_variables(
        [t * n + c for c in range(n)] + [(t + 1) % n * n + c for c in range(n)]))
    constraints = corvane.BinaryConstraints()
    for t in range(n):
        constraints.append(one_hot(corvane.sum_poly(n, lambda c: x[t][c])) * lam)
    for c in range(n):
        constraints.append(one_hot(corvane.sum_poly(n, lambda t: x[t][c])) * lam)
    model = corvane.BinaryQuadraticModel(objective, constraints)
    return model, model.logical_model_poly


def build_pyqubo(n, d):
    from pyqubo import Array, Constraint

    lam = max(max(row) for row in d)
    x = Array.create("x", shape=(n, n), vartype="BINARY")
    objective = sum(d[c1][c2] * x[t, c1] * x[(t + 1) % n, c2]
                    for t in range(n) for c1 in range(n) for c2 in range(n) if d[c1][c2])
    penalty = sum(Constraint((sum(x[t, c] for c in range(n)) - 1) ** 2, label=f"row{t}") for t in range(n))
    penalty += sum(Constraint((sum(x[t, c] for t in range(n)) - 1) ** 2, label=f"col{c}") for c in range(n))
    model = (objective + lam * penalty).compile()
    return model.to_qubo()


def build_dimod(n, d):
    import dimod

    lam = max(max(row) for row in d)
    bqm = dimod.BinaryQuadraticModel("BINARY")
    for t in range(n):
        u = (t + 1) % n
        for c1 in range(n):
            for c2 in range(n):
                if d[c1][c2]:
                    bqm.add_quadratic(t * n + c1, u * n + c2, d[c1][c2])
    for t in range(n):
        bqm.add_linear_equality_constraint([(t * n + c, 1.0) for c in range(n)], lam, -1.0)
    for c in range(n):
        bqm.add_linear_equality_constraint([(t * n + c, 1.0) for t in range(n)], lam, -1.0)
    return bqm


BUILDERS = {"corvane": build_corvane, "pyqubo": build_pyqubo, "dimod": build_dimod}


# ---- one measurement in a child ----------------------------------------------------------------------

def memory_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child(library, n, repeat):
    d = distances(n)
    if library == "corvane":
        import corvane  # noqa: F401
        from corvane.constraint import one_hot  # noqa: F401
    elif library == "pyqubo":
        import pyqubo  # noqa: F401
    else:
        import dimod  # noqa: F401
    base = memory_kb("VmRSS")
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = BUILDERS[library](n, d)
        best = min(best, time.perf_counter() - start)
        del result
    print(json.dumps({"seconds": best, "peak_mb": (memory_kb("VmHWM") - base) / 1024}))


def measure(library, n, repeat):
    out = subprocess.run([sys.executable, __file__, "--child", library, str(n), str(repeat)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{library} n={n} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


# ---- the check that all three build the same QUBO --------------------------------------------------------

def check_same_qubo(n=5, samples=50):
    d = distances(n)
    _, qubo = build_corvane(n, d)
    (pq, pq_offset) = build_pyqubo(n, d)
    bqm = build_dimod(n, d)
    rng = random.Random(3)

    def pyqubo_energy(values):
        e = pq_offset
        for (a, b), w in pq.items():
            ia = int(a[2:].split("][")[0]) * n + int(a[:-1].split("][")[1])
            ib = int(b[2:].split("][")[0]) * n + int(b[:-1].split("][")[1])
            e += w * values[ia] * (values[ib] if a != b else 1)
        return e

    for _ in range(samples):
        values = [rng.randint(0, 1) for _ in range(n * n)]
        # The model numbers x[t][c] = t * n + c in ascending order: logical i is input i.
        e_corvane = qubo.decode(values)
        e_dimod = bqm.energy({i: values[i] for i in range(n * n)})
        e_pyqubo = pyqubo_energy(values)
        assert abs(e_corvane - e_dimod) < 1e-6 * max(1.0, abs(e_dimod)), (e_corvane, e_dimod)
        assert abs(e_corvane - e_pyqubo) < 1e-6 * max(1.0, abs(e_pyqubo)), (e_corvane, e_pyqubo)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 30, 60])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    missing = []
    for name in ("pyqubo", "dimod"):
        try:
            __import__(name)
        except ImportError:
            missing.append(name)
    if missing:
        sys.exit(f"This benchmark compares with {' and '.join(missing)}; install them first:\n"
                 f"    {sys.executable} -m pip install {' '.join(missing)}")
    check_same_qubo()
    print("the three libraries build the same QUBO (energies agree on a 5-city instance)")
    print(f"{'n':>4} {'vars':>6} | {'corvane s':>10} {'pyqubo s':>10} {'dimod s':>10} | "
          f"{'pyqubo/corvane':>14} {'dimod/corvane':>13} | {'peak MB c/p/d':>20}")
    for n in args.sizes:
        r = {lib: measure(lib, n, args.repeat) for lib in LIBRARIES}
        c, p, d = (r[lib]["seconds"] for lib in LIBRARIES)
        mem = "/".join(f"{r[lib]['peak_mb']:.0f}" for lib in LIBRARIES)
        print(f"{n:>4} {n * n:>6} | {c:>10.3f} {p:>10.3f} {d:>10.3f} | {p / c:>14.1f} {d / c:>13.1f} | {mem:>20}",
              flush=True)
    print(f"(best of {args.repeat} runs; peak memory above the size after the imports; {os.cpu_count()} cpu threads)")


if __name__ == "__main__":
    main()

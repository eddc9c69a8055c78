"""Travelling-salesman QUBO: building the quadratic model, every route beside PyQUBO, dimod and a C++ floor.

Run after building the module (and, for the floor, the C++ benchmarks):

    python bench/bench_tsp_model.py [--sizes 30 60 100] [--rounds 7] [--routes R1,R2,...]
                                    [--pyqubo-max N] [--floor PATH] [--cpus 2,3] [--clock wall|cpu]
                                    [--small-pages] [--json FILE]

The peers are needed only here, never by corvane itself (requirements-dev.txt
installs them): python -m pip install pyqubo dimod

n cities, n*n binary variables x[t][c] = variable t*n + c (city c at step t),
the objective sum over t, c1, c2 of d(c1, c2) x[t][c1] x[t+1 mod n][c2], and a
one-hot constraint on every row and then every column with the penalty weight
L (the largest distance). Every route builds the same QUBO the way its users
write it (the --routes names):

  corvane-step    the cost of one step of the tour as one polynomial over two
                  rows of variables, renamed onto every pair of consecutive
                  rows with change_variables and summed with sum_poly;
  corvane-dict    one BinaryPoly from a dict of the n^3 objective terms
                  {(t*n + c1, (t+1 mod n)*n + c2): d(c1, c2)};
  corvane-nested  the PyQUBO user's nested sums: sum_poly(n, lambda t:
                  sum_poly(n, lambda c1: sum_poly(n, lambda c2:
                  d[c1][c2] * x[t][c1] * x[(t+1) % n][c2])));
  corvane-einsum  x = gen_symbols(BinaryPoly, n, n), the objective
                  einsum("ta,ab,tb->", x, d, x.roll(-1, 0)), the one-hot
                  constraints on the elements of x.sum(axis=1) and x.sum(axis=0);
  pyqubo          Array.create, Constraint((sum - 1)**2) times L, compile().to_qubo();
  dimod-terms     BinaryQuadraticModel built term by term (add_quadratic), with
                  add_linear_equality_constraint for the one-hot constraints;
  dimod-numpy     every bias by numpy broadcasting (the penalties expanded by hand:
                  -2L on each variable, 2L on each pair of a row or a column,
                  offset 2nL) and one BinaryQuadraticModel.from_numpy_vectors;
  floor           bench/bench_tsp_floor (C++): the same terms added with += into a
                  tsl::robin_map keyed by the packed pair, a mixing hash, huge pages
                  (small pages with --small-pages).

Every corvane route but corvane-einsum makes the variables x[t][c] as nested
lists of BinaryPoly and the row and column sums with sum_poly; each corvane
route appends one_hot(sum) * L for every row, then every column, to a
BinaryConstraints, makes BinaryQuadraticModel(objective, constraints) and
reads its logical_model_poly (objective plus weighted penalties, the QUBO a
solver receives). Every timed build starts from the distances as nested lists.
The corvane-dict route times its user's dict comprehension as a phase of its
own: plain Python, the route's floor; the targets of that route also give the
peer's time over the comprehension's alone.

Every round runs each route once in a fresh child process (the routes in a
rotated order from round to round); a route's time is the median of the
rounds, its spread the slowest round over the fastest, its peak memory the
child's high-water mark less its size after the imports (the median of the
rounds; beside it the median system time and minor page faults of the
build). Times are wall-clock times; --clock cpu takes the child's CPU time
(user + system) instead, steadier when the machine is loaded. The
corvane children also time the phases of their builds (the objective, the
constraints, the model, the logical_model_poly read; wall clock), and the
corvane-step child times, after the build, the read-outs
logical_model_poly.asdict() and logical_model_matrix, and beside them the
interpreter's own floor for a dict of the same size: dict(zip(keys, values))
of the same keys and values already made. PyQUBO is slow at large
n (about 12 s and 2.1 GB a round at n = 100): --pyqubo-max 60 leaves it out
above n = 60, and the output says so.
The floor is looked for in build/bench and build/py of this tree (--floor PATH
names another); when it is not built, the bench says how to build it and
leaves its columns out:

    cmake -S . -B build/bench -DCORVANE_BENCH=ON -DCORVANE_MODULE=OFF
    cmake --build build/bench --target bench_tsp_floor

Before timing, every route's QUBO of a 5-city instance is checked to give the
same energies as corvane-step's on random assignments, and the floor's term
count and energies on fixed assignments are checked against it; at every n
the floor's term count is checked against corvane-step's logical QUBO.

The output: a table per n, then every target with the ratio measured in this
run and "met" or "missed".
"""
import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# Every route in its default order; labels for the tables.
ROUTE_LABELS = {
    "corvane-step": "corvane step (change_variables)",
    "corvane-dict": "corvane dict of terms",
    "corvane-nested": "corvane nested sum_poly",
    "corvane-einsum": "corvane arrays + einsum",
    "pyqubo": "PyQUBO compile().to_qubo()",
    "dimod-terms": "dimod term by term",
    "dimod-numpy": "dimod numpy vectors",
    "floor": "C++ floor (robin_map +=)",
}
CORVANE_ROUTES = [r for r in ROUTE_LABELS if r.startswith("corvane")]

# numpy's own thread and core settings of this machine can slow a current
# numpy; every child runs with one BLAS thread.
CHILD_ENV = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
CHILD_ENV.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")


def distances(n, seed=1):
    rng = random.Random(seed)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    return [[round(((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5, 6) for b in pts] for a in pts]


# ---- the builds: each takes (n, d) with d nested lists and returns what its user would hand a solver ----------

# The corvane routes mark the end of each phase of their build here when a
# child collects them: (phase, time.perf_counter()).
PHASES = None


def mark(phase):
    if PHASES is not None:
        PHASES.append((phase, time.perf_counter()))


def corvane_variables(n):
    import corvane
    return [[corvane.BinaryPoly(((t * n + c,), 1.0)) for c in range(n)] for t in range(n)]


def corvane_model(objective, rows, columns, lam):
    """The model of the one-hot rows and columns (polynomials) with weight lam,
    returned with its logical QUBO read out."""
    import corvane
    from corvane.constraint import one_hot

    constraints = corvane.BinaryConstraints()
    for line in rows:
        constraints.append(one_hot(line) * lam)
    for line in columns:
        constraints.append(one_hot(line) * lam)
    mark("constraints")
    model = corvane.BinaryQuadraticModel(objective, constraints)
    mark("model")
    qubo = model.logical_model_poly
    mark("logical_model_poly")
    return model, qubo


def corvane_lines(n, x):
    import corvane
    rows = [corvane.sum_poly(n, lambda c: x[t][c]) for t in range(n)]
    columns = [corvane.sum_poly(n, lambda t: x[t][c]) for c in range(n)]
    return rows, columns


def build_corvane_step(n, d):
    import corvane

    lam = max(max(row) for row in d)
    x = corvane_variables(n)
    # One step of the tour as a polynomial over two rows of n variables (row
    # 0 and row 1), renamed onto the rows t and t + 1 for every step.
    step = corvane.BinaryPoly({(c1, n + c2): d[c1][c2] for c1 in range(n) for c2 in range(n) if d[c1][c2]})
    objective = corvane.sum_poly(n, lambda t: step.change_variables(
        [t * n + c for c in range(n)] + [(t + 1) % n * n + c for c in range(n)]))
    mark("objective")
    return corvane_model(objective, *corvane_lines(n, x), lam)


def build_corvane_dict(n, d):
    import corvane

    lam = max(max(row) for row in d)
    # The user's own comprehension of the terms, plain Python, is a phase of
    # its own: the route's floor, whatever corvane does with the dict.
    terms = {(t * n + c1, (t + 1) % n * n + c2): d[c1][c2]
             for t in range(n) for c1 in range(n) for c2 in range(n) if d[c1][c2]}
    mark("comprehension")
    x = corvane_variables(n)
    objective = corvane.BinaryPoly(terms)
    del terms  # freed where the route's one expression frees it, before the model is made
    mark("objective")
    return corvane_model(objective, *corvane_lines(n, x), lam)


def build_corvane_nested(n, d):
    from corvane import sum_poly

    lam = max(max(row) for row in d)
    x = corvane_variables(n)
    objective = sum_poly(n, lambda t: sum_poly(n, lambda c1: sum_poly(
        n, lambda c2: d[c1][c2] * x[t][c1] * x[(t + 1) % n][c2])))
    mark("objective")
    return corvane_model(objective, *corvane_lines(n, x), lam)


def build_corvane_einsum(n, d):
    import corvane
    import numpy as np

    dm = np.asarray(d, dtype=float)
    lam = float(dm.max())
    x = corvane.gen_symbols(corvane.BinaryPoly, n, n)
    objective = corvane.einsum("ta,ab,tb->", x, dm, x.roll(-1, 0))
    mark("objective")
    rows, columns = x.sum(axis=1), x.sum(axis=0)
    return corvane_model(objective, (rows[t] for t in range(n)), (columns[c] for c in range(n)), lam)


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


def build_dimod_terms(n, d):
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


def build_dimod_numpy(n, d):
    import dimod
    import numpy as np

    dm = np.asarray(d, dtype=float)
    lam = float(dm.max())
    steps = np.arange(n)
    # The objective: (t, c1, c2) -> pair (t*n + c1, (t+1 mod n)*n + c2), bias d[c1, c2].
    oi, oj, ow = np.broadcast_arrays(steps[:, None, None] * n + steps[None, :, None],
                                     (steps[:, None, None] + 1) % n * n + steps[None, None, :], dm[None, :, :])
    keep = ow != 0
    # L (sum x - 1)^2 = L (-sum x_i + 2 sum_{i<j} x_i x_j + 1) on each row and each column.
    a, b = np.triu_indices(n, 1)
    grid = np.arange(n * n).reshape(n, n)
    irow = np.concatenate([oi[keep], grid[:, a].ravel(), grid[a, :].ravel()])
    icol = np.concatenate([oj[keep], grid[:, b].ravel(), grid[b, :].ravel()])
    pairs = 2 * n * len(a)
    w = np.concatenate([ow[keep], np.full(pairs, 2 * lam)])
    linear = np.full(n * n, -2 * lam)
    return dimod.BinaryQuadraticModel.from_numpy_vectors(linear, (irow, icol, w), 2 * n * lam, "BINARY")


BUILDERS = {
    "corvane-step": build_corvane_step,
    "corvane-dict": build_corvane_dict,
    "corvane-nested": build_corvane_nested,
    "corvane-einsum": build_corvane_einsum,
    "pyqubo": build_pyqubo,
    "dimod-terms": build_dimod_terms,
    "dimod-numpy": build_dimod_numpy,
}


# ---- one measurement in a child ----------------------------------------------------------------------

def memory_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child(route, n):
    global PHASES
    import numpy  # noqa: F401  (every child carries numpy, as most routes need it)
    if route.startswith("corvane"):
        import corvane  # noqa: F401
        from corvane.constraint import one_hot  # noqa: F401
    elif route == "pyqubo":
        import pyqubo  # noqa: F401
    else:
        import dimod  # noqa: F401
    d = distances(n)
    base = memory_kb("VmRSS")
    before = resource.getrusage(resource.RUSAGE_SELF)
    PHASES = []
    start, start_cpu = time.perf_counter(), time.process_time()
    result = BUILDERS[route](n, d)
    seconds, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    after = resource.getrusage(resource.RUSAGE_SELF)
    out = {"seconds": seconds, "cpu": cpu, "peak_mb": (memory_kb("VmHWM") - base) / 1024,
           "sys": after.ru_stime - before.ru_stime, "faults": after.ru_minflt - before.ru_minflt}
    if route.startswith("corvane"):
        model, qubo = result
        out["terms"] = qubo.count()
        # A phase lasts from the previous mark (the first from the start).
        last, phases = start, {}
        for phase, at in PHASES:
            phases[phase] = phases.get(phase, 0.0) + at - last
            last = at
        out["phases"] = phases
    if route == "corvane-step":
        kept = {}
        for key, read in (("asdict", qubo.asdict), ("matrix", lambda: model.logical_model_matrix)):
            start, start_cpu = time.perf_counter(), time.process_time()
            got = read()
            out[key], out[key + "_cpu"] = time.perf_counter() - start, time.process_time() - start_cpu
            if key == "asdict":
                kept = got
            del got
        # The interpreter's own floor for the dict: the same keys and values,
        # already made, put into a new dict (what any dict read-out has to do).
        keys, values = list(kept), list(kept.values())
        del kept
        start, start_cpu = time.perf_counter(), time.process_time()
        dict(zip(keys, values))
        out["dict_floor"], out["dict_floor_cpu"] = time.perf_counter() - start, time.process_time() - start_cpu
    print(json.dumps(out))


def run_child(cmd, what, cpus):
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    out = subprocess.run(cmd, capture_output=True, text=True, env=CHILD_ENV, preexec_fn=preexec)
    if out.returncode != 0:
        raise RuntimeError(f"{what} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def write_distances(n):
    """The distances of n cities in a file the floor reads (row order, exact decimal text)."""
    f = tempfile.NamedTemporaryFile("w", prefix=f"tsp{n}_", suffix=".txt", delete=False)
    with f:
        for row in distances(n):
            f.write(" ".join(repr(v) for v in row) + "\n")
    return f.name


def measure(route, n, args, distances_file):
    if route == "floor":
        out = run_child([args.floor, str(n), "1", distances_file], f"floor n={n}", args.cpus)
    else:
        out = run_child([sys.executable, __file__, "--child", route, str(n)], f"{route} n={n}", args.cpus)
    if args.clock == "cpu":
        for key in ("seconds", "asdict", "matrix", "dict_floor"):
            if key in out:
                out[key] = out["cpu" if key == "seconds" else key + "_cpu"]
    return out


# ---- the check that every route builds the same QUBO --------------------------------------------------------

def floor_bit(i, a):
    """The fixed assignments the floor reports energies for."""
    return (i + 1) * (2 * a + 1) * 2654435761 % 2 ** 32 >> 31


def check_same_qubo(routes, floor, n=5, samples=50):
    d = distances(n)
    _, qubo = build_corvane_step(n, d)
    energies = {}
    for route in routes:
        if route == "floor":
            continue
        result = BUILDERS[route](n, d)
        if route.startswith("corvane"):
            energies[route] = result[1].decode
        elif route == "pyqubo":
            energies[route] = pyqubo_energy(n, *result)
        else:
            energies[route] = lambda values, bqm=result: bqm.energy({i: values[i] for i in range(n * n)})
    rng = random.Random(3)
    for _ in range(samples):
        values = [rng.randint(0, 1) for _ in range(n * n)]
        # The model numbers x[t][c] = t * n + c in ascending order: logical i is input i.
        want = qubo.decode(values)
        for route, energy in energies.items():
            got = energy(values)
            assert abs(got - want) < 1e-6 * max(1.0, abs(want)), (route, got, want)
    if floor:
        path = write_distances(n)
        try:
            r = run_child([floor, str(n), "1", path], "floor check", None)
        finally:
            os.unlink(path)
        assert r["terms"] + (r["offset"] != 0) == qubo.count(), ("floor terms", r["terms"], qubo.count())
        for a, got in enumerate(r["energies"]):
            want = qubo.decode([floor_bit(i, a) for i in range(n * n)])
            assert abs(got - want) < 1e-6 * max(1.0, abs(want)), ("floor", a, got, want)


def pyqubo_energy(n, pq, offset):
    def index(label):  # "x[t][c]"
        t, c = label[2:-1].split("][")
        return int(t) * n + int(c)

    terms = [(index(a), index(b), w) for (a, b), w in pq.items()]
    return lambda values: offset + sum(w * values[i] * values[j] for i, j, w in terms)


# ---- the report ----------------------------------------------------------------------------------------------

def summarise(samples):
    seconds = [s["seconds"] for s in samples]
    out = {"seconds": statistics.median(seconds), "spread": max(seconds) / min(seconds),
           "peak_mb": statistics.median(s["peak_mb"] for s in samples), "rounds": len(samples),
           "sys": statistics.median(s["sys"] for s in samples),
           "faults": statistics.median(s["faults"] for s in samples)}
    if "terms" in samples[0]:
        out["terms"] = samples[0]["terms"]
    if "phases" in samples[0]:
        out["phases"] = {p: statistics.median(s["phases"][p] for s in samples) for p in samples[0]["phases"]}
    for key in ("asdict", "matrix", "dict_floor"):
        if key in samples[0]:
            out[key] = statistics.median(s[key] for s in samples)
    return out


def print_table(n, res):
    terms = res.get("corvane-step", {}).get("terms")
    floor_terms = res.get("floor", {}).get("terms")
    head = f"n = {n}: {n * n} variables"
    if terms:
        head += f", {terms} terms in corvane's logical QUBO (the constant included)"
    if floor_terms is not None:
        head += f", floor {floor_terms} (no constant)"
    print("\n" + head)
    base_t = res.get("dimod-terms", {}).get("seconds")
    base_np = res.get("dimod-numpy", {}).get("seconds")
    base_f = res.get("floor", {}).get("seconds")
    print(f"  {'route':<34} {'median s':>9} {'spread':>7} {'sys s':>7} {'faults':>7} {'peak MB':>8} | "
          f"{'dimod tbt/':>10} {'dimod np/':>10} {'route/':>7}")
    print(f"  {'':<34} {'':>9} {'':>7} {'':>7} {'':>7} {'':>8} | {'route':>10} {'route':>10} {'floor':>7}")
    for route in ROUTE_LABELS:
        if route not in res:
            continue
        r = res[route]
        s = r["seconds"]
        cols = [f"{base_t / s:>10.2f}" if base_t else f"{'-':>10}",
                f"{base_np / s:>10.2f}" if base_np else f"{'-':>10}",
                f"{s / base_f:>7.2f}" if base_f else f"{'-':>7}"]
        print(f"  {ROUTE_LABELS[route]:<34} {s:>9.4f} {r['spread']:>7.2f} {r['sys']:>7.3f} {r['faults']:>7.0f} "
              f"{r['peak_mb']:>8.1f} | {' '.join(cols)}")
    for route in CORVANE_ROUTES:
        if "phases" in res.get(route, {}):
            print(f"  {route} phases (median wall s): "
                  + ", ".join(f"{p} {v:.4f}" for p, v in res[route]["phases"].items()))
    step = res.get("corvane-step")
    if step and "asdict" in step:
        print(f"  corvane step read-outs: logical_model_poly.asdict() {step['asdict']:.4f} s "
              f"({step['asdict'] / step['seconds']:.2f}x the build), logical_model_matrix {step['matrix']:.4f} s "
              f"({step['matrix'] / step['seconds']:.2f}x the build); dict(zip(keys, values)) of the same keys "
              f"and values already made {step['dict_floor']:.4f} s (asdict / that {step['asdict'] / step['dict_floor']:.2f})")
    sys.stdout.flush()


class Targets:
    def __init__(self):
        self.lines = []

    def add(self, text, values, at_least=None, at_most=None, note=""):
        """values: [(label, ratio or None)]; the target is met when every measured ratio meets it."""
        measured = [(label, v) for label, v in values if v is not None]
        if not measured:
            self.lines.append(f"  [ n/a  ] {text}: not measured{note}")
            return

        def ok(v):
            return (at_least is None or v >= at_least) and (at_most is None or v <= at_most)

        verdict = "met" if all(ok(v) for _, v in measured) else "missed"
        parts = "; ".join(f"{label} {v:.2f}{'' if ok(v) else ' (missed)'}" for label, v in measured)
        self.lines.append(f"  [{verdict:^6}] {text}: {parts}{note}")


def ratio(res, n, num, den, key="seconds"):
    a, b = res.get(n, {}).get(num), res.get(n, {}).get(den)
    if a is None or b is None or key not in a or key not in b:
        return None
    return a[key] / b[key]


def print_targets(res, sizes, args):
    t = Targets()
    per_n = lambda num, den, key="seconds": [(f"n={n}", ratio(res, n, num, den, key)) for n in sizes]
    def comprehension_note(peer):
        # The dict route's comprehension alone against the peer: the most the
        # route could reach if corvane took no time at all.
        got = [(n, res[n][peer]["seconds"] / res[n]["corvane-dict"]["phases"]["comprehension"]) for n in sizes
               if peer in res.get(n, {}) and "comprehension" in res.get(n, {}).get("corvane-dict", {}).get("phases", {})]
        return ("; the user's comprehension alone, without corvane: " + "; ".join(f"n={n} {v:.2f}" for n, v in got)
                if got else "")

    for route, name in (("corvane-step", "step route"), ("corvane-dict", "dict route")):
        dict_route = route == "corvane-dict"
        t.add(f"{name} at least 3x dimod term by term (dimod tbt / route)", per_n("dimod-terms", route), at_least=3,
              note=comprehension_note("dimod-terms") if dict_route else "")
        t.add(f"{name} at least 1x dimod numpy (dimod numpy / route)", per_n("dimod-numpy", route), at_least=1,
              note=comprehension_note("dimod-numpy") if dict_route else "")
    t.add("step route within 2x of the C++ floor (step / floor)", per_n("corvane-step", "floor"), at_most=2)
    t.add("nested sum_poly route at least 1.5x dimod term by term (dimod tbt / route)",
          per_n("dimod-terms", "corvane-nested"), at_least=1.5)
    t.add("arrays + einsum route at least 1.5x dimod numpy (dimod numpy / route)",
          per_n("dimod-numpy", "corvane-einsum"), at_least=1.5)
    big = 100 if 100 in sizes else max(sizes)
    t.add(f"peak memory at n={big} at most 2x dimod numpy (step / dimod numpy)",
          [(f"n={big}", ratio(res, big, "corvane-step", "dimod-numpy", "peak_mb"))], at_most=2,
          note="" if big == 100 else " (n=100 not run)")
    step = lambda n, key: res.get(n, {}).get("corvane-step", {}).get(key)
    read = lambda key: [(f"n={n}", step(n, key) / step(n, "seconds") if step(n, key) is not None else None)
                        for n in sizes]
    t.add("logical_model_poly.asdict() at most 0.5x the build (asdict / build)", read("asdict"), at_most=0.5)
    t.add("logical_model_matrix at most 0.5x the build (matrix / build)", read("matrix"), at_most=0.5)
    lo, hi = (60, 100) if 60 in sizes and 100 in sizes else (sorted(sizes)[-2:] if len(sizes) > 1 else (None, None))
    if lo is not None and step(lo, "seconds") and step(hi, "seconds"):
        growth = step(hi, "seconds") / step(lo, "seconds")
        term_growth = step(hi, "terms") / step(lo, "terms")
        t.add(f"build time grows no faster than the terms, n={lo} -> {hi} (time growth / term growth; "
              f"time x{growth:.2f}, terms x{term_growth:.2f})", [("ratio", growth / term_growth)], at_most=1)
    else:
        t.add("build time grows no faster than the terms", [], note=" (needs two sizes)")
    # The peers' spreads in the same rounds tell how steady the machine was.
    peer_spreads = [res[n][r]["spread"] for n in sizes for r in ("dimod-terms", "dimod-numpy", "floor")
                    if r in res.get(n, {})]
    spread_note = (f" (the peers' spreads in this run: {min(peer_spreads):.2f}-{max(peer_spreads):.2f})"
                   if peer_spreads else "")
    for route in CORVANE_ROUTES:
        t.add(f"{route} spread over {args.rounds} rounds within 1.3x (slowest / fastest)",
              [(f"n={n}", res.get(n, {}).get(route, {}).get("spread")) for n in sizes], at_most=1.3,
              note=spread_note)
    skipped = [n for n in sizes if n > args.pyqubo_max]
    t.add("PyQUBO at least 10x at every n (pyqubo / step)", per_n("pyqubo", "corvane-step"), at_least=10,
          note=f" (not run at n={', '.join(map(str, skipped))}: --pyqubo-max {args.pyqubo_max})" if skipped else "")
    print("\ntargets (each met when it holds at every n measured):")
    print("\n".join(t.lines))


def find_floor(given):
    if given:
        return given if os.path.exists(given) else None
    for sub in ("build/bench", "build/py"):
        path = os.path.join(REPO, sub, "bench_tsp_floor")
        if os.path.exists(path):
            return path
    return None


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="routes: " + ", ".join(ROUTE_LABELS))
    parser.add_argument("--sizes", type=int, nargs="+", default=[30, 60, 100])
    parser.add_argument("--rounds", type=int, default=7, help="rounds per route and size (default 7)")
    parser.add_argument("--routes", default=",".join(ROUTE_LABELS),
                        help="comma-separated routes to run (default: all)")
    parser.add_argument("--pyqubo-max", type=int, default=100,
                        help="largest n PyQUBO runs at (default 100; at n = 100 it takes about 12 s and 2.1 GB a round)")
    parser.add_argument("--floor", default=None,
                        help="path of the bench_tsp_floor binary (default: build/bench or build/py of this tree)")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall",
                        help="time the builds by the wall clock (default) or by the child's CPU time "
                             "(user + system; steadier on a loaded machine)")
    parser.add_argument("--small-pages", action="store_true",
                        help="keep numpy (NUMPY_MADVISE_HUGEPAGE=0) and the floor (BENCH_SMALL_PAGES=1) off "
                             "transparent huge pages, as corvane is; for machines where fresh huge pages "
                             "fault in slowly (the system-time column shows it)")
    parser.add_argument("--json", default=None, help="also write every figure to this file (JSON)")
    parser.add_argument("--cpus", default=None,
                        help="comma-separated CPUs to pin every child to (default: no pinning)")
    args = parser.parse_args()
    args.cpus = {int(c) for c in args.cpus.split(",")} if args.cpus else None
    if args.small_pages:
        CHILD_ENV.update(NUMPY_MADVISE_HUGEPAGE="0", BENCH_SMALL_PAGES="1")
    routes = [r.strip() for r in args.routes.split(",") if r.strip()]
    unknown = [r for r in routes if r not in ROUTE_LABELS]
    if unknown:
        parser.error(f"unknown routes {', '.join(unknown)}; the routes are {', '.join(ROUTE_LABELS)}")
    routes = [r for r in ROUTE_LABELS if r in routes]  # one order: the table's

    for name, needs in (("pyqubo", ["pyqubo"]), ("dimod", ["dimod-terms", "dimod-numpy"])):
        try:
            __import__(name)
        except ImportError:
            if any(r in routes for r in needs):
                print(f"{name} is not installed: its routes are skipped "
                      f"({sys.executable} -m pip install {name})")
                routes = [r for r in routes if r not in needs]
    given = args.floor
    args.floor = find_floor(given) if "floor" in routes else None
    if "floor" in routes and not args.floor:
        print((f"no floor program at {given}" if given else "the C++ floor is not built")
              + "; its columns are left out. Build it with\n"
              "    cmake -S . -B build/bench -DCORVANE_BENCH=ON -DCORVANE_MODULE=OFF && "
              "cmake --build build/bench --target bench_tsp_floor\n"
              "or give its path with --floor PATH")
        routes.remove("floor")

    check_same_qubo(routes, args.floor)
    print(f"every route builds the same QUBO ({', '.join(routes)}; energies agree on a 5-city instance"
          f"{', the floor by its term count and energies' if args.floor else ''})")
    print(f"{args.rounds} rounds, each route once per round in a fresh child process; times by the "
          f"{'wall clock' if args.clock == 'wall' else 'CPU time of the child (user + system)'}; "
          f"{os.cpu_count()} cpu threads; load average {os.getloadavg()[0]:.2f}"
          + (f"; children pinned to cpus {sorted(args.cpus)}" if args.cpus else "")
          + ("; numpy and the floor on small pages (--small-pages)" if args.small_pages else ""))
    if "pyqubo" in routes and any(n > args.pyqubo_max for n in args.sizes):
        print(f"PyQUBO runs only up to n = {args.pyqubo_max} (--pyqubo-max)")

    res = {}
    for n in args.sizes:
        active = [r for r in routes if r != "pyqubo" or n <= args.pyqubo_max]
        distances_file = write_distances(n) if "floor" in active else None
        samples = {r: [] for r in active}
        try:
            for k in range(args.rounds):
                shift = k % len(active)
                for route in active[shift:] + active[:shift]:
                    samples[route].append(measure(route, n, args, distances_file))
        finally:
            if distances_file:
                os.unlink(distances_file)
        res[n] = {r: summarise(s) for r, s in samples.items()}
        if "floor" in res[n] and "corvane-step" in res[n]:
            f, c = res[n]["floor"], res[n]["corvane-step"]
            assert f["terms"] + 1 == c["terms"], ("floor and corvane term counts differ", f["terms"], c["terms"])
        print_table(n, res[n])
    print_targets(res, args.sizes, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({str(n): r for n, r in res.items()}, f, indent=1)
    print(f"(load average at the end {os.getloadavg()[0]:.2f})")


if __name__ == "__main__":
    main()

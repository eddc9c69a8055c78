"""A first look at corvane: a small travelling-salesman tour, solved locally.

The tour is written over binary variables x[t][c] = 1 when the tour visits
city c at step t: its length is a quadratic polynomial, and one-hot
constraints say that each step visits one city and each city is visited once.
A corvane Solver takes the length and the weighted constraints as one model,
hands its logical form (the length plus the penalties of the constraints) to
a local annealer program, examples/sa_annealer.py (simulated annealing from
dwave-samplers), through corvane's ExternalProcessClient, and returns the
answer decoded into the variables x[t][c], tested against the constraints:
only feasible solutions are kept. No network is used.
"""
import itertools
import math
import os
import sys
import time

import corvane
from corvane import constraint
from corvane.client import ExternalProcessClient

CITIES = {
    "Aldgate": (0.0, 0.0),
    "Brixton": (4.0, 1.0),
    "Camden": (6.0, 4.0),
    "Dalston": (3.0, 7.0),
    "Ealing": (-1.0, 5.0),
    "Fulham": (1.0, 3.0),
}
TIMEOUT_MS = 20000

HERE = os.path.dirname(os.path.abspath(__file__))
ANNEALER = os.path.join(HERE, "sa_annealer.py")


def command_word(word):
    """One word of the client's command text (quoted when it holds a space)."""
    return '"' + word.replace('"', '\\"') + '"' if " " in word else word


def distance(a, b):
    (xa, ya), (xb, yb) = CITIES[a], CITIES[b]
    return math.hypot(xa - xb, ya - yb)


def tour_length(tour):
    return sum(distance(tour[i], tour[(i + 1) % len(tour)]) for i in range(len(tour)))


def formulate(names):
    """The variables x[t][c], the tour's length (a binary polynomial over them) and its one-hot
    constraints."""
    n = len(names)
    x = [[corvane.BinaryPoly({(t * n + c,): 1}) for c in range(n)] for t in range(n)]
    length = sum(distance(names[a], names[b]) * x[t][a] * x[(t + 1) % n][b]
                 for t in range(n) for a in range(n) for b in range(n) if a != b)
    constraints = [constraint.one_hot(sum(x[t]), label=f"step {t}") for t in range(n)]
    constraints += [constraint.one_hot(sum(x[t][c] for t in range(n)), label=f"visit {names[c]}")
                    for c in range(n)]
    return x, length, constraints


def decode(x, values, names):
    """The tour of a solution that keeps every one-hot constraint: at each step, the city whose
    variable is 1."""
    return [next(name for name, var in zip(names, step) if var.decode(values) == 1) for step in x]


def main():
    names = list(CITIES)
    x, length, constraints = formulate(names)
    # Breaking a constraint must cost more than any tour can save.
    weight = 2 * max(distance(a, b) for a in names for b in names)
    model = corvane.BinaryQuadraticModel(
        length, corvane.BinaryConstraints(weight * c for c in constraints))
    print(f"corvane {corvane.__version__}: travelling salesman over {len(names)} cities")
    print(f"problem: {model.num_input_vars} binary variables, {len(constraints)} one-hot constraints, "
          f"{model.num_logical_vars} logical variables, {len(model.logical_model_poly.asdict())} terms")

    command = " ".join(command_word(w) for w in (sys.executable, ANNEALER, "--reads", "200", "--seed", "1"))
    client = ExternalProcessClient(command)
    client.parameters.timeout = TIMEOUT_MS
    solver = corvane.Solver(client)

    start = time.monotonic()
    result = solver.solve(model)  # the feasible solutions only, best first
    wall = time.monotonic() - start
    if not result:
        answer = solver.logical_result[0]  # the annealer's answer, before filtering
        print(f"the annealer's answer breaks a constraint (energy with penalties {answer.energy:.4f}); run again")
        return 1
    best = result[0]
    tour = decode(x, best.values, names)
    first = tour.index(names[0])
    tour = tour[first:] + tour[:first]
    shortest = min(tour_length([names[0], *rest]) for rest in itertools.permutations(names[1:]))
    print("tour:", " -> ".join(tour + [tour[0]]))
    print(f"length: {tour_length(tour):.4f} (shortest by brute force: {shortest:.4f})")
    print(f"energy: {best.energy:.4f} (feasible: {best.is_feasible})")
    print(f"time: annealer run {solver.execution_time} ms, whole solve {wall * 1000:.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())

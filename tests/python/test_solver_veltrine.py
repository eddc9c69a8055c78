"""The solver's road through the Veltrine engine, end to end against the fake engine: the request body of
every input form (objective, constant, constraint objects), the engine's answer kept as the client result,
the logical result with the energies the engine left out, and the solutions decoded into the caller's
variables."""
import json
import math

import pytest

import corvane
from corvane import constraint as K

VeltrineClient = getattr(corvane.client, "VeltrineClient", None)
pytestmark = pytest.mark.skipif(VeltrineClient is None, reason="this build has no VeltrineClient")

P, PI = corvane.BinaryPoly, corvane.BinaryIntPoly
S, SI = corvane.IsingPoly, corvane.IsingIntPoly
HEALTHY = {"method": "GET", "path": "*", "responses": [{"json": {"status": "ok"}}]}


def var_sum(cls, *indices, coefficient=1):
    return cls({(i,): coefficient for i in indices})


@pytest.fixture
def engine(fake_service):
    """engine(*answers) -> (service, Solver over a VeltrineClient pointed at it); each solve request takes
    the next answer, the last one repeats."""
    def start(*answers):
        responses = [a if "status" in a else {"json": a} for a in answers] or [{"json": {}}]
        svc = fake_service([HEALTHY, {"method": "POST", "path": "*", "responses": responses}])
        return svc, corvane.Solver(VeltrineClient(url=svc.url))
    return start


def bodies(svc):
    return [r["body"] for r in svc.requests() if r["method"] == "POST"]


def canonical(body_text):
    """The body as JSON text with every polynomial's terms in a fixed order (constant first, then by degree
    and indices): the engine reads the terms in any order, the test compares everything else exactly, the
    order of keys and the kind of every number (2 against 2.0) included."""
    body = json.loads(body_text)

    def terms(poly):
        return sorted(poly, key=lambda t: (len(t) - 1, t[:-1]) if isinstance(t, list) else (0, []))

    if "polynomial" in body:
        body["polynomial"] = terms(body["polynomial"])
    for c in body.get("constraints", []):
        c["penalty"] = terms(c["penalty"])
        c["condition"]["left"] = terms(c["condition"]["left"])
    return json.dumps(body)


def solutions(result):
    return [(s.values, s.energy, s.is_feasible, s.frequency) for s in result]


def logical(solver):
    return [(s.values, s.energy, s.frequency) for s in solver.logical_result]


def eq_penalty(a, b, one=1.0):
    """The penalty of x_a + x_b == 1 over logical variables a < b: 2 x_a x_b - x_a - x_b + 1."""
    return [one, [a, -one], [b, -one], [a, b, 2 * one]]


def condition(left, op, right):
    return {"left": left, "op": op, "right": right}


# ---- every input form ------------------------------------------------------------------------------------
#
# id, arguments of solve, the engine's answer, the body it must receive, the decoded solutions (values,
# energy, feasibility, frequency) with the default flags, the logical solutions (values, energy, frequency),
# and the result class.
FORMS = [
    # Input variables 3, 7, 10 are logical 0, 1, 2; the engine gave no energy: the logical one is computed.
    ("BinaryPoly", lambda: (P({(3, 7): 2.0, (10,): -1.0, (): 0.5}),), {"spins": [[1, 1, 1]]},
     {"polynomial": [0.5, [2, -1.0], [0, 1, 2.0]], "constraints": []},
     [({3: 1, 7: 1, 10: 1}, 1.5, True, 1)], [([1, 1, 1], 1.5, 1)], "SolverResult"),
    # The engine's energy stays in the logical result; the solver's is the caller's objective.
    ("BinaryIntPoly", lambda: (PI({(3, 7): 2, (10,): -1, (): 1}),), {"spins": [[1, 1, 0]], "energies": [99.0]},
     {"polynomial": [1, [2, -1], [0, 1, 2]], "constraints": []},
     [({3: 1, 7: 1, 10: 0}, 3, True, 1)], [([1, 1, 0], 99.0, 1)], "SolverResultInt"),
    # Ising models go as their binary image (s = 2x - 1) without "constraints" and come back as spins.
    ("IsingPoly", lambda: (S({(3, 7): 2.0, (10,): -1.0}),), {"spins": [[1, 0, 0]]},
     {"polynomial": [3.0, [0, -4.0], [1, -4.0], [2, -2.0], [0, 1, 8.0]]},
     [({3: 1, 7: -1, 10: -1}, -1.0, True, 1)], [([1, -1, -1], -1.0, 1)], "SolverResult"),
    ("IsingIntPoly", lambda: (SI({(0, 1): 1, (0,): 2}),), {"spins": [[0, 1]]},
     {"polynomial": [-1, [0, 2], [1, -2], [0, 1, 4]]},
     [({0: -1, 1: 1}, -3, True, 1)], [([-1, 1], -3.0, 1)], "SolverResultInt"),
    # Binary models send their constraint terms; missing energies leave the penalties out, and the
    # infeasible solution is filtered from the result but not from the logical result.
    ("BinaryQuadraticModel",
     lambda: (corvane.BinaryQuadraticModel(P({(1,): 1.0, (4,): 2.0}), K.equal_to(var_sum(P, 1, 4), 1) * 3.0),),
     {"spins": [[1, 1], [0, 1], [1, 0]]},
     {"polynomial": [[0, 1.0], [1, 2.0]],
      "constraints": [{"multiplier": 3.0, "penalty": eq_penalty(0, 1),
                       "condition": condition([[0, 1.0], [1, 1.0]], "EQ", 1.0)}]},
     [({1: 1, 4: 0}, 1.0, True, 1), ({1: 0, 4: 1}, 2.0, True, 1)],
     [([1, 0], 1.0, 1), ([0, 1], 2.0, 1), ([1, 1], 3.0, 1)], "SolverResult"),
    ("BinaryIntQuadraticModel",
     lambda: (corvane.BinaryIntQuadraticModel(PI({(0,): 3, (2,): -1}), K.less_equal(var_sum(PI, 0, 2), 1) * 2),),
     {"spins": [[1, 1], [0, 1]]},
     {"polynomial": [[0, 3], [1, -1]],
      "constraints": [{"multiplier": 2, "penalty": [[0, 1, 2]], "condition": condition([[0, 1], [1, 1]], "LE", 1)}]},
     [({0: 0, 2: 1}, -1, True, 1)], [([0, 1], -1.0, 1), ([1, 1], 2.0, 1)], "SolverResultInt"),
    # The real class from integer arguments is built as the integer one and converted: the condition
    # still goes on the constraint's own logical polynomial.
    ("BinaryQuadraticModel",
     lambda: (corvane.BinaryQuadraticModel(PI({(0,): 3, (2,): -1}), K.less_equal(var_sum(PI, 0, 2), 1) * 2),),
     {"spins": [[1, 1], [0, 1]]},
     {"polynomial": [[0, 3.0], [1, -1.0]],
      "constraints": [{"multiplier": 2.0, "penalty": [[0, 1, 2.0]],
                       "condition": condition([[0, 1.0], [1, 1.0]], "LE", 1.0)}]},
     [({0: 0, 2: 1}, -1.0, True, 1)], [([0, 1], -1.0, 1), ([1, 1], 2.0, 1)], "SolverResult"),
    # Ising models carry their weighted penalties in the objective; missing energies include them
    # (s0 + 3 (s0 + s1)^2 = s0 + 6 s0 s1 + 6), the decoded energy is the objective s0 alone.
    ("IsingQuadraticModel",
     lambda: (corvane.IsingQuadraticModel(S({(0,): 1.0}), K.equal_to(var_sum(S, 0, 1), 0) * 3.0),),
     {"spins": [[1, 1], [1, 0]]},
     {"polynomial": [11.0, [0, -10.0], [1, -12.0], [0, 1, 24.0]]},
     [({0: 1, 1: -1}, 1.0, True, 1)], [([1, -1], 1.0, 1), ([1, 1], 13.0, 1)], "SolverResult"),
    ("IsingIntQuadraticModel",
     lambda: (corvane.IsingIntQuadraticModel(SI({(0, 1): 2}), K.equal_to(var_sum(SI, 0, 1), 0) * 1),),
     {"spins": [[0, 1]], "energies": [-2.0]},
     {"polynomial": [6, [0, -8], [1, -8], [0, 1, 16]]},
     [({0: -1, 1: 1}, -2, True, 1)], [([-1, 1], -2.0, 1)], "SolverResultInt"),
    # Matrices keep their indices; an integer constant of 0 is sent, the rows start at the diagonal.
    ("BinaryIntMatrix", lambda: (corvane.BinaryIntMatrix([[1, -2], [0, 3]]), 0), {"spins": [[1, 1]]},
     {"matrix": [[1, -2], [3]], "constant": 0, "constraints": []},
     [({0: 1, 1: 1}, 2, True, 1)], [([1, 1], 2.0, 1)], "SolverResultInt"),
    ("BinaryMatrix", lambda: (corvane.BinaryMatrix([[1.0, -2.0], [0.0, 3.0]]), 2.5), {"spins": [[1, 0]]},
     {"matrix": [[1.0, -2.0], [3.0]], "constant": 2.5, "constraints": []},
     [({0: 1, 1: 0}, 3.5, True, 1)], [([1, 0], 3.5, 1)], "SolverResult"),
    # Ising matrices go as their QUBO image; the constant 2 plus the offset -6 is negative and not sent.
    ("IsingIntMatrix", lambda: (corvane.IsingIntMatrix([[1, -2], [0, 3]]), 2), {"spins": [[1, 0]]},
     {"matrix": [[6, -8], [10]]},
     [({0: 1, 1: -1}, 2, True, 1)], [([1, -1], 2.0, 1)], "SolverResultInt"),
    ("IsingMatrix", lambda: (corvane.IsingMatrix([[1.0, -2.0], [0.0, 3.0]]), 7.0), {"spins": [[0, 0]]},
     {"matrix": [[6.0, -8.0], [10.0]], "constant": 1.0},
     [({0: -1, 1: -1}, 1.0, True, 1)], [([-1, -1], 1.0, 1)], "SolverResult"),
    # Constraints alone: an empty "polynomial" and the engine applies the constraints. Variables 2 and 5
    # are logical 0 and 1.
    ("BinaryConstraint", lambda: (K.equal_to(var_sum(P, 5, 2), 1),), {"spins": [[1, 0], [1, 1]]},
     {"polynomial": [], "constraints": [{"multiplier": 1.0, "penalty": eq_penalty(0, 1),
                                         "condition": condition([[0, 1.0], [1, 1.0]], "EQ", 1.0)}]},
     [({2: 1, 5: 0}, 0.0, True, 1)], [([1, 0], 0.0, 1), ([1, 1], 0.0, 1)], "SolverResult"),
    ("BinaryConstraintTerm", lambda: (K.one_hot(var_sum(P, 0, 1)) * 2.0,), {"spins": [[0, 1]]},
     {"polynomial": [], "constraints": [{"multiplier": 2.0, "penalty": eq_penalty(0, 1),
                                         "condition": condition([[0, 1.0], [1, 1.0]], "EQ", 1.0)}]},
     [({0: 0, 1: 1}, 0.0, True, 1)], [([0, 1], 0.0, 1)], "SolverResult"),
    # Two terms sharing input variable 1: logical 0 since the first term; input 0 comes next.
    ("BinaryConstraints",
     lambda: (corvane.BinaryConstraints([K.equal_to(var_sum(P, 4, 1), 1) * 1.0,
                                         K.equal_to(var_sum(P, 1, 0), 1) * 3.0]),),
     {"spins": [[1, 0, 0], [1, 0, 1]]},
     {"polynomial": [], "constraints": [
         {"multiplier": 1.0, "penalty": eq_penalty(0, 1), "condition": condition([[0, 1.0], [1, 1.0]], "EQ", 1.0)},
         {"multiplier": 3.0, "penalty": eq_penalty(0, 2), "condition": condition([[0, 1.0], [2, 1.0]], "EQ", 1.0)}]},
     [({0: 0, 1: 1, 4: 0}, 0.0, True, 1)], [([1, 0, 0], 0.0, 1), ([1, 0, 1], 0.0, 1)], "SolverResult"),
    # A lone integer constraint: real weight and real result, integer penalty and bound.
    ("BinaryIntConstraint", lambda: (K.less_equal(var_sum(PI, 0, 1), 1),), {"spins": [[1, 0]]},
     {"polynomial": [], "constraints": [{"multiplier": 1.0, "penalty": [[0, 1, 2]],
                                         "condition": condition([[0, 1], [1, 1]], "LE", 1)}]},
     [({0: 1, 1: 0}, 0.0, True, 1)], [([1, 0], 0.0, 1)], "SolverResult"),
    ("BinaryIntConstraintTerm", lambda: (K.less_equal(var_sum(PI, 0, 1), 1) * 2,), {"spins": [[1, 0]]},
     {"polynomial": [], "constraints": [{"multiplier": 2, "penalty": [[0, 1, 2]],
                                         "condition": condition([[0, 1], [1, 1]], "LE", 1)}]},
     [({0: 1, 1: 0}, 0, True, 1)], [([1, 0], 0.0, 1)], "SolverResultInt"),
    ("BinaryIntConstraints",
     lambda: (corvane.BinaryIntConstraints([K.equal_to(var_sum(PI, 0, 1), 1) * 2,
                                            K.less_equal(var_sum(PI, 1, 2), 1) * 1]),),
     {"spins": [[0, 1, 1], [0, 1, 0]]},
     {"polynomial": [], "constraints": [
         {"multiplier": 2, "penalty": eq_penalty(0, 1, 1), "condition": condition([[0, 1], [1, 1]], "EQ", 1)},
         {"multiplier": 1, "penalty": [[1, 2, 2]], "condition": condition([[1, 1], [2, 1]], "LE", 1)}]},
     [({0: 0, 1: 1, 2: 0}, 0, True, 1)], [([0, 1, 1], 0.0, 1), ([0, 1, 0], 0.0, 1)], "SolverResultInt"),
]


@pytest.mark.parametrize("name, make, answer, body, result, logical_solutions, result_class", FORMS,
                         ids=[f[0] for f in FORMS])
def test_every_input_form(engine, name, make, answer, body, result, logical_solutions, result_class):
    svc, s = engine(answer)
    args = make()
    assert type(args[0]).__name__ == name
    r = s.solve(*args)
    assert canonical(bodies(svc)[-1]) == json.dumps(body)
    assert type(r) is getattr(corvane, result_class)
    assert solutions(r) == result
    assert all(type(x.energy) is (int if result_class.endswith("Int") else float) for x in r)
    assert logical(s) == logical_solutions
    # The client result is the engine's answer as it came, turned into spins for Ising models.
    low = -1 if name.startswith("Ising") else 0
    assert [c.values for c in s.client_result] == [[v if v else low for v in row] for row in answer["spins"]]
    given = answer.get("energies", [])
    assert [c.energy for c in s.client_result][:len(given)] == given
    assert all(math.isnan(c.energy) for c in list(s.client_result)[len(given):])


# ---- constraint objects --------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, constraint", [
    # A plain penalty is sent as "its penalty equals zero", with a zero of the constraint's kind.
    (lambda: K.penalty(P({(0, 1): 1.0})), {"multiplier": 1.0, "penalty": [[0, 1, 1.0]],
                                           "condition": condition([[0, 1, 1.0]], "EQ", 0.0)}),
    (lambda: K.penalty(PI({(0, 1): 1})) * 4, {"multiplier": 4, "penalty": [[0, 1, 1]],
                                              "condition": condition([[0, 1, 1]], "EQ", 0)}),
    # (x0 + x1 + x2 - 2)(x0 + x1 + x2 - 3)
    (lambda: K.greater_equal(var_sum(P, 0, 1, 2), 2),
     {"multiplier": 1.0, "penalty": [6.0, [0, -4.0], [1, -4.0], [2, -4.0], [0, 1, 2.0], [0, 2, 2.0], [1, 2, 2.0]],
      "condition": condition([[0, 1.0], [1, 1.0], [2, 1.0]], "GE", 2.0)}),
    # A cubic constraint has no quadratic left side of its own: its (quadratized) penalty stands in.
    (lambda: K.equal_to(P({(0, 1, 2): 1.0}), 1),
     {"multiplier": 1.0, "penalty": [1.0, [3, 2.0], [0, 3, -1.0], [1, 3, -1.0], [2, 3, -1.0]],
      "condition": condition([1.0, [3, 2.0], [0, 3, -1.0], [1, 3, -1.0], [2, 3, -1.0]], "EQ", 0.0)}),
], ids=["penalty", "int-penalty", "greater-equal", "cubic"])
def test_constraint_objects(engine, make, constraint):
    svc, s = engine({"spins": [[0, 0, 0, 0]]})
    s.solve(make())
    assert canonical(bodies(svc)[-1]) == json.dumps({"polynomial": [], "constraints": [constraint]})


def cubic_at_least_one(cls):
    x = [cls({(i,): 1}) for i in range(3)]
    return K.penalty(x[0] * x[1] * x[2], ge=1)


def appended_to_a_list(objective):
    constraints = corvane.BinaryConstraints()
    constraints.append(cubic_at_least_one(P) * 1.0)
    return corvane.BinaryQuadraticModel(objective, constraints)


@pytest.mark.parametrize("make", [
    lambda objective: corvane.BinaryQuadraticModel(objective, cubic_at_least_one(P)),
    lambda objective: corvane.BinaryQuadraticModel(objective, cubic_at_least_one(PI)),  # made real
    appended_to_a_list,
    lambda objective: corvane.BinaryQuadraticModel(objective, corvane.BinaryConstraints([cubic_at_least_one(P) * 1.0])),
    lambda objective: corvane.BinaryQuadraticModel(corvane.BinaryQuadraticModel(objective, cubic_at_least_one(P))),
], ids=["as given", "integer constraint", "list append", "list from an iterable", "model copy"])
def test_a_plain_penalty_of_degree_three_with_a_condition_is_refused(engine, make):
    # Its condition would be sent on the cubic polynomial; "its penalty equals zero" is another
    # constraint (x0 x1 x2 = 0, where the condition asks for at least 1). Conversions and copies keep
    # the constraint a plain penalty.
    svc, s = engine({"spins": [[0, 0, 0, 0]]})
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        s.solve(make(P({(0,): 1.0, (1,): 1.0})))
    assert bodies(svc) == []


def test_a_matrix_model_with_constraints_sends_the_matrix_grown_to_every_logical_variable(engine):
    # Input variable 2 comes from the constraint only: the matrix grows to three rows of zeros beyond it,
    # and the energy is still the caller's matrix and constant alone.
    svc, s = engine({"spins": [[1, 0, 0], [1, 0, 1]]})
    model = corvane.BinaryQuadraticModel(corvane.BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]), 1.0,
                                         K.equal_to(var_sum(P, 0, 2), 1))
    r = s.solve(model)
    assert canonical(bodies(svc)[-1]) == json.dumps({
        "matrix": [[1.0, 0.0, 0.0], [1.0, 0.0], [0.0]], "constant": 1.0,
        "constraints": [{"multiplier": 1.0, "penalty": eq_penalty(0, 2),
                         "condition": condition([[0, 1.0], [2, 1.0]], "EQ", 1.0)}]})
    assert solutions(r) == [({0: 1, 1: 0, 2: 0}, 2.0, True, 1)]
    assert logical(s) == [([1, 0, 0], 2.0, 1), ([1, 0, 1], 2.0, 1)]


@pytest.mark.parametrize("matrix, constant, sent", [
    (corvane.BinaryMatrix([[1.0]]), -3.0, None), (corvane.BinaryMatrix([[1.0]]), 0.0, None),
    (corvane.BinaryMatrix([[1.0]]), 1e-10, 1e-10), (corvane.BinaryMatrix([[1.0]]), 9e-11, None),
    (corvane.BinaryIntMatrix([[1]]), 0, 0), (corvane.BinaryIntMatrix([[1]]), 7, 7),
    (corvane.BinaryIntMatrix([[1]]), -1, None),
])
def test_matrix_constants(engine, matrix, constant, sent):
    # A constant kept out of the body still counts in every energy.
    svc, s = engine({"spins": [[1]]})
    r = s.solve(matrix, constant)
    body = json.loads(bodies(svc)[-1])
    assert body.get("constant") == sent and type(body.get("constant")) is type(sent)
    assert list(body) == (["matrix", "constraints"] if sent is None else ["matrix", "constant", "constraints"])
    assert r[0].energy == 1 + constant and s.logical_result[0].energy == 1 + constant


def test_parameters_come_first(engine):
    svc, s = engine({"spins": [[1]]})
    s.client.parameters.timeout = 1000
    s.client.parameters.outputs.duplicate = True
    s.solve(K.equal_to(P({(0,): 1.0}), 1))
    assert list(json.loads(bodies(svc)[-1])) == ["timeout", "outputs", "polynomial", "constraints"]


# Every setting differs from a new client's, so a setting the solver's copy
# of the client lost shows in the request.
@pytest.mark.parametrize("compression", [False, True])
@pytest.mark.parametrize("hand_over", ["constructor", "setter"])
def test_the_solver_sends_every_setting_of_the_client_it_was_given(fake_service, compression, hand_over):
    svc = fake_service([HEALTHY, {"method": "POST", "path": "*", "responses": [{"json": {}}]}])
    c = VeltrineClient(url=svc.url)
    c.compression = compression
    p = c.parameters
    p.num_unit_steps, p.timeout, p.num_gpus, p.penalty_calibration = 7, 1500, 2, False
    o = p.outputs
    o.spins, o.energies, o.sort, o.duplicate, o.feasibilities, o.num_outputs = False, False, False, True, False, 0
    if hand_over == "constructor":
        s = corvane.Solver(c)
    else:
        s = corvane.Solver()
        s.client = c
    s.solve(P({(0,): 1.0}))
    (solve,) = [r for r in svc.requests() if r["method"] == "POST"]
    assert solve["gzip"] is compression
    body = json.loads(solve["body"])
    assert {k: body[k] for k in ("num_unit_steps", "timeout", "num_gpus", "penalty_calibration", "outputs")} == {
        "num_unit_steps": 7, "timeout": 1500, "num_gpus": 2, "penalty_calibration": False,
        "outputs": {"spins": False, "energies": False, "sort": False, "duplicate": True, "feasibilities": False,
                    "num_outputs": 0}}


# ---- energies the engine left out ---------------------------------------------------------------------------

def test_a_solution_without_values_keeps_no_energy(engine):
    svc, s = engine({"energies": ["none"]}, {"energies": [2.5]})
    r = s.solve(P({(0,): 1.0}))
    assert [(x.values, x.is_feasible) for x in r] == [({}, True)] and math.isnan(r[0].energy)
    assert s.logical_result[0].values == [] and math.isnan(s.logical_result[0].energy)
    ri = s.solve(PI({(0,): 1}))
    assert [(x.values, x.energy) for x in ri] == [({}, 2147483647)]
    assert logical(s) == [([], 2.5, 1)]


# Whether the answer fails while its energies are completed or while it is
# decoded into the input variables, the client result shows what came back.
@pytest.mark.parametrize("poly, first, second, error, match", [
    (P({(0, 1): 1.0}), {"spins": [[1, 1]], "energies": [1.0]}, {"spins": [[1]]}, IndexError,
     "^list size is too small$"),
    (P({(0, 1): 1.0}), {"spins": [[1, 1]], "energies": [1.0]}, {"spins": [[1]], "energies": [0.0]}, IndexError,
     "^the logical solution has 1 values, but the model's input variable 1 is logical variable 1$"),
    (PI({(0,): 2 ** 30, (1,): 2 ** 30}), {"spins": [[1, 0]], "energies": [1.0]},
     {"spins": [[1, 1]], "energies": [0.0]}, OverflowError, "does not fit in a 32-bit integer"),
], ids=["completed", "decoded", "decoded-overflow"])
def test_an_answer_that_fails_after_the_client_result_is_stored_leaves_the_logical_result(
        engine, poly, first, second, error, match):
    svc, s = engine(first, second)
    s.solve(poly)
    before = logical(s)
    with pytest.raises(error, match=match):
        s.solve(poly)
    assert [c.values for c in s.client_result] == second["spins"]  # the new answer ...
    assert logical(s) == before  # ... beside the previous logical result


# ---- the solver over the default client, execution time ----------------------------------------------------

def test_the_default_solver_drives_the_engine_and_reports_its_annealing_time(engine):
    svc, _ = engine({"spins": [[1], [0]], "energies": [1.0, 0.0],
                     "execution_time": {"annealing_time": 1234.9, "queue_time": 3.0}})
    s = corvane.Solver()
    assert type(s.client) is VeltrineClient and s.execution_time is None
    s.client.url = svc.url
    s.client.token = "secret"
    r = s.solve(P({(0,): 1.0}))
    assert solutions(r) == [({0: 0}, 0.0, True, 1), ({0: 1}, 1.0, True, 1)]
    assert s.execution_time == 1234
    assert type(s.client_result) is corvane.client.VeltrineClientResult
    assert s.client_result.timing.annealing_time == 1234.9
    assert [q["headers_dict"].get("authorization") for q in svc.requests()] == ["Bearer secret"] * 2

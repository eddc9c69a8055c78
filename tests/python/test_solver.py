"""Solver: construction, settings, the eighteen solve overloads, post-processing, the result classes and
the lifetimes of everything the solver hands out.

The solves run against the Veltrine engine's fake service; the tests that need another client type as well
use the external process client with a shell script as the annealer. Tests are skipped for clients that
this build's solver does not drive."""
import gc
import json
import math
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

import corvane
from corvane import constraint as K

FAKE_SERVICE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_service")
VeltrineClient = getattr(corvane.client, "VeltrineClient", None)
ExternalProcessClient = getattr(corvane.client, "ExternalProcessClient", None)
GurobiClient = getattr(corvane.client, "GurobiClient", None)


def _solver_takes(make_client):
    if not hasattr(corvane, "Solver"):
        return False
    try:
        corvane.Solver(make_client())
    except TypeError:
        return False
    return True


HAS_VELTRINE = VeltrineClient is not None and _solver_takes(VeltrineClient)
HAS_EXTERNAL = ExternalProcessClient is not None and _solver_takes(lambda: ExternalProcessClient(""))
HAS_GUROBI = GurobiClient is not None and _solver_takes(GurobiClient)
needs_veltrine = pytest.mark.skipif(not HAS_VELTRINE, reason="this build's solver has no VeltrineClient")
needs_external = pytest.mark.skipif(not HAS_EXTERNAL, reason="this build's solver has no ExternalProcessClient")
needs_gurobi = pytest.mark.skipif(not HAS_GUROBI, reason="this build's solver has no GurobiClient")

HEALTHY = {"method": "GET", "path": "*", "responses": [{"json": {"status": "ok"}}]}


def engine_routes(*answers):
    """The engine's routes: every solve request takes the next answer, the last one repeats."""
    return [HEALTHY, {"method": "POST", "path": "*", "responses": [
        a if "status" in a else {"json": a} for a in answers] or [{"json": {}}]}]


@pytest.fixture
def engine(fake_service):
    """engine(*answers) -> (service, Solver over a VeltrineClient pointed at it)."""
    def start(*answers):
        svc = fake_service(engine_routes(*answers))
        return svc, corvane.Solver(VeltrineClient(url=svc.url))
    return start


def sent(svc, n=-1):
    """The body of the n-th solve request."""
    return json.loads([r for r in svc.requests() if r["method"] == "POST"][n]["body"])


def run_child(code, timeout=120):
    """Runs code in a fresh interpreter, so that a crash is a failed test and not a lost run."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([FAKE_SERVICE_DIR, env.get("PYTHONPATH", "")])
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                       timeout=timeout)
    assert r.returncode == 0, f"child failed ({r.returncode}):\n{r.stdout}\n{r.stderr}"
    return r.stdout


def annealer(tmp_path, answer, stdin_copy="/dev/null"):
    """An external process client whose program always answers `answer` (its input saved to stdin_copy)."""
    path = tmp_path / "annealer.sh"
    path.write_text(f"#!/bin/sh\ncat > '{stdin_copy}'\necho '{answer}'\n")
    path.chmod(0o755)
    c = ExternalProcessClient(str(path))
    c.parameters.timeout = 60000
    return c


def energies(result):
    return [s.energy for s in result]


# ---- the result classes without a solve -----------------------------------------------------------

@pytest.mark.parametrize("name", ["LogicalResult", "SolverResult", "LogicalSolution", "SolverSolution",
                                  "LogicalResultInt", "SolverResultInt", "LogicalSolutionInt", "SolverSolutionInt"])
def test_result_classes_have_no_constructor_and_no_docstring(name):
    cls = getattr(corvane, name)
    with pytest.raises(TypeError, match=f"^corvane.{name}: No constructor defined!$"):
        cls()
    assert cls.__doc__ is None


@pytest.mark.parametrize("name, annotation", [
    ("LogicalSolution", "list[int]"), ("LogicalSolutionInt", "list[int]"),
    ("SolverSolution", "dict[int, int]"), ("SolverSolutionInt", "dict[int, int]"), ("client.ClientSolution", "list[int]")])
def test_values_are_typed_containers(name, annotation):
    cls = corvane
    for part in name.split("."):
        cls = getattr(cls, part, None)
    if cls is None:
        pytest.skip("no client area registered ClientSolution")
    assert cls.values.fget.__doc__.rstrip().endswith("-> " + annotation)


# ---- construction and settings ----------------------------------------------------------------------

@needs_veltrine
def test_new_solver_defaults():
    for s in (corvane.Solver(), corvane.Solver(client=VeltrineClient()), corvane.Solver(VeltrineClient())):
        assert type(s.client) is VeltrineClient
        assert s.client.url == VeltrineClient().url
        assert (s.embedding_time_limit, s.chain_strength) == (1000, 1.0)
        assert type(s.chain_strength) is float
        assert s.deduplicate is True and s.filter_solution is True and s.sort_solution is True
        assert s.client_result is None and s.logical_result is None and s.execution_time is None


@needs_veltrine
@pytest.mark.parametrize("args, kwargs", [((None,), {}), ((3,), {}), (("client",), {}),
                                          ((VeltrineClient, VeltrineClient), {}),
                                          ((VeltrineClient,), {"chain_strength": 2.0}),
                                          ((), {"other": VeltrineClient})])
def test_constructor_arguments_that_match_no_overload(args, kwargs):
    args = tuple(a() if a is VeltrineClient else a for a in args)
    kwargs = {k: (v() if v is VeltrineClient else v) for k, v in kwargs.items()}
    with pytest.raises(TypeError, match="__init__"):
        corvane.Solver(*args, **kwargs)


@needs_veltrine
def test_the_solver_drives_its_own_copy_of_the_client(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0]})
    original = VeltrineClient(url=svc.url)
    original.token = "first"
    s = corvane.Solver(original)
    original.token = "changed later"
    assert s.client.token == "first"
    view = s.client
    view.token = "through the view"
    view.parameters.timeout = 5
    assert original.token == "changed later" and original.parameters.timeout is None
    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    auth = [r["headers_dict"]["authorization"] for r in svc.requests()]
    assert auth == ["Bearer through the view"] * 2
    assert sent(svc)["timeout"] == 5


@needs_veltrine
def test_copy_of_a_solver_is_independent(engine):
    svc, s = engine({"spins": [[1, 0]], "energies": [1.0]}, {"spins": [[0, 1], [1, 1]], "energies": [2.0, 3.0]})
    s.chain_strength, s.embedding_time_limit, s.sort_solution = 3.0, 7, False
    s.deduplicate, s.filter_solution = False, False
    s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
    c = corvane.Solver(s)
    assert (c.chain_strength, c.embedding_time_limit, c.sort_solution) == (3.0, 7, False)
    assert (c.deduplicate, c.filter_solution) == (False, False)
    assert [x.values for x in c.logical_result] == [x.values for x in s.logical_result] == [[1, 0]]
    assert c.client is not s.client and c.client.url == s.client.url
    c.client.token = "copy only"
    assert s.client.token == ""
    c.solve(corvane.BinaryPoly({(0, 1): 1.0}))
    assert len(c.logical_result) == 2 and len(s.logical_result) == 1
    c.chain_strength = 9.0
    assert s.chain_strength == 3.0


@needs_veltrine
def test_setting_conversions():
    s = corvane.Solver()
    for value, expected in [(None, False), (2, True), (np.bool_(True), True), (0.0, False), (False, False)]:
        s.deduplicate = value
        assert s.deduplicate is expected
    for flag in ("deduplicate", "filter_solution", "sort_solution"):
        setattr(s, flag, True)
        with pytest.raises(TypeError):
            setattr(s, flag, "yes")
        assert getattr(s, flag) is True
    s.embedding_time_limit = -5
    assert s.embedding_time_limit == -5
    s.embedding_time_limit = True
    assert s.embedding_time_limit == 1
    s.embedding_time_limit = np.int64(12)
    assert s.embedding_time_limit == 12
    for bad in (1.5, None, "3", 2 ** 63):
        with pytest.raises(TypeError):
            s.embedding_time_limit = bad
    assert s.embedding_time_limit == 12
    s.chain_strength = 2
    assert s.chain_strength == 2.0 and type(s.chain_strength) is float
    s.chain_strength = -1.0
    assert s.chain_strength == -1.0
    for bad in (None, "1.0"):
        with pytest.raises(TypeError):
            s.chain_strength = bad
    for name in ("client_result", "logical_result", "execution_time"):
        with pytest.raises(AttributeError):
            setattr(s, name, None)


# A setting reads back the value it was given over the whole range of its type: a 64-bit
# time limit, a double ratio.
@needs_veltrine
@pytest.mark.parametrize("name, value", [
    ("embedding_time_limit", 2 ** 31), ("embedding_time_limit", 2 ** 63 - 1), ("embedding_time_limit", -2 ** 63),
    ("chain_strength", 0.1), ("chain_strength", 1e300), ("chain_strength", 5e-324),
])
def test_a_setting_keeps_every_value_of_its_type(name, value):
    s = corvane.Solver()
    setattr(s, name, value)
    assert getattr(s, name) == value


# ---- the eighteen overloads --------------------------------------------------------------------------

def x(cls, *indices):
    """The sum of the variables with the given indices."""
    return cls({(i,): 1 for i in indices})


OVERLOADS = [
    # id, input builder, keyword, result class
    ("BinaryPoly", lambda: corvane.BinaryPoly({(0, 1): 1.0, (0,): -1.0}), "poly", "SolverResult"),
    ("BinaryIntPoly", lambda: corvane.BinaryIntPoly({(0, 1): 1, (0,): -1}), "poly", "SolverResultInt"),
    ("IsingPoly", lambda: corvane.IsingPoly({(0, 1): 1.0}), "poly", "SolverResult"),
    ("IsingIntPoly", lambda: corvane.IsingIntPoly({(0, 1): 1}), "poly", "SolverResultInt"),
    ("BinaryQuadraticModel", lambda: corvane.BinaryQuadraticModel(corvane.BinaryPoly({(0, 1): 1.0})), "model",
     "SolverResult"),
    ("BinaryIntQuadraticModel", lambda: corvane.BinaryIntQuadraticModel(corvane.BinaryIntPoly({(0, 1): 1})),
     "model", "SolverResultInt"),
    ("IsingQuadraticModel", lambda: corvane.IsingQuadraticModel(corvane.IsingPoly({(0, 1): 1.0})), "model",
     "SolverResult"),
    ("IsingIntQuadraticModel", lambda: corvane.IsingIntQuadraticModel(corvane.IsingIntPoly({(0, 1): 1})), "model",
     "SolverResultInt"),
    ("BinaryIntMatrix", lambda: corvane.BinaryIntMatrix([[1, 2], [0, 3]]), "matrix", "SolverResultInt"),
    ("BinaryMatrix", lambda: corvane.BinaryMatrix([[1.0, 2.0], [0.0, 3.0]]), "matrix", "SolverResult"),
    ("IsingIntMatrix", lambda: corvane.IsingIntMatrix([[1, 2], [0, 3]]), "matrix", "SolverResultInt"),
    ("IsingMatrix", lambda: corvane.IsingMatrix([[1.0, 2.0], [0.0, 3.0]]), "matrix", "SolverResult"),
    ("BinaryConstraint", lambda: K.equal_to(x(corvane.BinaryPoly, 0, 1), 1), "constraint", "SolverResult"),
    ("BinaryConstraintTerm", lambda: K.equal_to(x(corvane.BinaryPoly, 0, 1), 1) * 2.0, "constraint",
     "SolverResult"),
    ("BinaryConstraints", lambda: corvane.BinaryConstraints([K.equal_to(x(corvane.BinaryPoly, 0, 1), 1) * 2.0]),
     "constraint", "SolverResult"),
    ("BinaryIntConstraint", lambda: K.equal_to(x(corvane.BinaryIntPoly, 0, 1), 1), "constraint", "SolverResult"),
    ("BinaryIntConstraintTerm", lambda: K.equal_to(x(corvane.BinaryIntPoly, 0, 1), 1) * 2, "constraint",
     "SolverResultInt"),
    ("BinaryIntConstraints",
     lambda: corvane.BinaryIntConstraints([K.equal_to(x(corvane.BinaryIntPoly, 0, 1), 1) * 2]), "constraint",
     "SolverResultInt"),
]


@needs_veltrine
@pytest.mark.parametrize("name, make, keyword, result", OVERLOADS, ids=[o[0] for o in OVERLOADS])
def test_each_input_kind_gives_its_result_class(engine, name, make, keyword, result):
    svc, s = engine({"spins": [[1, 0], [0, 1]], "energies": [0.0, 1.0]})
    value = make()
    assert type(value).__name__ == name
    low = -1 if name.startswith("Ising") else 0
    expected = {frozenset({0: 1, 1: low}.items()), frozenset({0: low, 1: 1}.items())}
    for r in (s.solve(value), s.solve(**{keyword: value})):
        assert type(r) is getattr(corvane, result)
        assert {frozenset(sol.values.items()) for sol in r} == expected
        assert all(type(sol.energy) is (int if result.endswith("Int") else float) for sol in r)
    assert type(s.logical_result) is corvane.LogicalResult
    assert all(type(sol.energy) is float for sol in s.logical_result)


@needs_veltrine
def test_matrix_constants(engine):
    svc, s = engine({"spins": [[1, 0]], "energies": [0.0]})
    s.solve(corvane.BinaryIntMatrix([[1, 0], [0, 1]]))
    assert sent(svc)["constant"] == 0  # an int 0 is sent
    r = s.solve(corvane.BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]), 1)  # an int into the real constant
    assert sent(svc)["constant"] == 1.0 and r[0].energy == 2.0
    s.solve(corvane.BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]))
    assert "constant" not in sent(svc)  # 0.0 is not sent
    r = s.solve(matrix=corvane.BinaryIntMatrix([[1, 0], [0, 1]]), constant=2)
    assert r[0].energy == 3 and type(r[0].energy) is int
    with pytest.raises(TypeError, match="solve"):
        s.solve(corvane.BinaryIntMatrix([[1, 0], [0, 1]]), 1.5)


def matrix_energy(cells, values):
    """The energy of an upper-triangular matrix at the values, from its definition: the diagonal cells are
    linear (x*x == x for bits; for spins the diagonal holds the fields), the others couple two variables."""
    n = len(cells)
    total = 0
    for i in range(n):
        for j in range(i, n):
            total += cells[i][j] * (values[i] if i == j else values[i] * values[j])
    return total


# A matrix given without a constant is solved with the constant 0, for each of the four kinds.
@needs_veltrine
@pytest.mark.parametrize("kind", ["BinaryMatrix", "BinaryIntMatrix", "IsingMatrix", "IsingIntMatrix"])
def test_a_matrix_without_a_constant_has_the_constant_0(engine, kind):
    svc, s = engine({"spins": [[1, 0]], "energies": [0.0]})
    cells = [[1, 2], [0, 3]]
    values = [1, -1] if kind.startswith("Ising") else [1, 0]
    want = matrix_energy(cells, values)
    for r in (s.solve(getattr(corvane, kind)(cells)), s.solve(matrix=getattr(corvane, kind)(cells))):
        assert [(sol.values, sol.energy) for sol in r] == [({0: values[0], 1: values[1]}, want)]
        assert type(r[0].energy) is (int if "Int" in kind else float)


@needs_veltrine
@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), ((3,), {}), ((), {"polynomial": None}),
                                          ((K.equal_to(x(corvane.IsingPoly, 0, 1), 0),), {})])
def test_solve_arguments_that_match_no_overload(engine, args, kwargs):
    svc, s = engine({})
    with pytest.raises(TypeError, match="solve"):
        s.solve(*args, **kwargs)
    assert [r for r in svc.requests() if r["method"] == "POST"] == []


@needs_veltrine
def test_a_quadratic_model_is_solved_in_its_own_form_and_in_place(engine):
    svc, s = engine({"spins": [[1, 1, 1, 0, 0, 0]], "energies": [1.0]})
    cubic = corvane.BinaryPoly({(0, 1, 2): 1.0})
    s.solve(cubic)
    direct = sent(svc)["polynomial"]
    model = corvane.BinaryQuadraticModel(cubic, method=corvane.QuadratizationMethod.SUBSTITUTION)
    r = s.solve(model)
    assert sent(svc)["polynomial"] != direct
    assert r[0].values == {0: 1, 1: 1, 2: 1} and r[0].energy == 1.0
    assert model.logical_poly == model.logical_poly  # the model still works after the solve


# ---- post-processing -----------------------------------------------------------------------------------

# Objective 2 x0 + x1 with x0 + x1 == 1. The engine answers duplicates, an infeasible best solution, and a
# solution without an energy (its logical energy is computed from the objective sent).
ANSWER = {"spins": [[1, 0], [0, 1], [1, 1], [1, 0], [0, 0]], "energies": [5.0, 4.0, -1.0, 5.0]}


def constrained_model():
    return corvane.BinaryQuadraticModel(corvane.BinaryPoly({(0,): 2.0, (1,): 1.0}),
                                        K.equal_to(x(corvane.BinaryPoly, 0, 1), 1))


@needs_veltrine
@pytest.mark.parametrize("flags, logical, result", [
    ((True, True, True), [(-1.0, 1), (0.0, 1), (4.0, 1), (5.0, 2)], [(1.0, 1, True), (2.0, 2, True)]),
    ((False, False, False), [(5.0, 1), (4.0, 1), (-1.0, 1), (5.0, 1), (0.0, 1)],
     [(2.0, 1, True), (1.0, 1, True), (3.0, 1, False), (2.0, 1, True), (0.0, 1, False)]),
    ((False, True, False), [(5.0, 1), (4.0, 1), (-1.0, 1), (5.0, 1), (0.0, 1)],
     [(2.0, 1, True), (1.0, 1, True), (2.0, 1, True)]),
    ((True, True, False), [(5.0, 2), (4.0, 1), (-1.0, 1), (0.0, 1)], [(2.0, 2, True), (1.0, 1, True)]),
    ((True, False, True), [(-1.0, 1), (0.0, 1), (4.0, 1), (5.0, 2)],
     [(0.0, 1, False), (1.0, 1, True), (2.0, 2, True), (3.0, 1, False)]),
], ids=["all", "none", "filter", "dedupe+filter", "dedupe+sort"])
def test_post_processing(engine, flags, logical, result):
    svc, s = engine(ANSWER)
    s.deduplicate, s.filter_solution, s.sort_solution = flags
    r = s.solve(constrained_model())
    assert [(sol.energy, sol.frequency) for sol in s.logical_result] == logical  # never filtered
    assert [(sol.energy, sol.frequency, sol.is_feasible) for sol in r] == result
    assert math.isnan(s.client_result[4].energy)  # the client's record as the engine sent it


@needs_veltrine
@pytest.mark.parametrize("spins, client_energies, logical", [
    # 1.1e-10 is no duplicate of 0.0 (within 2**-33 of it, all the same): the two stay apart, and each
    # later copy joins the earliest kept one it lies within 1e-10 of.
    ([[1, 0], [1, 0], [0, 1], [1, 0], [1, 0]], [0.0, 1.1e-10, 1.1e-10, 1.1e-10, 5e-11],
     [([1, 0], 0.0, 2), ([1, 0], 1.1e-10, 2), ([0, 1], 1.1e-10, 1)]),
    # Each is compared with the kept solution, never with a dropped one: 1.8e-10 is 0.9e-10 from the
    # dropped copy but 1.8e-10 from the kept one.
    ([[1, 0], [1, 0], [1, 0], [1, 0]], [0.0, 0.9e-10, 1.8e-10, 2.5e-10],
     [([1, 0], 0.0, 2), ([1, 0], 1.8e-10, 2)]),
    # Exactly 1e-10 apart is within 1e-10.
    ([[1, 0], [1, 0]], [0.0, 1e-10], [([1, 0], 0.0, 2)]),
    # A later copy with a lower energy joins the kept one too (merging does not depend on the order).
    ([[1, 0], [1, 0]], [1.2e-10, 5e-11], [([1, 0], 1.2e-10, 2)]),
    ([[1, 0], [1, 0]], [-5e-11, -1.2e-10], [([1, 0], -5e-11, 2)]),
], ids=["apart-by-1.1e-10", "no-chaining", "exactly-1e-10-apart", "later-and-lower", "later-and-lower-negative"])
def test_near_energies_merge_into_the_earliest_kept_solution(engine, spins, client_energies, logical):
    svc, s = engine({"spins": spins, "energies": client_energies})
    s.sort_solution = False
    r = s.solve(corvane.BinaryPoly({(0,): 2.0, (1,): 1.0}))
    assert [(sol.values, sol.energy, sol.frequency) for sol in s.logical_result] == logical
    # The caller's energies are equal for equal values: merged again, frequencies summed, first place kept.
    want = {}
    for values, _, frequency in logical:
        want[tuple(values)] = want.get(tuple(values), 0) + frequency
    assert [(sol.values, sol.energy, sol.frequency) for sol in r] == [
        ({0: a, 1: b}, 2.0 * a + b, f) for (a, b), f in want.items()]


# The logical result is merged before it is sorted: a later copy with a lower energy joins the earlier
# one, which keeps its own energy.
@needs_veltrine
def test_the_logical_result_is_merged_before_it_is_sorted(engine):
    svc, s = engine({"spins": [[1, 0], [0, 1], [1, 0]], "energies": [1.2e-10, 0.0, 5e-11]})
    s.solve(corvane.BinaryPoly({(0,): 2.0, (1,): 1.0}))
    assert [(sol.values, sol.energy, sol.frequency) for sol in s.logical_result] == [
        ([0, 1], 0.0, 1), ([1, 0], 1.2e-10, 2)]


@needs_veltrine
def test_no_feasible_solution_gives_an_empty_result(engine):
    svc, s = engine({"spins": [[1, 1], [0, 0]], "energies": [0.0, 1.0]})
    r = s.solve(K.equal_to(x(corvane.BinaryPoly, 0, 1), 1))
    assert len(r) == 0 and not r and list(r) == [] and r.solutions == []
    assert len(s.logical_result) == 2


@needs_veltrine
def test_feasibility_is_the_callers_constraints(engine):
    svc, s = engine({"spins": [[1, 1], [1, 0]], "energies": [0.0, 0.0]})
    s.filter_solution = False
    le = K.less_equal(x(corvane.BinaryIntPoly, 0, 1), 1)
    r = s.solve(le)  # a lone integer constraint: real energies
    assert type(r) is corvane.SolverResult
    assert sorted((tuple(sorted(sol.values.items())), sol.is_feasible) for sol in r) == [
        (((0, 1), (1, 0)), True), (((0, 1), (1, 1)), False)]
    assert all(sol.energy == 0.0 for sol in r)


# ---- results of a failed solve, execution time ----------------------------------------------------------

@needs_veltrine
def test_a_failed_request_leaves_the_last_results(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0], "execution_time": {"annealing_time": 12.7}},
                    {"status": 500, "json": {"message": "down"}})
    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    before = (s.client_result, s.logical_result, s.execution_time)
    assert s.execution_time == 12
    with pytest.raises(RuntimeError):
        s.solve(corvane.BinaryPoly({(0,): 2.0}))
    assert (s.client_result, s.logical_result, s.execution_time) == before
    assert [sol.energy for sol in s.logical_result] == [1.0]


@needs_veltrine
def test_results_are_new_records_at_every_solve(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0]}, {"spins": [[0], [1]], "energies": [0.0, 1.0]})
    first = s.solve(corvane.BinaryPoly({(0,): 1.0}))
    logical, client = s.logical_result, s.client_result
    assert s.logical_result is logical  # the same record gives the same object
    second = s.solve(corvane.BinaryPoly({(0,): 1.0}))
    assert len(first) == 1 and len(second) == 2
    assert len(logical) == 1 and len(client.solutions) == 1  # read before: the earlier solve's
    assert len(s.logical_result) == 2 and len(s.client_result.solutions) == 2


# ---- the client setter ------------------------------------------------------------------------------------

@needs_veltrine
def test_assigning_a_client_starts_the_solver_afresh(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0]})
    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    s.chain_strength, s.embedding_time_limit, s.deduplicate = 5.0, 3, False
    s.filter_solution, s.sort_solution = False, False
    view = s.client
    other = VeltrineClient(url=svc.url)
    other.token = "new"
    s.client = other
    assert (s.chain_strength, s.embedding_time_limit, s.deduplicate) == (1.0, 1000, True)
    assert (s.filter_solution, s.sort_solution) == (True, True)
    assert s.client_result is None and s.logical_result is None and s.execution_time is None
    assert view.token == "new"  # the same type is assigned in place
    other.token = "later"
    assert s.client.token == "new"

    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    s.client = s.client  # its own client back: the settings stay, the results go
    assert s.client.token == "new" and s.logical_result is None


@needs_veltrine
@pytest.mark.parametrize("value", [None, 3, "VeltrineClient", corvane.BinaryPoly(), object()])
def test_assigning_something_else_is_refused(value):
    s = corvane.Solver()
    s.chain_strength = 4.0
    with pytest.raises(ValueError, match="^Invalid type of client$"):
        s.client = value
    assert s.chain_strength == 4.0 and type(s.client) is VeltrineClient


class ClaimsVeltrine:
    @property
    def __class__(self):
        return VeltrineClient


class RefusesTheTest:
    @property
    def __class__(self):
        raise RuntimeError("refused")


def assert_refused_leaving_the_solver(client):
    """Assigning `client` to a solver with settings of its own raises RuntimeError and changes nothing."""
    s = corvane.Solver()
    s.client.token = "mine"
    s.chain_strength = 7.0
    with pytest.raises(RuntimeError):
        s.client = client
    assert type(s.client) is VeltrineClient and s.client.token == "mine" and s.chain_strength == 7.0


@needs_veltrine
@needs_external
@pytest.mark.parametrize("lie, base, args", [(ClaimsVeltrine, "ExternalProcessClient", ("/bin/true",)),
                                             (RefusesTheTest, "HitachiClient", ())])
def test_a_client_whose_instance_tests_fail_late_leaves_the_solver_unchanged(lie, base, args):
    # The object is a real client of one kind whose instance test of another
    # kind, made after the first matched, claims a match it cannot be loaded
    # as, or raises.
    if not hasattr(corvane.client, base):
        pytest.skip(f"no {base}")
    assert_refused_leaving_the_solver(type("Lying", (lie, getattr(corvane.client, base)), {})(*args))


@needs_veltrine
def test_a_client_whose_construction_failed_is_refused():
    # Its __init__ kept the object and raised before the client was built.
    kept = []

    class Broken(VeltrineClient):
        def __init__(self):
            kept.append(self)
            raise ValueError("no")

    with pytest.raises(ValueError):
        Broken()
    assert_refused_leaving_the_solver(kept[0])


@needs_veltrine
def test_client_subclasses(engine):
    class Mine(VeltrineClient):
        pass

    s = corvane.Solver()
    mine = Mine()
    mine.token = "sub"
    s.client = mine
    assert s.client.token == "sub"
    assert corvane.Solver(client=mine).client.token == "sub"
    with pytest.raises(TypeError):
        Mine.__new__(Mine)  # would be a client that was never constructed


@needs_veltrine
@needs_external
def test_clients_of_other_types(engine, tmp_path):
    svc, s = engine({"spins": [[1, 1]], "energies": [1.0]})
    s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
    veltrine_view = s.client
    s.client = annealer(tmp_path, "1 0")
    assert type(s.client) is ExternalProcessClient and s.logical_result is None
    r = s.solve(corvane.BinaryPoly({(0, 1): 1.0, (0,): -1.0}))
    assert [(sol.values, sol.energy) for sol in r] == [({0: 1, 1: 0}, -1.0)]
    veltrine_view.token = "detached"  # the old client lives on with its view, outside the solver
    assert veltrine_view.token == "detached"
    assert type(corvane.Solver(client=annealer(tmp_path, "1")).client) is ExternalProcessClient


@needs_veltrine
@needs_external
def test_size_limit_of_the_client(engine, tmp_path):
    big = corvane.BinaryPoly({(i,): 1.0 for i in range(65537)})
    s = corvane.Solver(annealer(tmp_path, "0"))
    with pytest.raises(IndexError,
                       match="^The problem size is 65537 and exceeds the maximum number of bits of 65536$"):
        s.solve(big)
    assert s.client_result is None
    svc, v = engine({})
    assert len(v.solve(big)) == 0  # the engine's road has no limit


# ---- result objects -----------------------------------------------------------------------------------

@needs_veltrine
def test_result_access(engine):
    svc, s = engine({"spins": [[1, 0], [0, 1]], "energies": [1.0, 2.0]})
    s.filter_solution = False
    r = s.solve(corvane.BinaryIntPoly({(0,): 1, (1,): 2}))
    assert len(r) == 2 and energies(r) == [1, 2]
    assert [sol.energy for sol in r.solutions] == [r[0].energy, r[1].energy]
    assert r[np.int64(1)].values == {0: 0, 1: 1}
    for bad in (-1, 1.0, slice(0, 1), "0"):
        with pytest.raises(TypeError):
            r[bad]
    with pytest.raises(IndexError) as e:
        r[2]
    assert str(e.value) == ""
    assert r[0] is not r[0]  # copies
    first = r.solutions[0]
    assert r.solutions[0] is first  # the view of one stored solution
    values = first.values
    values[0] = 7
    assert first.values == {0: 1, 1: 0}
    listed = r.solutions
    listed.clear()
    assert len(r.solutions) == 2
    it1, it2 = iter(r), iter(r)
    assert next(it1).values == {0: 1, 1: 0}
    assert [sol.energy for sol in it2] == [1, 2]
    assert next(it1).energy == 2
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it1)
    for name, value in [("values", {}), ("energy", 0), ("frequency", 2), ("is_feasible", False)]:
        with pytest.raises(AttributeError):
            setattr(first, name, value)
    with pytest.raises(AttributeError):
        r.solutions = []
    with pytest.raises(AttributeError):
        r.anything = 1
    logical = s.logical_result
    assert logical[0].values == [1, 0] and type(logical[0].energy) is float
    with pytest.raises(AttributeError):
        logical[0].is_feasible


@needs_veltrine
def test_solutions_without_values(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0, 3.0]})
    r = s.solve(corvane.BinaryPoly({(0,): 1.0}))
    assert r[0].values == {0: 1}
    assert r[1].values == {} and math.isnan(r[1].energy) and r[1].is_feasible  # NaN last
    ri = s.solve(corvane.BinaryIntPoly({(0,): 1}))
    assert ri[1].energy == 2147483647
    assert s.logical_result[1].values == [] and s.logical_result[1].energy == 3.0


@needs_veltrine
def test_views_keep_their_owners_alive(engine):
    svc, s = engine({"spins": [[1]], "energies": [1.0]})
    r = s.solve(corvane.BinaryPoly({(0,): 1.0}))
    solver_ref = weakref.ref(s)
    logical, client_result, client = s.logical_result, s.client_result, s.client
    solution = r.solutions[0]
    iterator = iter(logical)
    del s, r
    gc.collect()
    assert solver_ref() is not None
    del logical, client_result, client
    gc.collect()
    assert solver_ref() is not None  # the iterator keeps the logical result, which keeps the solver
    assert next(iterator).values == [1]
    del iterator
    gc.collect()
    assert solver_ref() is None
    assert solution.values == {0: 1}  # it keeps its own result


@pytest.mark.parametrize("name", ["logical_result", "client_result"])
@pytest.mark.parametrize("original_first", [True, False])
def test_views_of_a_copied_solver_keep_that_solver_alive(engine, name, original_first):
    # The copy shares its logical result with the original and has a copy of
    # its client result: each view handed out must keep alive the solver it
    # came from.
    svc, s = engine({"spins": [[1]], "energies": [1.0]})
    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    copy = corvane.Solver(s)
    first, second = (s, copy) if original_first else (copy, s)
    views = [getattr(first, name), getattr(second, name), getattr(second, name)]
    refs = [weakref.ref(first), weakref.ref(second)]
    del s, copy, first, second
    gc.collect()
    assert all(r() is not None for r in refs)
    del views
    gc.collect()
    assert all(r() is None for r in refs)


@pytest.mark.parametrize("name", ["logical_result", "client_result"])
def test_a_held_view_does_not_keep_copies_that_read_the_same_result_alive(engine, name):
    # One object handed out for both would keep every copy that read it alive
    # for as long as it was held.
    svc, s = engine({"spins": [[1, 0], [0, 1]], "energies": [1.0, 2.0]})
    s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
    held = getattr(s, name)
    refs = []
    for _ in range(3):
        copy = corvane.Solver(s)
        seen = getattr(copy, name)
        assert [x.values for x in seen.solutions] == [x.values for x in held.solutions]
        assert getattr(copy, name) is seen
        refs.append(weakref.ref(copy))
        del copy, seen
    gc.collect()
    assert all(r() is None for r in refs)
    assert getattr(s, name) is held


@needs_veltrine
def test_view_lifetimes_in_a_child_interpreter():
    # Views taken from the solver stay valid through later solves, client
    # replacements and the end of the solver itself.
    out = run_child("""
        import gc
        import corvane
        from corvane.client import VeltrineClient
        from fake_service import FakeService
        healthy = {"method": "GET", "path": "*", "responses": [{"json": {"status": "ok"}}]}
        answers = [{"json": {"spins": [[1, 0], [0, 1]], "energies": [1.0, 2.0]}},
                   {"json": {"spins": [[1, 1]], "energies": [3.0]}}]
        with FakeService([healthy, {"method": "POST", "path": "*", "responses": answers}]) as svc:
            s = corvane.Solver(VeltrineClient(url=svc.url))
            s.filter_solution = False
            r = s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
            logical = s.logical_result
            kept = logical.solutions
            it = iter(logical)
            from_result = [r.solutions[0], next(iter(r))]
            client_solutions = list(s.client_result)
            client = s.client
            params = client.parameters
            s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
            s.client = VeltrineClient(url=svc.url)
            s.solve(corvane.BinaryPoly({(0, 1): 1.0}))
            del s
            for _ in range(3):
                gc.collect()
                junk = [list(range(100)) for _ in range(10000)]
            print([sol.values for sol in kept], next(it).energy, [sol.energy for sol in from_result])
            print([sol.values for sol in client_solutions], client.url == svc.url)
            params.timeout = 7
            print(params.timeout, client.parameters.timeout, len(r), len(logical))
    """)
    lines = out.splitlines()
    assert lines[0] == "[[1, 0], [0, 1]] 1.0 [0.0, 0.0]"
    assert lines[1] == "[[1, 0], [0, 1]] True"
    assert lines[2] == "7 7 2 2"


@needs_veltrine
@needs_external
def test_view_of_a_replaced_client_in_a_child_interpreter(tmp_path):
    script = tmp_path / "annealer.sh"
    script.write_text("#!/bin/sh\ncat > /dev/null\necho '1 0'\n")
    script.chmod(0o755)
    out = run_child(f"""
        import gc
        import corvane
        from corvane.client import VeltrineClient, ExternalProcessClient
        s = corvane.Solver()
        view, params, outputs = s.client, s.client.parameters, s.client.parameters.outputs
        e = ExternalProcessClient({str(script)!r})
        e.parameters.timeout = 60000
        s.client = e
        ext_view = s.client
        s.client = VeltrineClient()
        s.client = e
        del s
        for _ in range(3):
            gc.collect()
            junk = [bytearray(64) for _ in range(100000)]
        view.token = "still here"
        params.timeout = 3
        outputs.num_outputs = 2
        ext_view.parameters.timeout = 5
        print(view.token, params.timeout, view.parameters.outputs.num_outputs, ext_view.parameters.timeout)
    """)
    assert out.splitlines() == ["still here 3 2 5"]


# ---- docstrings -----------------------------------------------------------------------------------------

@needs_veltrine
def test_docstrings():
    S = corvane.Solver
    assert S.__doc__.startswith("A class that provides an interface for solving input and logical models")
    assert S.__doc__.endswith("Acceptable clients are described in the :ref:`references<client-top>`\n")
    init = S.__init__.__doc__
    assert init.startswith("__init__(client=None)\nConstructor\n\nArgs:\n")
    assert init.count("__init__(") == 1
    assert '\n        client.token = "' + "x" * 32 + '"\n' in init
    assert init.endswith("    ['energy = 0.0, q = [1. 1. 0.]']\n")
    solve = S.solve.__doc__
    assert solve.startswith("solve(*args, **kwargs)\nSolve a given input or logical model.\n")
    assert solve.count("solve(*args") == 1 and "->" not in solve
    assert solve.endswith("See :ref:`client-top` for each client's ClientResult class for further details.\n\n")
    assert S.embedding_time_limit.__doc__ == ""
    assert S.chain_strength.__doc__.endswith("Set to 1.0 by default.\n\n:type: :obj:`float`\n")
    assert S.execution_time.__doc__ == "The execution time in the most recent job, measured in milliseconds.\n\n" \
                                       ":type: :obj:`int`\n"
    assert S.logical_result.__doc__.startswith("Gives the result class of the logical model.\n")


@needs_veltrine
def test_objects_that_were_never_initialised_are_refused_in_a_child_interpreter():
    out = run_child("""
        import corvane
        import corvane.client
        for cls in (corvane.Solver, corvane.SolverResult, corvane.BinaryPoly, corvane.client.VeltrineClient):
            try:
                cls.__new__(cls)
            except TypeError:
                pass
            else:
                raise SystemExit("accepted")
        print("refused")
    """)
    assert out.strip() == "refused"


# ---- the Gurobi client's road (against the stand-in library, in child interpreters) -------------------

@needs_gurobi
def test_gurobi_road(fake_gurobi, tmp_path):
    from _gurobi_child import read_log, run_child as run_gurobi_child
    log = str(tmp_path / "calls.log")
    out = run_gurobi_child(f"""
import json
import corvane
from corvane import constraint as K
from corvane.client import GurobiClient
client = GurobiClient()
client.gurobi_path = {fake_gurobi!r}
s = corvane.Solver(client)
x = corvane.BinaryPoly({{(0,): -1.0, (1,): -1.0}})
# Binary: the constraint becomes a hard Gurobi constraint, the objective has no penalty.
r = s.solve(corvane.BinaryQuadraticModel(x, K.equal_to(corvane.BinaryPoly({{(0,): 1.0, (1,): 1.0}}), 1) * 5.0))
binary = [[sol.values, sol.energy, sol.is_feasible] for sol in r] + [[l.energy for l in s.logical_result]]
open({log!r}, "a").write("-- ising\\n")
# Ising: the penalty goes into the objective, no Gurobi constraint.
ising = s.solve(corvane.IsingQuadraticModel(corvane.IsingPoly({{(0,): 1.0}}),
                                            K.equal_to(corvane.IsingPoly({{(0,): 1.0, (1,): 1.0}}), 0) * 3.0))
print(json.dumps([binary, [[sol.values, sol.energy] for sol in ising], [l.energy for l in s.logical_result],
                  s.execution_time, type(s.client_result).__name__]))
""", FAKEGRB_LOG=log, FAKEGRB_RUNTIME="0.0125")
    binary, ising, ising_logical, ms, result_class = out
    assert binary[0][1] == -1.0 and binary[0][2] is True and len(binary) == 2
    assert binary[1] == [-1.0]  # the objective alone
    assert ising == [[{"0": -1, "1": 1}, -1.0]]
    assert ising_logical == [-1.0]  # objective -1 plus a penalty of 0
    assert ms == 12 and result_class == "GurobiClientResult"
    calls = read_log(log)
    split = calls.index("-- ising")
    assert any(c.startswith("GRBaddconstrs") or c.startswith("GRBaddqconstr") for c in calls[:split])
    assert not any(c.startswith("GRBaddconstrs") or c.startswith("GRBaddqconstr") for c in calls[split:])


"""The Solver's road through the Gurobi client, against the stand-in library, each scenario in its own
child interpreter (a loaded library is final for a process). The stand-in logs what reaches it, so the
tests see the Gurobi model that each solve builds."""
import json
import time

import pytest

import corvane
from _child import interrupt_child
from _gurobi_child import CHILD_HELPERS, child_command, child_env, read_log, run_child


def _solver_takes_gurobi():
    try:
        corvane.Solver(corvane.client.GurobiClient())
    except (AttributeError, TypeError):
        return False
    return True


pytestmark = pytest.mark.skipif(not _solver_takes_gurobi(), reason="this build's solver has no GurobiClient")


@pytest.fixture
def log(tmp_path):
    return str(tmp_path / "calls.log")


PRELUDE = CHILD_HELPERS + """
import json, math, os
import corvane
from corvane import constraint as K
from corvane import BinaryPoly, BinaryIntPoly, IsingPoly, BinaryMatrix, IsingMatrix
from corvane import BinaryQuadraticModel, BinaryIntQuadraticModel, IsingQuadraticModel
from corvane.client import GurobiClient
client = GurobiClient()
client.gurobi_path = {lib!r}
s = corvane.Solver(client)
def mark(text):
    open(os.environ["FAKEGRB_LOG"], "a").write(f"-- {{text}}\\n")
def solutions(r):
    return [[sorted(x.values.items()), x.energy, x.is_feasible] for x in r]
def logical():
    return [[l.values, l.energy] for l in s.logical_result]
"""


def child(script, fake_gurobi, log, **env):
    return run_child(PRELUDE.format(lib=fake_gurobi) + script, FAKEGRB_LOG=log, **env)


def sections(log):
    """The logged calls between the script's marks, by mark; only the calls that build the model."""
    out, name = {}, None
    for line in read_log(log):
        if line.startswith("-- "):
            name = line[3:]
            out[name] = []
        elif name is not None and line.startswith(("GRBaddvars", "GRBsetdbl", "GRBaddqp", "row ", "GRBaddq",
                                                   "GRBaddconstrs")):
            out[name].append(line)
    return out


def test_binary_constraints_are_hard_gurobi_constraints(fake_gurobi, log):
    out = child("""
x = [BinaryPoly({(i,): 1.0}) for i in range(4)]
found = {}
mark("equality alone")
found["equality alone"] = solutions(s.solve(K.equal_to(x[0] + x[1], 1)))
mark("penalty")
found["penalty"] = solutions(s.solve(K.penalty(2 * x[0] * x[1] - x[0] - x[1] + 1)))
mark("less_equal")
model = BinaryQuadraticModel(-x[0] - x[1] - x[2], K.less_equal(x[0] + x[1] + x[2], 2) * 5.0)
found["less_equal"] = [solutions(s.solve(model)), logical()]
mark("matrix")
found["matrix"] = [solutions(s.solve(BinaryQuadraticModel(BinaryMatrix(2, [-1.0, 2.0, -2.0]), 0.5,
                                                           K.equal_to(x[0] + x[3], 1)))), logical()]
mark("cubic")
found["cubic"] = solutions(s.solve(K.equal_to(x[0] * x[1] * x[2], 1)))
mark("end")
report(found)
""", fake_gurobi, log)
    calls = sections(log)
    # A constraint alone: its variables, no objective, the condition on its own polynomial.
    assert out["equality alone"] == [[[[0, 1], [1, 0]], 0.0, True]]
    assert calls["equality alone"] == ["GRBaddvars 2 0 B", "GRBaddconstrs 1 2 unnamed", "row = 1 0:1 1:1"]
    # Without a condition the penalty must be 0: a quadratic equality is two rows.
    assert out["penalty"] == [[[[0, 1], [1, 0]], 0.0, True]]
    assert [c.split()[:2] for c in calls["penalty"] if c.startswith("GRBaddqconstr")] == [
        ["GRBaddqconstr", ">"], ["GRBaddqconstr", "<"]]
    # The objective goes without penalty or weight; the slack variables of the penalty stay out of Gurobi, so
    # the logical solutions are shorter than the model's logical variables, and decoding does not mind.
    result, logical = out["less_equal"]
    assert result == [[[[0, 1], [1, 1], [2, 0]], -2.0, True]] and logical == [[[1, 1, 0], -2.0]]
    assert calls["less_equal"][0] == "GRBaddvars 3 0 B" and calls["less_equal"][-1] == "row < 2.0000000001 0:1 1:1 2:1"
    # A matrix model: the logical matrix grown to the constraint's variable, with its constant.
    result, logical = out["matrix"]
    assert result == [[[[0, 0], [1, 1], [3, 1]], -1.5, True]] and logical == [[[0, 1, 1], -1.5]]
    assert calls["matrix"][0] == "GRBaddvars 3 0 B" and "GRBsetdblattr ObjCon 0.5" in calls["matrix"]
    assert calls["matrix"][-1] == "row = 1 0:1 2:1"
    # A constraint of degree three keeps no logical polynomial in the model: it reaches Gurobi as its
    # quadratic penalty equal to 0, and only the point where it holds is feasible.
    assert out["cubic"] == [[[[0, 1], [1, 1], [2, 1]], 0.0, True]]
    assert any(c.startswith("GRBaddqconstr") for c in calls["cubic"])


def test_a_plain_penalty_of_degree_three_with_a_condition_is_refused(fake_gurobi, log):
    # Its condition would be a row on the cubic polynomial; "its penalty equals 0" is another
    # constraint (here x0 x1 x2 = 0, where the condition asks for 1, or a point no value meets).
    out = child("""
x = [BinaryPoly({(i,): 1.0}) for i in range(4)]
y = [BinaryIntPoly({(i,): 1}) for i in range(3)]
report([error_of(lambda: s.solve(BinaryQuadraticModel(x[0] + x[1] + x[2], K.penalty(x[0] * x[1] * x[2], ge=1.0)))),
        error_of(lambda: s.solve(K.penalty(2 - y[0] * y[1] * y[2], lt=3))),
        error_of(lambda: client.tune(BinaryQuadraticModel(x[3], K.penalty(x[0] * x[1] * x[2], eq=1.0)))),
        solutions(s.solve(BinaryQuadraticModel(x[0] + x[1] + x[2], K.penalty(x[0] * x[1], ge=1.0))))])
""", fake_gurobi, log)
    assert out[:3] == [["IndexError", "Poly must be quadratic"]] * 3
    # A quadratic plain penalty with a condition is still its row.
    assert out[3] == [[[[0, 1], [1, 1], [2, 0]], 2.0, True]]


def test_result_kinds_and_strict_inequalities(fake_gurobi, log):
    out = child("""
y = [BinaryIntPoly({(i,): 1}) for i in range(2)]
lt = K.penalty(y[0] + y[1], lt=1)
found = {}
for name, target in [("constraint", lt), ("term", lt * 2), ("list", lt + lt)]:
    mark(name)
    r = s.solve(target)
    found[name] = [type(r).__name__, solutions(r)]
mark("real")
x = [BinaryPoly({(i,): 1.0}) for i in range(2)]
found["real"] = solutions(s.solve(BinaryQuadraticModel(-x[0] - x[1], K.penalty(x[0] + x[1], lt=1.0))))
mark("end")
report(found)
""", fake_gurobi, log)
    calls = sections(log)
    # A lone integer constraint takes the real objective; a term or a list keeps the integer kind.
    assert [out[k][0] for k in ["constraint", "term", "list"]] == ["SolverResult", "SolverResultInt", "SolverResultInt"]
    assert all(out[k][1] == [[[[0, 0], [1, 0]], 0, True]] for k in ["constraint", "term", "list"])
    # x0 + x1 < 1 on integers is x0 + x1 <= 0: no infeasible point can come back.
    assert calls["constraint"][-1] == "row < 0 0:1 1:1"
    assert calls["list"][-2:] == ["row < 0 0:1 1:1", "row < 0 0:1 1:1"]
    # On reals the bound moves by twice Gurobi's feasibility tolerance.
    assert out["real"] == [[[[0, 0], [1, 0]], 0.0, True]]
    assert calls["real"][-1] == "row < 0.99999800000000005 0:1 1:1"


# Integer data take integer values: each bound is exact, a strict one the next integer. A quadratic
# row goes as a quadratic constraint.
INTEGER_ROWS = [
    ("K.greater_equal(y[0] + y[1], 1)", ["row > 1 0:1 1:1"]),
    ("K.less_equal(y[0] + y[1] + 3, 4)", ["row < 1 0:1 1:1"]),
    ("K.penalty(y[0] + y[1], gt=0)", ["row > 1 0:1 1:1"]),
    ("K.penalty(y[0] + y[1], eq=1)", ["row = 1 0:1 1:1"]),
    ("K.greater_equal(y[0] * y[1] + y[0], 1)", ["GRBaddqconstr > 1 unnamed 0:1 0,1:1"]),
    ("K.penalty(y[0] * y[1] + y[0], lt=2)", ["GRBaddqconstr < 1 unnamed 0:1 0,1:1"]),
]


def test_integer_constraint_rows(fake_gurobi, log):
    out = child("""
y = [BinaryIntPoly({(i,): 1}) for i in range(2)]
found = {}
for k, text in enumerate(%r):
    mark(str(k))
    found[text] = solutions(s.solve(BinaryIntQuadraticModel(-y[0] - y[1], eval(text))))
mark("end")
report(found)
""" % [text for text, _ in INTEGER_ROWS], fake_gurobi, log)
    calls = sections(log)
    for k, (text, rows) in enumerate(INTEGER_ROWS):
        made = [c for c in calls[str(k)] if c.startswith(("row ", "GRBaddqconstr"))]
        assert made == rows, text
        # the stand-in honours the rows: every solution it gives back keeps the constraint
        assert out[text] and all(x[2] for x in out[text]), text


def test_ising_models_carry_their_penalties_in_the_objective(fake_gurobi, log):
    out = child("""
s.filter_solution = False
mark("matrix")
m = IsingQuadraticModel(IsingMatrix(2, [-1.0, 0.0, -4.0]), 9.0,
                        K.equal_to(IsingPoly({(0,): 1.0, (1,): 1.0}), 0) * 0.25)
r = s.solve(m)
mark("end")
report([solutions(r), logical()])
""", fake_gurobi, log)
    result, logical = out
    calls = sections(log)["matrix"]
    # -s0 - 4 s1 + 9 with 0.25 (s0 + s1)^2: the penalty is too light to keep the spins apart. The logical
    # energy counts it, the solver's energy is the objective's alone, and the solution is infeasible.
    assert logical == [[[1, 1], 5.0]]
    assert result == [[[[0, 1], [1, 1]], 4.0, False]]
    assert not any(c.startswith(("row ", "GRBaddqconstr", "GRBaddconstrs")) for c in calls)
    # The binary image of the logical model matrix, with the constants of both the model and the conversion.
    assert calls[0] == "GRBaddvars 2 0 B" and calls[-1] == "GRBsetdblattr ObjCon 15"


# Variables that no coefficient reaches: past the largest variable a row or the objective names, so
# the Gurobi model has fewer variables than the logical model. Each reads as an unsent variable.
FREE_VARIABLE_MODELS = [
    ("BinaryQuadraticModel(BinaryPoly({(0,): 1.0}), K.greater_equal(BinaryPoly({(1,): 1.0}), 0))",
     [[0, 0], [1, 0]], 0.0),
    ("BinaryQuadraticModel(BinaryPoly({(0,): 1.0}), K.less_equal(BinaryPoly({(1,): 1.0}), 1))",
     [[0, 0], [1, 0]], 0.0),
    ("BinaryQuadraticModel(BinaryPoly(), K.less_equal(BinaryPoly({(1,): 1.0, (2,): 1.0}), 2))",
     [[1, 0], [2, 0]], 0.0),
    ("IsingQuadraticModel(IsingPoly({(0,): 1.0}), corvane.IsingConstraints(["
     "K.equal_to(IsingPoly({(0,): 1.0, (1,): 1.0}), -2.0) * 2.0, K.equal_to(IsingPoly({(1,): 1.0}), 1.0) * 1.0]))",
     [[0, -1], [1, -1]], -1.0),
]


def test_variables_that_no_coefficient_reaches_are_decoded(fake_gurobi, log):
    out = child("""
s.filter_solution = False
out = []
for text in %r:
    m = eval(text)
    r = s.solve(m)
    out.append([solutions(r), [len(l.values) for l in s.logical_result], m.num_logical_vars])
report(out)
""" % [m for m, _, _ in FREE_VARIABLE_MODELS], fake_gurobi, log)
    for (model, values, energy), (result, lengths, n) in zip(FREE_VARIABLE_MODELS, out):
        assert lengths == [n], model
        assert [(x[0], x[1]) for x in result] == [(values, energy)], model


def test_statuses_times_and_missing_energies_through_the_solver(fake_gurobi, log):
    out = child("""
x = [BinaryPoly({(i,): 1.0}) for i in range(2)]
found = {}
r = s.solve(-x[0] + 2 * x[0] * x[1])
found["time limit"] = [solutions(r), s.client_result.status.time_limit, s.client_result.status.status_code,
                       s.execution_time]
os.environ["FAKEGRB_STATUS"] = ""
r = s.solve(BinaryQuadraticModel(-x[0], K.equal_to(x[0], 1) + K.equal_to(x[0], 0)))
found["infeasible"] = [solutions(r), logical(), len(s.client_result), s.client_result.status.value,
                       s.client_result.status.status_code]
os.environ["FAKEGRB_OBJVAL"] = "nan"
s.filter_solution = False
r = s.solve(BinaryQuadraticModel(BinaryMatrix(2, [-1.0, 2.0, -2.0]), 0.5, K.less_equal(x[0] + x[1], 1) * 9.0))
found["nan"] = [math.isnan(s.client_result[0].energy), logical(), solutions(r)]
report(found)
""", fake_gurobi, log, FAKEGRB_STATUS="9", FAKEGRB_RUNTIME="1.9996")
    # Gurobi stopped at its time limit with a solution: the solution is decoded, the status says why.
    assert out["time limit"] == [[[[[0, 1], [1, 0]], -1.0, True]], True, "TIME_LIMIT", 1999]
    # Constraints that cannot all hold: no solution anywhere, and the client result tells why.
    assert out["infeasible"] == [[], [], 0, 3, "INFEASIBLE"]
    # An energy Gurobi did not report comes from the objective it was handed: the matrix and its constant.
    nan, logical, result = out["nan"]
    assert nan and logical == [[[0, 1], -1.5]] and result == [[[[0, 0], [1, 1]], -1.5, True]]


INTERRUPT_SCRIPT = """
x = BinaryPoly({(0,): -1.0})
first = s.solve(x)
before = [s.client_result[0].values, logical()]
os.environ["FAKEGRB_FAIL"] = "GRBoptimize=10003"
failed = error_of(lambda: s.solve(BinaryPoly({(0,): 1.0})))
os.environ["FAKEGRB_FAIL"] = ""
os.environ["FAKEGRB_OPT_SLEEP_MS"] = "60000"
mark("slow")
interrupted = error_of(lambda: s.solve(BinaryPoly({(0,): 1.0})))
report([before, failed, interrupted, [s.client_result[0].values, logical()]])
"""


def test_failed_and_interrupted_solves_keep_the_last_results(fake_gurobi, log):
    def running(proc):
        deadline = time.monotonic() + 60
        while True:
            calls = read_log(log)
            if "-- slow" in calls and "GRBoptimize start" in calls[calls.index("-- slow"):]:
                return
            assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
            time.sleep(0.02)

    stdout = interrupt_child(child_command(PRELUDE.format(lib=fake_gurobi) + INTERRUPT_SCRIPT), running,
                             env=child_env(FAKEGRB_LOG=log))
    before, failed, interrupted, after = json.loads(stdout.strip().splitlines()[-1])
    assert failed == ["RuntimeError", "10003: fake failure in GRBoptimize"]
    assert interrupted == ["RuntimeError", "KeyboardInterrupt"]
    assert before == after == [[1], [[[1], -1.0]]]


def test_the_solver_keeps_its_own_copy_of_the_client(fake_gurobi, log, tmp_path):
    model_file, solver_file = tmp_path / "mine.lp", tmp_path / "solver.lp"
    out = child(f"""
client.write_model = {str(model_file)!r}
client.parameters.time_limit = 7
s.solve(BinaryPoly({{(0,): 1.0}}))
mark("own client")
s.client.write_model = {str(solver_file)!r}
s.client.parameters.threads = 2
s.solve(BinaryPoly({{(0,): 1.0}}))
mark("new client")
other = GurobiClient()
other.parameters.mip_focus = 2
s.client = other
other.parameters.mip_focus = 3
s.solve(BinaryPoly({{(0,): 1.0}}))
mark("end")
report([type(s.client).__name__, client.write_model, client.parameters.threads, s.client.parameters.time_limit,
        s.client.parameters.mip_focus])
""", fake_gurobi, log)
    assert out == ["GurobiClient", str(model_file), None, None, 2]
    assert not model_file.exists() and solver_file.exists()
    calls = read_log(log)
    assert not any("TimeLimit" in c for c in calls)
    own, new = calls.index("-- own client"), calls.index("-- new client")
    assert "GRBsetintparam Threads 2" in calls[own:new]
    # A client set on the solver replaces the old one whole, as a copy.
    assert "GRBsetintparam MIPFocus 2" in calls[new:] and not any("Threads" in c for c in calls[new:])


def test_a_quadratic_integer_equality_and_a_strict_real_bound_become_their_rows(fake_gurobi, log):
    # The equality is two rows, at rhs - 1e-10 from below and rhs from above; the real '>' moves up by its margin.
    out = child("""
y = [BinaryIntPoly({(i,): 1}) for i in range(2)]
x = [BinaryPoly({(i,): 1.0}) for i in range(2)]
found = {}
mark("qeq")
found["qeq"] = solutions(s.solve(BinaryIntQuadraticModel(y[0] + y[1], K.penalty(y[0] * y[1] + y[0], eq=2))))
mark("gt")
found["gt"] = solutions(s.solve(BinaryQuadraticModel(x[0] + x[1], K.penalty(x[0] + x[1], gt=1.0))))
mark("end")
report(found)
""", fake_gurobi, log)
    calls = sections(log)
    assert out["qeq"] == [[[[0, 1], [1, 1]], 2, True]]
    assert out["gt"] == [[[[0, 1], [1, 1]], 2.0, True]]
    assert [c for c in calls["gt"] if c.startswith("row ")] == ["row > 1.0000020000000001 0:1 1:1"]
    assert [c for c in calls["qeq"] if c.startswith("GRBaddq")] == [
        "GRBaddqconstr > 1.9999999999 unnamed 0:1 0,1:1", "GRBaddqconstr < 2 unnamed 0:1 0,1:1"]

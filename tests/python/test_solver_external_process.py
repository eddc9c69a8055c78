"""The solver's road through the external process client, with real child processes: the problem text every
input form gives the program (the logical model with the weighted penalties added, Ising models as their
binary image), the answer turned into spins for Ising models, the size limit, feasibility filtering, the
execution time, and a solve with constraints on the example annealer."""
import os
import sys

import pytest

import corvane
from corvane import constraint as K

ExternalProcessClient = getattr(corvane.client, "ExternalProcessClient", None)


def _solver_takes_it():
    try:
        corvane.Solver(ExternalProcessClient(""))
    except TypeError:
        return False
    return True


pytestmark = pytest.mark.skipif(ExternalProcessClient is None or not _solver_takes_it(),
                                reason="this build's solver has no ExternalProcessClient")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ANNEALER = os.path.join(ROOT, "examples", "sa_annealer.py")
TIMEOUT = 60000

P, PI = corvane.BinaryPoly, corvane.BinaryIntPoly
S, SI = corvane.IsingPoly, corvane.IsingIntPoly


def var_sum(cls, *indices):
    return cls({(i,): 1 for i in indices})


def program(tmp_path, body, name="annealer.sh"):
    """A client whose program is the shell script `body`."""
    path = tmp_path / name
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    client = ExternalProcessClient(str(path))
    client.parameters.timeout = TIMEOUT
    return client


def answering(tmp_path, answer):
    """A client whose program saves its input to problem.txt and answers `answer`."""
    return program(tmp_path, f"cat > '{tmp_path / 'problem.txt'}'\necho '{answer}'\n")


def problem_lines(tmp_path):
    return (tmp_path / "problem.txt").read_text().split("\n")


def solutions(result):
    return [(s.values, s.energy, s.is_feasible, s.frequency) for s in result]


# ---- every input form ------------------------------------------------------------------------------------
#
# id, arguments of solve, the program's answer, the rows and constant it must read (after the time-out and
# N), the decoded solutions with the default flags, the logical solutions (values, energy), the result class.
FORMS = [
    # Input variables 3, 7, 10 are logical 0, 1, 2.
    ("BinaryPoly", lambda: (P({(3, 7): 2.0, (10,): -1.0, (): 0.5}),), "1 1 0",
     ["0 2 0", "0 0", "-1", "0.5"], [({3: 1, 7: 1, 10: 0}, 2.5, True, 1)], [([1, 1, 0], 2.5)], "SolverResult"),
    ("BinaryIntPoly", lambda: (PI({(0, 1): -2, (1,): 3, (): 1}),), "1 1",
     ["0 -2", "3", "1"], [({0: 1, 1: 1}, 2, True, 1)], [([1, 1], 2.0)], "SolverResultInt"),
    # Ising models travel as their binary image (s = 2q - 1); the answer comes back as spins.
    ("IsingPoly", lambda: (S({(0, 1): 2.0, (1,): -1.0}),), "1 0",
     ["-4 8", "-6", "3"], [({0: 1, 1: -1}, -1.0, True, 1)], [([1, -1], -1.0)], "SolverResult"),
    ("IsingIntPoly", lambda: (SI({(0, 1): 1, (0,): 2}),), "0 1",
     ["2 4", "-2", "-1"], [({0: -1, 1: 1}, -3, True, 1)], [([-1, 1], -3.0)], "SolverResultInt"),
    # x0 + 2 x1 + 3 (x0 + x1 - 1)^2: the weighted penalty is part of the problem; the decoded energy is
    # the objective alone.
    ("BinaryQuadraticModel",
     lambda: (corvane.BinaryQuadraticModel(P({(0,): 1.0, (1,): 2.0}), K.equal_to(var_sum(P, 0, 1), 1) * 3.0),),
     "1 0", ["-2 6", "-1", "3"], [({0: 1, 1: 0}, 1.0, True, 1)], [([1, 0], 1.0)], "SolverResult"),
    ("BinaryIntQuadraticModel",
     lambda: (corvane.BinaryIntQuadraticModel(PI({(0,): 3}), K.less_equal(var_sum(PI, 0, 1), 1) * 2),),
     "0 1", ["3 4", "0", "0"], [({0: 0, 1: 1}, 0, True, 1)], [([0, 1], 0.0)], "SolverResultInt"),
    # s0 + 3 (s0 + s1)^2 as a binary problem: 24 q0 q1 - 10 q0 - 12 q1 + 11.
    ("IsingQuadraticModel",
     lambda: (corvane.IsingQuadraticModel(S({(0,): 1.0}), K.equal_to(var_sum(S, 0, 1), 0) * 3.0),),
     "1 0", ["-10 24", "-12", "11"], [({0: 1, 1: -1}, 1.0, True, 1)], [([1, -1], 1.0)], "SolverResult"),
    ("IsingIntQuadraticModel",
     lambda: (corvane.IsingIntQuadraticModel(SI({(0, 1): 2}), K.equal_to(var_sum(SI, 0, 1), 0) * 1),),
     "0 1", ["-8 16", "-8", "6"], [({0: -1, 1: 1}, -2, True, 1)], [([-1, 1], -2.0)], "SolverResultInt"),
    # Matrices in matrix form: the constant is the last line, negative or not.
    ("BinaryIntMatrix", lambda: (corvane.BinaryIntMatrix([[1, -2], [0, 3]]), -4), "1 1",
     ["1 -2", "3", "-4"], [({0: 1, 1: 1}, -2, True, 1)], [([1, 1], -2.0)], "SolverResultInt"),
    ("BinaryMatrix", lambda: (corvane.BinaryMatrix([[1.0, -3.0], [0.0, 2.0]]), 0.5), "1 0",
     ["1 -3", "2", "0.5"], [({0: 1, 1: 0}, 1.5, True, 1)], [([1, 0], 1.5)], "SolverResult"),
    # The QUBO image of an Ising matrix, the constant 2 plus the offset -6.
    ("IsingIntMatrix", lambda: (corvane.IsingIntMatrix([[1, -2], [0, 3]]), 2), "1 0",
     ["6 -8", "10", "-4"], [({0: 1, 1: -1}, 2, True, 1)], [([1, -1], 2.0)], "SolverResultInt"),
    ("IsingMatrix", lambda: (corvane.IsingMatrix([[1.0, -2.0], [0.0, 3.0]]), 7.0), "0 0",
     ["6 -8", "10", "1"], [({0: -1, 1: -1}, 1.0, True, 1)], [([-1, -1], 1.0)], "SolverResult"),
    # Constraints alone: the problem is their weighted penalties. Variables 2 and 5 are logical 0 and 1.
    ("BinaryConstraint", lambda: (K.equal_to(var_sum(P, 5, 2), 1),), "0 1",
     ["-1 2", "-1", "1"], [({2: 0, 5: 1}, 0.0, True, 1)], [([0, 1], 0.0)], "SolverResult"),
    # The single answer breaks the constraint: the result is empty, the logical result still has it.
    ("BinaryConstraintTerm", lambda: (K.one_hot(var_sum(P, 0, 1)) * 2.0,), "1 1",
     ["-2 4", "-2", "2"], [], [([1, 1], 2.0)], "SolverResult"),
    # Inputs 1, 4, 0 are logical 0, 1, 2.
    ("BinaryConstraints",
     lambda: (corvane.BinaryConstraints([K.equal_to(var_sum(P, 4, 1), 1) * 1.0,
                                         K.equal_to(var_sum(P, 1, 0), 1) * 3.0]),),
     "1 0 0", ["-4 2 6", "-1 0", "-3", "4"], [({0: 0, 1: 1, 4: 0}, 0.0, True, 1)], [([1, 0, 0], 0.0)],
     "SolverResult"),
    ("BinaryIntConstraint", lambda: (K.less_equal(var_sum(PI, 0, 1), 1),), "1 1",
     ["0 2", "0", "0"], [], [([1, 1], 2.0)], "SolverResult"),
    ("BinaryIntConstraintTerm", lambda: (K.less_equal(var_sum(PI, 0, 1), 1) * 2,), "1 0",
     ["0 4", "0", "0"], [({0: 1, 1: 0}, 0, True, 1)], [([1, 0], 0.0)], "SolverResultInt"),
    ("BinaryIntConstraints",
     lambda: (corvane.BinaryIntConstraints([K.equal_to(var_sum(PI, 0, 1), 1) * 2,
                                            K.less_equal(var_sum(PI, 1, 2), 1) * 1]),),
     "0 1 0", ["-2 4 0", "-2 2", "0", "2"], [({0: 0, 1: 1, 2: 0}, 0, True, 1)], [([0, 1, 0], 0.0)],
     "SolverResultInt"),
]


@pytest.mark.parametrize("name, make, answer, rows, result, logical, result_class", FORMS,
                         ids=[f[0] for f in FORMS])
def test_every_input_form(tmp_path, name, make, answer, rows, result, logical, result_class):
    s = corvane.Solver(answering(tmp_path, answer))
    args = make()
    assert type(args[0]).__name__ == name
    r = s.solve(*args)
    assert problem_lines(tmp_path) == [str(TIMEOUT), str(len(rows) - 1), *rows, ""]
    assert type(r) is getattr(corvane, result_class)
    assert solutions(r) == result
    assert all(type(x.energy) is (int if result_class.endswith("Int") else float) for x in r)
    assert [(x.values, x.energy) for x in s.logical_result] == logical
    # The client's own answer: spins for Ising models, with the energy of the problem it was sent.
    assert [(c.values, c.energy, c.frequency) for c in s.client_result] == [(v, e, 1) for v, e in logical]


def test_a_matrix_model_with_constraints_goes_in_matrix_form(tmp_path):
    # Input variable 2 comes from the constraint only; the penalty 2 (x0 + x2 - 1)^2 is added to the matrix
    # and its constant to the matrix's.
    s = corvane.Solver(answering(tmp_path, "1 0 0"))
    model = corvane.BinaryQuadraticModel(corvane.BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]), 0.5,
                                         K.equal_to(var_sum(P, 0, 2), 1) * 2.0)
    r = s.solve(model)
    assert problem_lines(tmp_path) == [str(TIMEOUT), "3", "-1 0 4", "1 0", "-2", "2.5", ""]
    assert solutions(r) == [({0: 1, 1: 0, 2: 0}, 1.5, True, 1)]
    assert [(x.values, x.energy) for x in s.logical_result] == [([1, 0, 0], 1.5)]


@pytest.mark.parametrize("poly, model, rows", [
    (P, corvane.BinaryQuadraticModel, ["1 0", "0", "0"]),
    # s0 = 2 q0 - 1 in the binary image
    (S, corvane.IsingQuadraticModel, ["2 0", "0", "-1"]),
], ids=["binary", "ising"])
def test_every_logical_variable_gets_a_value(tmp_path, poly, model, rows):
    # Variable 1 occurs only in a constraint of weight 0: no term of the problem names it, yet the program
    # is asked for two values and both decode.
    s = corvane.Solver(answering(tmp_path, "1 1"))
    term = K.equal_to(var_sum(poly, 1), 1) * 0.0
    r = s.solve(model(poly({(0,): 1.0}), term))
    assert problem_lines(tmp_path) == [str(TIMEOUT), "2"] + rows + [""]
    assert solutions(r) == [({0: 1, 1: 1}, 1.0, True, 1)]


# ---- the size limit ----------------------------------------------------------------------------------------

def test_65536_logical_variables_pass_and_65537_fail_before_the_program_starts(tmp_path):
    started = tmp_path / "started"
    s = corvane.Solver(program(tmp_path, f"touch '{started}'\necho started\n"))
    with pytest.raises(IndexError,
                       match="^The problem size is 65537 and exceeds the maximum number of bits of 65536$"):
        s.solve(P({(i,): 1.0 for i in range(65537)}))
    assert not started.exists() and s.client_result is None
    # 65536 variables reach the program (which answers nonsense without reading its input).
    with pytest.raises(RuntimeError, match=r"^This solver result is invalid\. \[started\]$"):
        s.solve(P({(i,): 1.0 for i in range(65536)}))
    assert started.exists() and s.client_result is None


# ---- post-processing, time, failures -----------------------------------------------------------------------

@pytest.mark.parametrize("deduplicate", [True, False])
@pytest.mark.parametrize("sort_solution", [True, False])
def test_one_solution_with_frequency_one_whatever_the_flags(tmp_path, deduplicate, sort_solution):
    s = corvane.Solver(answering(tmp_path, "1 0"))
    s.deduplicate, s.sort_solution = deduplicate, sort_solution
    r = s.solve(P({(0, 1): 1.0, (0,): -1.0}))
    assert solutions(r) == [({0: 1, 1: 0}, -1.0, True, 1)]
    assert [x.frequency for x in s.logical_result] == [1]


def test_a_broken_constraint_is_kept_when_filtering_is_off(tmp_path):
    s = corvane.Solver(answering(tmp_path, "1 1"))
    s.filter_solution = False
    r = s.solve(K.one_hot(var_sum(P, 0, 1)))
    assert solutions(r) == [({0: 1, 1: 1}, 0.0, False, 1)]


def test_execution_time_is_the_programs_run_time(tmp_path):
    s = corvane.Solver(program(tmp_path, "sleep 0.3\necho 1\n"))
    s.solve(P({(0,): 1.0}))
    assert type(s.client_result) is corvane.client.ExternalProcessClientResult
    assert s.execution_time == int(s.client_result.timing.annealing_time)
    assert 300 <= s.execution_time < TIMEOUT


@pytest.mark.parametrize("setup, message", [
    (lambda c: setattr(c.parameters, "command", "/no/such/program"), '^cannot start the program "/no/such/program"'),
    (lambda c: None, r"^This solver result is invalid\. \[2\]$"),
    (lambda c: setattr(c.parameters, "timeout", 0), r"^Timeout\.$"),
], ids=["missing-program", "bad-answer", "timeout"])
def test_a_failed_solve_leaves_the_last_results(tmp_path, setup, message):
    client = program(tmp_path, 'read t; read n; if [ "$n" = 1 ]; then echo 1; else echo 2; fi\n')
    s = corvane.Solver(client)
    s.solve(P({(0,): 1.0}))
    before = (s.client_result, s.logical_result, s.execution_time)
    setup(s.client)
    with pytest.raises(RuntimeError, match=message):
        s.solve(P({(0, 1): 1.0}))
    assert (s.client_result, s.logical_result, s.execution_time) == before


def test_settings_are_checked_before_anything_starts():
    s = corvane.Solver(ExternalProcessClient("/bin/true"))
    with pytest.raises(RuntimeError, match=r"^timeout is not set\.$"):
        s.solve(P({(0,): 1.0}))
    s.client = ExternalProcessClient("")  # no command
    s.client.parameters.timeout = 1000
    with pytest.raises(RuntimeError, match="^command is not set$"):
        s.solve(P({(0,): 1.0}))


# ---- the example annealer ------------------------------------------------------------------------------------

def test_the_example_annealer_solves_an_assignment_with_one_hot_constraints():
    # Three workers, three jobs, x[w][j] = variable 3 w + j; cost[w][j] is lowest on the anti-diagonal.
    cost = [[5.0, 4.0, 1.0], [3.0, 1.0, 6.0], [1.0, 7.0, 8.0]]
    x = [[P({(3 * w + j,): 1.0}) for j in range(3)] for w in range(3)]
    objective = sum(cost[w][j] * x[w][j] for w in range(3) for j in range(3))
    constraints = sum((K.one_hot(sum(x[w])) * 10.0 for w in range(3)), corvane.BinaryConstraints())
    constraints += sum((K.one_hot(sum(x[w][j] for w in range(3))) * 10.0 for j in range(3)),
                       corvane.BinaryConstraints())
    command = " ".join(f'"{w}"' if " " in w else w for w in (sys.executable, ANNEALER, "--seed", "3"))
    client = ExternalProcessClient(command)
    client.parameters.timeout = 20000
    s = corvane.Solver(client)
    r = s.solve(corvane.BinaryQuadraticModel(objective, constraints))
    assert len(r) == 1 and r[0].is_feasible
    assert r[0].energy == 3.0
    assert {i for i, v in r[0].values.items() if v == 1} == {2, 4, 6}
    assert s.logical_result[0].energy == 3.0  # the penalties are zero at a feasible answer


@pytest.mark.parametrize("make", [
    lambda m, c: (m, c), lambda m, c: (corvane.BinaryIntQuadraticModel(m, c),),
], ids=["matrix", "model"])
def test_an_integer_energy_that_fits_only_with_its_constant(tmp_path, make):
    # The matrix's energy at [1, 1] is 2**31; with the constant -5 it fits.
    s = corvane.Solver(answering(tmp_path, "1 1"))
    r = s.solve(*make(corvane.BinaryIntMatrix([[2**31 - 1, 1], [0, 0]]), -5))
    assert solutions(r) == [({0: 1, 1: 1}, 2**31 - 5, True, 1)]
    assert [(x.values, x.energy) for x in s.logical_result] == [([1, 1], 2**31 - 5)]


@pytest.mark.parametrize("make", [
    lambda m, c: (m, c), lambda m, c: (corvane.IsingIntQuadraticModel(m, c),),
], ids=["matrix", "model"])
def test_an_integer_ising_constant_that_overflows_in_binary_form_is_refused(tmp_path, make):
    # J = [[-1]] is Q = [[-2]] with the constant +1 in binary variables: 2**31 - 1 + 1 does not fit in
    # 32 bits, and no wrapped constant may reach the program.
    started = tmp_path / "started"
    s = corvane.Solver(program(tmp_path, f"touch '{started}'\necho 1\n"))
    with pytest.raises(OverflowError):
        s.solve(*make(corvane.IsingIntMatrix([[-1]]), 2**31 - 1))
    assert not started.exists() and s.client_result is None
    # One less fits: the program gets the constant 2**31 - 1 and the spin +1 has the energy 2**31 - 3.
    r = s.solve(*make(corvane.IsingIntMatrix([[-1]]), 2**31 - 2))
    assert [(x.values, x.energy) for x in r] == [({0: 1}, 2**31 - 3)]

"""The solver's road through the Toshiba SBM client, end to end against the fake SBM: the form sent (matrix or
polynomial), the size limit, the client result kept, the logical result and the decoded solutions."""
import math

import pytest

import corvane
from corvane import constraint as K
from corvane.client import ToshibaClient, ToshibaClientResult

P, PI = corvane.BinaryPoly, corvane.BinaryIntPoly
S, SI = corvane.IsingPoly, corvane.IsingIntPoly
HEADER = "%%MatrixMarket matrix coordinate real symmetric\n"


@pytest.fixture
def sbm(fake_service):
    """sbm(*answers) -> (service, Solver over a ToshibaClient pointed at it); each solve request takes the
    next answer (the last one repeats), every probe is answered 200."""
    def start(*answers):
        responses = [a if "status" in a or "body" in a else {"json": a} for a in answers] or [{"json": {}}]
        svc = fake_service([{"method": "POST", "target": "/solver/ising", "responses": [{"body": "ok"}]},
                            {"method": "POST", "path": "*", "responses": responses}])
        return svc, corvane.Solver(ToshibaClient(url=svc.url))
    return start


def bodies(svc):
    return [r["body"] for r in svc.requests() if "?" in r["target"]]


def entry_lines(body):
    """The size line and the set of entry lines (the polynomial form follows its term order)."""
    assert body.startswith(HEADER)
    size, *entries = body[len(HEADER):].split("\n")
    return size, sorted(entries)


def solutions(result):
    return [(s.values, s.energy, s.is_feasible, s.frequency) for s in result]


def logical(solver):
    return [(s.values, s.energy, s.frequency) for s in solver.logical_result]


def answer(value, result, others=(), **extra):
    return dict({"value": value, "result": result, "others": [{"value": v, "result": r} for v, r in others]}, **extra)


# ---- forms --------------------------------------------------------------------------------------------------

def test_matrix_input_sends_the_matrix_and_a_polynomial_the_polynomial(sbm):
    # The service reports the objective without the constant; every energy gets it back.
    svc, s = sbm(answer(1.0, [1, 0], [(2.0, [1, 1])]))
    rm = s.solve(corvane.BinaryMatrix([[1.0, -2.0], [0.0, 3.0]]), 0.5)
    rp = s.solve(P({(0,): 1.0, (1,): 3.0, (0, 1): -2.0, (): 0.5}))
    matrix_body, poly_body = bodies(svc)
    assert matrix_body == HEADER + "2 2 3\n1 1 1.000000\n2 1 -2.000000\n2 2 3.000000"
    assert entry_lines(poly_body) == entry_lines(matrix_body)
    expected = [({0: 1, 1: 0}, 1.5, True, 1), ({0: 1, 1: 1}, 2.5, True, 1)]
    assert solutions(rm) == solutions(rp) == expected
    assert logical(s) == [([1, 0], 1.5, 1), ([1, 1], 2.5, 1)]
    assert type(s.client_result) is ToshibaClientResult
    assert [x.energy for x in s.client_result] == [1.5, 2.5]


@pytest.mark.parametrize("make, result_class", [
    (lambda: (PI({(3, 7): 2, (10,): -1, (): 1}),), "SolverResultInt"),
    (lambda: (corvane.BinaryIntMatrix([[0, 2, 0], [0, 0, 0], [0, 0, -1]]), 1), "SolverResultInt"),
    (lambda: (corvane.BinaryQuadraticModel(P({(3, 7): 2.0, (10,): -1.0, (): 1.0})),), "SolverResult"),
    (lambda: (K.equal_to(P({(3,): 1.0, (7,): 1.0, (10,): 1.0}), 2),), "SolverResult"),
])
def test_result_kinds(sbm, make, result_class):
    _, s = sbm(answer(0.0, [1, 1, 0]))
    r = s.solve(*make())
    assert type(r).__name__ == result_class
    assert [sorted(x.values.values()) for x in r] == [[0, 1, 1]]


def test_ising_inputs_come_back_as_spins_everywhere(sbm):
    # 2 s0 s1 goes as 8 x0 x1 - 4 x0 - 4 x1 + 2.
    svc, s = sbm(answer(-4.0, [1, 0], [(0.0, [0, 0])]))
    r = s.solve(SI({(3, 7): 2}))
    assert entry_lines(bodies(svc)[0]) == ("2 2 3", ["1 1 -4.000000", "2 1 8.000000", "2 2 -4.000000"])
    assert solutions(r) == [({3: 1, 7: -1}, -2, True, 1), ({3: -1, 7: -1}, 2, True, 1)]
    assert logical(s) == [([1, -1], -2.0, 1), ([-1, -1], 2.0, 1)]
    assert [x.values for x in s.client_result] == [[1, -1], [-1, -1]]
    assert [x.values for x in s.client_result.others] == [[-1, -1]]


# ---- size limit ------------------------------------------------------------------------------------------------

def test_size_limit(sbm):
    svc, s = sbm(answer(0.0, [0] * 100000))
    r = s.solve(P({(i,): 1.0 for i in range(100000)}))
    assert len(r[0].values) == 100000 and set(r[0].values.values()) == {0}
    assert bodies(svc)[0].startswith(HEADER + "100000 100000 100000\n")
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum number of bits of "
                                         "100000$"):
        s.solve(P({(i,): 1.0 for i in range(100001)}))
    assert len(bodies(svc)) == 1


# ---- flags and the logical result ------------------------------------------------------------------------------

def test_another_solution_without_an_energy_gets_its_own_not_the_best(sbm):
    # Read as 0, its energy put [1, 1] (5 in truth) first.
    a = answer(2.0, [1, 0], [(3.0, [0, 1])])
    a["others"].append({"result": [1, 1]})
    _, s = sbm(a)
    r = s.solve(P({(0,): 2.0, (1,): 3.0}))
    assert [(x.values, x.energy) for x in s.logical_result] == [([1, 0], 2.0), ([0, 1], 3.0), ([1, 1], 5.0)]
    assert [x.energy for x in r] == [2.0, 3.0, 5.0]


def test_duplicate_others_merge(sbm):
    _, s = sbm(answer(-1.0, [1, 0], [(0.0, [0, 0]), (0.0, [0, 0])]))
    r = s.solve(P({(0,): -1.0, (1,): 1.0}))
    assert solutions(r) == [({0: 1, 1: 0}, -1.0, True, 1), ({0: 0, 1: 0}, 0.0, True, 2)]
    assert logical(s) == [([1, 0], -1.0, 1), ([0, 0], 0.0, 2)]
    assert len(s.client_result) == 3


def test_flags(sbm):
    # x0 + x1 == 1 with weight 1: the service's best [1, 1] is infeasible.
    _, s = sbm(answer(-5.0, [1, 1], [(1.0, [0, 0]), (1.0, [0, 0])]))
    s.deduplicate = False
    s.sort_solution = False
    s.filter_solution = False
    model = corvane.BinaryQuadraticModel(P({(0,): -3.0, (1,): -3.0}), K.equal_to(P({(0,): 1.0, (1,): 1.0}), 1))
    r = s.solve(model)
    assert [(x.values, x.frequency) for x in s.logical_result] == [([1, 1], 1), ([0, 0], 1), ([0, 0], 1)]
    assert [(x.values, x.is_feasible) for x in r] == [({0: 1, 1: 1}, False), ({0: 0, 1: 0}, False),
                                                       ({0: 0, 1: 0}, False)]
    s.filter_solution = True
    r = s.solve(model)
    assert len(r) == 0 and len(s.logical_result) == 3


def test_a_failed_second_solve_keeps_the_first_results(sbm):
    svc, s = sbm(answer(-1.0, [1], time=1.2345), {"status": 500, "body": "down"})
    s.solve(P({(0,): -1.0}))
    assert s.execution_time == 1234
    with pytest.raises(RuntimeError, match="^500 Internal Server Error\ndown$"):
        s.solve(P({(0,): -1.0}))
    assert [x.values for x in s.client_result] == [[1]] and logical(s) == [([1], -1.0, 1)]
    assert s.execution_time == 1234


def test_execution_time_and_empty_answers(sbm):
    _, s = sbm({"time": 0.015625})
    assert s.execution_time is None
    r = s.solve(P({(0,): -1.0}))
    assert len(r) == 0 and len(s.logical_result) == 0 and len(s.client_result) == 0
    assert s.execution_time == 15


@pytest.mark.parametrize("model, filler", [
    (lambda: corvane.BinaryQuadraticModel(P({(0, 1): -1.0}), K.greater_equal(P({(2,): 1.0}), 0)), 0),
    (lambda: corvane.IsingQuadraticModel(S({(0, 1): -1.0}), K.greater_equal(S({(2,): 1.0}), -1)), -1),
], ids=["binary", "ising"])
def test_unsent_variables_are_completed(sbm, model, filler):
    # Variable 2 is a logical variable that no term of the model sent reaches (its penalty is nothing): the
    # body declares two variables, and the answer's two values are completed with 0 (binary) or -1 (Ising).
    svc, s = sbm(answer(-1.0, [1, 1]))
    r = s.solve(model())
    assert entry_lines(bodies(svc)[0])[0].startswith("2 2 ")
    assert r[0].values[2] == filler
    assert s.logical_result[0].values[2] == filler
    assert not math.isnan(r[0].energy)


@pytest.mark.parametrize("make", [
    lambda s: s.solve(P({(0, 1): -1.0, (2,): 1.0})), lambda s: s.solve(S({(0, 1): -1.0, (2,): 1.0})),
    lambda s: s.solve(corvane.BinaryMatrix([[0.0, -1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]), 0.0),
], ids=["binary", "ising", "matrix"])
def test_an_answer_short_of_the_variables_sent_is_refused(sbm, make):
    # Variable 2 was sent: completing the answer would make up its value, paired with the service's energy.
    _, s = sbm(answer(0.0, [1, 1, 0]), answer(-1.0, [1, 1], [(5.0, [0, 1, 1])]))
    make(s)
    before = logical(s)
    with pytest.raises(ValueError, match="^the service answered 2 values for the 3 variables it was sent$"):
        make(s)
    assert logical(s) == before


def test_a_solution_holding_anything_but_integers_is_not_decoded(sbm):
    # Decoded, [1, 0.0, 1] gave variable 1 the value of variable 2 and a padded 0 to variable 2. Only the good
    # solution is decoded.
    bad = [1, 0.0, 1]
    _, s = sbm(answer(0.0, bad, [(5.0, bad), (6.0, [0, 1, 1])]))
    r = s.solve(P({(0,): 1.0, (1,): 2.0, (2,): 4.0}))
    assert solutions(r) == [({0: 0, 1: 1, 2: 1}, 6.0, True, 1)]


@pytest.mark.parametrize("poly, bad, text", [
    (P({(0,): 1.0, (1,): 2.0}), [1, 2], "0 or 1: 2"), (P({(0,): 1.0, (1,): 2.0}), [-1, 1], "0 or 1: -1"),
    (S({(0,): 1.0, (1,): 2.0}), [2, 1], "-1 or 1: 2"),  # an Ising model goes as bits, and 0 comes back as -1
])
def test_a_value_no_variable_takes_is_refused(sbm, poly, bad, text):
    # A model sent to the "tsp" solver, say, is answered with a tour: 2 would be decoded as a binary variable's value.
    _, s = sbm(answer(0.0, [0, 1]), answer(0.0, [0, 1], [(1.0, bad)]))
    s.solve(poly)
    before = logical(s)
    with pytest.raises(ValueError, match=f"^the service answered a value that is not {text}$"):
        s.solve(poly)
    assert logical(s) == before


def test_non_finite_models_send_nothing(sbm):
    svc, s = sbm()
    with pytest.raises(ValueError, match="nan"):
        s.solve(P({(0,): float("nan"), (1,): 1.0}))
    with pytest.raises(ValueError):
        s.solve(corvane.BinaryMatrix([[1.0]]), float("inf"))
    assert svc.requests() == []


def test_the_client_setter_and_the_solvers_own_copy(sbm):
    svc, _ = sbm(answer(-1.0, [1]))
    s = corvane.Solver()
    c = ToshibaClient(url=svc.url)
    s.client = c
    c.parameters.steps = 5  # the solver holds its own copy
    s.client.parameters.loops = 2
    s.solve(P({(0,): -1.0}))
    assert [r["target"] for r in svc.requests()] == ["/solver/ising", "/solver/ising?loops=2"]
    assert type(s.client) is ToshibaClient and s.client.parameters.steps is None

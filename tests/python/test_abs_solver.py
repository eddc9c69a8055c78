"""The solver's road through ABSClient against the fake service: the client copy the solver keeps, the
uploaded matrix covering every logical variable (at least 32 rows), logical solutions of exactly one value per
logical variable, Ising answers as spins, the execution time and the size limit."""
import base64

import pytest

import corvane
from corvane import IsingMatrix
from corvane import constraint as K
from corvane.client import ABSClientResult

from _abs_service import PASSWORD, body, csv_rows, finished_32, form, result_file, service


def test_solver_road_sizes_results_and_copies(fake_service):
    svc, client = service(fake_service, body(result_file("110" + "1" * 29, -1000)))
    client.parameters.scale = False
    solver = corvane.Solver(client)
    client.parameters.timeout = 50  # the solver has its own copy
    assert solver.client.parameters.timeout == 1
    assert (solver.client.version, solver.client.num_bits) == ("20211117", 32768)
    x = corvane.BinaryPoly({(0,): 1.0})
    y = corvane.BinaryPoly({(1,): 1.0})
    z = corvane.BinaryPoly({(2,): 1.0})
    # x + y + z with x + y == 1 weighted 5: the service's answer 1,1,0 violates it.
    model = corvane.BinaryQuadraticModel(x + y + z, K.equal_to(x + y, 1) * 5.0)
    result = solver.solve(model)
    assert len(result) == 0  # filtered out as infeasible
    assert len(solver.client_result[0].values) == 32
    (logical,) = solver.logical_result
    assert logical.values == [1, 1, 0]
    assert logical.energy == solver.client_result[0].energy
    assert solver.execution_time == 1234
    assert type(solver.client_result) is ABSClientResult
    rows = csv_rows(form(svc.requests()[0])["filename"])
    assert rows[0] == "32,16"
    # The solver's copy keeps the user name and password: every request is authorized.
    auth = "Basic " + base64.b64encode(("user:" + PASSWORD).encode()).decode()
    assert [r["headers_dict"].get("authorization") for r in svc.requests()] == [auth, auth]


def test_solver_road_ising_matrix_and_unmentioned_highest_variable(fake_service):
    svc, client = service(fake_service, body(result_file("1" * 40, -7)), body(result_file("01" + "0" * 30, -4)))
    client.parameters.scale = False
    solver = corvane.Solver(client)
    # 40 logical variables; the penalty of x39 == 0 (weight 1) cancels the objective's -x39, so the logical
    # polynomial mentions no term of x39, yet it is uploaded and decoded.
    xs = [corvane.BinaryPoly({(i,): 1.0}) for i in range(40)]
    objective = sum(xs[:39], corvane.BinaryPoly()) - xs[39]
    model = corvane.BinaryQuadraticModel(objective, K.equal_to(xs[39], 0))
    solver.filter_solution = False
    result = solver.solve(model)
    assert len(solver.logical_result[0].values) == 40
    assert len(result) == 1
    rows = csv_rows(form(svc.requests()[0])["filename"])
    assert rows[0] == "40,16" and len(rows) == 41
    assert rows[40] == "0"  # the cancelled diagonal of x39
    # An Ising matrix: spins come back, the energy is the Ising model's.
    result = solver.solve(IsingMatrix([[0.0, 2.0], [0.0, 0.0]]), 2.0)
    assert solver.logical_result[0].values == [-1, 1]
    assert result[0].energy == -4 + 4.0


def test_solver_road_refuses_too_many_variables_before_sending(fake_service):
    svc, client = service(fake_service, finished_32())
    solver = corvane.Solver(client)
    big = corvane.BinaryPoly({(i,): 1.0 for i in range(32769)})
    with pytest.raises(IndexError, match="^The problem size is 32769 and exceeds the maximum number of bits of "
                                         "32768$"):
        solver.solve(big)
    with pytest.raises(ValueError, match="^problem size too large$"):
        client.solve(big)
    assert svc.requests() == []

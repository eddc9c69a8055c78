"""The Leap hybrid client on the solver's road (the `ocean` fixture)."""
import math
import os

import dimod
import pytest

import corvane
from corvane.client.ocean import LeapHybridSamplerClient

from _child import run_child
from _ocean_mocks import sampleset


def solver_of(**parameters):
    c = LeapHybridSamplerClient(token="tok")
    for k, v in parameters.items():
        setattr(c.parameters, k, v)
    return corvane.Solver(c)


@pytest.mark.parametrize("inputs, n, energy", [
    ((corvane.BinaryPoly({(0, 1): 2.0, (0,): -1.0, (2,): -1.0, (): 1.0}),), 3, 1.0),
    ((corvane.BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1, (): 1}),), 3, 1),
    ((corvane.IsingPoly({(0, 1): 1.0, (): 0.5}),), 2, 1.5),
    ((corvane.BinaryMatrix([[-1.0, 2.0], [0, -1.0]]), 1.0), 2, 1.0),
    ((corvane.IsingIntMatrix([[0, 1], [0, 0]]), 3), 2, 4),
])
def test_solves_both_forms(ocean, inputs, n, energy):
    vartype = dimod.SPIN if "Ising" in type(inputs[0]).__name__ else dimod.BINARY
    ocean.answers.append(lambda bqm, kw: sampleset([dict.fromkeys(range(n), 1)], [math.nan], vartype=vartype))
    s = solver_of(time_limit=1)
    r = s.solve(*inputs)
    assert r[0].energy == energy and r[0].values == dict.fromkeys(range(n), 1)
    assert s.client_result is not None and len(s.logical_result) == 1
    assert ocean.calls[-1][2]["time_limit"] == 1.0


def test_real_hybrid_stand_in(ocean):
    s = solver_of(time_limit=1)
    r = s.solve(corvane.BinaryPoly({(0, 1): 2.0, (0,): -1.0, (2,): -1.0, (): 1.0}))
    v = r[0].values
    assert r[0].energy == 2.0 * v[0] * v[1] - v[0] - v[2] + 1.0
    assert s.execution_time == 1  # the stand-in reports run_time 1500 us


def test_missing_energies_are_completed_from_the_model(ocean):
    ocean.answers.append(lambda bqm, kw: sampleset([{0: 1, 1: 1}, {0: 0, 1: 1}], [math.nan, 5.0]))
    s = solver_of()
    s.sort_solution = False
    r = s.solve(corvane.BinaryPoly({(0, 1): 2.0, (0,): -1.0, (1,): 3.0}))
    assert [x.energy for x in s.logical_result] == [4.0, 5.0]  # a reported energy passes unchanged
    assert [x.energy for x in r] == [4.0, 3.0]


def test_matrix_model_completes_with_matrix_and_constant(ocean):
    ocean.answers.append(lambda bqm, kw: sampleset([{0: 1, 1: 1}], [math.nan]))
    s = solver_of()
    s.solve(corvane.BinaryMatrix([[-1.0, 2.0], [0, -1.0]]), 1.5)
    assert s.logical_result[0].energy == 1.5


def test_unreported_variable_reads_zero_or_minus_one(ocean):
    s = solver_of()
    ocean.answers.append(lambda bqm, kw: sampleset([{0: 1}], [math.nan]))
    r = s.solve(corvane.BinaryPoly({(0,): -1.0, (1,): 1.0}))
    assert s.logical_result[0].values == [1, 0] and r[0].values == {0: 1, 1: 0}
    assert s.client_result[0].values == [1]
    ocean.answers.append(lambda bqm, kw: sampleset([{1: 1}], [math.nan], vartype=dimod.SPIN))
    r = s.solve(corvane.IsingPoly({(0,): 1.0, (1,): -1.0, (2,): 1.0}))
    assert s.logical_result[0].values == [-1, 1, -1]


# A sample that reports no variable of a problem that sent some is no
# assignment of the logical variables: it stays a solution without values,
# without an energy where the sampler gave none.
@pytest.mark.parametrize("model, vartype", [
    (corvane.BinaryPoly({(0,): -1.0, (1,): 1.0}), dimod.BINARY),
    (corvane.IsingIntPoly({(0, 1): 2, (2,): -1}), dimod.SPIN),
    # matrices with a zero cell beside others: they send variables all the same
    (corvane.BinaryMatrix([[-1.0, 0.0], [0.0, 1.0]]), dimod.BINARY),
    (corvane.IsingIntMatrix([[0, 3], [0, 0]]), dimod.SPIN),
], ids=["binary", "ising-int", "matrix", "ising-int-matrix"])
def test_a_sample_without_variables_stays_a_solution_without_values(ocean, model, vartype):
    ocean.answers.append(lambda bqm, kw: sampleset([{}], [math.nan], vartype=vartype))
    s = solver_of()
    r = s.solve(model)
    assert s.client_result[0].values == []
    assert s.logical_result[0].values == [] and math.isnan(s.logical_result[0].energy)
    assert r[0].values == {}


def test_size_limit():
    # A million variables: in a child, so that this worker's memory stays small for the tests that
    # measure their own children's peak.
    out = run_child("""
        import sys
        sys.path.insert(0, %r)
        import pytest
        import _ocean_mocks
        import corvane
        from corvane.client.ocean import LeapHybridSamplerClient
        ocean = _ocean_mocks.install(pytest.MonkeyPatch())
        s = corvane.Solver(LeapHybridSamplerClient(token="tok"))
        try:
            s.solve(corvane.BinaryPoly({(i,): 1.0 for i in range(1000001)}))
        except IndexError as e:
            print(e)
        print(len(ocean.calls), s.client_result is None)
        """ % os.path.dirname(os.path.abspath(__file__)), timeout=300)
    assert out.splitlines() == ["The problem size is 1000001 and exceeds the maximum number of bits of 1000000",
                                "0 True"]


def test_sampler_failure_keeps_the_previous_results(ocean):
    s = solver_of()
    s.solve(corvane.BinaryPoly({(0,): 1.0}))
    before = s.client_result
    ocean.errors.append(RuntimeError("down"))
    with pytest.raises(RuntimeError, match="down"):
        s.solve(corvane.BinaryPoly({(0,): -1.0}))
    assert s.client_result[0].values == before[0].values

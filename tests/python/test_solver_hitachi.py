"""The solver's road through the Hitachi client against the fake machine: the clique layout (n = 2, n = 5), the
search (600 variables), the chain strength, the majority read-back and the logical energies, and what the road
refuses before any request."""
import json
import math
import sys
import textwrap
import time

import pytest

from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly, Solver
from corvane.client import HitachiClient, HitachiClientResult
from _child import interrupt_child


@pytest.fixture
def road(fake_service):
    """road(*solve_answers) -> (service, Solver over a client on it)."""
    def start(*answers):
        svc = fake_service([{"method": "POST", "path": "/api/v2/solve",
                             "responses": [{"status": 404}] + [{"json": a} for a in answers]}])
        return svc, Solver(HitachiClient("tok", svc.url + "/api/v2"))
    return start


def vertex(r, c):
    return 512 * r + c


def spins(assignment):
    """The spin triples of {vertex: spin}."""
    return [[v >> 9, v & 511, s] for v, s in assignment.items()]


def model_of(svc):
    """The physical model sent, as {(a, b): coefficient} over vertex numbers."""
    body = json.loads(svc.requests()[-1]["body"])
    return {(512 * e[0] + e[1], 512 * e[2] + e[3]): e[4] for e in body["model"]}


def test_two_variables_on_the_clique_layout(road):
    f = BinaryPoly({(0, 1): -2.0, (0,): -1.0, (1,): -1.0, (): 1.0})
    both = {vertex(0, 0): 1, vertex(1, 0): 1, vertex(0, 1): 1, vertex(1, 1): 1}
    broken = {vertex(0, 0): 1, vertex(1, 0): -1}  # a tie on variable 0; variable 1 unreported
    svc, solver = road({"result": {"energies": [-7, 0], "spins": [spins(both), spins(broken)],
                                   "execution_time": 2500000}})
    result = solver.solve(f)
    # Chains (0,0)-(1,0) and (0,1)-(1,1), joined at (1,0)-(1,1); chain strength 2 (the norm of -2).
    sent = model_of(svc)
    assert set(a for pair in sent for a in pair) <= {vertex(0, 0), vertex(1, 0), vertex(0, 1), vertex(1, 1)}
    assert sent[(vertex(0, 0), vertex(1, 0))] == pytest.approx(-0.5)  # -S on a binary chain coupler, as spins / 4
    assert sent[(vertex(1, 0), vertex(1, 1))] == pytest.approx(-0.5)
    logical = solver.logical_result
    assert [(s.values, s.energy) for s in logical] == [([1, 1], -3.0), ([0, 0], 1.0)]
    assert [(s.values, s.energy) for s in result] == [({0: 1, 1: 1}, -3.0), ({0: 0, 1: 0}, 1.0)]
    assert isinstance(solver.client_result, HitachiClientResult)
    # The machine's energy plus the constant of the physical model's Ising form (0.5).
    assert len(solver.client_result[0].values) == 514 and solver.client_result[0].energy == -6.5
    assert solver.execution_time == 2


def test_five_ising_variables_majority(road):
    f = IsingIntPoly({(i, j): 1 for i in range(5) for j in range(i + 1, 5)})
    # Variable i holds column i of rows 0 and 1, then zigzags; set row 0..4 of every chain by a vote of 3 to 2.
    answer = {}
    for c in range(5):
        for r in range(5):
            answer[vertex(r, c)] = 1 if r < 3 else -1
    svc, solver = road({"result": {"spins": [spins(answer)]}})
    result = solver.solve(f)
    assert solver.logical_result[0].values == [1, 1, 1, 1, 1]
    assert solver.logical_result[0].energy == 10.0
    assert result[0].energy == 10
    sent = model_of(svc)
    assert all(v < vertex(5, 0) and (v & 511) < 5 for pair in sent for v in pair)
    assert sent[(vertex(0, 0), vertex(1, 0))] == -2  # S = 2 (norm 2): integer Ising kind sends integers


def test_chain_strength_scales_the_chain_couplers(road):
    svc, solver = road({"result": {}})
    solver.chain_strength = 3.0
    solver.solve(IsingPoly({(0, 1): 1.0}))
    assert model_of(svc)[(vertex(0, 0), vertex(1, 0))] == -3.0
    solver.chain_strength = 0.0
    solver.solve(IsingPoly({(0, 1): 1.0}))
    assert (vertex(0, 0), vertex(1, 0)) not in model_of(svc)


def test_six_hundred_variables_through_the_search(road):
    f = BinaryPoly({(i,): 1.0 for i in range(600)})
    for i in range(0, 580, 29):
        f += BinaryPoly({(i, i + 7): -1.0})
    svc, solver = road({"result": {"spins": [[]], "energies": [0]}})
    result = solver.solve(f)
    sent = model_of(svc)
    assert all(a < 262144 and b < 262144 for a, b in sent)
    assert solver.logical_result[0].values == [0] * 600  # unreported vertices vote low
    assert result[0].energy == 0.0


# The machine names only the vertices it lists; the values end after the last
# one named. A chain vertex past that end is a vertex the machine left at 0:
# a low vote, so chain 0 ((0,0) up, (1,0) unnamed) is a tie.
@pytest.mark.parametrize("cls, low", [(BinaryPoly, 0), (IsingPoly, -1)])
def test_a_chain_vertex_past_the_last_one_named_votes_low(road, cls, low):
    svc, solver = road({"result": {"spins": [spins({vertex(0, 0): 1})], "energies": [0]}})
    solver.solve(cls({(0, 1): 1.0, (0,): 1.0}))
    assert len(solver.client_result[0].values) == 1
    assert solver.logical_result[0].values == [low, low]


def sent_through_the_search(road, couplings):
    """The physical model sent for 700 variables (the search layout) with these couplings."""
    f = IsingPoly({(i,): 0.5 for i in range(700)})
    f += IsingPoly(couplings)
    svc, solver = road({"result": {}})
    solver.solve(f)
    return model_of(svc)


def couplers_at(sent, value):
    """The couplers (not fields) sent with this coefficient."""
    return [k for k, v in sent.items() if k[0] != k[1] and v == pytest.approx(value)]


# Past 512 variables (the search layout) each variable's chain strength is the
# norm of all its couplings, those where it is the second index included:
# variable 1's only coupling is (0, 1) with 3.0, so both ends of the one
# hardware coupler of (0, 1) lie on chains held at -3.
def test_search_layout_chain_strength_counts_both_ends_of_a_coupling(road):
    sent = sent_through_the_search(road, {(0, 1): 3.0})
    logical = couplers_at(sent, 3.0)
    assert len(logical) == 1
    strong = {u for k in couplers_at(sent, -3.0) for u in k}
    assert set(logical[0]) <= strong


# Couplings below 1 count toward the norm as well: variable 0's two couplings
# of 0.9 hold its chain at sqrt(0.81 + 0.81), above the floor of 1 where
# variables 1 and 2 stay. Each logical coupler has one end on that chain.
def test_search_layout_chain_strength_counts_couplings_below_one(road):
    sent = sent_through_the_search(road, {(0, 1): 0.9, (0, 2): 0.9})
    held = {u for k in couplers_at(sent, -math.sqrt(1.62)) for u in k}
    logical = couplers_at(sent, 0.9)
    assert len(logical) == 2
    assert all(len(set(k) & held) == 1 for k in logical)


# 512 variables still take the fixed clique layout (no search): variable i's
# chain starts at (0, i), whose vertex carries its whole linear coefficient,
# and runs straight down to (1, i).
def test_five_hundred_twelve_variables_take_the_clique_layout(road):
    svc, solver = road({"result": {}})
    solver.embedding_time_limit = 1
    solver.solve(IsingPoly({(i,): float(i + 1) for i in range(512)}))
    sent = model_of(svc)
    assert [sent.get((vertex(0, i), vertex(0, i))) for i in range(512)] == [float(i + 1) for i in range(512)]
    assert all(sent.get((vertex(0, i), vertex(1, i))) == -1.0 for i in range(512))


def test_unembeddable_model_sends_nothing(road):
    svc, solver = road()
    dense = BinaryPoly({(i, j): 1.0 for i in range(600) for j in range(i + 1, 600)})
    solver.embedding_time_limit = 1
    with pytest.raises(RuntimeError, match=r"^Complete embedding not found\.$"):
        solver.solve(dense)
    assert svc.requests() == []


def test_ctrl_c_ends_the_search_and_sends_nothing(fake_service):
    svc = fake_service([])

    def searching(child):
        assert child.stdout.readline() == "searching\n"
        time.sleep(1.0)

    out = interrupt_child([sys.executable, "-c", textwrap.dedent(f"""
        import sys, time
        from corvane import BinaryPoly, Solver
        from corvane.client import HitachiClient
        dense = BinaryPoly({{(i, j): 1.0 for i in range(600) for j in range(i + 1, 600)}})
        solver = Solver(HitachiClient("tok", {svc.url + "/api/v2"!r}))
        solver.embedding_time_limit = 10 ** 7
        print("searching", flush=True)
        start = time.monotonic()
        try:
            solver.solve(dense)
            print("no error")
        except RuntimeError as e:
            print(repr(e), round(time.monotonic() - start, 1))
    """)], searching)
    text, seconds = out.strip().rsplit(" ", 1)
    assert text == "RuntimeError('KeyboardInterrupt')"
    assert float(seconds) < 4.0
    assert svc.requests() == []


@pytest.mark.parametrize("strength", [-0.5, float("nan")])
def test_bad_chain_strength_refused_before_the_search(road, strength):
    svc, solver = road()
    solver.embedding_time_limit = 10 ** 7
    solver.chain_strength = strength
    with pytest.raises(IndexError, match="^chain_strength_ratio must be >= 0$"):
        solver.solve(BinaryPoly({(i, i + 1): 1.0 for i in range(700)}))
    assert svc.requests() == [] and solver.client_result is None


@pytest.mark.parametrize("variables", [2, 700], ids=["clique", "search"])
def test_couplings_whose_squares_pass_the_largest_double(road, variables):
    # Variable 0's couplings 3e200 and 4e200: a chain strength of their norm,
    # 5e200, though the sum of their squares is no double.
    f = IsingPoly({(i,): 1.0 for i in range(variables)})
    f += IsingPoly({(0, 1): 3e200}) if variables == 2 else IsingPoly({(0, 1): 3e200, (0, 2): 4e200})
    svc, solver = road({"result": {}})
    solver.solve(f)
    sent = model_of(svc)
    assert all(math.isfinite(v) for v in sent.values())
    strength = 3e200 if variables == 2 else 5e200
    chain_couplers = [v for v in sent.values() if v == pytest.approx(-strength, rel=1e-15)]
    assert chain_couplers, sorted(sent.values())[:3]


def test_non_finite_coefficient_refused(road):
    svc, solver = road()
    with pytest.raises(ValueError, match="finite"):
        solver.solve(IsingPoly({(0, 1): float("nan")}))
    assert svc.requests() == []


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly])
def test_model_without_variables(road, cls):
    svc, solver = road({"result": {"spins": [[]], "energies": [1]}})
    result = solver.solve(cls({(): 4}))
    assert len(svc.requests()) == 2
    assert solver.logical_result[0].values == []
    energy = solver.logical_result[0].energy
    # The energy of no values: NaN, or the largest 32-bit integer for the integer kinds, which have no NaN.
    assert math.isnan(energy) if cls is BinaryPoly else energy == 2147483647
    assert len(result) == 1


def test_too_many_variables():
    solver = Solver(HitachiClient())
    with pytest.raises(IndexError,
                       match="^The problem size is 262145 and exceeds the maximum number of bits of 262144$"):
        solver.solve(BinaryPoly({(i,): 1.0 for i in range(262145)}))

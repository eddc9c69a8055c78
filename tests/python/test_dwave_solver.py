"""The D-Wave sampler client on the solver's road (the `ocean` fixture): embedding, chains, read-back."""
import itertools
import math
import os

import dimod
import minorminer.busclique
import pytest

import corvane
from corvane.client.ocean import DWaveSamplerClient, LeapHybridSamplerClient

from _child import run_child
from _ocean_mocks import BROKEN_2000Q_NODES, BROKEN_ADVANTAGE_NODES, sampleset

# The stored 3-variable cliques: DW_2000Q_6 chains (0, 4), (5, 1), (6, 2).
CHAINS_2000Q_3 = [{0, 4}, {1, 5}, {2, 6}]


def solver_on(name="DW_2000Q_6", **parameters):
    c = DWaveSamplerClient(token="tok", solver=name)
    for k, v in parameters.items():
        setattr(c.parameters, k, v)
    return corvane.Solver(c)


def full_clique(n, kind=corvane.BinaryPoly, c=1.0):
    return kind({(i, j): c for i in range(n) for j in range(i + 1, n)})


P3 = corvane.BinaryPoly({(0, 1): 2.0, (1, 2): -1.0, (0,): -1.0, (2,): 0.5, (): 1.0})


def energy_of(values):
    x = values
    return 2.0 * x[0] * x[1] - x[1] * x[2] - x[0] + 0.5 * x[2] + 1.0


@pytest.mark.parametrize("name, takes_chains", [("DW_2000Q_6", True), ("DW_2000Q_VFYC_6", True),
                                                ("Advantage_system4.1", False)])
def test_each_stored_solvers_stand_in_accepts_the_physical_model(ocean, name, takes_chains):
    s = solver_on(name, num_reads=20)
    r = s.solve(P3)  # the stand-in refuses a problem that is not on its graph
    assert len(r) >= 1 and all(x.energy == energy_of(x.values) for x in r)
    assert sum(x.frequency for x in s.logical_result) == 20
    chains = s.client.parameters.chains
    sent = ocean.calls[-1][2]
    if takes_chains:
        assert [set(c) for c in chains] == CHAINS_2000Q_3 and sent["chains"] == chains
    else:
        assert chains is None and "chains" not in sent
    qubits = {q for key in ocean.calls[-1][1] for q in key}
    assert not qubits & set(BROKEN_2000Q_NODES)
    assert s.execution_time == math.trunc(s.client_result.timing.qpu_access_time / 1000.0)


def test_chains_of_an_earlier_solve_are_never_sent(ocean):
    s = solver_on("DW_2000Q_6")
    s.solve(P3)
    assert s.client.parameters.chains is not None
    s.client.solver = "Advantage_system4.1"
    s.solve(P3)
    assert s.client.parameters.chains is None and "chains" not in ocean.calls[-1][2]
    ocean.qpu_parameters = ["num_reads"]  # a 2000Q sampler that takes no chains
    s.client.solver = "DW_2000Q_6"
    s.solve(P3)
    assert s.client.parameters.chains is None and "chains" not in ocean.calls[-1][2]


def test_a_client_assigned_over_one_of_its_kind_brings_every_setting(ocean):
    s = solver_on("DW_2000Q_6")
    s.solve(P3)
    proxy = "http://127.0.0.1:9"
    s.client = DWaveSamplerClient(token="other-token", solver="DW_2000Q_VFYC_6",
                                  url="http://127.0.0.1:9/sapi", proxy=proxy)
    assert (s.client.token, s.client.solver, s.client.url, s.client.proxy) == (
        "other-token", "DW_2000Q_VFYC_6", "http://127.0.0.1:9/sapi", proxy)
    s.solve(P3)
    built = ocean.samplers[-1]
    assert (built["token"], built["solver"], built["endpoint"], built["proxy"]) == (
        "other-token", "DW_2000Q_VFYC_6", "http://127.0.0.1:9/sapi", proxy)


@pytest.mark.parametrize("kind", [corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly])
def test_energies_are_the_logical_models_at_the_values_read_back(ocean, kind):
    p = kind({(0, 1): 2, (1, 2): -1, (0,): -1, (2,): 3, (): 1})
    ising = "Ising" in kind.__name__
    lo = -1 if ising else 0
    # chain 0 broken (tie: low), chain 1 both high, chain 2 one low and one missing
    ocean.answers.append(lambda bqm, kw: sampleset([{0: 1, 4: lo, 5: 1, 1: 1, 6: lo}], [-100.0],
                                                   vartype=dimod.SPIN if ising else dimod.BINARY))
    s = solver_on()
    r = s.solve(p)
    values = [lo, 1, lo]
    assert s.logical_result[0].values == values
    expected = 2 * values[0] * values[1] - values[1] * values[2] - values[0] + 3 * values[2] + 1
    assert s.logical_result[0].energy == expected and r[0].energy == expected
    assert s.client_result[0].energy == -100.0 + 1  # the physical energy, as reported, plus the constant


@pytest.mark.parametrize("sample, values", [
    ({0: 1, 4: 0, 1: 1, 5: 1, 2: 0, 6: 0}, [0, 1, 0]),   # a tie reads low
    ({0: 1, 5: 0, 2: 1, 6: 1}, [1, 0, 1]),                # 4 and 1 unreported: neither side
    ({0: 1, 4: 1, 5: 0, 6: 0}, [1, 0, 0]),                 # 1 and 2 unreported: votes of the rest
])
def test_majority_vote(ocean, sample, values):
    ocean.answers.append(lambda bqm, kw: sampleset([sample], [0.0]))
    s = solver_on()
    s.solve(P3)
    assert s.logical_result[0].values == values


def test_empty_sample_is_a_solution_without_values(ocean):
    ocean.answers.append(lambda bqm, kw: sampleset([{}], [0.0]))
    s = solver_on()
    s.solve(P3)
    assert s.logical_result[0].values == [] and math.isnan(s.logical_result[0].energy)


@pytest.mark.parametrize("make", [solver_on, lambda: corvane.Solver(LeapHybridSamplerClient(token="tok"))],
                         ids=["sampler", "hybrid"])
@pytest.mark.parametrize("inputs, values, energy", [
    ((corvane.BinaryMatrix([[0.0, 0.0], [0.0, 0.0]]), 1.5), {0: 0, 1: 0}, 1.5),
    ((corvane.IsingIntMatrix([[0]]), 2), {0: -1}, 2),
    ((corvane.BinaryQuadraticModel(corvane.BinaryPoly(), corvane.constraint.less_equal(
        corvane.BinaryPoly({(1,): 1.0, (2,): 1.0}), 2)),), {1: 0, 2: 0}, 0.0),
])
def test_a_problem_that_sends_no_variable_answers_every_variable(ocean, make, inputs, values, energy):
    s = make()
    r = s.solve(*inputs)
    sent = ocean.calls[-1][1]  # Q, (h, J), or the hybrid sampler's model
    assert all(len(part) == 0 for part in (sent if isinstance(sent, tuple) else (sent,)))
    assert s.client_result[0].values == []  # the answer as it came: no variable
    assert [(x.values, x.energy) for x in r] == [(values, energy)]


def sent_problem(ocean):
    return ocean.calls[-1][1]


@pytest.mark.parametrize("ratio, linear, coupler", [(2.0, 0.5 + 1.0, -2.0), (0.0, 0.5, None), (1.0, 0.5 + 0.5, -1.0)])
def test_chain_strength_binary(ocean, ratio, linear, coupler):
    s = solver_on()
    s.chain_strength = ratio
    s.solve(corvane.BinaryPoly({(0,): 1.0, (1,): 1.0, (2,): 1.0}))  # no couplings: strength ratio x 1.0
    q = sent_problem(ocean)
    assert q[(0, 0)] == linear and q[(4, 4)] == linear
    assert q.get((0, 4)) == coupler


def test_chain_strength_integer_and_ising(ocean):
    s = solver_on()
    s.chain_strength = 3.0
    s.solve(corvane.BinaryIntPoly({(0,): 2, (1,): 2, (2,): 2}))
    q = sent_problem(ocean)
    # the linear 2 spread over the chain of two, and the coupler's share: S = 3 rounded up to 4
    assert q[(0, 0)] == 1 + 2 and q[(0, 4)] == -4 and type(q[(0, 4)]) is int
    s.solve(corvane.IsingPoly({(0, 1): 4.0, (2,): 1.0}))
    h, j = sent_problem(ocean)
    # chain 0's strength: its one coupling 4.0, times 3; the coupling spread over the chains' couplers
    assert j[(0, 4)] == -12.0 and h[2] == 0.5 and h[6] == 0.5
    assert sum(v for k, v in j.items() if {k[0], k[1]} <= {0, 4, 1, 5} and k != (0, 4) and k != (1, 5)) == 4.0


# A binary model's coupling c between chains a and b, over the k hardware
# couplers that join them, adds c/k on each coupler, c/(2 |chain|) on every
# qubit of both chains, and -(c/k)/2 on both ends of each coupler (the
# balancing terms). Chain strength 0 leaves only these; the reference is
# computed from the chains the solve reports and the sampler's own graph.
@pytest.mark.parametrize("name, n", [("DW_2000Q_6", 6), ("DW_2000Q_VFYC_6", 7)])
def test_binary_couplings_are_spread_with_balancing_terms(ocean, name, n):
    import dwave.system

    coef = {(a, b): float(1 + a + 2 * b) for a in range(n) for b in range(a + 1, n)}
    s = solver_on(name)
    s.chain_strength = 0.0
    s.solve(corvane.BinaryPoly(coef))
    q = ocean.calls[-1][1]
    chains = s.client.parameters.chains
    edges = {frozenset(e) for e in dwave.system.DWaveSampler(solver=name).edgelist}
    expected = {}
    for (a, b), c in coef.items():
        cell = [(u, v) for u in chains[a] for v in chains[b] if frozenset((u, v)) in edges]
        k = len(cell)
        for u, v in cell:
            key = (min(u, v), max(u, v))
            expected[key] = expected.get(key, 0.0) + c / k
        for chain in (chains[a], chains[b]):
            for r in chain:
                expected[(r, r)] = expected.get((r, r), 0.0) + c / (2 * len(chain))
        for u, v in cell:
            for r in (u, v):
                expected[(r, r)] = expected.get((r, r), 0.0) - (c / k) / 2
    sent = {(min(key), max(key)): v for key, v in q.items()}
    for key in set(expected) | set(sent):
        assert sent.get(key, 0.0) == pytest.approx(expected.get(key, 0.0), abs=1e-9), key
    assert any(abs(v) > 1e-9 for (u, w), v in expected.items() if u == w)


@pytest.mark.parametrize("ratio", [1.0, 3.0, 5.0])
def test_an_integer_model_s_lowest_state_is_the_sampler_s_lowest(ocean, ratio):
    # An odd integer strength made each chain coupler reward two ends at 1:
    # with strength 1, chains of ones were the sampler's best state, and read
    # back as the model's worst solution.
    s = solver_on()
    s.chain_strength = ratio
    s.solve(corvane.BinaryIntPoly({(0,): 1, (1,): 1, (2,): 1}))
    q = sent_problem(ocean)
    qubits = sorted({u for k in q for u in k})

    def energy(bits):
        return sum(c * bits[u] * bits[v] for (u, v), c in q.items())

    states = [dict(zip(qubits, bits)) for bits in itertools.product((0, 1), repeat=len(qubits))]
    assert energy(dict.fromkeys(qubits, 0)) == min(map(energy, states))


def test_negative_chain_strength(ocean):
    s = solver_on()
    s.solve(P3)
    before = s.client_result
    s.chain_strength = -1.0
    with pytest.raises(IndexError, match="^chain_strength_ratio must be >= 0$"):
        s.solve(P3)
    assert s.client_result[0].values == before[0].values and len(ocean.calls) == 1
    nameless = corvane.Solver(DWaveSamplerClient())
    nameless.chain_strength = -1.0
    with pytest.raises(ValueError, match="^Solver name is not specified in the client$"):
        nameless.solve(P3)


@pytest.mark.parametrize("name, largest", [("DW_2000Q_6", 64), ("Advantage_system4.1", 177)])
def test_largest_stored_clique(ocean, name, largest):
    s = solver_on(name)
    with pytest.raises(RuntimeError, match="^The polynomial size is too big to embed.$"):
        s.solve(full_clique(largest + 1))
    assert ocean.calls == [] and ocean.cloud == []
    s.solve(full_clique(largest))
    assert len(s.client_result[0].values) > largest and len(s.logical_result[0].values) == largest


def test_letter_case_goes_to_the_ocean_road(ocean):
    s = solver_on("dw_2000q_6")
    s.solve(P3)
    assert ocean.cloud  # the qubit count was asked of the cloud
    assert len(s.logical_result[0].values) == 3


def test_ocean_road_with_real_busclique(ocean):
    s = solver_on("Advantage_system6.1")
    r = s.solve(P3)
    assert all(x.energy == energy_of(x.values) for x in r)
    base_url, token, _ = ocean.cloud[-1]
    assert token == "tok"


@pytest.mark.parametrize("answer", [
    {},
    {0: [30], 1: [31]},                       # fewer chains
    {1: [30], 2: [31], 3: [45]},              # keys other than 0 .. n - 1
    {0: [30], 1: [], 2: [45]},                # an empty chain
    {0: [30], 1: [5760], 2: [45]},            # a qubit beyond the solver
    # a broken qubit (below the count, no node of the graph), alone and in a chain: was a KeyError
    {0: [BROKEN_ADVANTAGE_NODES[0]], 1: [2955], 2: [2940]},
    {0: [30, BROKEN_ADVANTAGE_NODES[0]], 1: [2955], 2: [2940]},
    {0: [2955], 1: [2955], 2: [2940]},        # a qubit in two chains
    {0: [2955], 1: [2940], 2: [5000]},        # chains without a coupler
    {0: [2955, 2940], 1: [2940], 2: [30]},    # a qubit in two chains, each coupled to the others
    {0: [2955], 1: [2940], 2: [2941]},        # chains 0 and 2 without a coupler, a pair the model leaves out
    {0: [180, 30], 1: [2940], 2: [2955]},     # a chain of two qubits without a coupler between them
])
def test_malformed_cliques(ocean, monkeypatch, answer):
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", lambda n, g: answer)
    s = solver_on("Advantage_system6.1")
    with pytest.raises(RuntimeError, match="^Complete embedding not found.$"):
        s.solve(P3)
    assert not any(c[0] == "sample_qubo" for c in ocean.calls)


def test_more_variables_than_qubits_are_refused_before_the_search(ocean, monkeypatch):
    # n chains need n qubits: the search was asked anyway, after a table of
    # n x n coupler cells had been made (2 GB for 8,000 variables).
    searched = []
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", lambda n, g: searched.append(n) or {})
    s = solver_on("Advantage_system6.1")
    qubits = 5760  # the stand-in's
    with pytest.raises(RuntimeError, match="^Complete embedding not found.$"):
        s.solve(corvane.BinaryPoly({(i, i + 1): 1.0 for i in range(qubits)}))  # qubits + 1 variables
    assert searched == [] and ocean.samplers == [] and ocean.calls == []
    with pytest.raises(RuntimeError, match="^Complete embedding not found.$"):
        s.solve(corvane.BinaryPoly({(i, i + 1): 1.0 for i in range(qubits - 1)}))
    assert searched == [qubits]


def test_chains_of_several_qubits_from_the_search(ocean, monkeypatch):
    # Eight variables on the Pegasus stand-in: the search gives chains of two coupled qubits; each chain's
    # coupler carries the chain strength, and every chain reads back as its one variable.
    search = minorminer.busclique.find_clique_embedding
    found = {}

    def recorded(n, g):
        found.update(search(n, g))
        return found

    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", recorded)
    n = 8
    # both qubits of chain v read v % 2
    ocean.answers.append(lambda bqm, kw: sampleset([{q: v % 2 for v in range(n) for q in found[v]}], [0.0]))
    s = solver_on("Advantage_system6.1")
    s.chain_strength = 2.0
    r = s.solve(corvane.BinaryPoly({(i,): 1.0 for i in range(n)}))  # no couplings: strength 2.0 x 1.0
    chains = [list(found[v]) for v in range(n)]
    assert all(len(c) == 2 for c in chains)
    q = sent_problem(ocean)
    for a, b in chains:
        assert q.get((a, b), q.get((b, a))) == -2.0
        assert q[(a, a)] == q[(b, b)] == 0.5 + 1.0
    assert [x.values for x in s.logical_result] == [[v % 2 for v in range(n)]] and r[0].energy == n // 2


def without_parameters(base):
    """A subclass of the stand-in sampler class whose samplers have no `parameters` attribute once made."""

    class NoParameters(base):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.__dict__["hidden"] = True

        def _get(self):
            if self.__dict__.get("hidden"):
                raise AttributeError("parameters")
            return self.__dict__["parameters"]

        def _set(self, value):
            self.__dict__["parameters"] = value

        parameters = property(_get, _set)

    return NoParameters


@pytest.mark.parametrize("name, takes_chains", [("DW_2000Q_6", True), ("Advantage_system4.1", False),
                                                ("Advantage_system1.1", False)])
def test_a_sampler_without_parameters_takes_chains_by_its_solver_name(ocean, monkeypatch, name, takes_chains):
    import dwave.system
    import dwave.system.samplers
    cls = without_parameters(dwave.system.DWaveSampler)
    monkeypatch.setattr(dwave.system, "DWaveSampler", cls)
    monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
    ocean.answers.append(lambda bqm, kw: sampleset([{}], [0.0]))
    s = solver_on(name)
    s.solve(P3)
    chains, sent = s.client.parameters.chains, ocean.calls[-1][2]
    if takes_chains:
        assert [set(c) for c in chains] == CHAINS_2000Q_3 and sent["chains"] == chains
    else:
        assert chains is None and "chains" not in sent


def test_model_kinds_and_constraints(ocean):
    x = {i: corvane.BinaryPoly({(i,): 1.0}) for i in range(3)}
    s = solver_on()
    s.filter_solution = False
    r = s.solve(corvane.constraint.one_hot(x[0] + x[1] + x[2])) if hasattr(corvane.constraint, "one_hot") else None
    if r is not None:
        assert all(not math.isnan(y.energy) for y in s.logical_result)
    r = s.solve(corvane.BinaryMatrix([[1.0, -2.0], [0, 1.0]]), 0.5)
    assert all(y.energy == y.values[0] + y.values[1] - 2 * y.values[0] * y.values[1] + 0.5 for y in r)


# ---- a sampler closed while the solver's client is replaced ---------------------------------------

@pytest.mark.parametrize("replacement, solve_in_close", [
    ("VeltrineClient()", False),
    ('DWaveSamplerClient(token="other", solver="Advantage_system4.1")', False),
    ('DWaveSamplerClient(token="other", solver="Advantage_system4.1")', True),
])
def test_a_sampler_closed_by_a_replacement_sees_the_new_solver_whole(replacement, solve_in_close):
    # The old client's sampler is closed when its last owner, the solver, lets
    # it go; close() is Python and may use the solver. It once ran while the
    # old solver was half destroyed (a double free, or a crash on solving).
    out = run_child("""
        import sys
        sys.path.insert(0, %r)
        import pytest
        import _ocean_mocks
        import dwave.system
        import dwave.system.samplers as samplers
        import corvane
        from corvane.client import VeltrineClient
        from corvane.client.ocean import DWaveSamplerClient
        _ocean_mocks.install(pytest.MonkeyPatch())
        holder, seen = {}, []

        class Closing(samplers.DWaveSampler):
            def close(self):
                s = holder.pop("s", None)
                if s is None:
                    return
                seen.append([type(s.client).__name__, s.chain_strength, s.client_result is None])
                if %r:
                    seen.append(len(s.solve(corvane.BinaryPoly({(0,): 1.0}))))

        samplers.DWaveSampler = dwave.system.DWaveSampler = Closing
        s = corvane.Solver(DWaveSamplerClient(token="t", solver="Advantage_system4.1"))
        s.chain_strength = 3.0
        s.solve(corvane.BinaryPoly({(0, 1): 1.0, (0,): -1.0}))
        holder["s"] = s
        s.client = %s
        print(seen, type(s.client).__name__, corvane.Solver(VeltrineClient()).chain_strength)
        """ % (os.path.dirname(os.path.abspath(__file__)), solve_in_close, replacement))
    seen, name, default = out.strip().rsplit(" ", 2)
    expected = [[name, float(default), True]] + ([1] if solve_in_close else [])
    assert seen == repr(expected)


@pytest.mark.parametrize("solver", [lambda: solver_on("Advantage_system4.1"),
                                    lambda: corvane.Solver(LeapHybridSamplerClient(token="tok"))])
def test_a_model_changed_while_it_is_sampled_is_decoded_as_it_was_sent(ocean, solver):
    # The samplers are Python code: a model given a constraint on new
    # variables meanwhile was decoded against its new form and raised.
    from corvane.constraint import equal_to
    B = corvane.BinaryPoly
    model = corvane.BinaryQuadraticModel(B({(0,): 1.0, (1,): 2.0}), equal_to(B({(0,): 1, (1,): 1}), 1))

    def change(bqm, kw):
        nonlocal model
        model += equal_to(B({(5,): 1, (9,): 1}), 1) * 1.0

    ocean.answers.append(change)  # then samples for real
    s = solver()
    s.filter_solution = False
    r = s.solve(model)
    assert len(r) >= 1 and len(model.input_constraints) == 2
    for x in r:
        assert set(x.values) == {0, 1} and x.is_feasible == (x.values[0] + x.values[1] == 1)


@pytest.mark.parametrize("kind", [corvane.BinaryPoly, corvane.BinaryIntPoly])
def test_a_long_model_changed_while_it_is_sampled_is_solved_as_it_was_sent(ocean, kind):
    # The solve's copy of the model reads its long objective (4950 terms) and penalty (4187) where the
    # caller's model holds them: given a constraint meanwhile, the caller's model goes on alone.
    from corvane.constraint import equal_to
    objective = kind({(i, j): 1 + (3 * i + j) % 11 for i in range(100) for j in range(i + 1, 100)})
    wide = equal_to(kind({(i,): 1 for i in range(91)}), 1)
    later = equal_to(kind({(0,): 1, (200,): 1}), 1) * 3
    model_kind = type(objective + wide)
    model = model_kind(objective, wide)
    model.logical_model_poly  # its penalty built before the solve

    def change(bqm, kw):
        nonlocal model
        model += later
        return sampleset([{v: 1 for v in bqm.variables}], [0.0])

    ocean.answers.append(change)
    s = corvane.Solver(LeapHybridSamplerClient(token="tok"))
    s.filter_solution = False
    r = s.solve(model)
    assert dict(r[0].values) == {v: 1 for v in range(100)}
    assert r[0].energy == sum(objective.asdict().values()) and not r[0].is_feasible
    expected = model_kind(objective, wide + later)
    assert model.logical_model_poly.asdict() == expected.logical_model_poly.asdict()
    assert model.logical_mapping == expected.logical_mapping
    ocean.answers.append(lambda bqm, kw: sampleset([{v: 1 for v in bqm.variables}], [0.0]))
    r = s.solve(model)
    assert dict(r[0].values) == {v: 1 for v in [*range(100), 200]}


# The first change a sampler makes to the polynomial it was given, and the polynomial it leaves:
# every way of writing a shared term array (an append, a coefficient changed in place, an erase).
CHANGES_WHILE_SAMPLED = {
    "a term added": (lambda kind, p: p.__iadd__(kind({(500,): 7})), lambda d: {**d, (500,): 7}),
    "a coefficient changed": (lambda kind, p: p.__iadd__(kind({(0, 1): 5})),
                              lambda d: {**d, (0, 1): d[(0, 1)] + 5}),
    "a term removed": (lambda kind, p: p.__isub__(kind({(0, 1): 2})),  # its coefficient
                       lambda d: {k: v for k, v in d.items() if k != (0, 1)}),
}


@pytest.mark.parametrize("kind", [corvane.BinaryPoly, corvane.BinaryIntPoly])
@pytest.mark.parametrize("change", CHANGES_WHILE_SAMPLED)
def test_a_polynomial_changed_while_it_is_sampled_is_solved_as_it_was_given(ocean, kind, change):
    # The solve's model reads a long polynomial's terms (4950 here, each coefficient its own) where the
    # caller's polynomial holds them: changed in place meanwhile, the polynomial takes terms of its own and
    # the model keeps those it was given.
    poly = kind({(i, j): 1 + (3 * i + j) % 11 for i in range(100) for j in range(i + 1, 100)})
    held, given = poly, dict(poly.asdict())
    apply, expected = CHANGES_WHILE_SAMPLED[change]

    def sample(bqm, kw):
        apply(kind, poly)
        return sampleset([{v: 1 for v in bqm.variables}], [0.0])

    ocean.answers.append(sample)
    s = corvane.Solver(LeapHybridSamplerClient(token="tok"))
    r = s.solve(poly)
    assert poly is held
    assert dict(r[0].values) == {v: 1 for v in range(100)} and r[0].energy == sum(given.values())
    assert poly.asdict() == expected(given)
    ocean.answers.append(lambda bqm, kw: sampleset([{v: 1 for v in bqm.variables}], [0.0]))
    r = s.solve(poly)
    assert r[0].energy == sum(expected(given).values())


def _change_once(s, name):
    changed = []

    def change(*args, **kwargs):
        if not changed:
            changed.append(True)
            s.client.solver = name
    return change


@pytest.mark.parametrize("start, later, where", [
    ("Advantage_system6.4", "DW_2000Q_6", "search"),   # no stored layout: the clique search runs Python
    ("Advantage_system6.4", "DW_2000Q_6", "build"),
    ("DW_2000Q_6", "Advantage_system4.1", "build"),    # stored layout; the change comes as its sampler is built
])
def test_a_setting_changed_during_a_solve_serves_the_next_one(ocean, monkeypatch, start, later, where):
    # Another thread (or the collector) may run while the Ocean packages' code
    # does: the solve read the settings afresh at each step, and sent the
    # embedding found for one solver to a sampler built for another.
    s = solver_on(start)
    change = _change_once(s, later)
    if where == "search":
        search = minorminer.busclique.find_clique_embedding

        def search_and_change(*args, **kwargs):
            change()
            return search(*args, **kwargs)
        monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", search_and_change)
    else:
        ocean.on_build = change
    r = s.solve(P3)
    ocean.on_build = None
    assert len(r) >= 1 and all(x.energy == energy_of(x.values) for x in r)
    assert {b["solver"] for b in ocean.samplers} == {start}
    assert s.client.solver == later
    assert s.client.parameters.chains is None  # the chains found were for the solver it named before
    calls = len(ocean.calls)
    r = s.solve(P3)
    assert len(r) >= 1 and all(x.energy == energy_of(x.values) for x in r)
    assert ocean.samplers[-1]["solver"] == later and len(ocean.calls) == calls + 1


def test_the_sampler_built_by_a_solve_is_kept_for_the_next(ocean):
    s = solver_on("DW_2000Q_6")
    s.solve(P3)
    s.solve(P3)
    assert [b["solver"] for b in ocean.samplers] == ["DW_2000Q_6"]

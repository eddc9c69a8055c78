"""The D-Wave sampler client beside dimod's own road, on a sampler that answers a prepared sample set.

Run after building the module (needs dwave-system):  python bench/bench_dwave_road.py [--rounds N]

1. direct solve: DWaveSamplerClient.solve of a sparse binary model on 2000 Pegasus qubits, against
   dimod's BQM.from_qubo + the same sampler + reading the sample set's record;
2. solver road: Solver(DWaveSamplerClient(solver="Advantage_system4.1")).solve of a dense 177-variable
   model (stored clique, chain couplings, majority-vote read-back), against dwave.embedding's embed_bqm +
   the same sampler + unembed_sampleset with majority vote, on the same chains.
Both sides run in the same process, alternately, several rounds; the medians and their ratio are printed.
Nothing contacts D-Wave: the sampler class is replaced by one that answers 100 prepared samples.
"""
import argparse
import statistics
import time

import dimod
import dwave.embedding
import dwave.graphs
import dwave.system.samplers
import numpy as np

import corvane
from corvane.client.ocean import DWaveSamplerClient


class PreparedSampler:
    """Answers every call with `answer` (a sample set); takes chains so that the solver road sets them."""

    answer = None
    last_problem = None

    def __init__(self, **kwargs):
        self.parameters = {"chains": [], "num_reads": []}
        self.properties = {}

    def sample_qubo(self, Q, **kwargs):
        PreparedSampler.last_problem = Q
        return PreparedSampler.answer

    def sample_ising(self, h, J, **kwargs):
        PreparedSampler.last_problem = (h, J)
        return PreparedSampler.answer

    def sample(self, bqm, **kwargs):
        PreparedSampler.last_problem = bqm
        return PreparedSampler.answer

    def close(self):
        pass


def prepared(labels, n_samples, rng, vartype="BINARY"):
    values = rng.integers(0, 2, size=(n_samples, len(labels)), dtype=np.int8)
    if vartype == "SPIN":
        values = 2 * values - 1
    return dimod.SampleSet.from_samples((values, list(labels)), vartype, energy=rng.normal(size=n_samples))


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def compare(name, ours, peer, rounds, goal):
    ours(), peer()  # warm up
    a, b = [], []
    for r in range(rounds):
        if r % 2:
            b.append(timed(peer))
            a.append(timed(ours))
        else:
            a.append(timed(ours))
            b.append(timed(peer))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{name}: corvane {ma * 1e3:.2f} ms, peer {mb * 1e3:.2f} ms, ratio {ma / mb:.2f} (goal <= {goal})")


def direct_solve(rounds, rng):
    graph = dwave.graphs.pegasus_graph(16)
    qubits = sorted(graph.nodes)[:2000]
    chosen = set(qubits)
    Q = {(q, q): float(rng.normal()) for q in qubits}
    for u, v in graph.subgraph(qubits).edges:
        Q[(min(u, v), max(u, v))] = float(rng.normal())
    poly = corvane.BinaryPoly(Q)
    PreparedSampler.answer = prepared(qubits, 100, rng)
    client = DWaveSamplerClient(token="tok", solver="Advantage_system4.1")
    sampler = PreparedSampler()
    assert all(q in chosen for q in PreparedSampler.answer.variables)

    def ours():
        return client.solve(poly)

    def peer():
        bqm = dimod.BQM.from_qubo(Q)
        ss = sampler.sample(bqm)
        rec = ss.record
        return rec.sample, rec.energy, rec.num_occurrences

    print(f"direct solve: {len(Q)} coefficients on {len(qubits)} qubits, 100 samples")
    compare("direct solve", ours, peer, rounds, 2)


def solver_road(rounds, rng):
    n = 177
    Q = {(i, j): float(rng.normal()) for i in range(n) for j in range(i, n)}
    poly = corvane.BinaryPoly(Q)
    solver = corvane.Solver(DWaveSamplerClient(token="tok", solver="Advantage_system4.1"))
    # One solve to learn the physical qubits and the chains the road uses.
    PreparedSampler.answer = prepared([0], 1, rng)
    solver.solve(poly)
    physical = sorted({q for key in PreparedSampler.last_problem for q in key})
    chains = solver.client.parameters.chains
    PreparedSampler.answer = prepared(physical, 100, rng)
    embedding = {v: tuple(chain) for v, chain in enumerate(chains)}
    source = dimod.BQM.from_qubo(Q)
    target = dwave.graphs.pegasus_graph(16)
    sampler = PreparedSampler()

    def ours():
        return solver.solve(poly)

    def peer():
        embedded = dwave.embedding.embed_bqm(source, embedding, target, chain_strength=1.0)
        ss = sampler.sample(embedded)
        return dwave.embedding.unembed_sampleset(ss, embedding, source,
                                                 chain_break_method=dwave.embedding.majority_vote)

    print(f"solver road: dense {n} variables, chains of {min(map(len, chains))}-{max(map(len, chains))} qubits, "
          f"{len(physical)} qubits, 100 samples")
    compare("solver road", ours, peer, rounds, 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    dwave.system.samplers.DWaveSampler = PreparedSampler
    rng = np.random.default_rng(1)
    direct_solve(args.rounds, rng)
    solver_road(args.rounds, rng)


if __name__ == "__main__":
    main()

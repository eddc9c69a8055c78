"""Stand-ins for D-Wave's cloud inside the real Ocean packages: nothing contacts D-Wave.

``install(monkeypatch)`` replaces
  * ``DWaveSampler`` (in ``dwave.system`` and ``dwave.system.samplers``) by ``FakeDWaveSampler``, a
    ``MockDWaveSampler`` shaped by its ``solver`` keyword;
  * the ``Client`` of ``LeapHybridSampler``'s module, so that ``get_solver()`` gives a
    ``MockLeapHybridSolver`` with a name, an id and the hybrid timing keys;
  * ``dwave.cloud.api.resources.Solvers.list_solvers``/``get_solver``, which serve mock solver data
    and record the session's base URL, token and proxies;
  * ``minorminer.busclique.find_clique_embedding`` by the real search without its file cache;
and returns the ``Ocean`` record of what the stand-ins saw, with queues of errors and answers to serve.
"""
import copy
import functools

import dimod
import dwave.cloud.api.resources as cloud_resources
import dwave.cloud.testing.mocks as cloud_mocks
import dwave.system
import dwave.system.samplers
import dwave.system.samplers.leap_hybrid_sampler as leap_module
import minorminer.busclique
from dwave.cloud.exceptions import RequestTimeout
from dwave.system.testing import MockDWaveSampler, MockLeapHybridSolver

__all__ = ["Ocean", "RequestTimeout", "install", "BROKEN_2000Q_NODES", "BROKEN_ADVANTAGE_NODES"]

BROKEN_2000Q_NODES = [43, 46, 524, 548, 1723, 1735, 1804]
BROKEN_2000Q_EDGES = [(14, 22), (554, 556)]
BROKEN_ADVANTAGE_NODES = [542, 1210, 1338, 2055, 3064, 3411, 3655, 4090, 5106, 5243, 5424, 5558, 5666]
BROKEN_ADVANTAGE_EDGES = [(489, 4666), (939, 4684), (1151, 5060), (1184, 5586), (1241, 1256), (1829, 5454),
                          (1967, 3415), (2069, 5605), (2085, 3116), (2719, 3659), (2746, 3269), (3579, 3594),
                          (4637, 4638), (4856, 4857), (5060, 5061)]

# The parameters a 2000Q solver takes that the mock sampler lacks.
EXTRA_2000Q_PARAMETERS = ("chains", "beta", "postprocess", "max_answers", "num_spin_reversal_transforms")


@functools.lru_cache(maxsize=None)
def _pegasus_solver_data():
    return cloud_mocks.qpu_pegasus_solver_data(16)


@functools.lru_cache(maxsize=None)
def _initial_state(solver):
    """The attributes MockDWaveSampler.__init__ leaves on the stand-in of a solver name, made once per
    process (not to be changed)."""
    if solver in ("DW_2000Q_6", "DW_2000Q_VFYC_6"):
        broken = {} if solver == "DW_2000Q_VFYC_6" else dict(broken_nodes=BROKEN_2000Q_NODES,
                                                              broken_edges=BROKEN_2000Q_EDGES)
        mock = MockDWaveSampler(topology_type="chimera", topology_shape=[16, 16, 4], exact_solver_cutoff=0,
                                parameter_warnings=False, **broken)
    else:
        mock = MockDWaveSampler(topology_type="pegasus", topology_shape=[16], broken_nodes=BROKEN_ADVANTAGE_NODES,
                                broken_edges=BROKEN_ADVANTAGE_EDGES, exact_solver_cutoff=0,
                                parameter_warnings=False)
    return dict(mock.__dict__)


def _fresh(value):
    """A copy of the containers in value (lists, dicts, sets; their items that are containers too);
    everything else, numbers, strings, tuples and the substitute sampler, is shared."""
    if isinstance(value, dict):
        return {k: _fresh(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_fresh(v) if isinstance(v, (list, dict, set)) else v for v in value]
    if isinstance(value, set):
        return set(value)
    return value


class Ocean:
    """What the stand-ins saw, and what they are to serve next."""

    def __init__(self):
        self.samplers = []      # keywords of every DWaveSampler / LeapHybridSampler built
        self.calls = []         # (method, problem, keywords) of every sampling call
        self.closed = 0         # samplers and hybrid clients closed
        self.cloud = []         # (base URL, X-Auth-Token, proxies) of every solver look-up
        self.errors = []        # exceptions the next sampling calls raise, in order
        self.answers = []       # callables (bqm, keywords) -> sample set, served instead of sampling
        self.online_solvers = None  # names served by list_solvers; None: a mock QPU and a mock hybrid solver
        self.qpu_parameters = None  # a 2000Q sampler's parameters replaced by these names when set
        self.on_build = None    # called as a DWaveSampler is built, before its constructor returns

    def take(self, bqm, kwargs):
        """Raises the next queued error, or returns the next queued answer (None: sample for real)."""
        if self.errors:
            raise self.errors.pop(0)
        if self.answers:
            return self.answers.pop(0)(bqm, kwargs)
        return None


class _SolverInfo:
    def __init__(self, name):
        self.name = name
        self.id = name + ";graph_id=0123456789"


def _fake_dwave_sampler(ocean):
    class FakeDWaveSampler(MockDWaveSampler):
        def __init__(self, token=None, endpoint=None, proxy=None, solver=None, **config):
            ocean.samplers.append(dict(token=token, endpoint=endpoint, proxy=proxy, solver=solver, **config))
            name = solver if isinstance(solver, str) and solver else "Advantage_system4.1"
            # The mock's own constructor takes about a second for a full
            # topology (it rebuilds the graph and scans lists), and the client
            # builds a sampler at every look-up: the state it leaves is made
            # once per solver name and every later sampler gets its own copy.
            self.__dict__.update(_fresh(_initial_state(name)))
            self.solver = _SolverInfo(name)
            self._extra = ()
            if name.startswith("DW_2000Q"):
                self._extra = EXTRA_2000Q_PARAMETERS
                self.parameters = dict(self.parameters, **{p: ["parameters"] for p in self._extra})
            if ocean.qpu_parameters is not None:
                self.parameters = {p: [] for p in ocean.qpu_parameters}
            if ocean.on_build is not None:
                ocean.on_build()

        def sample_qubo(self, Q, **kwargs):
            ocean.calls.append(("sample_qubo", dict(Q), dict(kwargs)))
            return super().sample_qubo(Q, **kwargs)

        def sample_ising(self, h, J, **kwargs):
            ocean.calls.append(("sample_ising", (dict(h), dict(J)), dict(kwargs)))
            return super().sample_ising(h, J, **kwargs)

        def sample(self, bqm, **kwargs):
            served = ocean.take(bqm, kwargs)
            if served is not None:
                return served
            for p in self._extra:
                kwargs.pop(p, None)
            return super().sample(bqm, **kwargs)

        def close(self):
            ocean.closed += 1

    return FakeDWaveSampler


def _fake_hybrid_client(ocean):
    class FakeHybridSolver(MockLeapHybridSolver):
        name = "hybrid_binary_quadratic_model_version2"
        id = name + ";graph_id=hybrid"

        def sample_bqm(self, problem, time_limit):
            future = super().sample_bqm(problem, time_limit)
            sampleset = future._result["sampleset"]
            sampleset.info.update(run_time=1500, charge_time=1600, qpu_access_time=40)
            return future

    class FakeHybridClient:
        def __init__(self, config):
            self.config = config

        @classmethod
        def from_config(cls, **config):
            ocean.samplers.append(dict(config))
            return cls(config)

        def get_solver(self):
            return FakeHybridSolver()

        def close(self):
            ocean.closed += 1

    return FakeHybridClient


def _wrap_leap_sample(ocean, original):
    def sample(self, bqm, time_limit=None, **kwargs):
        ocean.calls.append(("sample", bqm, dict(kwargs, time_limit=time_limit)))
        served = ocean.take(bqm, kwargs)
        if served is not None:
            return served
        return original(self, bqm, time_limit=time_limit or 1, **kwargs)

    return sample


def _fake_solver_lookups(ocean):
    def served():
        if ocean.online_solvers is not None:
            return [cloud_mocks.qpu_clique_solver_data(3, name=n) for n in ocean.online_solvers]
        return [cloud_mocks.qpu_chimera_solver_data(2, name="Mock_QPU_1"),
                cloud_mocks.hybrid_bqm_solver_data(name="Mock_hybrid_bqm"),
                cloud_mocks.hybrid_cqm_solver_data(name="Mock_hybrid_cqm")]

    def record(resource):
        session = resource.session
        ocean.cloud.append((str(session.base_url), session.headers.get("X-Auth-Token"), dict(session.proxies)))

    def list_solvers(self, filter=None, **kwargs):
        record(self)
        from dwave.cloud.api import models
        return [models.SolverConfiguration(**d) for d in served()]

    def get_solver(self, solver_name, filter=None, **kwargs):
        # A listed solver, else any QPU name: the pegasus stand-in under that name (as FakeDWaveSampler).
        record(self)
        from dwave.cloud.api import models
        for d in served():
            if d["identity"]["name"] == solver_name:
                return models.SolverConfiguration(**d)
        d = copy.deepcopy(_pegasus_solver_data())
        d["identity"]["name"] = solver_name
        return models.SolverConfiguration(**d)

    return list_solvers, get_solver


def install(monkeypatch):
    ocean = Ocean()
    fake = _fake_dwave_sampler(ocean)
    monkeypatch.setattr(dwave.system, "DWaveSampler", fake)
    monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", fake)
    monkeypatch.setattr(leap_module, "Client", _fake_hybrid_client(ocean))
    monkeypatch.setattr(leap_module.LeapHybridSampler, "sample",
                        _wrap_leap_sample(ocean, leap_module.LeapHybridSampler.sample))
    list_solvers, get_solver = _fake_solver_lookups(ocean)
    monkeypatch.setattr(cloud_resources.Solvers, "list_solvers", list_solvers)
    monkeypatch.setattr(cloud_resources.Solvers, "get_solver", get_solver)
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding",
                        _without_file_cache(minorminer.busclique.find_clique_embedding))
    return ocean


def _without_file_cache(find):
    # With its cache, the first search in an environment first finds the
    # cliques of every size on the whole graph and writes them into the
    # environment's data folder: about three minutes of one core for a
    # Pegasus solver, paid by every fresh checkout's test run. The search
    # itself, asked for one clique, takes a moment.
    @functools.wraps(find)
    def search(nodes, g, use_cache=True, seed=None):
        return find(nodes, g, use_cache=False, seed=0 if seed is None else seed)
    return search


def sampleset(samples, energies, counts=None, info=None, vartype=dimod.BINARY):
    """A dimod sample set of the given samples (mappings or rows over variables 0..n-1)."""
    counts = counts if counts is not None else [1] * len(energies)
    s = dimod.SampleSet.from_samples(samples, vartype, energy=energies, num_occurrences=counts)
    if info:
        s.info.update(info)
    return s

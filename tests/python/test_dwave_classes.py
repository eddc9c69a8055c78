"""The D-Wave client classes: registration, settings, parameters, docstrings (no sampling)."""
import locale
import math

import numpy as np
import pytest

import corvane
from corvane.client import ocean

D = ocean.DWaveSamplerClient
L = ocean.LeapHybridSamplerClient


def test_ocean_holds_the_eight_classes_and_client_the_aliases():
    names = {"DWaveSamplerClientQuantumSolverParametersOcean", "DWaveSamplerClient", "DWaveSamplerClientResult",
             "DWaveSamplerClientResultTiming", "LeapHybridSamplerClientLeapHybridSolverParameters",
             "LeapHybridSamplerClient", "LeapHybridSamplerClientResult", "LeapHybridSamplerClientResultTiming"}
    assert names <= set(dir(ocean))
    assert not hasattr(ocean, "ClientSolution")
    assert corvane.client.DWaveClient is D
    assert corvane.client.DWaveClientQuantumSolverParameters is ocean.DWaveSamplerClientQuantumSolverParametersOcean
    assert corvane.client.DWaveClientResult is ocean.DWaveSamplerClientResult
    assert corvane.client.DWaveClientResultTiming is ocean.DWaveSamplerClientResultTiming
    assert not any(n.startswith("LeapHybrid") for n in dir(corvane.client))


@pytest.mark.parametrize("cls", [ocean.DWaveSamplerClientQuantumSolverParametersOcean, ocean.DWaveSamplerClientResult,
                                 ocean.DWaveSamplerClientResultTiming, ocean.LeapHybridSamplerClientResult,
                                 ocean.LeapHybridSamplerClientLeapHybridSolverParameters,
                                 ocean.LeapHybridSamplerClientResultTiming])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("cls, num_bits", [(D, 18446744073709551615), (L, 1000000)])
def test_new_client(cls, num_bits):
    c = cls()
    assert c.token == ""
    assert c.solver is None and c.proxy is None
    assert c.url.startswith("https://")
    assert c.version == "2.1.1" and c.num_bits == num_bits
    assert isinstance(cls.version, property)
    for name in ("version", "num_bits", "solver_names", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, 1)


def test_public_endpoint_is_a_deployment_setting(monkeypatch):
    assert D().url == "https://sapi.dwave.example/sapi"
    monkeypatch.setenv("CORVANE_DWAVE_SAPI_ENDPOINT", "https://sapi.test.example/sapi/")
    assert L().url == "https://sapi.test.example/sapi/"


def test_importing_the_module_does_not_import_the_ocean_packages():
    from _child import run_child

    out = run_child("""
        import sys
        import corvane
        print(sorted(m for m in sys.modules if m.startswith(("dwave", "dimod"))))
        """)
    assert out.strip() == "[]"


def test_constructor_arguments():
    c = D("tok", "DW_2000Q_6", "https://u.example/sapi", "http://proxy.example:3128")
    assert (c.token, c.solver, c.url, c.proxy) == ("tok", "DW_2000Q_6", "https://u.example/sapi",
                                                   "http://proxy.example:3128")
    c = D(solver="", proxy="")
    assert c.proxy is None and c.solver is None
    with pytest.raises(TypeError):
        D("a", "b", "c", "d", "e")


def test_text_settings():
    c = D()
    with pytest.raises(TypeError):
        c.token = None
    c.proxy = "http://p.example"
    assert c.proxy == "http://p.example"
    c.token = b"bytes-token"
    assert c.token == "bytes-token"


def test_parameters_is_the_clients_own():
    c = D()
    p = c.parameters
    p.num_reads = 10
    assert c.parameters.num_reads == 10
    del c
    p.num_reads = 11  # the view keeps the client alive
    assert p.num_reads == 11


INT_PARAMETERS = ["annealing_time", "max_answers", "num_reads", "num_spin_reversal_transforms",
                  "programming_thermalization", "readout_thermalization"]


@pytest.mark.parametrize("name", INT_PARAMETERS)
def test_int_parameters(name):
    p = D().parameters
    assert getattr(p, name) is None
    for bad in (0, -1):
        with pytest.raises(ValueError, match=f"^{name} must be > 0$"):
            setattr(p, name, bad)
    assert getattr(p, name) is None
    setattr(p, name, 1)
    setattr(p, name, np.int64(7))
    assert getattr(p, name) == 7
    for bad in (None, 2.0, 2 ** 31, "3"):
        with pytest.raises(TypeError):
            setattr(p, name, bad)
    assert getattr(p, name) == 7


def test_real_and_bool_parameters():
    p = D().parameters
    for bad in (0.0, -1.0, math.nan):
        with pytest.raises(ValueError, match=r"^beta must be > 0\.0$"):
            p.beta = bad
    p.beta = 1e-300
    p.beta = 2
    assert p.beta == 2.0 and isinstance(p.beta, float)
    p.auto_scale = None
    assert p.auto_scale is False
    p.auto_scale = 1
    assert p.auto_scale is True
    lp = L().parameters
    for bad in (0.0, -1.0, math.nan):
        with pytest.raises(ValueError, match="^time_limit must be > 0$"):
            lp.time_limit = bad
    lp.time_limit = 3
    assert lp.time_limit == 3.0


@pytest.mark.parametrize("turkish_locale", [False, True])  # where the C library lowers "I" to "I", not "i"
@pytest.mark.parametrize("name, texts", [("answer_mode", ["histogram", "raw"]),
                                         ("postprocess", ["", "sampling", "optimization"])])
def test_enumeration_parameters(name, texts, turkish_locale, request):
    if turkish_locale:
        request.getfixturevalue("c_library_locale")(locale.LC_CTYPE, "tr_TR.UTF-8")
    p = D().parameters
    for t in texts:
        setattr(p, name, t.upper())
        assert getattr(p, name) == t
    with pytest.raises(IndexError, match="^bimap<>: invalid key$"):
        setattr(p, name, "hist")
    assert getattr(p, name) == texts[-1]


def test_list_parameters():
    p = D().parameters
    p.chains = [[0, 1], [2, 3]]
    p.chains.append([4])
    assert p.chains == [[0, 1], [2, 3]]
    p.anneal_offsets = (0.1, 0.2)
    assert p.anneal_offsets == [0.1, 0.2]
    p.initial_state = [(0, 1), [1, -1]]
    assert p.initial_state == [(0, 1), (1, -1)]
    for name, bad in (("anneal_offsets", "ab"), ("initial_state", [(5, 1, 2)]), ("chains", [[0.5]]),
                      ("anneal_schedule", None)):
        before = getattr(p, name)
        with pytest.raises(TypeError):
            setattr(p, name, bad)
        assert getattr(p, name) == before


@pytest.mark.parametrize("name, unordered", [
    ("anneal_offsets", {0.3, 0.1, 0.2}), ("flux_biases", frozenset({0.001, 0.003})),
    ("anneal_offsets", {0.1: 1}.keys()), ("chains", ([4, 5] for _ in range(1))),
    ("chains", [{4, 5}]), ("anneal_schedule", [[0.0, 0.0], {20.0, 0.5}]), ("initial_state", {(30, 1), (5, 0)}),
], ids=["set", "frozenset", "dict keys", "generator", "inner set", "schedule point set", "pairs set"])
def test_list_parameters_take_sequences_only(name, unordered):
    # a set, a generator or a view has no order the caller wrote: the list would be in hash order
    p = D().parameters
    with pytest.raises(TypeError):
        setattr(p, name, unordered)
    assert getattr(p, name) is None


class Changes:
    """A number whose conversion first runs `change` (on the list being read)."""

    def __init__(self, change, number):
        self.change, self.number = change, number

    def __float__(self):
        self.change()
        return float(self.number)

    def __index__(self):
        self.change()
        return self.number


@pytest.mark.parametrize("name, make, expected", [
    ("anneal_offsets", lambda s: [Changes(lambda: s.__setitem__(1, 99.0), 1), 2.0, 3.0], [1.0, 2.0, 3.0]),
    ("flux_biases", lambda s: [Changes(lambda: s.append(7.0), 1), 2.0], [1.0, 2.0]),
    ("anneal_offsets", lambda s: [Changes(s.clear, 1), 2.0, 3.0], [1.0, 2.0, 3.0]),
    ("chains", lambda s: [[Changes(lambda: s.__setitem__(1, [77]), 5), 6], [7, 8]], [[5, 6], [7, 8]]),
    ("chains", lambda s: [[Changes(lambda: s[1].append(9), 5), 6], [7, 8]], [[5, 6], [7, 8]]),
    ("anneal_schedule", lambda s: [[Changes(lambda: s[1].__setitem__(0, 5.0), 0), 0.0], [1.0, 1.0]],
     [[0.0, 0.0], [1.0, 1.0]]),
    ("initial_state", lambda s: [[Changes(lambda: s[1].__setitem__(1, 1), 0), 3], [1, -1]], [(0, 3), (1, -1)]),
], ids=["replaced", "grown", "emptied", "inner list replaced", "inner list grown", "schedule", "state"])
def test_a_list_setting_stores_the_list_as_it_was_given(name, make, expected):
    # Each item's conversion runs Python code, which may change the list.
    p = D().parameters
    given = []
    given += make(given)
    setattr(p, name, given)
    assert getattr(p, name) == expected


def test_docstrings():
    assert D.num_bits.__doc__ == "N/A"
    assert L.num_bits.__doc__.startswith("Maximux number of problem variables")
    t = ocean.DWaveSamplerClientResultTiming
    assert t.qpu_sampling_time.__doc__ == "Total time for all samples in microseconds.\n\n:type: :obj:`int`"
    assert t.qpu_access_time.__doc__.endswith("\n")
    lt = ocean.LeapHybridSamplerClientResultTiming
    assert lt.run_time.__doc__.endswith("problem.\n\n")
    assert lt.__doc__.endswith(":type: :obj:`int`\n")
    assert D.url.__doc__ == L.url.__doc__ == ("The end point url for D-Wave Sampler.\n\n"
                                              "    * https://sapi.dwave.example/sapi\n\n:type: :obj:`str`\n")
    for name in ("token", "proxy", "solver_names"):
        assert getattr(D, name).__doc__ == getattr(L, name).__doc__
    for name in ("solver", "version", "solve"):
        assert getattr(D, name).__doc__ != getattr(L, name).__doc__
    assert D.solve.__doc__.count("Solves a given polynomial or matrix model.") == 1
    assert D.solve.__doc__.count("solve(self: corvane.client.ocean.DWaveSamplerClient") == 8
    assert ocean.DWaveSamplerClientQuantumSolverParametersOcean.chains.__doc__.startswith(
        "Defines which qubits represent the same logical variable.")
    assert "Not available for Advantage_system4.1." in ocean.DWaveSamplerClientQuantumSolverParametersOcean.beta.__doc__

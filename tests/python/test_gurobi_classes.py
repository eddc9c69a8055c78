"""The Gurobi client's Python classes without any library: settings, their
checks, signatures and docstrings. Nothing here solves, so no library is ever
loaded into the test process."""
import math

import pytest

import corvane
from corvane.client import (
    GurobiClient,
    GurobiClientParameters,
    GurobiClientResult,
    GurobiClientResultStatus,
    GurobiClientResultTiming,
)

PARAMETERS = ["time_limit", "tune_time_limit", "prmfile", "threads", "node_file_start", "node_file_dir",
              "logfile", "mip_focus", "heuristics", "tune_file"]


def test_new_client():
    client = GurobiClient()
    assert client.version == "v9.5.0"
    assert client.num_bits == 2147483647
    assert client.write_model is None and client.write_solution is None
    for name in PARAMETERS:
        assert getattr(client.parameters, name) is None, name
    assert isinstance(GurobiClient.version, property)


@pytest.mark.parametrize("call", [
    lambda c: c.solve(corvane.BinaryPoly({(2147483647,): 1.0})),
    lambda c: c.tune(corvane.BinaryPoly({(2147483647,): 1.0})),
    lambda c: c.solve(corvane.IsingIntPoly({(2147483647,): 1})),
])
def test_a_problem_beyond_the_variable_limit_is_refused_before_any_library_is_loaded(call):
    # Variable 2147483647 makes 2147483648 variables, one more than a Gurobi model can have.
    with pytest.raises(IndexError, match="^The problem size is 2147483648 and exceeds the maximum number of bits of "
                                         "2147483647$"):
        call(GurobiClient())


@pytest.mark.parametrize("cls", [GurobiClientParameters, GurobiClientResult, GurobiClientResultTiming,
                                 GurobiClientResultStatus])
def test_only_the_client_has_a_constructor(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("name, value, expected", [
    ("time_limit", 10, 10.0), ("time_limit", 0, 0.0), ("tune_time_limit", 2.5, 2.5), ("threads", 0, 0),
    ("threads", 2147483647, 2147483647), ("mip_focus", 0, 0), ("mip_focus", 3, 3), ("heuristics", 0.0, 0.0),
    ("heuristics", 1.0, 1.0), ("node_file_start", 0.5, 0.5), ("node_file_dir", "", ""), ("logfile", "g.log", "g.log"),
    ("prmfile", "p.prm", "p.prm"), ("prmfile", "p.prm.bz2", "p.prm.bz2"), ("tune_file", "t.prm.gz", "t.prm.gz"),
    ("logfile", b"raw.log", "raw.log"),
])
def test_parameter_accepts(name, value, expected):
    params = GurobiClient().parameters
    setattr(params, name, value)
    assert getattr(params, name) == expected
    assert type(getattr(params, name)) is type(expected)


@pytest.mark.parametrize("name, value, message", [
    ("time_limit", -1, "time_out must be >= 0"), ("time_limit", -0.001, "time_out must be >= 0"),
    ("tune_time_limit", -1, "time_out must be >= 0"), ("time_limit", math.nan, "time_out must be >= 0"),
    ("threads", -1, "threads must be >=0"), ("threads", 2**31, "threads must be <= 2147483647"),
    ("node_file_start", -1.0, "node_file_start must be >=0"), ("node_file_start", math.nan, "node_file_start must be >=0"),
    ("mip_focus", 4, "mip_focus must be an integer between 0 and 3"),
    ("mip_focus", -1, "mip_focus must be an integer between 0 and 3"),
    ("heuristics", 1.01, "heuristics must be between 0 and 1"), ("heuristics", -0.01, "heuristics must be between 0 and 1"),
    ("heuristics", math.nan, "heuristics must be between 0 and 1"),
    ("prmfile", "p.txt", 'prmfile must have extension ".prm"'), ("prmfile", "", 'prmfile must have extension ".prm"'),
    ("prmfile", "p.PRM", 'prmfile must have extension ".prm"'), ("tune_file", "t.txt", 'tunefile must have extension ".prm"'),
])
def test_parameter_refuses_and_keeps_the_old_value(name, value, message):
    params = GurobiClient().parameters
    with pytest.raises(ValueError) as info:
        setattr(params, name, value)
    assert str(info.value) == message
    assert getattr(params, name) is None


@pytest.mark.parametrize("name, value", [("threads", 1.5), ("mip_focus", 2**40), ("mip_focus", 1.0),
                                         ("time_limit", None), ("prmfile", None), ("threads", "4"),
                                         ("threads", 2**70)])
def test_parameter_wrong_type(name, value):
    params = GurobiClient().parameters
    with pytest.raises(TypeError):
        setattr(params, name, value)


def test_parameters_are_the_clients_own():
    client = GurobiClient()
    params = client.parameters
    params.threads = 4
    assert client.parameters.threads == 4
    with pytest.raises(ValueError):
        params.threads = -1
    assert client.parameters.threads == 4
    del client
    params.time_limit = 3
    assert params.time_limit == 3.0
    with pytest.raises(AttributeError):
        GurobiClient().parameters = params


def test_file_settings():
    client = GurobiClient()
    for ok in ["m.mps", "m.rew", "m.lp", "m.rlp", "m.dua", "m.dlp", "m.lp.gz", "m.rlp.7z", "m.dua.zip", "dir/m.dlp.bz2",
               "m.rew.7z", "dir/.lp", "m.mps.gz", ""]:
        client.write_model = ok
        assert client.write_model == ok
    for bad in ["m.LP", "m.gz", "m.lp.gz.bz2", "m.txt", "dir/"]:
        with pytest.raises(ValueError) as info:
            client.write_model = bad
        assert str(info.value) == (
            f"Invalid file exnteion for saving the model: {bad}. Valid exnteions are .mps, .rew, .lp, or .rlp for "
            "writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).")
    assert client.write_model == ""
    for ok in ["s.sol", "s.json", "s.json.gz"]:
        client.write_solution = ok
    with pytest.raises(ValueError) as info:
        client.write_solution = "s.mst"
    assert str(info.value) == "Invalid file exnteion for saving the solution: s.mst. Valid exnteions are .sol or .json."
    assert client.write_solution == "s.json.gz"
    with pytest.raises(TypeError):
        client.write_model = None
    for name in ["version", "num_bits"]:
        with pytest.raises(AttributeError):
            setattr(client, name, 1)


def test_gurobi_path_is_one_for_the_process():
    first, second = GurobiClient(), GurobiClient()
    before = first.gurobi_path
    with pytest.raises(ValueError) as info:
        first.gurobi_path = ""
    assert str(info.value) == "gurobi_path is empty"
    assert first.gurobi_path == before
    first.gurobi_path = "/nowhere/libgurobi.so"
    assert second.gurobi_path == "/nowhere/libgurobi.so"
    assert GurobiClient().gurobi_path == "/nowhere/libgurobi.so"


def test_overloads_and_docstrings():
    solve = GurobiClient.solve.__doc__
    names = ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly", "BinaryMatrix", "BinaryIntMatrix",
             "IsingMatrix", "IsingIntMatrix"]
    positions = [solve.index(f"{i}. solve(self: corvane.client.GurobiClient, ") for i in range(1, 9)]
    assert positions == sorted(positions)
    for i, name in enumerate(names):
        line = solve[positions[i]:].splitlines()[0]
        assert f"corvane.{name}" in line, line
        assert line.endswith("-> corvane.client.GurobiClientResult")
    assert solve[positions[4]:positions[5]].split("constant: ")[1].split(")")[0].endswith("= 0.0")
    assert solve[positions[5]:positions[6]].split("constant: ")[1].split(")")[0].endswith("= 0")
    assert solve.count("Solves a given polynomial or matrix model.") == 1
    assert solve.index("Solves a given") > positions[-1]
    assert solve.endswith("['energy = -1.0, q = [1. 0. 1.]']\n\n")
    tune = GurobiClient.tune.__doc__
    kinds = ["BinaryQuadraticModel", "BinaryIntQuadraticModel", "IsingQuadraticModel", "IsingIntQuadraticModel"]
    positions = [tune.index(f"{i}. tune(self: corvane.client.GurobiClient, ") for i in range(1, 13)]
    assert positions == sorted(positions)
    lines = [tune[p:].splitlines()[0] for p in positions]
    for i, name in enumerate(kinds):
        assert f"model: corvane.{name})" in lines[i], lines[i]
    for i, name in enumerate(names):
        assert f"corvane.{name}" in lines[4 + i] and "model" not in lines[4 + i], lines[4 + i]
    assert all(line.endswith(("-> Optional[str]", "-> str | None")) for line in lines)
    assert tune.count("Tune parameters for a given model.") == 1
    assert tune.index("Tune parameters") > positions[-1]
    assert tune.endswith("client.solve(f)\n\n")
    assert GurobiClient.__doc__ == "A class for using Gurobi client."
    assert GurobiClientParameters.heuristics.__doc__ == "the ratio of runtime devoted to heuristics.\n\n:type: :obj:`double`\n"
    assert GurobiClientParameters.node_file_start.__doc__.startswith(
        "The max amount of memory (GB) used to store nodes.\n                If exceed")
    for name in ["node_file_dir", "logfile", "mip_focus"]:
        assert getattr(GurobiClientParameters, name).__doc__.endswith("\n        ")
    assert GurobiClientResult.annealing_time_ms.__doc__.startswith("[Deprecated]")
    assert GurobiClientResultStatus.status_code.__doc__ == "Description of the status.\n\n:type: :obj:`str`\n"
    assert GurobiClientResultTiming.runtime.__doc__ == "Runtime in seconds.\n\n:type: :obj:`float`\n"
    assert "no docstring" not in (GurobiClientResultTiming.__call__.__doc__ or "")
    assert hasattr(corvane.client, "ClientSolution")


@pytest.mark.parametrize("call", [
    lambda c: c.tune(model=corvane.BinaryPoly()),
    lambda c: c.tune(corvane.BinaryMatrix(1), model=corvane.BinaryQuadraticModel()),
    lambda c: c.tune("model"),
    lambda c: c.tune(None),
    lambda c: c.solve(corvane.BinaryQuadraticModel()),
])
def test_arguments_that_match_no_overload(call):
    # Refused while the arguments are matched, before any library is looked for.
    with pytest.raises(TypeError):
        call(GurobiClient())


@pytest.mark.parametrize("member", [GurobiClient.__init__, GurobiClientResultTiming.__call__,
                                    GurobiClientResult.__getitem__, GurobiClientResult.__len__,
                                    GurobiClientResult.__iter__])
def test_members_without_docstring_text(member):
    # Nothing beyond the signatures that the binding layer writes.
    lines = [line for line in member.__doc__.splitlines() if line]
    assert all(line.startswith((member.__name__ + "(", "Overloaded function.")) or line[0].isdigit() for line in lines)

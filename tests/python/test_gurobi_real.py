"""The Gurobi client against the real Gurobi shared library of the gurobipy
wheel (a test extra), loaded through gurobi_path. Only the wheel's shared
library is used; gurobipy itself is never imported.

Whether the library can create an environment from its C interface depends on
the licence that comes with it; the probe below asks the library directly, and
the solve and tune tests run only where it can."""
import ctypes
import importlib.util
import os
import re

import pytest

from _gurobi_child import run_child


def real_library():
    package = importlib.util.find_spec("gurobipy")
    if package is None or not package.origin:
        return None
    root = os.path.dirname(package.origin)
    # The wheel keeps the library in a hidden directory, which glob skips.
    found = [os.path.join(d, name) for d, _, names in os.walk(root) for name in names
             if re.fullmatch(r"libgurobi\d+\.so(\.\d+)*", name)]
    return sorted(found)[-1] if found else None


LIBRARY = real_library()
pytestmark = pytest.mark.skipif(LIBRARY is None, reason="the gurobipy wheel (test extra) is not installed")

PROBE = """
import ctypes, json
lib = ctypes.CDLL(%r)
lib.GRBgeterrormsg.restype = ctypes.c_char_p
env = ctypes.c_void_p()
code = lib.GRBloadenv(ctypes.byref(env), None)
message = lib.GRBgeterrormsg(env).decode() if env else ""
if env:
    lib.GRBfreeenv(env)
print(json.dumps([code, message]))
"""


@pytest.fixture(scope="module")
def environment_probe():
    """[code, message] of GRBloadenv called directly on the library."""
    return run_child(PROBE % LIBRARY)


def test_the_library_loads_through_gurobi_path(environment_probe):
    out = run_child(f"""
import json
from corvane import BinaryPoly
from corvane.client import GurobiClient
client = GurobiClient()
client.gurobi_path = {LIBRARY!r}
try:
    result = client.solve(BinaryPoly({{(0, 1): 2.0, (0,): -1.0, (2,): -1.0, (): 1.0}}))
    outcome = ["solved", result[0].values, result[0].energy]
except RuntimeError as e:
    outcome = ["error", str(e)]
mapped = {LIBRARY!r} in open("/proc/self/maps").read()
print(json.dumps([outcome, mapped]))
""")
    outcome, mapped = out
    # The library file is opened from the caller's path either way.
    assert mapped
    if environment_probe[0] == 0:
        assert outcome == ["solved", [1, 0, 1], -1.0]
    else:
        assert outcome == ["error", "Gurobi not correctly loaded"]


def test_real_solves_and_a_short_tune(environment_probe, tmp_path):
    code, message = environment_probe
    if code != 0:
        pytest.skip(f"the library cannot create an environment from its C interface here: {code}: {message}")
    model_file = tmp_path / "model.lp"
    out = run_child(f"""
import json
import corvane
from corvane import BinaryPoly, IsingPoly, BinaryMatrix, BinaryQuadraticModel
from corvane import constraint as K
from corvane.client import GurobiClient
client = GurobiClient()
client.gurobi_path = {LIBRARY!r}
client.parameters.time_limit = 10
client.write_model = {str(model_file)!r}
f = BinaryPoly({{(0, 1): 2.0, (0,): -1.0, (2,): -1.0, (): 1.0}})
r = client.solve(f)
s = client.solve(IsingPoly({{(0,): 1.0, (0, 1): -2.0}}))
m = client.solve(BinaryMatrix(2, [-1.0, 2.0, -2.0]), 3.0)
client.parameters.tune_time_limit = 1
client.parameters.tune_file = {str(tmp_path / 'tuned.prm')!r}
tuned = client.tune(f)
model = BinaryQuadraticModel(f, K.equal_to(BinaryPoly({{(0,): 1.0, (1,): 1.0}}), 1))
road = [[sorted(sol.values.items()), sol.energy, sol.is_feasible] for sol in corvane.Solver(client).solve(model)]
tuned_model = client.tune(model)
print(json.dumps([[r[0].values, r[0].energy, r.status.status_code, r.status.optimal, r.timing.runtime >= 0],
                  [s[0].values, s[0].energy], [m[0].values, m[0].energy], road, tuned, tuned_model]))
""", timeout=300)
    assert out[0] == [[1, 0, 1], -1.0, "OPTIMAL", True, True]
    assert out[1] == [[-1, -1], -3.0]
    assert out[2] == [[0, 1], 1.0]
    # The constraint is a hard Gurobi constraint on the solver's road.
    assert out[3] == [[[[0, 1], [1, 0], [2, 1]], -1.0, True]]
    for tuned in out[4:]:
        assert tuned is None or (tuned == str(tmp_path / "tuned.prm") and os.path.exists(tuned))
    assert model_file.exists()

"""The Gurobi client end to end against the stand-in library, each scenario in
its own child interpreter (a loaded library is final for a process)."""
import locale
import os
import pathlib
import re
import shutil
import time

import pytest

from _child import interrupt_child
from _gurobi_child import CHILD_HELPERS, build_fake, child_command, child_env, read_log, run_child


@pytest.fixture
def log(tmp_path):
    return str(tmp_path / "calls.log")


PRELUDE = CHILD_HELPERS + """
import json, math, os, signal
import corvane
from corvane import BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly
from corvane import BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix
from corvane.client import GurobiClient
client = GurobiClient()
def digest(r):
    return {"n": len(r), "values": [s.values for s in r.solutions], "energies": [s.energy for s in r],
            "status": [r.status.optimal, r.status.time_limit, r.status.value, r.status.status_code],
            "runtime": r.timing.runtime, "ms": r.timing(), "annealing_ms": r.annealing_time_ms}
"""


def child(script, fake_gurobi, log, **env):
    return run_child(PRELUDE + f"client.gurobi_path = {ascii(fake_gurobi)}\n" + script, FAKEGRB_LOG=log, **env)


def test_solves_every_polynomial_and_matrix_kind(fake_gurobi, log):
    out = child("""
f = BinaryPoly({(0, 1): 2.0, (0,): -1.0, (2,): -1.0, (): 1.0})
s = IsingIntPoly({(0,): 1, (0, 1): -2})
report([digest(client.solve(p)) for p in [f, BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1, (): 1}),
                                        IsingPoly({(0,): 1.0, (0, 1): -2.0}), s]]
       + [digest(client.solve(BinaryMatrix(2, [-1.0, 2.0, -2.0]), 3.0)),
          digest(client.solve(BinaryIntMatrix(2, [-1, 2, -2]))),
          digest(client.solve(matrix=IsingMatrix(2, [1.0, -2.0, 0.0]), constant=0.5)),
          digest(client.solve(IsingIntMatrix(2, [1, -2, 0]), 1))])
""", fake_gurobi, log)
    assert [d["values"] for d in out] == [[[1, 0, 1]], [[1, 0, 1]], [[-1, -1]], [[-1, -1]], [[0, 1]], [[0, 1]],
                                          [[-1, -1]], [[-1, -1]]]
    assert [d["energies"] for d in out] == [[-1.0], [-1.0], [-3.0], [-3.0], [1.0], [-2.0], [-2.5], [-2.0]]
    assert all(d["status"] == [True, False, 2, "OPTIMAL"] for d in out)
    calls = read_log(log)
    # The matrix constant reaches Gurobi; without one it is 0.
    assert "GRBsetdblattr ObjCon 3" in calls and "GRBsetdblattr ObjCon 0" in calls
    assert calls.count("GRBnewmodel Corvane 0") == calls.count("GRBfreemodel") == 8


def test_result_members(fake_gurobi, log):
    out = child("""
r = client.solve(BinaryPoly({(0,): -1.0, (1,): 1.0}))
first = r.solutions[0]
it = iter(r)
copies = r[::-1]
index_errors = [error_of(lambda: r[1]), error_of(lambda: r[-1]), error_of(lambda: r[0.0]), error_of(lambda: r[::0])]
same = r[0].values == first.values and list(r)[0].values == first.values and r[-1:][0].values == first.values
timing, status = r.timing, r.status
del r
import gc; gc.collect()
report({"same": same, "kept": [first.values, next(it).energy, timing.runtime, status.status_code],
        "copies": [c.values for c in copies], "errors": index_errors,
        "frozen": [error_of(lambda: setattr(status, "value", 3)), error_of(lambda: setattr(timing, "runtime", 1.0))]})
""", fake_gurobi, log, FAKEGRB_RUNTIME="1.9996")
    assert out["same"]
    assert out["kept"] == [[1, 0], -1.0, 1.9996, "OPTIMAL"]
    assert out["copies"] == [[1, 0]]
    assert out["errors"][0] == ["IndexError", ""]
    assert out["errors"][1][0] == "TypeError" and out["errors"][2][0] == "TypeError"
    assert out["errors"][3][0] == "ValueError"
    assert all(e[0] == "AttributeError" for e in out["frozen"])


@pytest.mark.parametrize("runtime, ms, annealing_ms", [("0.0017", 1.7, 1), ("0.0015", 1.5, 1), ("1.9996", 1999.6, 1999)])
def test_times(fake_gurobi, log, runtime, ms, annealing_ms):
    out = child("report(digest(client.solve(BinaryPoly({(0,): 1.0}))))", fake_gurobi, log, FAKEGRB_RUNTIME=runtime)
    assert out["ms"] == pytest.approx(ms) and out["annealing_ms"] == annealing_ms


def test_statuses_and_values_as_gurobi_reports_them(fake_gurobi, log):
    script = "report([digest(client.solve(BinaryPoly({(2,): 1.0}))), error_of(lambda: 0)])"
    assert child(script, fake_gurobi, log, FAKEGRB_STATUS="9")[0]["status"] == [False, True, 9, "TIME_LIMIT"]
    assert child(script, fake_gurobi, log, FAKEGRB_STATUS="77")[0]["status"] == [False, False, 77, "UNKNOWN"]
    none = child(script, fake_gurobi, log, FAKEGRB_NOSOL="1", FAKEGRB_STATUS="3")[0]
    assert none["n"] == 0 and none["status"] == [False, False, 3, "INFEASIBLE"]
    assert child(script, fake_gurobi, log, FAKEGRB_X="0.9999997,3e-8,0.5")[0]["values"] == [[1, 0, 0]]
    bad = child("report(error_of(lambda: client.solve(BinaryPoly({(0,): 1.0}))))", fake_gurobi, log, FAKEGRB_X="2")
    assert bad == ["RuntimeError", "gurobi returned non-binary number"]


def test_parameters_and_files_reach_gurobi(fake_gurobi, log, tmp_path):
    prm = tmp_path / "in.prm"
    prm.write_text("TimeLimit 99\n")
    out = child(f"""
p = client.parameters
p.prmfile = {str(prm)!r}
p.time_limit = 10
p.threads = 2
p.mip_focus = 1
p.heuristics = 0.25
p.logfile = "gurobi.log"
client.write_model = {str(tmp_path / 'model.lp')!r}
client.write_solution = {str(tmp_path / 'out.sol')!r}
r = client.solve(BinaryPoly({{(0,): -1.0}}))
client.write_model = ""
client.write_solution = ""
client.solve(BinaryPoly({{(0,): -1.0}}))
report(r[0].values)
""", fake_gurobi, log)
    assert out == [1]
    calls = read_log(log)
    params = [c for c in calls if c.startswith(("GRBset", "GRBread")) and "param" in c or c.startswith("GRBread")]
    assert params[:7] == ["GRBsetintparam LogToConsole 0", f"GRBread {prm}", "GRBsetdblparam TimeLimit 10",
                          "GRBsetintparam Threads 2", "GRBsetstrparam LogFile gurobi.log", "GRBsetintparam MIPFocus 1",
                          "GRBsetdblparam Heuristics 0.25"]
    writes = [c for c in calls if c.startswith(("GRBwrite", "GRBoptimize start"))]
    assert writes == [f"GRBwrite {tmp_path / 'model.lp'}", "GRBoptimize start", f"GRBwrite {tmp_path / 'out.sol'}",
                      "GRBoptimize start"]
    assert (tmp_path / "model.lp").exists() and (tmp_path / "out.sol").exists()


def test_tune(fake_gurobi, log, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    chosen = tmp_path / "chosen.prm"
    out = child(f"""
f = BinaryPoly({{(0, 1): 2.0, (0,): -1.0}})
first = client.tune(f)
with_constant = client.tune(BinaryMatrix(2, [-1.0, 2.0, 0.0]), 5.0)
client.parameters.tune_file = {str(chosen)!r}
report([first, with_constant, client.tune(f), client.tune(IsingIntMatrix(2, [1, 2, 3]))])
""", fake_gurobi, log, TMPDIR=str(tmpdir))
    pattern = re.compile(re.escape(str(tmpdir)) + r"/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\.prm$")
    assert pattern.match(out[0]) and pattern.match(out[1]) and out[0] != out[1]
    assert out[2] == out[3] == str(chosen)
    assert "MIPFocus 1" in pathlib.Path(out[0]).read_text() and chosen.exists()
    calls = read_log(log)
    # A matrix is tuned without its constant.
    assert "GRBsetdblattr ObjCon 5" not in calls and "GRBsetdblattr ObjCon 0" in calls
    assert calls.count("GRBtunemodel start") == 4 and calls.count("GRBfreemodel") == 4
    none = child("report(client.tune(BinaryPoly({(0,): 1.0})))", fake_gurobi, log, FAKEGRB_TUNE_RESULTS="0",
                 TMPDIR=str(tmpdir))
    assert none is None
    assert len(os.listdir(tmpdir)) == 2


def test_tune_returns_the_tune_file_as_set_under_a_locale_of_another_encoding(fake_gurobi, log, tmp_path,
                                                                               c_library_locale, _built_locales):
    c_library_locale(locale.LC_CTYPE, "de_DE.ISO-8859-1")  # built, or the test skipped
    want = str(tmp_path / "r\u00e9glages.prm")
    # The script stays ASCII: the child reads it as Latin-1.
    out = child(f"""
import sys
client.parameters.tune_file = {ascii(want)}
report([sys.getfilesystemencoding(), client.tune(BinaryPoly({{(0, 1): 2.0, (0,): -1.0}})) == {ascii(want)}])
""", fake_gurobi, log, LOCPATH=str(_built_locales[0]), LC_ALL="de_DE.ISO-8859-1", PYTHONUTF8="0")
    assert out == ["iso8859-1", True]
    assert "MIPFocus" in pathlib.Path(want).read_text()  # the file under the UTF-8 form of its name


def model_builds(calls):
    """The calls that build each model, up to the solve or the tuning that ends them."""
    builds, current = [], None
    for c in calls:
        if c.startswith("GRBnewmodel"):
            current = []
        elif c in ("GRBoptimize start", "GRBtunemodel start"):
            builds.append((c.split()[0], current))
            current = None
        elif current is not None:
            current.append(c)
    return builds


@pytest.mark.parametrize("made", [
    "BinaryPoly({(0, 1): 2.5, (0,): -1.0, (2,): -1.0, (): 1.0})",
    "BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1, (): 1})",
    "IsingPoly({(0,): 1.5, (0, 1): -2.0, (): 0.5})",
    "IsingIntPoly({(0,): 1, (0, 1): -2, (1,): 3})",
    "BinaryMatrix(3, [-1.0, 2.5, 0.0, -2.0, 1.0, 3.0])",
    "BinaryIntMatrix(3, [-1, 2, 0, -2, 1, 3])",
    "IsingMatrix(3, [1.0, -2.5, 0.0, 0.5, 1.0, -1.0])",
    "IsingIntMatrix(3, [1, -2, 0, 4, 1, -1])",
])
def test_every_kind_is_tuned_as_it_is_solved(fake_gurobi, log, tmp_path, made):
    # Tuning is only useful when Gurobi tunes the model it will later solve.
    out = child(f"""
x = {made}
client.solve(x)
report(client.tune(x))
""", fake_gurobi, log, TMPDIR=str(tmp_path))
    assert os.path.exists(out)
    (solved, solve_calls), (tuned, tune_calls) = model_builds(read_log(log))
    assert (solved, tuned) == ("GRBoptimize", "GRBtunemodel")
    assert any(c.startswith("GRBaddqpterms") for c in solve_calls)
    if "Matrix" in made:
        # A matrix is tuned without a constant, that of the Ising conversion too.
        solve_calls = ["GRBsetdblattr ObjCon 0" if c.startswith("GRBsetdblattr ObjCon") else c for c in solve_calls]
    assert tune_calls == solve_calls


def test_a_tuning_file_that_cannot_be_made_is_an_error(fake_gurobi, log, tmp_path):
    # A temporary directory whose file names would pass the longest path the system takes.
    deep = tmp_path
    while len(str(deep)) < 4096 - 300:
        deep = deep / ("d" * 200)
    deep = deep / ("d" * (4096 - 16 - len(str(deep))))
    deep.mkdir(parents=True)
    out = child("""
f = BinaryPoly({(0, 1): 2.0, (0,): -1.0})
failed = error_of(lambda: client.tune(f))
client.parameters.tune_file = os.path.join(os.environ["OUT"], "chosen.prm")
report([failed, client.tune(f)])
""", fake_gurobi, log, TMPDIR=str(deep), OUT=str(tmp_path))
    failed, chosen = out
    assert failed == ["RuntimeError", f"cannot create a tuning file in {deep}: File name too long"]
    assert chosen == str(tmp_path / "chosen.prm") and os.path.exists(chosen)
    assert os.listdir(deep) == []
    # the tuning ran; nothing was written for it
    calls = read_log(log)
    assert calls.count("GRBtunemodel start") == 2 and sum(c.startswith("GRBwrite") for c in calls) == 1


def test_a_tuning_file_is_named_whatever_its_directory_is_called(fake_gurobi, log, tmp_path):
    # Read as strict UTF-8, such a name was refused after the file was made,
    # and the file stayed where nothing named it.
    odd = tmp_path / os.fsdecode(b"tmp-\xff")
    odd.mkdir()
    out = child("""
path = client.tune(BinaryPoly({(0, 1): 2.0, (0,): -1.0}))
report([os.path.dirname(path) == os.environ["TMPDIR"], os.path.exists(path)])
""", fake_gurobi, log, TMPDIR=str(odd))
    assert out == [True, True] and len(os.listdir(odd)) == 1


@pytest.mark.parametrize("chosen", [False, True])
def test_a_tuning_file_is_removed_when_freeing_the_model_fails(fake_gurobi, log, tmp_path, chosen):
    # The file made for the tuning goes; a file the user named stays, written.
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    setting = f"client.parameters.tune_file = {str(tmp_path / 'chosen.prm')!r}\n" if chosen else ""
    out = child(setting + "report(error_of(lambda: client.tune(BinaryPoly({(0, 1): 2.0, (0,): -1.0}))))", fake_gurobi,
                log, TMPDIR=str(tmpdir), FAKEGRB_FAIL="GRBfreemodel=10005")
    assert out[0] == "RuntimeError" and out[1].startswith("10005")
    assert os.listdir(tmpdir) == []
    assert (tmp_path / "chosen.prm").exists() == chosen


def test_tune_quadratic_models(fake_gurobi, log, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    out = child("""
from corvane import BinaryQuadraticModel, BinaryIntQuadraticModel, IsingQuadraticModel, IsingIntQuadraticModel
from corvane import constraint as K
def mark(text):
    open(os.environ["FAKEGRB_LOG"], "a").write(f"-- {text}\\n")
models = {
    # Slack variables in the penalty, a weight that must not reach Gurobi.
    "binary": BinaryQuadraticModel(BinaryPoly({(0,): -1.0, (1,): -2.0, (): 3.0}),
                                   K.less_equal(BinaryPoly({(0,): 1.0, (1,): 1.0, (2,): 1.0}), 2) * 50.0),
    # Input 3 lies beyond the matrix; the constant 5 does not reach the tuned model.
    "binary int matrix": BinaryIntQuadraticModel(BinaryIntMatrix(2, [-1, 2, 0]), 5,
                                                 K.equal_to(BinaryIntPoly({(0,): 1, (3,): 1}), 1) * 7),
    "ising": IsingQuadraticModel(IsingPoly({(0,): 1.0}), K.equal_to(IsingPoly({(0,): 1.0, (1,): 1.0}), 0) * 3.0),
    "ising int matrix": IsingIntQuadraticModel(IsingIntMatrix(2, [1, 0, 0]), 9,
                                               K.equal_to(IsingIntPoly({(0,): 1, (1,): 1}), 0) * 3),
}
paths = {}
for name, model in models.items():
    mark(name)
    paths[name] = client.tune(model=model)
mark("end")
client.parameters.tune_file = os.path.join(os.environ["TMPDIR"], "chosen.prm")
report([paths, client.tune(models["binary"]), error_of(lambda: client.tune(model=BinaryPoly()))])
""", fake_gurobi, log, TMPDIR=str(tmpdir))
    paths, chosen, wrong = out
    pattern = re.compile(re.escape(str(tmpdir)) + r"/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\.prm$")
    assert all(pattern.match(p) for p in paths.values()) and len(set(paths.values())) == 4
    assert chosen == str(tmpdir / "chosen.prm") and os.path.exists(chosen)
    assert wrong[0] == "TypeError"
    calls = read_log(log)

    def section(name):
        start = calls.index(f"-- {name}") + 1
        return calls[start:next(i for i in range(start, len(calls)) if calls[i].startswith("-- "))]

    def build(name):
        return [c for c in section(name) if c.startswith(("GRBaddvars", "GRBsetdbl", "GRBaddqp", "row ", "GRBaddq"))]

    # Binary models: the logical objective alone, the constraints as Gurobi rows.
    assert build("binary") == ["GRBaddvars 3 0 B", "GRBsetdblattrelement Obj 0 -1", "GRBsetdblattrelement Obj 1 -2",
                               "GRBsetdblattr ObjCon 3", "row < 2.0000000001 0:1 1:1 2:1"]
    assert build("binary int matrix") == ["GRBaddvars 3 0 B", "GRBaddqpterms 3 0,1:2 0,2:0 1,2:0",
                                          "GRBsetdblattrelement Obj 0 -1", "GRBsetdblattrelement Obj 1 0",
                                          "GRBsetdblattrelement Obj 2 0", "GRBsetdblattr ObjCon 0", "row = 1 0:1 2:1"]
    # Ising models: the penalty in the objective (24 x0 x1 - 10 x0 - 12 x1 + 11), no constraint.
    assert sorted(build("ising")) == ["GRBaddqpterms 1 0,1:24", "GRBaddvars 2 0 B", "GRBsetdblattr ObjCon 11",
                                      "GRBsetdblattrelement Obj 0 -10", "GRBsetdblattrelement Obj 1 -12"]
    assert build("ising int matrix") == ["GRBaddvars 2 0 B", "GRBaddqpterms 1 0,1:24", "GRBsetdblattrelement Obj 0 -10",
                                         "GRBsetdblattrelement Obj 1 -12", "GRBsetdblattr ObjCon 0"]
    for name in paths:
        assert "GRBtunemodel start" in section(name) and section(name)[-1] == "GRBfreemodel"
        assert any(c.startswith(("GRBaddconstrs", "GRBaddqconstr")) for c in section(name)) == name.startswith("binary")


@pytest.mark.parametrize("entry", ["GRBnewmodel", "GRBaddvars", "GRBsetdblattrelement", "GRBaddqpterms",
                                   "GRBoptimize", "GRBgetintattr", "GRBtunemodel"])
def test_gurobi_errors_reach_python(fake_gurobi, log, entry, tmp_path):
    # A tune that succeeds (the entry is only the solve's) writes its result
    # in the temporary directory: the test's own.
    out = child("""
f = BinaryPoly({(0, 1): 1.0, (0,): -1.0})
report([error_of(lambda: client.solve(f)), error_of(lambda: client.tune(f))])
""", fake_gurobi, log, FAKEGRB_FAIL=f"{entry}=10003", TMPDIR=str(tmp_path))
    expected = ["RuntimeError", f"10003: fake failure in {entry}"]
    assert expected in out
    calls = read_log(log)
    assert calls.count("GRBnewmodel Corvane 0") == calls.count("GRBfreemodel")


def test_models_the_client_cannot_express(fake_gurobi, log):
    out = child("report(error_of(lambda: client.solve(BinaryPoly({(0, 1, 2): 1.0}))))", fake_gurobi, log)
    assert out == ["IndexError", "Poly must be quadratic"]
    # An Ising model is refused before the change to binary variables makes
    # 2^40 terms, in a solve and in a tune.
    out = child("""
s = IsingPoly({tuple(range(40)): 1.0})
report([error_of(lambda: client.solve(s)), error_of(lambda: client.tune(s))])
""", fake_gurobi, log)
    assert out == [["IndexError", "Poly must be quadratic"]] * 2


def test_non_finite_numbers_never_reach_gurobi(fake_gurobi, log):
    out = child("""
from corvane.constraint import equal_to
x = [BinaryPoly(((i,), 1.0)) for i in range(2)]
report([error_of(f) for f in [
    lambda: client.solve(BinaryPoly({(0,): 1.0, (): math.inf})),
    lambda: client.solve(BinaryPoly({(0, 1): math.nan, (0,): 1.0})),
    lambda: client.solve(BinaryMatrix([[1.0, math.inf], [0.0, 1.0]])),
    lambda: client.solve(BinaryMatrix([[1.0]]), math.nan),
    lambda: corvane.Solver(client).solve(corvane.BinaryQuadraticModel(x[0] + x[1], equal_to(x[0] * math.inf + x[1], 1))),
]])
""", fake_gurobi, log)
    assert all(e[0] == "ValueError" and "non-finite number" in e[1] for e in out), out
    calls = read_log(log)
    assert "inf" not in calls and "nan" not in calls
    assert "GRBoptimize" not in calls


def test_missing_library_then_found(fake_gurobi, log, tmp_path):
    home = tmp_path / "home"
    (home / "lib").mkdir(parents=True)
    out = run_child(PRELUDE + f"""
client.gurobi_path = {str(tmp_path / 'none.so')!r}
first = error_of(lambda: client.solve(BinaryPoly({{(0,): 1.0}})))
again = error_of(lambda: client.tune(BinaryPoly({{(0,): 1.0}})))
import shutil
shutil.copy({fake_gurobi!r}, {str(home / 'lib' / 'libgurobi95.so')!r})
found = client.solve(BinaryPoly({{(0,): -1.0}}))[0].values
report([first, again, found])
""", FAKEGRB_LOG=log, GUROBI_HOME=str(home))
    assert out[0] == out[1] == ["RuntimeError", "Gurobi not correctly loaded"]
    assert out[2] == [1]


def test_a_library_without_an_environment_stays_unusable(fake_gurobi, log, tmp_path):
    out = child(f"""
first = error_of(lambda: client.solve(BinaryPoly({{(0,): 1.0}})))
os.environ["FAKEGRB_FAIL"] = ""
client.gurobi_path = "/elsewhere/libgurobi.so"
report([first, client.solve(BinaryPoly({{(0,): -1.0}}))[0].values])
""", fake_gurobi, log, FAKEGRB_FAIL="GRBloadenv=10009")
    assert out == [["RuntimeError", "Gurobi not correctly loaded"], [1]]
    calls = read_log(log)
    # Every environment made by a failed creation or by the probe is freed;
    # only the one kept for the process remains.
    assert calls.count("GRBloadenv") == calls.count("GRBfreeenv") + 1


def test_a_library_without_an_entry_point(tmp_path, log):
    lib = build_fake(tmp_path, "libnoopt.so", defines=["FAKEGRB_NO_OPTIMIZE"])
    out = child("report(error_of(lambda: client.solve(BinaryPoly({(0,): 1.0}))))", lib, log)
    assert out[0] == "RuntimeError"
    calls = read_log(log)
    assert calls.count("GRBnewmodel Corvane 0") == calls.count("GRBfreemodel") == 1


INTERRUPT_SCRIPT = """
import time
f = BinaryPoly({(0,): -1.0})
before = signal.getsignal(signal.SIGINT)
start = time.monotonic()
err = error_of(lambda: client.%s(f))
elapsed = time.monotonic() - start
os.environ["FAKEGRB_OPT_SLEEP_MS"] = "0"
os.environ["FAKEGRB_TUNE_SLEEP_MS"] = "0"
after = client.solve(f)[0].values
report([err, elapsed, signal.getsignal(signal.SIGINT) is before, after])
"""


@pytest.mark.parametrize("call, switch", [("solve", "FAKEGRB_OPT_SLEEP_MS"), ("tune", "FAKEGRB_TUNE_SLEEP_MS")])
def test_ctrl_c_stops_the_run_and_frees_the_model(fake_gurobi, log, call, switch):
    script = PRELUDE + f"client.gurobi_path = {fake_gurobi!r}\n" + INTERRUPT_SCRIPT % call
    env = child_env(FAKEGRB_LOG=log, **{switch: "60000"})
    started = "GRBoptimize start" if call == "solve" else "GRBtunemodel start"
    sent = []

    def running(proc):
        deadline = time.monotonic() + 60
        while started not in read_log(log):
            assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
            time.sleep(0.02)
        sent.append(time.monotonic())

    stdout = interrupt_child(child_command(script), running, env=env)
    import json
    err, elapsed, restored, after = json.loads(stdout.strip().splitlines()[-1])
    assert err == ["RuntimeError", "KeyboardInterrupt"]
    assert time.monotonic() - sent[0] < 30
    assert restored and after == [1]
    calls = read_log(log)
    stop = calls.index("GRBterminate")
    assert calls[stop + 1].endswith("interrupted") and calls[stop + 2] == "GRBfreemodel"


@pytest.mark.parametrize("code, name", [("1", "LOADED"), ("14", "INPROGRESS"), ("15", "USER_OBJ_LIMIT"),
                                        ("16", "UNKNOWN")])
def test_status_names_at_the_ends_of_the_table(fake_gurobi, log, code, name):
    script = "report(digest(client.solve(BinaryPoly({(2,): 1.0}))))"
    assert child(script, fake_gurobi, log, FAKEGRB_STATUS=code)["status"][3] == name

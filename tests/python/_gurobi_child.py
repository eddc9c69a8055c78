"""Helpers of the Gurobi client tests.

The loaded Gurobi library is process-wide and a successful load is final, so
every test that loads one runs its script in a child interpreter. The stand-in
library (tests/fake_gurobi/fake_gurobi.c) is compiled here with the system's C
compiler into a temporary directory.
"""
import json
import os
import subprocess
import sys
import textwrap

from _native import compile_shared

FAKE_SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_gurobi", "fake_gurobi.c")

# Every switch of the stand-in, cleared for a child unless the test sets it.
FAKE_SWITCHES = (
    "FAKEGRB_LOG", "FAKEGRB_FAIL", "FAKEGRB_OPT_SLEEP_MS", "FAKEGRB_TUNE_SLEEP_MS", "FAKEGRB_STATUS",
    "FAKEGRB_NOSOL", "FAKEGRB_X", "FAKEGRB_RUNTIME", "FAKEGRB_OBJVAL", "FAKEGRB_TUNE_RESULTS", "GUROBI_HOME",
)


# Functions every child script of the Gurobi tests uses: `report` prints the
# child's answer (the JSON line run_child reads), `error_of` turns a failing
# call into [exception type, message].
CHILD_HELPERS = """
import json
def report(value):
    print(json.dumps(value))
def error_of(call):
    try:
        call()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return None
"""


def build_fake(directory, name="libfakegurobi.so", defines=()):
    path = compile_shared(FAKE_SOURCE, os.path.join(str(directory), name),
                          flags=["-std=c11", "-O1", "-fvisibility=hidden", *[f"-D{d}" for d in defines]])
    if path is None:
        raise RuntimeError("no C compiler to build the Gurobi stand-in")
    return path


def child_env(**overrides):
    env = {k: v for k, v in os.environ.items() if k not in FAKE_SWITCHES}
    env.update({k: str(v) for k, v in overrides.items() if v is not None})
    return env


def child_command(script):
    return [sys.executable, "-c", textwrap.dedent(script)]


def run_child(script, timeout=120, **env):
    """Runs the script in a child interpreter; it reports by printing one JSON
    value as its last line, which is returned."""
    proc = subprocess.run(child_command(script), env=child_env(**env), capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"child failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n") for line in f]

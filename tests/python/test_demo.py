"""The README's demo runs end to end on this machine."""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_demo_solves_its_tour():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py")], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    assert re.fullmatch(r"36 binary variables, 12 one-hot constraints, 36 logical variables, \d+ terms",
                        lines["problem"])
    tour = lines["tour"].split(" -> ")
    assert len(tour) == 7 and tour[0] == tour[-1] == "Aldgate" and len(set(tour)) == 6
    length, shortest = lines["length"].replace(")", "").split(" (shortest by brute force: ")
    assert float(length) >= float(shortest) - 1e-9
    # The solver's energy is the tour's length: the caller's objective, without the penalties.
    assert lines["energy"] == f"{length} (feasible: True)"
    assert re.fullmatch(r"annealer run \d+ ms, whole solve \d+ ms", lines["time"])

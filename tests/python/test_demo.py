"""The README's demo runs end to end on this machine."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_demo_solves_its_tour():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py")], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    assert lines["problem"].startswith("36 binary variables, 12 one-hot constraints")
    assert lines["tour"].count("->") == 6
    length, shortest = lines["length"].replace(")", "").split(" (shortest by brute force: ")
    assert float(length) >= float(shortest) - 1e-9

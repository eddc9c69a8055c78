"""Running test code in a fresh interpreter, so that a crash is one failed test."""
import subprocess
import sys
import textwrap


def run_child(code, timeout=120):
    """Runs code in a fresh interpreter, so that a crash is one failed test."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout)
    assert out.returncode == 0, out.stderr
    return out.stdout

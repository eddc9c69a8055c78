"""Shared libraries that tests build from their own C or C++ source."""
import shutil
import subprocess


def compile_shared(source, out, *, cxx=False, flags=()):
    """Compiles `source` into the shared library `out` and returns `out`, or
    None when the machine has no compiler for the language."""
    names = ("c++", "g++") if cxx else ("cc", "gcc")
    compiler = next((found for found in map(shutil.which, names) if found), None)
    if compiler is None:
        return None
    subprocess.run([compiler, "-shared", "-fPIC", *flags, str(source), "-o", str(out)], check=True)
    return out

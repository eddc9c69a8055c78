import subprocess
import sys

import pytest

from _child import run_child
import corvane


def test_version_and_doc():
    assert corvane.__version__ == "0.7.0"
    assert corvane.__doc__ is None


def test_submodules_are_registered():
    assert sys.modules["corvane.constraint"] is corvane.constraint
    assert sys.modules["corvane.client"] is corvane.client
    assert sys.modules["corvane.client.ocean"] is corvane.client.ocean
    assert corvane.client.ocean.__name__ == "corvane.client.ocean"


def test_import_in_a_fresh_interpreter():
    out = subprocess.run([sys.executable, "-c", "import corvane.client.ocean as o; print(o.__name__)"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "corvane.client.ocean"


REFUSED = "module corvane does not support loading in subinterpreters"
MAIN_ONLY = "corvane works in the main interpreter only"

# Before 3.13 the module refuses a sub-interpreter's import itself (3.12 would
# refuse it first in a sub-interpreter made isolated, its default, so the
# sub-interpreters here are made shared as 3.11's are). From 3.13
# on Python refuses it in an isolated sub-interpreter; in a legacy one it
# runs the module's initialisation in the main interpreter and hands the
# sub-interpreter a copy, as it does once the main interpreter has imported
# the module.
if sys.version_info >= (3, 13):
    SUB_INTERPRETERS = "_interpreters"
    SUB_IMPORT = """
import _interpreters as interpreters
for kind in ("isolated", "legacy"):
    sub = interpreters.create(kind)
    failed = interpreters.run_string(sub, "import corvane; print(corvane.BinaryPoly({(0,): 2.0}) * 3, flush=True)")
    if failed is not None:
        print(failed.type.__name__ + ": " + failed.msg, flush=True)
    interpreters.destroy(sub)
"""
    SUB_SEEN = ["ImportError: " + REFUSED, "RuntimeError: " + MAIN_ONLY]
    # A sub-interpreter that Python hands a copy of an imported module.
    SUB_WITH_A_COPY = 'import _interpreters as interpreters\nsub = interpreters.create("legacy")\n'
else:
    SUB_INTERPRETERS = "_xxsubinterpreters"
    SUB_IMPORT = """
import _xxsubinterpreters as interpreters
sub = interpreters.create(isolated=False)
try:
    interpreters.run_string(sub, "import corvane")
except interpreters.RunFailedError as e:
    print(e)
interpreters.destroy(sub)
"""
    SUB_SEEN = ["<class 'ImportError'>: " + REFUSED]
    SUB_WITH_A_COPY = "import _xxsubinterpreters as interpreters\nsub = interpreters.create(isolated=False)\n"


def test_a_sub_interpreter_is_refused_and_the_main_one_still_imports():
    # The library's interpreter state is made through the main interpreter's
    # thread state: an import in a sub-interpreter (a WSGI server's
    # application group, for one) waited for a lock its own thread held.
    pytest.importorskip(SUB_INTERPRETERS)
    code = SUB_IMPORT + """
import corvane
print(corvane.BinaryPoly({(0,): 2.0}))
"""
    assert run_child(code, timeout=60).splitlines() == SUB_SEEN + ["2 q_0"]


def test_a_sub_interpreter_given_a_copy_of_the_module_is_refused_its_calls():
    # Once the main interpreter has imported the module, Python hands a
    # sub-interpreter a copy. A call there that reached the binding library's
    # state (a numpy argument, for one) waited for the lock its own thread
    # held; every call is refused instead, and the main interpreter goes on.
    # So are the polynomial classes' own fast slots (a construction from
    # term values, the making of a subclass), which a numpy number hung too.
    pytest.importorskip(SUB_INTERPRETERS)
    calls = """
import corvane
try:
    import numpy
    rows = numpy.array([[1.0, 2.0], [0.0, 1.0]])
except ImportError:
    rows = [[1.0, 2.0], [0.0, 1.0]]
for call in (lambda: corvane.BinaryMatrix(rows), lambda: str(corvane.BinaryPoly({(0,): 2.0}) * 3),
             lambda: corvane.gen_symbols(corvane.BinaryPoly, 2), lambda: corvane.BinaryPoly(((0,), rows[0][0])),
             lambda: corvane.BinaryIntPoly(((0,), 2)), lambda: type("S", (corvane.BinaryPoly,), {})):
    try:
        call()
        print("no error", flush=True)
    except RuntimeError as e:
        print(e, flush=True)
"""
    code = f"""
import warnings
warnings.simplefilter("ignore")
import corvane
{SUB_WITH_A_COPY}interpreters.run_string(sub, {calls!r})
interpreters.destroy(sub)
print(corvane.BinaryPoly({{(0,): 2.0}}))
"""
    assert run_child(code, timeout=60).splitlines() == [MAIN_ONLY] * 6 + ["2 q_0"]


# ---- error texts ---------------------------------------------------------------------------

def _claims_to_be_a_client():
    class Liar:
        @property
        def __class__(self):
            return corvane.client.VeltrineClient
    corvane.Solver().client = Liar()


_X = corvane.BinaryPoly(((0,), 1.0), ((1,), 1.0))
_C = corvane.constraint.equal_to(_X, 1)

CAST_FAILURES = {
    "is_satisfied callable": lambda: _C.is_satisfied(lambda i: 0.5),
    "decode callable": lambda: _X.decode(lambda i: "1"),
    "check_constraints callable": lambda: corvane.BinaryQuadraticModel(_X, _C).check_constraints(lambda i: 0.5),
    "constraint list of a constraint": lambda: corvane.BinaryConstraints([_C]),
    "matrix compared with rows": lambda: corvane.BinaryMatrix(2) == [[0, "x"], [0, 0]],
    "solver client that only claims its class": _claims_to_be_a_client,
}


@pytest.mark.parametrize("call", CAST_FAILURES.values(), ids=CAST_FAILURES.keys())
def test_values_that_do_not_load_raise_the_documented_cast_text(call):
    with pytest.raises(RuntimeError) as e:
        call()
    assert str(e.value) == "Unable to cast Python instance to C++ type (compile in debug mode for details)"


@pytest.mark.parametrize("subscripts, label", [("ij->\u00e9\u00e9", "\\xa9"), ("ij->\u00e9\u00e8", "\\xc3"),
                                               ("ij->\x00\x00", "\\x00"), ("ij->\x1f\x1f", "\\x1f"),
                                               ("ij->\x7f\x7f", "\\x7f"), ("ij->  ", " ")])
def test_messages_naming_a_byte_of_the_callers_text_stay_messages(subscripts, label):
    # A label is one byte of the subscripts; a message naming a lone byte of a
    # UTF-8 character is shown with the byte escaped, not lost to a decoding
    # error, and a control byte too, where a NUL cut the message short; a
    # space, the first byte that is not one, stands as it is.
    m = corvane.BinaryPolyArray([[1, 2], [3, 4]])
    with pytest.raises(ValueError) as e:
        corvane.einsum(subscripts, m)
    assert type(e.value) is ValueError
    assert str(e.value) == f"einstein sum subscripts string includes output subscript '{label}' multiple times"


# ---- interrupts raised by an argument's own conversion ----------------------------------------

class _Interrupting:
    """A number whose own conversions are interrupted (Ctrl-C while they run)."""
    def __index__(self):
        raise KeyboardInterrupt

    def __float__(self):
        raise KeyboardInterrupt

    def __iter__(self):
        raise KeyboardInterrupt


class _InterruptingOnce:
    """An index interrupted the first time only: a conversion tried twice must not lose it."""
    def __init__(self):
        self.calls = 0

    def __index__(self):
        self.calls += 1
        if self.calls == 1:
            raise KeyboardInterrupt
        return 3


class _ArrayInterrupting:
    """An array-like object whose conversion to an array is interrupted."""
    def __array__(self, *args, **kwargs):
        raise KeyboardInterrupt


_N = _Interrupting()
_AN = _ArrayInterrupting()
_A = corvane.gen_symbols(corvane.BinaryPoly, 2, 2)

INTERRUPTED = {
    "product with a number": lambda: _X * _N,
    "decode list": lambda: _X.decode([_N, 1]),
    "decode callable": lambda: _X.decode(lambda i: _N),
    "change_variables callable": lambda: _X.change_variables(lambda i: _N),
    "constraint bound": lambda: corvane.constraint.less_equal(_X, _N),
    "is_satisfied callable": lambda: _C.is_satisfied(lambda i: _N),
    "array index": lambda: _A[_N],
    "array item assignment": lambda: _A.__setitem__((_N, 0), 1.0),
    "array reshape": lambda: _A.reshape(_N),
    "array of an iterable": lambda: corvane.BinaryPolyArray(_N),
    "constraint list of an iterable": lambda: corvane.BinaryConstraints(_N),
    "matrix index": lambda: corvane.BinaryMatrix(2)[_N, 0],
    "matrix item assignment": lambda: corvane.BinaryMatrix(2).__setitem__((0, 0), _N),
    "matrix energy": lambda: corvane.BinaryMatrix(2).evaluate([_N, 1]),
    "matrix of an array-like": lambda: corvane.BinaryMatrix(_AN),
    "matrix energy of an array-like": lambda: corvane.BinaryIntMatrix(2).evaluate(_AN),
    "matrix compared with an array-like": lambda: corvane.IsingMatrix(2) == _AN,
    "polynomial of a term, once": lambda: corvane.BinaryPoly(((_InterruptingOnce(),), 1.0)),
    "polynomial of a dict, once": lambda: corvane.BinaryPoly({(_InterruptingOnce(),): 1.0}),
    "subclass polynomial, once": lambda: type("Sub", (corvane.IsingPoly,), {})({(_InterruptingOnce(),): 1.0}),
}


@pytest.mark.parametrize("call", INTERRUPTED.values(), ids=INTERRUPTED.keys())
def test_an_interrupt_in_an_arguments_conversion_passes_through(call):
    # Turned into "incompatible function arguments" or a cast error, Ctrl-C
    # would be lost.
    with pytest.raises(KeyboardInterrupt):
        call()

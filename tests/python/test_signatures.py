"""Signatures shown by help() and by the TypeError of a wrong call name Python
classes only, never C++ types. The walk covers every public class and function
of the modules, so that a class added later is checked as soon as it lands."""
import re

import pytest

import corvane

MODULES = [corvane, corvane.constraint, corvane.client]
if hasattr(corvane.client, "ocean"):
    MODULES.append(corvane.client.ocean)

# A line pybind11 writes for a definition: "name(...) -> result", numbered
# ("3. name(...)") when a name has several overloads, or "(arg0: ...) -> result"
# for a property's accessor.
SIGNATURE = re.compile(r"^\s*(?:\d+\.\s+)?(?:[A-Za-z_][\w.]*)?\(.*\)(?:\s*->.*)?\s*$")

# C++ spellings: a namespace qualifier (liborv::, std::, corvane::, ...),
# decltype, a template argument list, a pointer or reference, C++ type words.
CPP = re.compile(r"[A-Za-z_]\w*::\w|\bdecltype\b|\bnullptr|[A-Za-z_]\w*<|\w\s*[*&](?![*\w])|"
                 r"\b(?:unsigned|long long|char const|const char|size_t)\b")


def public_members():
    """(qualified name, object) for every public function and class of the
    modules, every member a class defines itself (methods, operators,
    properties' accessors) and the classes nested in them."""
    seen = set()
    out = []

    def visit(name, obj):
        if id(obj) in seen:
            return
        seen.add(id(obj))
        out.append((name, obj))
        if isinstance(obj, type):
            for attr, value in vars(obj).items():
                if attr in ("__doc__", "__module__", "__dict__", "__weakref__", "__qualname__"):
                    continue
                if isinstance(value, property):
                    for accessor in ("fget", "fset"):
                        if getattr(value, accessor) is not None:
                            visit(f"{name}.{attr}.{accessor}", getattr(value, accessor))
                else:
                    visit(f"{name}.{attr}", value)

    for module in MODULES:
        for attr in dir(module):
            value = getattr(module, attr)
            if not attr.startswith("_") and (isinstance(value, type) or callable(value)):
                visit(f"{module.__name__}.{attr}", value)
    return out


def cpp_spellings(text):
    return [line.strip() for line in (text or "").splitlines() if SIGNATURE.match(line) and CPP.search(line)]


def test_the_walk_reaches_the_areas():
    names = {name for name, _ in public_members()}
    for expected in ("corvane.BinaryPoly.__add__", "corvane.BinaryConstraint.__add__", "corvane.BinaryMatrix.__add__",
                     "corvane.BinaryQuadraticModel.input_matrix.fget", "corvane.Solver.solve",
                     "corvane.constraint.equal_to", "corvane.client.ExternalProcessClient.solve",
                     "corvane.client.ExternalProcessClientResult.timing.fget"):
        assert expected in names


@pytest.mark.parametrize("line", [
    "1. f(self: corvane.BinaryPoly, arg0: liborv::Poly<liborv::Binary, int>) -> corvane.BinaryPoly",
    "(arg0: corvane.X) -> std::vector<int, std::allocator<int> >",
    "f(arg0: corvane::TermObject) -> None",
    "f() -> liborv::client::Timing<X, decltype(nullptr)>",
    "f(arg0: Poly<Binary, int>) -> None",
])
def test_the_check_recognises_cpp_spellings(line):
    assert cpp_spellings(line) == [line]


@pytest.mark.parametrize("text", [
    "f(self: corvane.BinaryPoly, ascending: bool = True) -> corvane.IsingPoly",
    "2. f(self: corvane.X, *args, **kwargs) -> list[corvane.client.ClientSolution] | None",
    "f(arg0: typing.SupportsInt | typing.SupportsIndex, method: corvane.IntegerEncodingMethod = "
    "<IntegerEncodingMethod.Default: 5>) -> dict[int, float]",
    ".. admonition:: Example\n.. code-block:: python\n    x = corvane.BinaryPoly((1, 2.0))",
])
def test_the_check_passes_python_names(text):
    assert cpp_spellings(text) == []


def test_no_signature_names_a_cpp_type():
    offending = {}
    for name, obj in public_members():
        lines = cpp_spellings(getattr(obj, "__doc__", None))
        if lines:
            offending[name] = lines
    report = "\n".join(f"{name}:\n    " + "\n    ".join(lines) for name, lines in sorted(offending.items()))
    assert not offending, f"{len(offending)} members show C++ types in their signatures:\n{report}"


def _wrong_calls():
    p = corvane.BinaryPoly((0, 1.0))
    return [
        ("ExternalProcessClient.solve", lambda: corvane.client.ExternalProcessClient("x").solve("text"),
         "-> corvane.client.ExternalProcessClientResult | None"),
        ("BinaryPoly.to_Ising", lambda: p.to_Ising(ascending="text"), "-> corvane.IsingPoly"),
        ("BinaryQuadraticModel.input_matrix", lambda: corvane.BinaryQuadraticModel.input_matrix.fget("text"),
         "(arg0: corvane.BinaryQuadraticModel) -> tuple[corvane.BinaryMatrix, float]"),
    ]


@pytest.mark.parametrize("case", range(len(_wrong_calls())))
def test_a_wrong_call_lists_python_classes(case):
    name, call, expected = _wrong_calls()[case]
    with pytest.raises(TypeError) as error:
        call()
    message = str(error.value)
    assert "incompatible function arguments" in message, name
    assert expected in message, name
    assert not [line for line in message.splitlines() if CPP.search(line)], message

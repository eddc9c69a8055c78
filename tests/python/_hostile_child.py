"""The child side of test_hostile_inputs.py: calls every public class and
function of one family with hostile arguments, in a child interpreter.

    python _hostile_child.py FAMILY SEED LOG

Every call must return or raise an Exception; anything else (a crash, an
abort, a hang) ends this process, and the last line of LOG names the call that
was running. Address space is limited, so that a runaway allocation fails with
MemoryError instead of taking the machine; a member whose calls run longer
than MEMBER_LIMIT seconds is taken for a hang.

Nothing here reaches the network or starts a program other than the tiny
answering script: PATH is emptied before the module is loaded, the HTTP
clients point at a closed port of 127.0.0.1 and their addresses are never changed,
and the process runs in a temporary directory, where dump files may land.
"""
import faulthandler
import math
import os
import random
import resource
import sys

import numpy as np
from numpy.lib.stride_tricks import as_strided

# Left out of the values: endless iterators. Whatever takes an iterable drains
# it, as list() does, until memory runs out; that is the request, not a fault.
ADDRESS_SPACE = 4 << 30
MEMBER_LIMIT = 60
PAIRS_PER_MEMBER = 16  # seeded random pairs of values per member

# Members not called: Python's own machinery, and the addresses and proxies
# of the HTTP clients, which must keep pointing at 127.0.0.1.
SKIPPED = {
    "__new__", "__init_subclass__", "__class__", "__subclasshook__", "__getattribute__", "__setattr__",
    "__delattr__", "__dir__", "__reduce__", "__reduce_ex__", "__sizeof__", "__format__", "__doc__",
    "__module__", "__dict__", "__weakref__", "__getstate__",
}
SKIPPED_BY_CLASS = {"VeltrineClient": {"url", "proxy"}, "ToshibaClient": {"url", "proxy"},
                    "ABSClient": {"url", "proxy"}, "HitachiClient": {"url", "proxy"},
                    "FujitsuDA3SolverClient": {"url", "proxy"},
                    "FujitsuDASolverExpertClient": {"url", "proxy"}, "FujitsuDA2PTSolverClient": {"url", "proxy"}}


# ---- hostile values -----------------------------------------------------------------------

class Boom(Exception):
    pass


def boom(*args, **kwargs):
    raise Boom("boom")


class RaisingIndex:
    def __index__(self):
        raise Boom("__index__")

    def __int__(self):
        raise Boom("__int__")


class HugeIndex:
    def __index__(self):
        return 2**70


class NegativeIndex:
    def __index__(self):
        return -5


class RaisingFloat:
    def __float__(self):
        raise Boom("__float__")


class NanFloat:
    def __float__(self):
        return math.nan


class LongerThanItems:  # __len__ promises 10**9 items, __getitem__ has 2
    def __len__(self):
        return 10**9

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return 1


class RaisingItems:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise Boom("__getitem__")

    def __iter__(self):
        raise Boom("__iter__")


class EndlessLength:  # __len__ is sys.maxsize and every item exists
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        return 0


class RaisingLength:
    def __len__(self):
        raise Boom("__len__")

    def __getitem__(self, i):
        return 0


class ContainsItself:  # each of its two items is itself
    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return self


class RaisingCompare:
    def __eq__(self, other):
        raise Boom("__eq__")

    def __hash__(self):
        raise Boom("__hash__")


class RaisingText:
    def __str__(self):
        raise Boom("__str__")

    def __repr__(self):
        raise Boom("__repr__")


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class ListLyingLength(list):
    def __len__(self):
        return 100


class DictRaisingViews(dict):
    def items(self):
        raise Boom("items")

    def keys(self):
        raise Boom("keys")

    def __iter__(self):
        raise Boom("__iter__")


def nested(depth, kind=list):
    value = kind()
    for _ in range(depth):
        value = kind([value])
    return value


def hostile_values():
    self_list = [1]
    self_list.append(self_list)
    self_twice = []
    self_twice += [self_twice, self_twice]
    self_dict = {}
    self_dict[0] = self_dict
    numbers = [
        None, True, False, 0, 1, 2, -1, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32, 2**63, 2**64,
        -2**64, 10**12, 10**100, 0.5, -0.0, math.nan, math.inf, -math.inf, 1e308, 5e-324, complex(1, 1),
        IntSub(3), FloatSub(2.5), RaisingIndex(), HugeIndex(), NegativeIndex(), RaisingFloat(), NanFloat(),
        np.float64("nan"), np.int64(-1), np.uint32(2**32 - 1),
    ]
    texts = ["", "abc", "\x00", "é", StrSub("s"), b"", b"ab", bytearray(b"ab"), memoryview(b"ab")]
    others = [RaisingCompare(), RaisingText(), object(), type, Ellipsis, slice(None), slice(0, 2**64),
              slice(-10**20, 10**20, -1), slice(0, 3, 0)]
    sequences = [
        [], (), [0], [1, 2], (0, 1, 2.0), [0.5, "x"], [None], [[0, 1], 2], ((0, 1), 2.0), (2**32 - 1, 1.0),
        ((2**32 - 1, 0), 1), (-1, 1), [2**64], [[[[1]]]], nested(10000), nested(10000, tuple), self_list,
        self_twice, ListLyingLength([1, 2]), LongerThanItems(), RaisingItems(), EndlessLength(), RaisingLength(),
        ContainsItself(), iter([1, 2]), range(3), range(2**40), range(-5, 5), set([1, 2]),
        [[0] * 3] * 3, [[1, 2], [3]], [[1, 2, 3], [4, 5], [6]], [[0.5] * 2] * 2, [math.nan] * 4, [2**40] * 4,
        [[2**40] * 2] * 2, [1, 0, 1], [RaisingIndex()], [RaisingFloat()], [NanFloat()],
    ]
    dicts = [
        {}, {0: 1}, {(0, 1): 1.5}, {(): 2}, {(2**32 - 1,): 1}, {(2**32,): 1}, {-1: 1}, {"a": 1}, {0: math.nan},
        {0: RaisingFloat()}, {RaisingIndex(): 1}, {(0, RaisingIndex()): 1}, self_dict, DictRaisingViews({0: 1}),
        {0: [1, 2]}, {0: {0: 1}},
    ]
    base = np.arange(64.0)
    arrays = [
        np.array(5.0), np.zeros((0, 0)), np.zeros(0), np.zeros((0, 3)), np.arange(16.0).reshape(4, 4)[::2, ::2],
        np.arange(16.0).reshape(4, 4)[::-1, ::-1], np.zeros((2, 2), dtype=object),
        np.array([[None, 1], [2, 3]], dtype=object), np.zeros((2, 2), dtype=np.complex128),
        np.ones((2, 2), dtype=bool), np.full((2, 2), 2**63, np.uint64), np.zeros((2, 2), np.float16),
        np.zeros((2, 2), ">f8"), np.zeros((2, 2), "U3"), np.zeros((2, 2), [("a", "i4"), ("b", "f8")]),
        np.zeros((2, 2), "M8[s]"), np.zeros((2, 2, 2)), np.broadcast_to(np.arange(3.0), (3, 3)),
        as_strided(base, shape=(2, 2), strides=(8 * 30, 8 * 7)), np.asfortranarray(np.arange(9.0).reshape(3, 3)),
        np.full((2, 2), np.nan), np.full(3, 2**40, np.int64), np.arange(3, dtype=np.int8),
        np.arange(6.0).reshape(2, 3), np.array([1, 0, 1], dtype=np.int32), np.zeros((1, 1, 1, 1)),
    ]
    callables = [boom, lambda *a, **k: None, lambda *a, **k: math.nan, lambda *a, **k: 2**70, lambda *a, **k: "x",
                 lambda *a, **k: 1, lambda *a, **k: (1, 2), lambda *a, **k: RaisingIndex(), len]
    return numbers + texts + others + sequences + dicts + arrays + callables


# ---- samples of every class ------------------------------------------------------------------

def answering_script():
    path = os.path.abspath("answer.sh")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("#!/bin/sh\n/bin/cat > /dev/null\necho 1 0 1\n")
        os.chmod(path, 0o755)
    return path


def samples():
    """A fresh object of every class, by class name (several for some)."""
    import corvane
    import corvane.client as client
    import corvane.constraint as cc

    out = {}

    def add(obj):
        out.setdefault(type(obj).__name__, []).append(obj)

    polys = {}
    for kind in ("Binary", "BinaryInt", "Ising", "IsingInt"):
        c1, c2 = (1, 2) if kind.endswith("Int") else (1.5, 2.0)
        poly = getattr(corvane, kind + "Poly")
        polys[kind] = poly({(0, 1): c1, (2,): -c2, (): 3})
        add(polys[kind])
        add(poly())
        add(poly({(0, 1, 2): c1, (1,): c2}))
        matrix = getattr(corvane, kind + "Matrix")(3)
        matrix[0, 1] = 1
        matrix[1, 2] = 2
        add(matrix)
        add(getattr(corvane, kind + "Matrix")(0))
        linear = poly({(0,): 1, (1,): 1, (2,): 1})
        equal = cc.equal_to(polys[kind], c1, "label")
        add(equal)
        add(cc.less_equal(linear, 2))
        add(cc.one_hot(linear))
        term = getattr(corvane, kind + "ConstraintTerm")
        terms = getattr(corvane, kind + "Constraints")()
        terms.append(term(equal, c2))
        terms.append(term(cc.clamp(linear, 0, 2), c1))
        add(terms)
        add(term(equal, c2))
        add(terms[0])  # a view into the list
        model = getattr(corvane, kind + "QuadraticModel")(polys[kind] * polys[kind], terms)
        add(model)
        add(model.input_constraints[0])  # a term reference into the model
        add(getattr(corvane, kind + "QuadraticModel")(matrix, 1))
        arrays = getattr(corvane, kind + "PolyArray")
        symbols = corvane.gen_symbols(poly, 2, 3)
        add(symbols)
        add(arrays([polys[kind], poly(), 2]))
        add(arrays(()))
        add(arrays((0, 2)))
        block = arrays([[polys[kind], 1, 2], [poly(), 3, 4]])
        add(block.T)  # views at every level, with offsets and negative strides
        add(block[1:, ::-1])
        add(block[0][None,])
        add(block[::-1].view())
        add(block.view()[:, 1:].T)
        add(block.view().view().view())
        add(arrays((2, 2, 2))[1].view().T)
        add(arrays((0, 3)).view().view().view())
        generator = getattr(corvane, kind + "SymbolGenerator")
        add(generator())
        add(generator(4294967290))

    program = client.ExternalProcessClient(answering_script())
    program.parameters.timeout = 5000
    add(program)
    add(program.parameters)
    add(client.GurobiClient())
    add(client.GurobiClient().parameters)
    veltrine = client.VeltrineClient(url="http://127.0.0.1:1")
    veltrine.parameters.timeout = 10
    add(veltrine)
    add(veltrine.parameters)
    toshiba = client.ToshibaClient(url="http://127.0.0.1:1")
    toshiba.parameters.timeout = 10
    add(toshiba)
    add(toshiba.parameters)
    add(client.ToshibaClientTspData("1 2"))
    add(client.ToshibaClientQapData(b"\x00"))
    add(client.ToshibaClientShiftData("{}"))
    abs_client = client.ABSClient(url="http://127.0.0.1:1")
    abs_client.parameters.timeout = 1
    add(abs_client)
    add(abs_client.parameters)
    hitachi = client.HitachiClient(url="http://127.0.0.1:1")
    add(hitachi)
    add(hitachi.parameters)
    add(hitachi.parameters.outputs)
    da3 = client.FujitsuDA3SolverClient(url="http://127.0.0.1:1")
    da3.parameters.time_limit_sec = 1
    add(da3)
    add(da3.parameters)
    # One v1 and one v2 client: the eight share one template.
    for name in ("FujitsuDASolverExpertClient", "FujitsuDA2PTSolverClient"):
        fujitsu = getattr(client, name)(url="http://127.0.0.1:1")
        fujitsu.parameters.number_iterations = 1
        add(fujitsu)
        add(fujitsu.parameters)
    if OCEAN:
        # The Ocean packages with D-Wave's cloud replaced by their mocks
        # (_ocean_mocks.py); the url points at a closed local port all the same.
        from corvane.client import ocean
        for cls, solver_name in ((ocean.DWaveSamplerClient, "DW_2000Q_VFYC_6"), (ocean.LeapHybridSamplerClient, "")):
            c = cls(token="tok", solver=solver_name, url="http://127.0.0.1:1")
            add(c)
            add(c.parameters)
            result = c.solve(corvane.BinaryPoly({(0, 4): 1.0, (0,): -1.0}))
            add(result)
            add(result.timing)
        add(corvane.Solver(ocean.DWaveSamplerClient(token="tok", solver="DW_2000Q_6", url="http://127.0.0.1:1")))
    solver = corvane.Solver(program)
    add(solver)
    for kind in ("Binary", "BinaryInt"):
        result = solver.solve(polys[kind])
        add(result)
        add(result[0])
        add(solver.logical_result)
        add(solver.logical_result[0])
        add(solver.client_result)
        add(solver.client_result[0])
        add(solver.client_result.timing)
    return out


# ---- the sweep -----------------------------------------------------------------------------------

KINDS = ("Binary", "BinaryInt", "Ising", "IsingInt")


def of_every_kind(*suffixes):
    return tuple(kind + suffix for suffix in suffixes for kind in KINDS)


FAMILIES = {
    "poly": of_every_kind("Poly"),
    "matrix": of_every_kind("Matrix"),
    "constraint": of_every_kind("Constraint", "ConstraintTerm"),
    "constraint_list": of_every_kind("Constraints", "ConstraintTermRef"),
    "model": of_every_kind("QuadraticModel"),
    "solver": ("Solver", "SolverResult", "SolverResultInt", "SolverSolution", "SolverSolutionInt",
               "LogicalResult", "LogicalSolution"),
    "client": ("ExternalProcessClient", "ExternalProcessClientParameters", "ExternalProcessClientResult",
               "ExternalProcessClientResultTiming", "ClientSolution", "GurobiClient", "GurobiClientParameters",
               "VeltrineClient", "VeltrineClientParameters", "ToshibaClient", "ToshibaClientParameters",
               "ToshibaClientTspData", "ToshibaClientQapData", "ToshibaClientShiftData", "ABSClient",
               "ABSClientParameters", "HitachiClient", "HitachiClientParameters", "HitachiClientParametersOutputs",
               "FujitsuDA3SolverClient", "FujitsuDA3SolverClientParameters", "FujitsuDASolverExpertClient",
               "FujitsuDASolverExpertClientParameters", "FujitsuDA2PTSolverClient",
               "FujitsuDA2PTSolverClientParameters"),
    "ocean": ("DWaveSamplerClient", "DWaveSamplerClientQuantumSolverParametersOcean", "DWaveSamplerClientResult",
              "DWaveSamplerClientResultTiming", "LeapHybridSamplerClient",
              "LeapHybridSamplerClientLeapHybridSolverParameters", "LeapHybridSamplerClientResult",
              "LeapHybridSamplerClientResultTiming"),
    "array": of_every_kind("PolyArray", "PolyArrayView1", "PolyArrayView2", "PolyArrayView3")
    + tuple(kind + "SymbolGenerator" for kind in KINDS),
    "functions": (),
}


def public_class(name):
    import corvane
    import corvane.client as client
    import corvane.client.ocean as ocean
    return getattr(corvane, name, None) or getattr(client, name, None) or getattr(ocean, name)


def module_functions():
    import corvane
    import corvane.constraint as cc
    names = [(corvane, n) for n in ("convert_to_matrix", "intersection", "pair_sum", "product", "replace_all",
                                    "sum_poly", "symmetric_difference", "union", "einsum", "decode_solution",
                                    "gen_symbols", "SymbolGenerator")]
    names += [(cc, n) for n in ("clamp", "equal_to", "greater_equal", "less_equal", "one_hot", "penalty")]
    return [(module.__name__ + "." + n, getattr(module, n)) for module, n in names]


def by_design_slow(member, args):
    # A power is that many products, without limit, and takes the time it
    # asks for.
    return member in ("__pow__", "__ipow__") and any(isinstance(a, int) and abs(a) > 64 for a in args)


def describe(value):
    try:
        text = repr(value)
    except Exception:
        text = "<unprintable>"
    if len(text) > 80:
        text = text[:80] + "..."
    return type(value).__name__ + ":" + text


class Sweep:
    def __init__(self, seed, log_path):
        self.random = random.Random(seed)
        self.log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        # Each call takes no value, one hostile value, or two values drawn
        # from the hostile values and one object of every class.
        self.hostile = [(v, describe(v)) for v in hostile_values()]
        self.operands = self.hostile + [(objects[0], describe(objects[0])) for objects in samples().values()]
        self.calls = 0
        self.objects = []

    def argument_lists(self):
        yield ()
        for value in self.hostile:
            yield (value,)
        for _ in range(PAIRS_PER_MEMBER):
            yield tuple(self.operands[self.random.randrange(len(self.operands))] for _ in range(2))

    def call(self, label, fn, fixed, args):
        text = label + "(" + ", ".join(d for _, d in args) + ")\n"
        os.write(self.log, text.encode("utf-8", "replace"))
        try:
            result = fn(*fixed, *(v for v, _ in args))
            repr(result)
            str(result)
        except Exception:
            pass
        self.calls += 1

    def sweep_callable(self, label, fn, fixed=()):
        faulthandler.dump_traceback_later(MEMBER_LIMIT, exit=True)
        for args in self.argument_lists():
            if by_design_slow(label.rsplit(".", 1)[-1], [v for v, _ in args]):
                continue
            self.call(label, fn, fixed, args)
        faulthandler.cancel_dump_traceback_later()

    def sweep_class(self, name):
        cls = public_class(name)
        # Objects of this class to call members on; made once per class, so
        # changes made by one member are seen by the next.
        self.objects = samples()[name]
        self.sweep_callable(name, cls)
        skipped = SKIPPED | SKIPPED_BY_CLASS.get(name, set())
        for member in sorted(dir(cls)):
            if member in skipped:
                continue
            label = name + "." + member
            attribute = getattr(cls, member)
            if isinstance(attribute, property):
                faulthandler.dump_traceback_later(MEMBER_LIMIT, exit=True)
                for args in self.argument_lists():
                    obj = self.fresh(name)
                    if args:
                        self.call(label + " = ", lambda v: setattr(obj, member, v), (), args[:1])
                    else:
                        self.call(label, lambda: getattr(obj, member), (), ())
                faulthandler.cancel_dump_traceback_later()
                continue
            if not callable(attribute):
                continue
            self.sweep_callable(label, attribute, (self.fresh(name),))

    def fresh(self, name):
        return self.objects[self.random.randrange(len(self.objects))]

    def run(self, family):
        if family == "functions":
            for label, fn in module_functions():
                self.sweep_callable(label, fn)
        else:
            for name in FAMILIES[family]:
                self.sweep_class(name)
        os.write(self.log, b"DONE\n")


OCEAN = False


def main():
    global OCEAN
    family, seed, log_path = sys.argv[1], int(sys.argv[2]), os.path.abspath(sys.argv[3])
    if family == "ocean":
        import pytest
        import _ocean_mocks
        _ocean_mocks.install(pytest.MonkeyPatch())
        OCEAN = True
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    faulthandler.enable()
    sys.setrecursionlimit(5000)
    sweep = Sweep(seed, log_path)
    sweep.run(family)
    print("calls", sweep.calls)


if __name__ == "__main__":
    main()

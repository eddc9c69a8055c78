"""No Python input may crash the interpreter: hostile arguments, lying
objects, callables that change what is being worked on, views that outlive or
see a change of their owner, threads, copies and pickles. Everything runs in a
child interpreter, so that a crash or a hang is one failed test naming its
input; a child may raise any Exception as long as it ends cleanly.

The sweep (tests/python/_hostile_child.py) calls every public member with
every hostile value and seeded pairs of values; the cases below each pin one
way in that once crashed, hung or filled memory, or one that must stay safe.
"""
import os
import subprocess
import sys
import textwrap

import pytest

from _native import compile_shared


HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(HERE, "_hostile_child.py")
SEED = 20240611

# Address space of a child: a runaway allocation fails with MemoryError
# instead of taking the machine.
PRELUDE = """\
import resource
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import faulthandler, gc, sys, threading, time
faulthandler.enable()
import corvane
import corvane.client as cl
import corvane.constraint as cc
"""


def child_env(tmp_path):
    # An empty PATH: no command name reaches a program by accident.
    empty = tmp_path / "empty-path"
    empty.mkdir(exist_ok=True)
    # The children that squeeze memory need the interpreter's own allocator:
    # under PYTHONMALLOC=malloc (as when the suite runs under valgrind) the
    # objects freed before the squeeze stay in the C heap, the operation
    # reuses them, and the limit on the address space never bites.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONMALLOC"}
    return {**env, "PATH": str(empty)}


def run_child(tmp_path, code, timeout=60):
    script = PRELUDE + textwrap.dedent(code)
    try:
        proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout,
                              cwd=tmp_path, env=child_env(tmp_path))
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child hung (more than {timeout} s)")
    assert proc.returncode == 0, f"child ended with {proc.returncode}:\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}"
    return proc.stdout


# ---- the sweep -------------------------------------------------------------------------------

@pytest.mark.parametrize("family", ["poly", "matrix", "constraint", "constraint_list", "model", "solver", "client",
                                    "ocean", "array", "functions"])
def test_sweep_of_hostile_arguments(tmp_path, family):
    log = tmp_path / "calls.log"
    try:
        proc = subprocess.run([sys.executable, SWEEP, family, str(SEED), str(log)], capture_output=True, text=True,
                              timeout=240, cwd=tmp_path, env=child_env(tmp_path))
        outcome = f"ended with {proc.returncode}:\n{proc.stderr[-3000:]}"
        ok = proc.returncode == 0
    except subprocess.TimeoutExpired:
        outcome, ok = "hung", False
    calls = log.read_text(errors="replace").splitlines() if log.exists() else []
    assert ok and calls and calls[-1] == "DONE", f"the sweep {outcome}\nlast call: {calls[-1] if calls else None}"
    assert len(calls) > 1000


# ---- objects whose C++ value was never constructed ----------------------------------------

UNCONSTRUCTED = {
    "subclass __new__ alone": """
        class Sub(corvane.BinaryMatrix):
            pass
        try:
            obj = Sub.__new__(Sub)
        except TypeError:
            obj = None
        """,
    "subclass __init__ keeps self, then fails": """
        kept = []
        class Sub(corvane.IsingPoly):
            def __init__(self, *args):
                kept.append(self)
                raise ValueError("no")
        try:
            Sub()
        except ValueError:
            pass
        obj = kept[0]
        """,
    "subclass __init__ skips the base's": """
        kept = []
        class Sub(corvane.BinaryIntConstraints):
            def __init__(self):
                kept.append(self)
        try:
            Sub()
        except TypeError:
            pass
        obj = kept[0]
        """,
    "constraint list iterator class": """
        terms = corvane.BinaryConstraints()
        Iterator = type(iter(terms))
        try:
            obj = Iterator.__new__(Iterator)
        except TypeError:
            obj = None
        """,
    "result iterator class": """
        path = __import__("os").path.abspath("answer.sh")
        open(path, "w").write("#!/bin/sh\\n/bin/cat > /dev/null\\necho 1 0\\n")
        __import__("os").chmod(path, 0o755)
        client = cl.ExternalProcessClient(path)
        client.parameters.timeout = 5000
        result = corvane.Solver(client).solve(corvane.BinaryPoly({(0, 1): 1.0}))
        iterators = [iter(result), iter(client.solve(corvane.BinaryPoly({(0, 1): 1.0})))]
        for it in iterators:
            try:
                type(it).__new__(type(it))
            except TypeError:
                pass
            else:
                raise AssertionError("an iterator made by __new__ alone")
        obj = None
        """,
}


@pytest.mark.parametrize("making", UNCONSTRUCTED.values(), ids=UNCONSTRUCTED.keys())
def test_unconstructed_objects_refuse_every_use(tmp_path, making):
    out = run_child(tmp_path, making + """
        if obj is not None:
            used = 0
            for name in dir(type(obj)):
                if name in ("__class__", "__new__", "__init__", "__init_subclass__", "__subclasshook__", "__dir__",
                            "__getattribute__", "__setattr__", "__delattr__", "__reduce__", "__reduce_ex__"):
                    continue
                member = getattr(type(obj), name)
                try:
                    if isinstance(member, property):
                        member.__get__(obj)
                    elif callable(member):
                        member(obj)
                except TypeError as e:
                    used += "never initialised" in str(e)
                except Exception:
                    pass
            assert used > 0
            del obj
        gc.collect()
        print("ok")
        """)
    assert out.strip().endswith("ok")


# ---- inputs that once crashed, hung or filled memory, and their neighbours -----------------

# For the children of the regressions below: squeezed(op, free_c, free_py)
# runs op() with the address space nearly used up (the heap filled by
# Python objects and by C blocks, a few of each given back), within(room, op)
# with only `room` bytes of address space to spare; each tells whether op
# ran to the end, a MemoryError being its only allowed failure.
SQUEEZE = """\

import ctypes, gc, resource
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)

def within(room, op):
    used = int(open("/proc/self/statm").read().split()[0]) * 4096
    resource.setrlimit(resource.RLIMIT_AS, (used + room, hard))
    try:
        op()
        return True
    except MemoryError:
        return False
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

def squeezed(op, free_c, free_py):
    hog, blocks, made = [], (ctypes.c_void_p * 400000)(), [0]

    def fill_then_run():
        for size in (1 << 20, 65472, 4000):
            try:
                while True:
                    hog.append(bytearray(size))
            except MemoryError:
                pass
        for size in (2048, 256, 64, 24):
            while made[0] < len(blocks):
                b = libc.malloc(size)
                if not b:
                    break
                blocks[made[0]] = b
                made[0] += 1
        for _ in range(min(free_py, len(hog))):
            hog.pop()
        for _ in range(min(free_c, made[0])):
            made[0] -= 1
            libc.free(blocks[made[0]])
        op()

    try:
        return within(2 << 20, fill_then_run)
    finally:
        for i in range(made[0]):
            libc.free(blocks[i])
        del hog[:]
        gc.collect()
"""


# For the children of the regressions below: collected_during(act, call, k)
# (tests/python/_collect.py) runs call() with a collection started part way
# through it, whose finalizer does act().
FINALIZER = f"""\

sys.path.insert(0, {HERE!r})
from _collect import collected_during
"""

REGRESSIONS = {
    # The checks of whether a number is complex, or a sequence, cleared any
    # error: a Ctrl-C or a lack of memory in the object's own code there was
    # lost, and the number used.
    "a Ctrl-C or a lack of memory while a number is told apart passes through": """
        p = corvane.BinaryPoly(((0,), 1.0))
        for error in (KeyboardInterrupt, RecursionError, MemoryError):
            class Number:
                def __float__(self):
                    return 2.0
                @property
                def __class__(self):
                    raise error("from __class__")
            class Sequence:
                def __float__(self):
                    return 1.0
                def __getitem__(self, i):
                    return 0
                def __len__(self):
                    raise error("from __len__")
            for call in (lambda: p * Number(), lambda: corvane.BinaryPoly(((0,), Number())),
                         lambda: corvane.BinaryPoly(((), 1.0)) == Sequence()):
                try:
                    call()
                    raise AssertionError("no error")
                except error as e:
                    assert str(e).startswith("from __"), e
        """,
    # A conversion that calls back into the module and so runs out of stack:
    # its RecursionError was taken for "does not convert", and every overload
    # converted again at every level, some 3^depth times (hours).
    "a conversion that recurses into the module raises RecursionError at once": """
        import numpy as np
        p = corvane.BinaryPoly({(0, 1): 1.0, (2,): 1.0})
        m = corvane.BinaryMatrix(np.array([[1.0, 2.0], [0.0, 3.0]]))
        a = corvane.gen_symbols(corvane.BinaryPoly, 3)
        for call in (lambda x: p.decode([x, 1, 1]), lambda x: m.evaluate([x, 1]), lambda x: a[x],
                     lambda x: a.fill(x), lambda x: p * x):
            def again():
                class Number:
                    def __index__(self):
                        return again()
                    def __float__(self):
                        return float(again())
                return call(Number())
            start = time.monotonic()
            try:
                again()
                raise AssertionError("no error")
            except RecursionError:
                pass
            assert time.monotonic() - start < 10
        """,
    # Filling a region with one polynomial copied it into one element after
    # another: out of memory part way, the elements already written kept it.
    "a fill that runs out of memory leaves the elements as they were": """
        import resource
        P = corvane.BinaryPoly
        big = P({(i,): 1.0 for i in range(400)})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        for value in (big, [big], corvane.BinaryPolyArray([big]), corvane.BinaryPolyArray([big])[0:1]):
            a = corvane.BinaryPolyArray([P(1)] * 20000)
            used = int(open("/proc/self/statm").read().split()[0]) * 4096
            resource.setrlimit(resource.RLIMIT_AS, (used + 60 * 2**20, hard))
            try:
                a[:] = value
                raise AssertionError("the fill had room")
            except MemoryError:
                pass
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            assert all(e == 1 for e in a.tolist())
        """,
    # A term map's index that could not grow (std::bad_alloc inside the hash
    # set's growth) kept its old block under the new capacity: later lookups
    # probed past the block and its destruction freed it with the wrong size,
    # and the process crashed a few rounds in. One CPU, so that no worker
    # thread is started while memory is short.
    "sums into a limited address space, round after round": """
        import os, resource
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        P = corvane.BinaryPoly
        big = P({(i,): 1.0 for i in range(3000)})
        one = P({(): 1.0})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        for margin in range(2, 80, 3):
            used = int(open("/proc/self/statm").read().split()[0]) * 4096
            keep = []
            resource.setrlimit(resource.RLIMIT_AS, (used + margin * 2**20, hard))
            try:
                while True:
                    keep.append(one + big)
            except MemoryError:
                pass
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            assert all(p == one + big for p in keep[:3])
            del keep
        assert (one + big).count() == 3001
        """,
    # p += q, p -= q and p |= r added into p term by term, and the new keys
    # took memory as the loop went: out of memory part way, p held part of q.
    "in-place sums and differences that run out of memory leave the target as it was": """
        import operator, os, resource
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        raised = 0
        for K in (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly):
            ops = [operator.iadd, operator.isub] + ([operator.ior] if "Binary" in K.__name__ else [])
            for degree in (1, 4):  # keys held inline, keys held on the heap
                for op in ops:
                    for margin in (0, 1, 2, 4):
                        p = K({(i, i + 1): 1 for i in range(20000)})
                        q = K({tuple(range(i, i + degree)): 1 for i in range(10**6, 10**6 + 20000)})
                        if op is operator.ior:
                            q = K({(10**7,): 1})
                        before, want = K(p), op(K(p), q)
                        used = int(open("/proc/self/statm").read().split()[0]) * 4096
                        resource.setrlimit(resource.RLIMIT_AS, (used + margin * 2**20, hard))
                        try:
                            p = op(p, q)
                            done = True
                        except MemoryError:
                            done = False
                        finally:
                            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
                        raised += not done
                        assert p == (want if done else before), (K.__name__, degree, op, margin)
        assert raised > 0
        """,
    # A real sum_poly held every result until the end to sum them at once:
    # results whose terms meet took memory growing with their number, where
    # adding each as it came needed the sum's.
    "a real sum_poly of many results whose terms meet holds a bounded part of them": SQUEEZE + textwrap.dedent("""
        base = corvane.BinaryPoly({**{(v, v + 1): 1.0 + v % 5 for v in range(2999)},
                                   **{(v,): -2.0 for v in range(0, 3000, 3)}})
        made = []
        assert within(1500 << 20, lambda: made.append(corvane.sum_poly(6000, lambda i: base * (i + 1.0))))
        assert made[0] == base * (6000 * 6001 / 2)
        """),
    # Real in-place scaling wrote the products one by one while it collected
    # the keys of those that vanish: out of memory part way, half were scaled.
    "real in-place scaling that runs out of memory leaves the target as it was": """
        import os, resource
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        for K in (corvane.BinaryPoly, corvane.IsingPoly):
            for margin in (0, 16, 32):
                n = 200000
                p = K({((i, i + 1) if i % 2 else (i,)): (1.0 if i % 2 else 1e-6) for i in range(n)})
                before = K(p)
                want = K(p) * 1e-5
                used = int(open("/proc/self/statm").read().split()[0]) * 4096
                resource.setrlimit(resource.RLIMIT_AS, (used + margin * 1024, hard))
                try:
                    p *= 1e-5
                    done = True
                except MemoryError:
                    done = False
                finally:
                    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
                assert p == (want if done else before), (K.__name__, margin)
        """,
    # The in-place forms that hand back a copy changed the weights first and
    # copied after: a copy that ran out of memory left the target changed.
    "in-place weight changes whose copy runs out of memory leave the target as it was": SQUEEZE + textwrap.dedent("""
        from corvane import constraint
        # (kind, list or term, operation, operand): the forms that hand back a copy.
        cases = [("Binary", False, "__imul__", 2.5), ("Ising", False, "__itruediv__", 2.0),
                 ("BinaryInt", False, "__ifloordiv__", 2), ("Binary", True, "__imul__", 3),
                 ("Ising", True, "__itruediv__", 2.0), ("IsingInt", True, "__ifloordiv__", 2)]
        for kind, listed, op, arg in cases:
            poly = getattr(corvane, kind + "Poly")({(0,): 1})
            # A label of 40 MB makes the copy the one large allocation.
            target = 3 * constraint.penalty(poly, "x" * 40_000_000)
            if listed:
                target = getattr(corvane, kind + "Constraints")([target])
            weight = (lambda: target[0][1]) if listed else (lambda: target[1])
            done = within(16 << 20, lambda: getattr(target, op)(arg))
            assert not done and weight() == 3, (kind, listed, op, weight())
            del target
        """),
    # A view tied to its owner was marked as keeping it before the tie was
    # stored: with memory short the view's deallocation aborted the process.
    # The iterators' class, made on first use, came out as RuntimeError.
    "views and iterators made with memory short raise MemoryError and leave nothing half made": SQUEEZE + textwrap.dedent("""
        a = corvane.BinaryPolyArray(100, 100)
        a[0] = a[0]  # the thread's buffers, made while memory can be had
        for keep in range(40):
            squeezed(lambda: iter(a[0]), 0, keep)
        assert list(iter(a[0])) == [0] * 100
        for make in (lambda: [a[i] for i in range(100)], lambda: [a.T for _ in range(100)],
                     lambda: [a.view() for _ in range(100)], lambda: list(iter(a))):
            for keep in range(0, 200, 3):
                squeezed(make, 0, keep)
        assert a.shape == (100, 100) and list(a.flatten()) == [0] * 10000
        """),
    # A flag dictionary assigned over a stored one replaced it by copy
    # assignment, which clears the old map before it fills it: out of memory
    # part way, the setting was left set and empty.
    "a flag dictionary that runs out of memory leaves the stored one as it was": SQUEEZE + textwrap.dedent("""
        import corvane.client
        big = {"%014d" % i: True for i in range(200000)}
        failed = 0
        for name in ("guidance_config", "fixed_config"):
            for margin in range(4, 32, 4):
                parameters = corvane.client.FujitsuDA3SolverClient().parameters
                setattr(parameters, name, {"keep": True})
                gc.collect()
                done = within(margin << 20, lambda: setattr(parameters, name, big))
                failed += not done
                assert getattr(parameters, name) == (big if done else {"keep": True}), (name, margin)
        assert failed > 0
        """),
    # A client's text setting stored the value, then made the str it hands
    # back: out of memory there, it raised with the setting already changed.
    "a text setting that runs out of memory leaves the stored one as it was": SQUEEZE + textwrap.dedent("""
        import corvane.client as c
        big = "x" * 3_000_000
        failed = 0
        for make, name in ((c.VeltrineClient, "token"), (c.FujitsuDA3SolverClient, "url"),
                           (c.ToshibaClient, "proxy"), (c.ABSClient, "password")):
            for quarter in range(4, 64):
                client = make()
                setattr(client, name, "http://keep.example")
                gc.collect()
                done = within(quarter << 18, lambda: setattr(client, name, big))
                failed += not done
                assert getattr(client, name) == (big if done else "http://keep.example"), (name, quarter)
        assert failed > 0
        """),
    # An element assignment wrote the element, then copied it for its result:
    # out of memory there, it raised with the element already replaced.
    "an assignment whose result runs out of memory leaves the array as it was": SQUEEZE + textwrap.dedent("""
        big = corvane.BinaryPoly({(i,): 1.0 + i for i in range(100000)})
        b = corvane.BinaryPolyArray(2)
        b[0] = b[1]  # the thread's buffers, made while memory can be had
        outcomes = set()
        for key in (1, (1,), -3, slice(1, 3)):
            for keep in range(0, 4000, 400):
                a = corvane.BinaryPolyArray([corvane.BinaryPoly({(1000 + k,): 2.0}) for k in range(4)])
                before = a.copy()
                done = squeezed(lambda: a.__setitem__(key, big), 0, keep)
                outcomes.add(done)
                want = before.copy()
                if done:
                    want[key] = big
                assert a.tolist() == want.tolist(), (key, keep)
        assert False in outcomes
        """),
    # With memory nearly gone: a constructor's registration of the new object
    # failed where nothing could catch it, and the first deep free of a
    # thread registered a destructor, both ending the process; pop and the
    # copy-returning in-place forms changed the list or weight before their
    # result object failed to be made.
    "constraint objects made, popped and changed with memory nearly gone": SQUEEZE + textwrap.dedent("""
        from corvane import constraint
        c = constraint.penalty(corvane.BinaryPoly({(0,): 1.0}), "lab")
        items = [c * 9.0]
        grid = [(fc, fp) for fc in (0, 1, 2, 4, 8, 16) for fp in (0, 1, 4, 16)]
        for make in (corvane.BinaryConstraints, corvane.BinaryConstraint, corvane.BinaryConstraintTerm,
                     lambda: corvane.BinaryConstraints(items)):
            for fc, fp in grid:
                squeezed(make, fc, fp)
        ci = constraint.penalty(corvane.BinaryIntPoly({(0,): 1}), "lab")
        cases = [(lambda: corvane.BinaryConstraints([c * 1, c * 2, c * 3]), lambda L: L.pop(),
                  lambda L: [t[1] for t in L], [1.0, 2.0, 3.0]),
                 (lambda: corvane.BinaryConstraints([c * 1, c * 2, c * 3]), lambda L: L.pop(0),
                  lambda L: [t[1] for t in L], [1.0, 2.0, 3.0]),
                 (lambda: c * 3.0, lambda t: t.__imul__(2.5), lambda t: t[1], 3.0),
                 (lambda: corvane.BinaryConstraints([c * 3.0]), lambda L: L.__imul__(2),
                  lambda L: L[0][1], 3.0),
                 (lambda: corvane.BinaryIntConstraints([ci * 3]), lambda L: L.__ifloordiv__(2),
                  lambda L: L[0][1], 3)]
        failed = 0
        for make, op, state, before in cases:
            for fc, fp in grid:
                target = make()
                if not squeezed(lambda: op(target), fc, fp):
                    failed += 1
                    assert state(target) == before, (state(target), fc, fp)
        assert failed > 0
        """),
    # The first key of an array on the importing thread registered the
    # destructor of a thread's buffer, which with memory short ended the
    # process; a symbol generator counted a variable whose object it then
    # failed to make.
    "array keys and symbols with memory nearly gone": SQUEEZE + textwrap.dedent("""
        grid = [(fc, fp) for fc in (0, 1, 2, 4, 8, 16) for fp in (0, 1, 4, 16)]
        a = corvane.BinaryPolyArray(4, 4)
        p = corvane.BinaryPoly({(0,): 1.0})
        for fc, fp in grid:
            squeezed(lambda: a.__setitem__((1, 3), p), fc, fp)
        assert a[1, 3] == p and a[0, 0] == 0
        g = corvane.BinarySymbolGenerator(7)
        expected = 7
        for fc, fp in grid:
            if squeezed(g.scalar, fc, fp):
                expected += 1
        assert g.scalar() == corvane.BinaryPoly({(expected,): 1.0})
        """),
    # Making a result's object can start a collection, whose finalizers may
    # change the list being worked on: pop then erased from an emptied list,
    # and a term's in-place form wrote its weight into storage the list had
    # left.
    "results whose making runs a finalizer that changes the list": FINALIZER + textwrap.dedent("""
        from corvane import constraint
        c = constraint.penalty(corvane.BinaryPoly({(0,): 1.0}), "lab")

        # (what the finalizer does, the call, the first weights it may leave:
        # the finalizer may run before or after the change)
        cases = [(lambda L: L.clear(), lambda L, t: L.pop, (), [[]]),
                 (lambda L: L.clear(), lambda L, t: L.pop, (1,), [[]]),
                 (lambda L: L.extend([c * 7.0] * 1000), lambda L, t: t.__imul__, (2.5,), [[2.5, 2.0, 3.0, 7.0]]),
                 (lambda L: L.extend([c * 8.0]), lambda L, t: L.__itruediv__, (2.0,),
                  [[0.5, 1.0, 1.5, 4.0], [0.5, 1.0, 1.5, 8.0]])]
        for act, method, args, want in cases:
            for k in range(6):
                L = corvane.BinaryConstraints([c * 1.0, c * 2.0, c * 3.0])
                call = method(L, L[0])
                collected_during(lambda: act(L), lambda: call(*args), k)
                assert [x[1] for x in list(L)[:4]] in want, (args, k, list(L))
        """),
    # The same for arrays: a region assignment wrote through a key resolved
    # against storage the finalizer had replaced, tolist read the elements
    # from it, iteration gave one row twice when a finalizer stepped it, and
    # a symbol generator gave the finalizer the result's first variable.
    "array results whose making runs a finalizer that changes the array": FINALIZER + textwrap.dedent("""
        B = corvane.BinaryPolyArray
        g = corvane.BinarySymbolGenerator()
        key, one = (slice(None), slice(0, 2)), corvane.BinaryPoly(1)
        for k in range(8):
            # A region of a target that the finalizer empties, then grows:
            # assigned before the change, or to the target as it then is.
            for grown, want in (((0, 3), [[]]),
                                ((2, 1, 3), [[[[1, 1, 0]], [[1, 1, 0]]], [[[1, 1, 1]], [[1, 1, 1]]]])):
                a = B((1, 3))
                def change(a=a, grown=grown):
                    a += B(grown)
                def assign(a=a):
                    a[key] = one
                collected_during(change, assign, k)
                assert a.shape == grown and a.tolist() in want, (k, a)
            # An array value that the finalizer gives new storage: its
            # elements as they were, or its new shape refused.
            a, v = B((1, 3)), g.array(1, 2)
            old = v.tolist()
            def grow(v=v):
                v += B((5, 1, 2))
            def assign(a=a, v=v):
                a[key] = v
            try:
                collected_during(grow, assign, k)
                refused = False
            except RuntimeError:
                refused = True
            assert a.tolist() == [old[0] + [0]] or (refused and a.tolist() == [[0, 0, 0]]), (k, a)
            # tolist of elements the finalizer replaces or fills: all before
            # or all after.
            for change in (lambda a: a.__iadd__(B((2, 2, 3))), lambda a: a.fill(7)):
                a = g.array(2, 3)
                before = a.tolist()
                got = collected_during(lambda: change(a), a.tolist, k)
                assert got in (before, a.tolist()), (k, got, a)
            # Iteration that the finalizer steps on: every row once.
            a = g.array(4, 2)
            rows = [str(r) for r in a]
            it, side = iter(a), []
            def step():
                try:
                    side.append(next(it))
                except StopIteration:
                    pass
            first = collected_during(step, lambda: next(it), k)
            seen = [str(r) for r in side + [first] + list(it)]
            assert sorted(seen) == sorted(rows), (k, seen)
            # Variables numbered by the finalizer while an array is made: none
            # of them the array's, and the next one new.
            start = g.scalar()
            taken = []
            made = collected_during(lambda: taken.append(g.scalar()), lambda: g.array(2, 2), k)
            names = [str(x) for x in made.flatten().tolist()] + [str(x) for x in taken] + [str(g.scalar())]
            assert len(set(names)) == len(names), (k, names)
        """),
    # The shape getter walked the array's live shape while it made the tuple:
    # a finalizer run by that allocation changed the number of dimensions,
    # and the tuple was left with empty slots or written past its end. Twenty
    # dimensions: a tuple that long is never taken from the interpreter's free
    # list, so its making is an allocation the collector counts.
    "the shape read while a finalizer changes the number of dimensions": FINALIZER + textwrap.dedent("""
        for A in (corvane.BinaryIntPolyArray, corvane.IsingPolyArray):
            for change in (lambda a: a.__iadd__(A((2,) + (1,) * 22)), lambda a: setattr(a, "shape", [1])):
                for k in range(8):
                    a = A((1,) * 20)
                    got = collected_during(lambda: change(a), lambda: a.shape, k)
                    assert all(type(n) is int for n in got) and got in ((1,) * 20, a.shape), (k, got)
        """),
    # A solver's client_result and client views were made from a reference to
    # the solver's own hold: a finalizer run while the view was made solved
    # again or put in a client of another kind, and the view was left on the
    # freed record or client. The program answers 0 1 0 1 ... for the number
    # of variables it is sent, with shell built-ins only (PATH is empty here).
    "solver views made while a finalizer solves again or replaces the client": FINALIZER + textwrap.dedent("""
        import os
        prog = os.path.abspath("answer.sh")
        with open(prog, "w") as f:
            f.write('#!/bin/sh\\nread t; read n; while read -r line; do :; done; i=0; o=""\\n'
                    'while [ $i -lt $n ]; do o="$o $((i % 2))"; i=$((i+1)); done; echo $o\\n')
        os.chmod(prog, 0o755)
        P = corvane.BinaryPoly
        for k in range(6):
            c = cl.ExternalProcessClient(prog)
            c.parameters.timeout = 20000
            s = corvane.Solver(c)
            s.solve(P({(i, i + 1): 1.0 for i in range(25)}))
            view = collected_during(lambda: s.solve(P({(0, 1): 1.0})), lambda: s.client_result, k)
            assert [len(x.values) for x in view] in ([26], [2]), k
            s = corvane.Solver(cl.ExternalProcessClient(prog))
            view = collected_during(lambda: setattr(s, "client", cl.VeltrineClient()), lambda: s.client, k)
            if isinstance(view, cl.ExternalProcessClient):
                view.parameters.timeout = 20000
                assert view.parameters.command == prog and len(view.solve(P({(0, 1): 1.0}))[0].values) == 2, k
        """),
    # einsum tested its operands with isinstance, which asks an object for its
    # __class__: a view whose class answers in Python gave an operand already
    # read in place new storage, and the summation read the freed one.
    "einsum of an operand whose class look-up gives an earlier operand new storage": """
        B, N = corvane.BinaryPoly, 24
        View = type(corvane.gen_symbols(B, 2, N)[0])
        for which in (1, 2, 3):
            state = {"n": 0}
            junk = []
            class Hostile(View):
                __slots__ = ()
                @property
                def __class__(self):
                    state["n"] += 1
                    if state["n"] == which:
                        state["a"] += corvane.BinaryPolyArray((3, N))
                        junk.extend(corvane.gen_symbols(B, 1000 + 100 * i, (N,)) * 7 for i in range(50))
                    return View
            a, w = corvane.gen_symbols(B, N), corvane.gen_symbols(B, 100, (2, N))[0]
            want = str(corvane.einsum("i,i->i", a, w))
            w.__class__ = Hostile
            state["a"] = a
            try:
                got = str(corvane.einsum("i,i->i", a, w))
            except ValueError:
                got = None
            assert got in (want, None), (which, got[:200])
        """,
    # Reading the rows of a sequence ran Python code while the comparison
    # held a pointer into the matrix's cells, and the code resized the matrix.
    "matrix == rows that resize the matrix": """
        m = corvane.BinaryMatrix(3000)
        reads = [0]
        class Row:
            def __len__(self):
                return 3000
            def __getitem__(self, j):
                if j >= 3000:
                    raise IndexError(j)
                reads[0] += 1
                if reads[0] < 3:
                    return "x"  # the typed overloads give up; the sequence overload reads again
                if reads[0] == 3:
                    m.resize(3001)
                return 0.0
        class Rows:
            def __len__(self):
                return 3000
            def __getitem__(self, i):
                if i >= 3000:
                    raise IndexError(i)
                return Row()
        print(m == Rows(), m.size())
        """,
    # numpy's conversion explores 32 levels of a sequence that contains
    # itself twice: 2**32 visits.
    "matrix members given a list that contains itself twice": """
        x = []
        x += [x, x]
        m = corvane.IsingIntMatrix(2)
        for f in (lambda: m.evaluate(x), lambda: m == x, lambda: corvane.BinaryMatrix(x),
                  lambda: corvane.BinaryMatrix(2, x), lambda: m != [x, x]):
            try:
                f()
            except Exception as e:
                print(type(e).__name__)
        """,
    # A term (or a list of indices) read item by item from a sequence of 2**40
    # items grew until memory ran out.
    "terms of 2**40 stated items": """
        def boom(i):
            raise ValueError(i)
        class Endless:
            def __len__(self):
                return sys.maxsize
            def __getitem__(self, i):
                return 0
        p = corvane.BinaryPoly({(0,): 1.0})
        for f in (lambda: corvane.BinaryPoly((range(2**40), 1.0)), lambda: corvane.BinaryIntPoly(range(2**40)),
                  lambda: p + range(2**40), lambda: p == Endless(), lambda: p.__imul__((Endless(), 2.0)),
                  lambda: corvane.IsingPoly({(0,): 1.0}).change_variables(range(2**40)),
                  lambda: cc.equal_to(corvane.BinaryIntPoly({(0,): 1}), 1).is_satisfied(Endless()),
                  lambda: corvane.sum_poly(range(2**40), lambda i: p), lambda: corvane.product(iter(range(2**40)), boom)):
            try:
                f()
            except MemoryError:
                print("MemoryError")
            except Exception as e:
                print(type(e).__name__)
        """,
    # Python's own list() reads a lying length the same way: the items that
    # exist are read, then the sequence's IndexError ends the call.
    "lengths that lie": """
        class Longer:
            def __len__(self):
                return 10**9
            def __getitem__(self, i):
                if i >= 2:
                    raise IndexError(i)
                return i
        for f in (lambda: corvane.BinaryPoly((Longer(), 1.0)), lambda: corvane.BinaryIntPoly({(0,): 1}).decode(Longer()),
                  lambda: corvane.BinaryMatrix(2).evaluate(Longer())):
            try:
                f()
            except Exception as e:
                print(type(e).__name__)
        """,
    # The answer's text is part of the error message, which must decode.
    "a program answering bytes that are not UTF-8": """
        import os
        path = os.path.abspath("garbage.sh")
        open(path, "w").write("#!/bin/sh\\n/bin/cat > /dev/null\\nprintf '1 \\\\377\\\\376 0'\\n")
        os.chmod(path, 0o755)
        client = cl.ExternalProcessClient(path)
        client.parameters.timeout = 5000
        try:
            client.solve(corvane.BinaryPoly({(0, 1): 1.0}))
        except RuntimeError as e:
            assert str(e) == "This solver result is invalid. [1 \ufffd\ufffd 0]", repr(str(e))
        else:
            raise AssertionError("an answer of bytes was taken")
        """,
    "commands and library paths with a NUL character": """
        p = corvane.BinaryPoly({(0, 1): 1.0})
        for command in ("/bin/true\\x00x", "/bin/sh -c 'echo 1'\\x00"):
            client = cl.ExternalProcessClient(command)
            client.parameters.timeout = 1000
            try:
                client.solve(p)
            except ValueError as e:
                assert "NUL" in str(e), e
            else:
                raise AssertionError(command)
        g = cl.GurobiClient()
        for path in ("\\x00", "/x\\x00y"):
            try:
                g.gurobi_path = path
            except ValueError as e:
                assert "NUL" in str(e), e
            else:
                raise AssertionError(path)
        """,
    # Every bound class shared one instance layout and one deallocator, which
    # is all the interpreter asks of `__class__` assignment: an object then
    # kept its value under a class that reads another type's, and crashed.
    "__class__ set to another bound class": """
        import types
        classes = []
        def walk(module):
            for value in vars(module).values():
                if isinstance(value, type) and value.__module__.startswith("corvane"):
                    classes.append(value)
                elif isinstance(value, types.ModuleType) and value.__name__.startswith("corvane."):
                    walk(value)
        walk(corvane)
        x = corvane.gen_symbols(corvane.BinaryPoly, 2, 2)
        objects = [x[0, 0], corvane.IsingIntPoly({(0,): 2}), corvane.BinaryMatrix([[1.0, 2.0], [0.0, 3.0]]), x,
                   x.T, x[0], cc.equal_to(x[0, 0] + x[0, 1], 1), corvane.BinaryQuadraticModel(x[0, 0] * x[1, 1]),
                   corvane.BinarySymbolGenerator(), cl.VeltrineClient(), iter(x)]
        class Sub(corvane.BinaryPoly):
            pass
        class Other(corvane.BinaryPoly):
            pass
        for obj in objects:
            kept, own = repr(obj), type(obj)
            for cls in classes:
                if cls is own:
                    continue
                try:
                    obj.__class__ = cls
                except TypeError:
                    continue
                raise AssertionError(f"{own.__name__} became {cls.__name__}")
            assert repr(obj) == kept
        s = Sub({(0,): 1.0})
        s.__class__ = Other  # subclasses of one class still may
        assert type(s) is Other and repr(s) == "q_0"
        # Python subclasses without a dictionary have the layout of their
        # bound class: over different bound classes they must still differ,
        # by `__class__` and by `__bases__`.
        slotted = {}
        for cls in classes + [type(iter(x)), type(iter(cc.one_hot(x[0]) + cc.one_hot(x[1])))]:
            try:
                slotted[cls] = type("Slotted", (cls,), {"__slots__": ()})
            except TypeError:
                pass  # not a base class
        assert len(slotted) > 100, len(slotted)
        for cls, own in slotted.items():
            child = type("Child", (own,), {"__slots__": ()})
            for other, theirs in slotted.items():
                try:
                    child.__bases__ = (theirs,)
                except TypeError:
                    continue
                assert other is cls, f"{cls.__name__} became {other.__name__}"
        one, two = (type("One", (cl.VeltrineClient,), {"__slots__": ()}),
                    type("Two", (cl.ToshibaClient,), {"__slots__": ()}))
        c = one()
        try:
            c.__class__ = two
        except TypeError:
            pass
        else:
            raise AssertionError("a client became another client")
        c.__class__ = type("Three", (cl.VeltrineClient,), {"__slots__": ()})
        c.token = "t"
        assert corvane.Solver(c).client.token == "t"
        """,
}


@pytest.mark.parametrize("code", REGRESSIONS.values(), ids=REGRESSIONS.keys())
def test_regression(tmp_path, code):
    run_child(tmp_path, code)


# The first array a process makes through the binding library sets up its
# numpy interface, which imports numpy's core: a collection there could
# shrink the matrix whose rows were then copied at the size read before.
@pytest.mark.parametrize("cls", ["BinaryMatrix", "IsingMatrix", "BinaryIntMatrix", "IsingIntMatrix"])
@pytest.mark.parametrize("k", [2, 13])
def test_a_matrix_shrunk_while_its_first_array_is_made_is_read_at_its_new_size(tmp_path, cls, k):
    out = run_child(tmp_path, FINALIZER + textwrap.dedent(f"""
        m = corvane.{cls}(600)
        for i in range(600):
            m[i, i] = 1
        r = collected_during(lambda: m.resize(2), m.to_numpy, {k})
        print(m.size(), r.shape, float(r.sum()))
        """))
    assert out.split("\n")[0] in ("600 (600, 600) 600.0", "2 (2, 2) 2.0")


def test_a_sample_set_read_with_memory_short_raises(tmp_path):
    # The record's real samples were copied into doubles by a call that
    # answers nothing when the copy cannot be made, and the nothing was read:
    # the process crashed with up to about 30 MiB to spare.
    out = run_child(tmp_path, f"""
        import os, resource
        sys.path.insert(0, {HERE!r})
        import numpy as np
        from _pytest.monkeypatch import MonkeyPatch
        import _ocean_mocks
        from corvane.client.ocean import LeapHybridSamplerClient
        ocean = _ocean_mocks.install(MonkeyPatch())
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})

        class Record:
            sample = np.ones((2000, 2000), np.float32)
            energy = np.zeros(2000)
            num_occurrences = np.ones(2000, np.int64)

        class Answer:
            info = {{}}
            variables = list(range(2000))
            record = Record()

        p = corvane.BinaryPoly({{(i,): 1.0 for i in range(2000)}})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        raised = 0
        for margin in (2, 8, 16, 24, 30, 60):
            ocean.answers.append(lambda bqm, kw: Answer())
            gc.collect()
            used = int(open("/proc/self/statm").read().split()[0]) * 4096
            resource.setrlimit(resource.RLIMIT_AS, (used + margin * 2**20, hard))
            try:
                LeapHybridSamplerClient(token="t").solve(p)
            except MemoryError:
                raised += 1
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        assert raised > 0
        print("ok")
        """)
    assert out.strip().endswith("ok")


def test_a_program_that_never_stops_writing_is_stopped(tmp_path):
    out = run_child(tmp_path, """
        client = cl.ExternalProcessClient("/usr/bin/yes 1")
        client.parameters.timeout = 60000
        start = time.monotonic()
        try:
            client.solve(corvane.BinaryPoly({(0, 1): 1.0}))
        except RuntimeError as e:
            print(e)
        assert time.monotonic() - start < 30
        # The peak of this process's own memory: ru_maxrss would also count the
        # test process's peak at the fork that started this child.
        with open("/proc/self/status") as status:
            print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
        """)
    message, peak_mb = out.strip().splitlines()
    assert "more than" in message and "standard output" in message
    assert int(peak_mb) < 500


def test_deeply_nested_engine_answer(tmp_path, fake_service):
    deep = "[" * 2_000_000
    svc = fake_service([{"method": "*", "path": "*", "responses": [{"body": deep}]}])
    error = fake_service([{"method": "*", "path": "*", "responses": [{"status": 500, "body": deep}]}])
    out = run_child(tmp_path, f"""
        for url in ({svc.url!r}, {error.url!r}):
            client = cl.VeltrineClient(url=url, token="t")
            client.parameters.timeout = 100
            try:
                client.solve(corvane.BinaryPoly({{(0, 1): 1.0}}))
            except RuntimeError as e:
                print(type(e).__name__)
        """)
    assert out.split() == ["RuntimeError", "RuntimeError"]


def test_a_request_made_with_memory_short_raises(tmp_path, fake_service):
    # The thread that sends a request while the caller watches for Ctrl-C
    # made its C++ runtime state at its first exception; with memory short
    # that allocation ended the process.
    svc = fake_service([{"method": "*", "path": "*", "responses": [{"status": 500, "body": "{}"}]}])
    out = run_child(tmp_path, f"""
        import resource
        client = cl.FujitsuDASolverClient(token="t", url={svc.url!r} + "/da")
        model = corvane.BinaryMatrix([[1.0]])
        try:
            client.solve(model)  # made while memory can be had: what every request sets up once
        except RuntimeError:
            pass
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        outcomes = set()
        for gap_kb in (8300, 8600, 9000, 9500, 10000, 12000):
            gc.collect()
            used = int(open("/proc/self/statm").read().split()[0]) * 4096
            resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), hard))
            fill, size = [], 1 << 24
            try:
                while size >= 64:
                    try:
                        fill.append(bytearray(size))
                    except MemoryError:
                        size >>= 1
                freed = 0
                while freed < (gap_kb << 10) and fill:
                    freed += len(fill.pop())
                try:
                    client.solve(model)
                except (MemoryError, RuntimeError) as e:
                    outcomes.add(type(e).__name__)
            finally:
                del fill
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(sorted(outcomes))
        """, timeout=120)
    assert out.strip() in ("['MemoryError']", "['MemoryError', 'RuntimeError']", "['RuntimeError']"), out


@pytest.fixture(scope="module")
def failing_new(tmp_path_factory):
    """The library that makes the k-th operator new of a child fail (see failing_new.cpp)."""
    source = os.path.join(os.path.dirname(HERE), "failing_new", "failing_new.cpp")
    shim = compile_shared(source, tmp_path_factory.mktemp("failing_new") / "failing_new.so", cxx=True, flags=["-O1"])
    if shim is None:
        pytest.skip("no C++ compiler")
    return shim


def test_a_constructor_whose_new_object_cannot_be_registered_frees_its_value(tmp_path, failing_new):
    # The value is built, then its registration runs out of memory: the
    # object was freed without the value's destructor, and everything the
    # value held (here a 40 MB label) stayed allocated.
    shim = failing_new
    code = f"""
import ctypes, gc
import corvane
from corvane import constraint
shim = ctypes.CDLL({str(shim)!r})
fail_at = ctypes.c_long.in_dll(shim, "corvane_fail_at")
term = constraint.penalty(corvane.BinaryPoly({{(0,): 1.0}}), "x" * 40_000_000) * 2.0
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * 4096
corvane.BinaryConstraints([term])
gc.collect()
before = resident()
failed = 0
for k in range(40):
    fail_at.value = k
    try:
        made = corvane.BinaryConstraints([term])
    except MemoryError:
        made = None
        failed += 1
    fail_at.value = -1
    if made is not None:
        break
    gc.collect()
    assert resident() - before < 20 << 20, (k, (resident() - before) >> 20)
assert failed > 0
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, cwd=tmp_path,
                          env={**child_env(tmp_path), "LD_PRELOAD": str(shim)})
    assert proc.returncode == 0, proc.stderr[-3000:]


# ---- operations that run out of memory part-way ---------------------------------------------

# In a child whose k-th operator new fails: `failing(make, op, state)` calls
# op(make()) with the 0th, 1st, ... allocation failing until a call makes
# fewer, and checks that every call that raised MemoryError (or `raises`)
# left state(target) as it was (a call may also get over a failure and
# succeed); then(target) runs after each call, failing or not.
# numpy is imported first: its own import, made by the module on first use,
# does not survive a failure. `solver()` solves with a program that answers
# every problem with the same solution at once, found with no command looked
# up on the empty PATH.
FAILING_PRELUDE = """
import ctypes, operator, os
import numpy
shim = ctypes.CDLL(SHIM)
fail_at = ctypes.c_long.in_dll(shim, "corvane_fail_at")
def failing(make, op, state=lambda target: None, raises=MemoryError, then=lambda target: None):
    for k in range(5000):
        target = make()
        before = state(target)
        fail_at.value = k
        try:
            op(target)
            failed = False
        except raises:
            failed = True
        reached = fail_at.value < 0
        fail_at.value = -1
        if failed:
            after = state(target)
            assert after == before, (k, before, after)
        then(target)
        if not reached:
            assert k > 0
            return k
    raise AssertionError("the call never ended")
with open("answering.sh", "w") as f:
    f.write("#!/bin/sh\\nwhile read -r line; do :; done\\necho '1 0'\\n")
os.chmod("answering.sh", 0o755)
def solver():
    client = cl.ExternalProcessClient(os.path.abspath("answering.sh"))
    client.parameters.timeout = 60000
    return corvane.Solver(client)
def model():
    x = corvane.BinaryPoly({(0,): 1.0}), corvane.BinaryPoly({(1,): 1.0})
    return corvane.BinaryQuadraticModel(x[0] * x[1], cc.one_hot(x[0] + x[1]))
"""

OUT_OF_MEMORY_PART_WAY = {
    # The in-place forms that hand back a copy of the changed target changed
    # it, then failed to make the copy.
    "/= of a real polynomial": """
        failing(lambda: corvane.BinaryPoly({(0, 1): 1.5, (2,): 2.5}), lambda p: operator.itruediv(p, 2.0), str)
        """,
    "//= of an integer polynomial": """
        failing(lambda: corvane.IsingIntPoly({(0, 1): 6, (2,): 4}), lambda p: operator.ifloordiv(p, 2), str)
        """,
    "**= of each class": """
        for cls, c in ((corvane.BinaryPoly, 1.5), (corvane.BinaryIntPoly, 3), (corvane.IsingPoly, 1.5),
                       (corvane.IsingIntPoly, 3)):
            def make():
                p = cls({(0, 1): c, (2,): c})
                p.symbol = "z"
                return p
            for n in (0, 2):
                failing(make, lambda p: operator.ipow(p, n), lambda p: (str(p), p.symbol))
        """,
    # Settings copied one by one: a client half of the new ones would send
    # the old token to the new address.
    "a client of the same kind assigned to a solver": """
        new = cl.VeltrineClient(token="T" * 100, url="http://127.0.0.1:1/" + "a" * 100,
                                proxy="http://127.0.0.1:2/" + "p" * 50)
        def make():
            s = corvane.Solver(cl.VeltrineClient(token="o" * 90, url="http://127.0.0.1:9/" + "o" * 90))
            s.chain_strength = 5.0
            return s
        def settings(s):
            return s.client.url, s.client.token, s.client.proxy, s.chain_strength
        failing(make, lambda s: setattr(s, "client", new), settings)
        """,
    # The binding library's own tie of a reference to its owner marked the
    # owner before it stored the tie: with no room to store it, freeing the
    # owner aborted the process.
    "references tied by the binding library": """
        def solved():
            s = solver()
            s.solve(model())
            return s
        failing(cl.ToshibaClient, lambda c: c.parameters)
        failing(solved, lambda s: s.client_result.timing)
        failing(solved, lambda s: s.client_result.solutions)
        """,
    # The bindings of a subclass met for the first time are cached in an
    # entry made first and filled after: left empty by a failure, every
    # later call of the subclass was refused.
    "a Python subclass called for the first time": """
        expected = str(corvane.BinaryPoly({(0,): 1.0}))
        def called_again(sub):
            assert str(sub({(0,): 1.0})) == expected
        failing(lambda: type("Sub", (corvane.BinaryPoly,), {}), lambda sub: sub({(0,): 1.0}), then=called_again)
        """,
    # The binding library builds the message of arguments that match no
    # overload in the C function the interpreter calls.
    "a call whose arguments match no overload": """
        failing(lambda: corvane.BinaryPoly({(0, 1): 2.0}), lambda p: p.degree("x"), raises=(TypeError, MemoryError))
        """,
    # A string stream swallows a failed growth: the text came back cut short.
    "printing": """
        x = corvane.gen_symbols(corvane.BinaryPoly, 3)
        m = corvane.BinaryMatrix(3)
        m[0, 1], m[0, 2], m[1, 2] = 1, 2, 3
        for shown in (m, cc.less_equal(x[0] + x[1] + x[2], 2), 1.25 * x[0] + 3.5 * x[2] + 7, x):
            want = repr(shown)
            def same(o):
                got = repr(o)
                assert got == want, got
            failing(lambda: shown, same)
        """,
    # A failure before any row was converted evaluated rows never written,
    # whose overflow was raised in place of the MemoryError.
    "evaluate_many of an integer matrix": """
        m = corvane.BinaryIntMatrix(4)
        m[0, 1], m[1, 2], m[2, 3] = 1, 2, 3
        rows = numpy.array([[1, 0, 1, 1], [0, 1, 1, 0]])
        failing(lambda: m, lambda m: m.evaluate_many(rows))
        """,
    # Closing a sampler whose close() raises, where the last holder lets go.
    "a D-Wave sampler whose close() raises": """
        try:
            import dwave.system
        except ImportError:
            dwave = None
        if dwave is not None:
            class Solver:
                name = "FAKE_SOLVER"
            class FakeSampler:
                def __init__(self, **kw):
                    self.solver = Solver()
                def close(self):
                    raise ValueError("already closed")
            dwave.system.DWaveSampler = FakeSampler
            failing(lambda: cl.DWaveClient(token="t"), lambda c: c.solver)
        """,
    # Moves into a view's positions walked it with an index allocated on the
    # way, and a moved-from array took new storage, both where a failure
    # ended the process.
    "in-place operators of views": """
        p = corvane.IsingIntPoly({(9,): 2})
        for view in (lambda a: a.T, lambda a: a[1], lambda a: a[:, 1:]):
            for op in (lambda v: operator.iadd(v, 1), lambda v: operator.imul(v, p),
                       lambda v: operator.iadd(v, [1] * v.shape[-1])):
                failing(lambda: corvane.gen_symbols(corvane.IsingIntPoly, 2, 3), lambda a: op(view(a)), str)
        """,
    "array results and assignments": """
        np = numpy
        make = lambda: corvane.gen_symbols(corvane.BinaryPoly, 3)
        failing(make, lambda a: a.__setitem__(slice(None), np.ones(3)), str)
        failing(make, lambda a: a + 1, str)
        failing(make, lambda a: operator.iadd(a, np.arange(3.0)), str)
        failing(lambda: corvane.BinarySymbolGenerator(5), lambda g: g.array(2, 3))
        """,
    # A result in shared ownership, or a reference tied to its owner, whose
    # new object could not be registered: freed twice, or the tie's
    # bookkeeping aborted the process when the object was freed.
    "results and references made with memory short": """
        s = solver()
        m = model()
        r = s.solve(m)
        failing(lambda: s, lambda s: s.solve(m))
        for read in (lambda s: s.logical_result, lambda s: s.logical_result.solutions,
                     lambda s: list(s.logical_result), lambda s: r.solutions, lambda s: list(r)):
            failing(solver, lambda s: (s.solve(m), read(s)))
        failing(model, lambda m: m.logical_matrix)
        """,
    # The binding library's tie, out of memory, kept the owner alive for ever.
    "member views made with memory short": """
        import gc, sys
        def refs(target):
            gc.collect()
            return sys.getrefcount(target)
        for make in (cl.ToshibaClient, cl.VeltrineClient, cl.HitachiClient, lambda: solver().client):
            failing(make, lambda c: c.parameters, state=refs)
        def result():
            s = solver()
            s.solve(model())
            return s.client_result
        failing(result, lambda r: r.timing, state=refs)
        """,
}


@pytest.mark.parametrize("code", OUT_OF_MEMORY_PART_WAY.values(), ids=OUT_OF_MEMORY_PART_WAY.keys())
def test_an_operation_out_of_memory_part_way(tmp_path, failing_new, code):
    script = PRELUDE + FAILING_PRELUDE.replace("SHIM", repr(str(failing_new))) + textwrap.dedent(code)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, cwd=tmp_path,
                          env={**child_env(tmp_path), "LD_PRELOAD": str(failing_new)})
    assert proc.returncode == 0, f"child ended with {proc.returncode}:\n{proc.stderr[-3000:]}"


# The interpreter's own allocations failing from the n-th on: the objects
# the binding library makes for results, and for calls of a class, were
# written through a null pointer, and a Python subclass met for the first
# time ended the process with an exception through the interpreter's frames.
PYTHON_MEMORY_CHILD = """
import sys, _testcapi
import corvane
p = corvane.BinaryIntPoly({(0, 1): 6, (2,): 4})
m = corvane.BinaryMatrix(2)
class Sub(corvane.BinaryIntPoly):
    pass
code = compile(sys.argv[1], "s", "exec")
_testcapi.set_nomemory(int(sys.argv[2]), 0)
try:
    exec(code)
except MemoryError:
    pass
_testcapi.remove_mem_hooks()
"""

PYTHON_OUT_OF_MEMORY = {
    "**=": "p **= 2",
    "//=": "p //= 2",
    "replace": "r = p.replace({0: 1})",
    "matrix sum": "r = m + m",
    "to_Poly": "r = m.to_Poly()",
    "a subclass called": "r = Sub({(0, 1): 1})",
    "a subclass called with nothing": "r = Sub()",
}


@pytest.mark.parametrize("statement", PYTHON_OUT_OF_MEMORY.values(), ids=PYTHON_OUT_OF_MEMORY.keys())
def test_python_memory_short_from_each_allocation(tmp_path, statement):
    pytest.importorskip("_testcapi")
    ended = {}
    for n in range(1, 30):
        proc = subprocess.run([sys.executable, "-c", PYTHON_MEMORY_CHILD, statement, str(n)], capture_output=True,
                              text=True, timeout=60, cwd=tmp_path, env=child_env(tmp_path))
        if proc.returncode != 0:
            ended[n] = (proc.returncode, proc.stderr[-300:])
    assert not ended


PYTHON_ONE_SHORT_CHILD = """
import sys, _testcapi
import corvane, corvane.constraint as cc
x = corvane.gen_symbols(corvane.IsingPoly, 3)
m = corvane.IsingQuadraticModel(x[0] * x[1], cc.one_hot(x[0] + x[1]))
code = compile(sys.argv[1], "s", "exec")
wrong = []
for n in range(200):
    _testcapi.set_nomemory(n, n + 1)
    try:
        exec(code)
    except MemoryError:
        pass
    except Exception as e:
        wrong.append(repr(e))
    finally:
        _testcapi.remove_mem_hooks()
print(wrong[:3])
"""

# The binding library reports a Python object it could not make (a list, a
# bytes object) with a plain runtime error: RuntimeError("Could not allocate
# list object!") reached the caller in place of the MemoryError.
ONE_ALLOCATION_SHORT = {
    "a list of pairs returned": "r = m.check_constraints([1, -1])",
    "an Ising constraint": "r = cc.equal_to(x[0] + x[1] + x[2], 1)",
    "a constraint of an array": "r = cc.equal_to(corvane.gen_symbols(corvane.BinaryPoly, 2, 3), 1)",
}


@pytest.mark.parametrize("statement", ONE_ALLOCATION_SHORT.values(), ids=ONE_ALLOCATION_SHORT.keys())
def test_python_memory_short_at_one_allocation_raises_memory_error(tmp_path, statement):
    pytest.importorskip("_testcapi")
    proc = subprocess.run([sys.executable, "-c", PYTHON_ONE_SHORT_CHILD, statement], capture_output=True,
                          text=True, timeout=120, cwd=tmp_path, env=child_env(tmp_path))
    assert proc.returncode == 0, proc.stderr[-300:]
    assert proc.stdout.strip() == "[]"


def test_a_subclass_of_two_bound_classes_raises_when_called(tmp_path):
    out = run_child(tmp_path, """
        class Both(cl.HitachiClient, cl.ToshibaClient):
            pass
        try:
            Both()
        except RuntimeError as e:
            print("multiple" in str(e))
        """)
    assert out.strip() == "True"


# ---- callables, views and threads ----------------------------------------------------------

SCENARIOS = {
    "callables that change the polynomial they are given for": """
        p = corvane.BinaryPoly({(i,): 1.0 for i in range(50)})
        def grow(i):
            p.__iadd__(corvane.BinaryPoly({(i + 1000,): 1.0}))
            p.__imul__(0.5)
            return 1
        for f in (lambda: p.decode(grow), lambda: p.change_variables(lambda i: (p.__iadd__(1.0), i)[1])):
            f()
        q = corvane.BinaryIntPoly({(i,): 1 for i in range(5)})
        for f in (lambda: corvane.sum_poly(5, lambda i: (q.__imul__(2), q)[1]), lambda: corvane.pair_sum(3, lambda i: q)):
            try:
                f()
            except Exception:
                pass
        """,
    "a constraint re-made by its own satisfaction test": """
        p = corvane.BinaryIntPoly({(0,): 1, (1,): 1})
        c = cc.equal_to(p, 1)
        def remake(i):
            c.__init__(cc.equal_to(p * p * 3, 1))
            return 1
        c.is_satisfied(remake)
        """,
    "constraint lists changed while they are read": """
        p = corvane.BinaryIntPoly({(0,): 1, (1,): 1})
        c = cc.equal_to(p, 1)
        T = corvane.BinaryIntConstraintTerm
        terms = corvane.BinaryIntConstraints()
        def refill():
            terms.clear()
            for _ in range(3):
                terms.append(T(c, 2))
        def changing():
            yield terms[0]
            terms.clear()
            yield T(c, 2)
            for _ in range(100):
                terms.append(T(c, 2))
            yield terms[50]
        class ClearingIndex:
            def __index__(self):
                terms.clear()
                return 0
        calls = (lambda: terms.extend(changing()), lambda: corvane.BinaryIntConstraints(changing()),
                 lambda: terms.__iadd__(changing()), lambda: terms.__setitem__(slice(0, 2), changing()),
                 lambda: terms[ClearingIndex()], lambda: terms.__setitem__(ClearingIndex(), T(c, 2)),
                 lambda: terms.insert(ClearingIndex(), T(c, 2)), lambda: terms.pop(ClearingIndex()),
                 lambda: terms.__delitem__(ClearingIndex()), lambda: terms[ClearingIndex():ClearingIndex()],
                 lambda: terms.append(terms[0]), lambda: terms.extend(terms), lambda: terms.__iadd__(terms))
        for f in calls:
            refill()
            try:
                f()
            except Exception:
                pass
        """,
    "term views whose list is cleared while an argument is read": """
        p = corvane.BinaryPoly({(0,): 1.0, (1,): 1.0})
        c = cc.equal_to(p, 1.0)
        terms = corvane.BinaryConstraints()
        class ClearingFloat:
            def __float__(self):
                terms.clear()
                return 2.0
        class ClearingIndex:
            def __index__(self):
                terms.clear()
                return 1
        calls = (lambda v: v.__setitem__(1, ClearingFloat()), lambda v: v.__setitem__(ClearingIndex(), 2.0),
                 lambda v: v.__imul__(ClearingFloat()), lambda v: v * ClearingFloat(),
                 lambda v: v.__itruediv__(ClearingFloat()), lambda v: terms.__setitem__(0, v),
                 lambda v: terms.append(v))
        for f in calls:
            terms.clear()
            terms.append(corvane.BinaryConstraintTerm(c, 2.0))
            try:
                f(terms[0])
            except Exception:
                pass
        """,
    "views and iterators after their owner changed or went": """
        p = corvane.BinaryIntPoly({(0,): 1, (1,): 1})
        c = cc.equal_to(p, 1)
        terms = corvane.BinaryIntConstraints()
        terms.append(corvane.BinaryIntConstraintTerm(c, 2))
        terms.append(corvane.BinaryIntConstraintTerm(c, 3))
        view, it = terms[1], iter(terms)
        model = corvane.BinaryIntQuadraticModel(p, terms)
        ref = model.input_constraints[0]
        terms.clear()
        del terms, model
        gc.collect()
        for f in (lambda: view[0], lambda: view * 2, lambda: next(it), lambda: ref[0], lambda: ref.__imul__(2)):
            try:
                f()
            except (IndexError, StopIteration):
                pass
        model = corvane.BinaryIntQuadraticModel(p, c)
        ref = model.input_constraints[0]
        checks = model.check_constraints(lambda i: (model.__iadd__(c), 1)[1])
        model += c
        print(ref, checks)
        """,
    "matrix changed while its own numbers are read": """
        m = corvane.BinaryMatrix(500)
        class Resizing:
            def __index__(self):
                m.resize(1)
                return 0
            def __float__(self):
                m.resize(1000)
                return 1.0
        for f in (lambda: m.__setitem__((Resizing(), 0), 1.0), lambda: m.__setitem__((0, 0), Resizing()),
                  lambda: m[Resizing(), Resizing()], lambda: m.evaluate([Resizing()] * 5), lambda: m.resize(Resizing()),
                  lambda: m.__imul__(Resizing()), lambda: m == [[Resizing()] * 1000] * 1000):
            try:
                f()
            except Exception:
                pass
        """,
    "threads on shared objects, with Python code in the middle of calls": """
        p = corvane.BinaryPoly({(i,): 1.0 for i in range(20)})
        m = corvane.BinaryMatrix(50)
        terms = corvane.BinaryConstraints()
        c = cc.equal_to(corvane.BinaryPoly({(0,): 1.0, (1,): 1.0}), 1.0)
        class Three:
            def __index__(self):
                return 3
        stop = time.monotonic() + 2
        def one():
            while time.monotonic() < stop:
                p.__iadd__({(5,): 1.0, (Three(),): 2.0})
                p.__imul__(0.5)
                p.decode(lambda i: 1)
                m.resize(50)
                m[Three(), 2] = 1.0
                m == [[0.0] * 50] * 50
                terms.append(corvane.BinaryConstraintTerm(c, 1.0))
                for t in terms:
                    try:
                        t * 2
                    except IndexError:
                        pass
        def other():
            while time.monotonic() < stop:
                p.__imul__(p * 0 + 1)
                m.resize(3)
                m.resize(100)
                terms.clear()
        threads = [threading.Thread(target=f) for f in (one, other, one, other)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        """,
    "copies and pickles raise or copy, never crash": """
        import copy, pickle
        p = corvane.BinaryIntPoly({(0,): 1, (1,): 1})
        c = cc.equal_to(p, 1)
        terms = corvane.BinaryIntConstraints()
        terms.append(corvane.BinaryIntConstraintTerm(c, 2))
        class Sub(corvane.BinaryPoly):
            pass
        objects = [corvane.BinaryPoly({(0,): 1.0}), corvane.IsingIntMatrix(2), c, terms, terms[0], iter(terms),
                   corvane.BinaryIntQuadraticModel(p, terms), cl.GurobiClient(), cl.VeltrineClient(),
                   cl.ExternalProcessClient("x"), corvane.Solver(cl.ExternalProcessClient("x")), Sub({(0,): 1.0}),
                   corvane.IntegerEncodingMethod.Unary]
        for obj in objects:
            for f in (copy.copy, copy.deepcopy, pickle.dumps, lambda o: pickle.dumps(o, 0), lambda o: pickle.dumps(o, 1)):
                try:
                    made = f(obj)
                    if isinstance(made, bytes):
                        made = pickle.loads(made)
                    repr(made)
                    str(made)
                except Exception:
                    pass
        """,
    "deeply nested input": """
        deep_list, deep_tuple = [], ()
        for _ in range(10000):
            deep_list, deep_tuple = [deep_list], (deep_tuple,)
        values = (deep_list, deep_tuple, [deep_list, 1], (deep_tuple, 1.0), {deep_tuple: 1}, {0: deep_list})
        callables = [corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.BinaryMatrix, corvane.BinaryConstraints,
                     corvane.sum_poly, corvane.product, corvane.convert_to_matrix, corvane.replace_all, corvane.union]
        p = corvane.BinaryPoly({(0,): 1.0})
        callables += [getattr(p, n) for n in ("decode", "change_variables", "replace", "__add__", "__eq__", "__iadd__",
                                              "__mul__", "replace_all", "__xor__", "__and__")]
        for f in callables:
            for v in values:
                try:
                    f(v)
                except Exception:
                    pass
        """,
    "sizes at and past the limits": """
        p = corvane.BinaryPoly({(2**32 - 1, 0): 1.0, (2**32 - 2,): 2.0})
        calls = (lambda: corvane.BinaryMatrix(10**12), lambda: corvane.BinaryMatrix(2**64 - 1),
                 lambda: corvane.BinaryMatrix(2).resize(10**12), lambda: corvane.IsingMatrix(2)[2**64 - 1, 0],
                 lambda: corvane.convert_to_matrix(p), lambda: p.to_Matrix(), lambda: corvane.BinaryMatrix(10**6, []),
                 lambda: p.to_Ising(), lambda: p.decode({2**32 - 1: 1}), lambda: p.change_variables({2**32 - 1: 2**32 - 1}),
                 lambda: corvane.BinaryQuadraticModel(p * corvane.BinaryPoly({(5,): 1.0})).logical_poly,
                 lambda: corvane.BinaryQuadraticModel(corvane.BinaryPoly({(2**32 - 1, 2**32 - 2, 2**32 - 3): 1.0})).logical_poly,
                 lambda: cc.clamp(corvane.BinaryPoly({(2**32 - 1,): 1.0}), 0, 10**9),
                 lambda: cc.clamp(corvane.BinaryIntPoly({(0,): 1}), -2**31, 2**31 - 1))
        for f in calls:
            try:
                f()
            except Exception:
                pass
        """,
}


@pytest.mark.parametrize("code", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_scenario(tmp_path, code):
    run_child(tmp_path, code)


# A subclass instance that keeps, on itself, an object it handed out which
# keeps it alive: the cycle is collected (it once held the whole object for
# the life of the process). A solver is solved first, on a program that
# answers at once. Element references are polynomial objects, kept off the
# collector, and are not among these.
HELD_ON_SELF = {
    "array view": ("corvane.BinaryPolyArray", "x", "o[1:]"),
    "row view": ("corvane.IsingIntPolyArray", "[[1, 2], [3, 4]]", "o[0]"),
    "array iterator": ("corvane.BinaryPolyArray", "x", "iter(o)"),
    "constraint list term": ("corvane.BinaryConstraints", "[cc.one_hot(x) * 1.0]", "o[0]"),
    "constraint list iterator": ("corvane.BinaryConstraints", "[cc.one_hot(x) * 1.0]", "iter(o)"),
    "model matrix": ("corvane.BinaryQuadraticModel", "x.sum(), cc.one_hot(x) * 1.0", "o.logical_matrix"),
    "model constraints": ("corvane.BinaryQuadraticModel", "x.sum(), cc.one_hot(x) * 1.0", "o.input_constraints"),
    "model checks": ("corvane.BinaryQuadraticModel", "x.sum(), cc.one_hot(x) * 1.0", "o.check_constraints([1, 0, 0])"),
    "solver client": ("corvane.Solver", "client", "o.client"),
    "solver client parameters": ("corvane.Solver", "client", "o.client.parameters"),
    "client result": ("corvane.Solver", "client", "o.client_result"),
    "client result timing": ("corvane.Solver", "client", "o.client_result.timing"),
    "client result solutions": ("corvane.Solver", "client", "o.client_result.solutions"),
    "client result iterator": ("corvane.Solver", "client", "iter(o.client_result)"),
    "logical result": ("corvane.Solver", "client", "o.logical_result"),
    "logical result solutions": ("corvane.Solver", "client", "o.logical_result.solutions"),
    "logical result iterator": ("corvane.Solver", "client", "iter(o.logical_result)"),
}


@pytest.mark.parametrize("base, args, handed_out", HELD_ON_SELF.values(), ids=HELD_ON_SELF.keys())
def test_a_subclass_instance_holding_what_it_handed_out_is_collected(tmp_path, base, args, handed_out):
    program = tmp_path / "answer.py"
    # A shell script: a #! line cannot name an interpreter whose path holds a space.
    program.write_text("#!/bin/sh\ncat > /dev/null\necho '1 0 1'\n")
    program.chmod(0o755)
    out = run_child(tmp_path, f"""
        import weakref
        x = corvane.gen_symbols(corvane.BinaryPoly, 3)
        client = cl.ExternalProcessClient({str(program)!r})
        client.parameters.timeout = 20000
        class Sub({base}):
            pass
        o = Sub({args})
        if isinstance(o, corvane.Solver):
            o.solve(x[0] * x[1] - x[2])
        o.kept = {handed_out}
        gone = weakref.ref(o)
        del o
        gc.collect()
        print(gone() is None)
        """)
    assert out.split() == ["True"]


# A class made at run time that holds one of its own instances (a cache, a
# default, a registry of instances) forms a cycle through the instance's type:
# it is collected with its instance, not kept for the life of the process.
CLASS_HOLDING_ITS_INSTANCE = {
    "array": ("corvane.BinaryPolyArray", "[1.0, 2.0]"),
    "matrix": ("corvane.IsingIntMatrix", "2"),
    "client": ("cl.ExternalProcessClient", "'x'"),
    "solver": ("corvane.Solver", ""),
}


@pytest.mark.parametrize("base, args", CLASS_HOLDING_ITS_INSTANCE.values(), ids=CLASS_HOLDING_ITS_INSTANCE.keys())
def test_a_subclass_holding_its_own_instance_is_collected(tmp_path, base, args):
    out = run_child(tmp_path, f"""
        import weakref
        Sub = type("Sub", ({base},), {{}})
        Sub.instance = Sub({args})
        gone = weakref.ref(Sub)
        del Sub
        gc.collect()
        print(gone() is None)
        """)
    assert out.split() == ["True"]


def test_client_subclass_instances_holding_their_parameters_are_collected(tmp_path):
    out = run_child(tmp_path, """
        import weakref
        import corvane.client.ocean as ocean
        clients = {t for m in (cl, ocean) for t in vars(m).values()
                   if isinstance(t, type) and hasattr(t, "parameters") and not t.__name__.endswith("Result")}
        def make(cls):
            return cls("x") if issubclass(cls, cl.ExternalProcessClient) else cls()  # it takes its command
        kept, outputs = [], 0
        for base in sorted(clients, key=lambda t: t.__name__):
            Sub = type("Sub", (base,), {})
            held = ["o.parameters"]
            if hasattr(make(base).parameters, "outputs"):
                held.append("o.parameters.outputs")
                outputs += 1
            for what in held:
                o = make(Sub)
                o.kept = eval(what)
                gone = weakref.ref(o)
                del o
                gc.collect()
                if gone() is not None:
                    kept.append(f"{base.__name__}: {what}")
        print(len(clients), outputs, kept)
        """)
    count, outputs, kept = out.split(" ", 2)
    assert int(count) >= 17 and int(outputs) >= 2 and kept.strip() == "[]"


# A finalizer of a collected cycle can bring one of its objects back to life
# after the collector cleared it: the callback of a weak reference taken in
# __del__ runs while the cycle is being cleared. A view so brought back must
# still keep its owner alive and read its values (it once let go of the
# owner in its clear, and read the owner's freed storage).
BROUGHT_BACK = {
    "model matrix": ("o = corvane.BinaryQuadraticModel(x[0] * x[1] * 2.0); v = o.logical_matrix[0]", "v[0, 1]"),
    "array view": ("o = corvane.BinaryPolyArray([1.0, 2.0, 3.0]); v = o[1:]", "v.tolist()"),
    "client parameters": ("o = cl.ExternalProcessClient('x'); v = o.parameters", "v.command"),
    "solver client": ("o = solved(); v = o.client", "v.parameters.timeout"),
    "client result": ("o = solved(); v = o.client_result", "[s.values for s in v.solutions]"),
    "client result timing": ("o = solved(); v = o.client_result.timing", "v() >= 0"),
    "client result solution": ("o = solved(); v = o.client_result.solutions[0]", "v.values"),
    "client result item": ("o = solved(); v = next(iter(o.client_result))", "v.values"),
    "logical result solution": ("o = solved(); v = o.logical_result.solutions[0]", "v.values"),
    "logical result item": ("o = solved(); v = next(iter(o.logical_result))", "v.values"),
}


# Term views and iterators hold what they keep as members, which the clear
# lets go of: brought back, they refuse (a term view's IndexError, an
# iterator's end) and never reach what they kept.
BROUGHT_BACK_REFUSING = {
    "constraint list term": ("o = corvane.BinaryConstraints([cc.one_hot(x) * 1.0]); v = o[0]", "repr(v)", IndexError),
    "model term reference": ("o = corvane.BinaryQuadraticModel(x.sum(), cc.one_hot(x) * 1.0); v = o.input_constraints[0]",
                             "v.label", IndexError),
    "constraint list iterator": ("o = corvane.BinaryConstraints([cc.one_hot(x) * 1.0]); v = iter(o)", "next(v)",
                                 StopIteration),
    "array iterator": ("o = corvane.BinaryPolyArray([1.0, 2.0]); v = iter(o)", "next(v)", StopIteration),
    "client result iterator": ("o = solved(); v = iter(o.client_result)", "next(v)", StopIteration),
    "logical result iterator": ("o = solved(); v = iter(o.logical_result)", "next(v)", StopIteration),
}


def bring_back_after_clear(tmp_path, make, use):
    """Runs `make` (which binds o and v), brings v back after its cycle was
    cleared, lets go of o and runs `use`; returns the child's output."""
    program = tmp_path / "answer.py"
    program.write_text("#!/bin/sh\ncat > /dev/null\necho '1 0'\n")
    program.chmod(0o755)
    return run_child(tmp_path, f"""
        import weakref
        x = corvane.gen_symbols(corvane.BinaryPoly, 2)
        def solved():
            client = cl.ExternalProcessClient({str(program)!r})
            client.parameters.timeout = 20000
            s = corvane.Solver(client)
            s.solve(x[0] * x[1] - x[1])
            return s
        back, refs = [], []
        class Finalized:
            def __del__(self):
                refs.append(weakref.ref(self.view))
                refs.append(weakref.ref(self.other, lambda _: back.extend(r() for r in refs[:1])))
        class Other:
            pass
        {textwrap.indent(make, " " * 8).lstrip()}
        f = Finalized()
        f.view, f.other = v, Other()
        cycle = [v, f.other, f]
        cycle.append(cycle)
        f.cycle = cycle
        del f, cycle, v
        gc.collect()
        v = back[0]
        owner = weakref.ref(o)
        del o
        gc.collect()
        junk = [corvane.BinaryPolyArray([float(i)] * 50) for i in range(2000)]
        {textwrap.indent(use, " " * 8).lstrip()}
        """)


@pytest.mark.parametrize("make, read", BROUGHT_BACK.values(), ids=BROUGHT_BACK.keys())
def test_a_view_brought_back_after_its_cycle_was_cleared_keeps_its_owner(tmp_path, make, read):
    out = bring_back_after_clear(tmp_path, f"{make}\nbefore = {read}", f"print(owner() is not None, ({read}) == before)")
    assert out.split() == ["True", "True"]


@pytest.mark.parametrize("make, use, refusal", BROUGHT_BACK_REFUSING.values(), ids=BROUGHT_BACK_REFUSING.keys())
def test_a_term_view_or_iterator_brought_back_after_its_cycle_was_cleared_refuses(tmp_path, make, use, refusal):
    out = bring_back_after_clear(tmp_path, make, f"""try:
    {use}
except {refusal.__name__}:
    print("refused")""")
    assert out.split() == ["refused"]


# An operand converted while the operation holds p's value calls p.__init__
# again (once with an argument no constructor takes, once with one; bound,
# through __get__ and through __call__), then makes polynomials that would
# take p's memory were it freed.
REINIT_DURING = {
    "sum": "r = p + X()",
    "product": "r = p * X()",
    "comparison": "r = p == X()",
    "decode": "r = p.decode([X(), 1, 1])",
    "equal_to": "r = cc.equal_to(p, X())",
    "less_equal": "r = cc.less_equal(p, X())",
    "array item": "a = corvane.BinaryPolyArray([0.0, 0.0, 0.0]); a[X()] = p; r = a",
}


@pytest.mark.parametrize("code", REINIT_DURING.values(), ids=REINIT_DURING.keys())
def test_init_called_again_during_an_operation_changes_nothing(tmp_path, code):
    run_child(tmp_path, f"""
        evil, keep = False, []
        class X:
            def __index__(self):
                if evil:
                    init = type(p).__init__
                    for again in ("not a term", {{(7,): 1.0}}):
                        for call in (p.__init__, init.__get__(p), lambda a: init.__call__(p, a)):
                            try:
                                call(again)
                            except Exception:
                                pass
                    keep.extend(corvane.BinaryPoly({{(900 + k,): 5.0}}) for k in range(200))
                return 1
            def __float__(self):
                return float(self.__index__())
        def run():
            {code}
            return str(r), str(p)
        p = corvane.BinaryPoly({{(0, 1): 1.0, (2,): 3.0}})
        clean = run()
        evil = True
        p = corvane.BinaryPoly({{(0, 1): 1.0, (2,): 3.0}})
        assert run() == clean, (run(), clean)
        """)


def test_the_init_guard_cannot_be_made_from_python(tmp_path):
    run_child(tmp_path, """
        guard = type(corvane.BinaryPoly.__dict__["__init__"])
        try:
            getattr(guard(), "anything", None)
        except TypeError as e:
            assert "cannot create" in str(e)
        else:
            raise AssertionError("made")
        """)


# A constructor entered again, on the same object, from the conversion of its
# own argument: refused (the inner call raises TypeError, which a conversion
# may read as "not this overload"), and the object is whole or never made;
# it aborted the interpreter when the object was freed.
NESTED_INIT = {
    "polynomial": """
        class Q(corvane.BinaryPoly):
            def __init__(self):
                outer = self
                class I:
                    def __index__(self):
                        corvane.BinaryPoly.__init__(outer, {(9,): 9.0})
                        return 0
                super().__init__(((I(),), 1.0))
        make = Q
        """,
    "array": """
        class S(corvane.BinaryPolyArray):
            def __init__(self):
                outer = self
                class It:
                    def __iter__(self):
                        corvane.BinaryPolyArray.__init__(outer, [5.0, 6.0, 7.0])
                        return iter([1.0, 2.0])
                super().__init__(It())
        make = S
        """,
    "constraint list": """
        class L(corvane.BinaryConstraints):
            def __init__(self):
                outer = self
                term = cc.equal_to(corvane.BinaryPoly({(0,): 1.0}), 1) * 2.0
                class It:
                    def __iter__(self):
                        corvane.BinaryConstraints.__init__(outer, [term, term])
                        return iter([term])
                super().__init__(It())
        make = L
        """,
}


@pytest.mark.parametrize("code", NESTED_INIT.values(), ids=NESTED_INIT.keys())
def test_init_entered_again_while_it_runs(tmp_path, code):
    run_child(tmp_path, textwrap.dedent(code) + """
try:
    made = make()
    print("made", made)
except Exception as e:
    print(type(e).__name__, e)
    made = None
del made
gc.collect()
""")

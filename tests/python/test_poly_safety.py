"""Inputs that run user code in the middle of an operation, or that are
shaped to break a walk. Each runs in a child interpreter, so that a crash is
one failed test and not the end of the run."""
import pytest

from _child import run_child


@pytest.mark.parametrize("cls", ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"])
def test_callables_that_change_the_polynomial(cls):
    run_child(f"""
        import corvane
        K = corvane.{cls}
        p = K(*[(i, 1) for i in range(64)])
        before = K(p)

        def grow(i):
            global p
            p += K((1000 + i, 1))      # in place: the same object grows
            p *= p if i == 0 else K(1)  # and its term map is rebuilt
            return 1

        assert p.decode(grow) == 64
        p = K(before)
        assert p.replace_all(grow) == 64
        p = K(before)
        assert corvane.replace_all(p, grow) == 64
        p = K(before)
        r = p.change_variables(lambda i: (grow(i), i + 1)[1])
        assert r == before.change_variables(lambda i: i + 1)
    """)


def test_module_function_results_changed_by_later_calls():
    run_child("""
        import corvane
        held = []

        def f(i):
            r = corvane.BinaryPoly((i, 1.0))
            held.append(r)
            for h in held[:-1]:
                h += corvane.BinaryPoly((100 + i, 1.0))
                h *= h
            return r

        for fn in (corvane.sum_poly, corvane.product, corvane.union, corvane.symmetric_difference):
            held.clear()
            fn(6, f)
        held.clear()
        corvane.pair_sum(5, lambda i, j: f(i))
    """)


def test_large_sums_of_subclass_results_reached_through_the_collector():
    # A result of a Python subclass is reachable through gc.get_objects() even
    # when the sum holds its only reference; changed in place before the sum
    # of a large sum_poly is made, it must be summed as it was returned.
    run_child("""
        import gc
        import corvane

        class Mine(corvane.BinaryPoly):
            pass

        n, width = 10000, 60
        extra = corvane.BinaryPoly({(j, j + 1, 7): 1.0 for j in range(1000, 1400)})

        def f(i):
            if i == n - 1:
                for o in gc.get_objects():
                    if type(o) is Mine and o.index != 0:  # the first is read last, as it is then
                        o += extra
            r = Mine({(i * width + t,): 1.0 for t in range(width)})
            r.index = i
            return r

        r = corvane.sum_poly(n, f)
        assert r.count() == n * width and r.degree() == 1, (r.count(), r.degree())
    """)


def test_dict_changed_while_it_is_read():
    run_child("""
        import corvane

        d = {}

        class Key(int):
            def __index__(self):
                d.clear()
                return int(self)

        class Coef(float):
            def __float__(self):
                d.clear()
                return 1.0

        for i in range(20):
            d[i] = Coef(1.0)
        d[(Key(5),)] = 2.0
        for op in (lambda: corvane.BinaryPoly(d), lambda: corvane.BinaryPoly() + d,
                   lambda: corvane.BinaryPoly() == d, lambda: corvane.BinaryIntPoly() * d):
            d.clear()
            for i in range(20):
                d[(Key(i), i + 1)] = Coef(1.0)
            try:
                op()
            except Exception:
                pass
    """)


def test_odd_sequences_as_term_values():
    run_child("""
        import corvane

        class Liar:
            def __len__(self):
                return 10 ** 12

            def __getitem__(self, i):
                if i > 3:
                    raise IndexError(i)
                return 1

        class SelfNested:
            def __len__(self):
                return 2

            def __getitem__(self, i):
                return self

        nested = 1.0
        for _ in range(100000):
            nested = (nested,)
        # Liar's length asks for a tuple of 10**12 items, which the interpreter
        # cannot make: MemoryError.
        for value in (Liar(), SelfNested(), nested, ((((0,),),), 1.0), "x" * 1000, b"\\x00" * 1000):
            for op in (corvane.BinaryPoly, lambda v: corvane.IsingIntPoly() + v, lambda v: corvane.BinaryPoly() == v):
                try:
                    op(value)
                except (ValueError, RuntimeError, IndexError, MemoryError) as e:
                    assert type(e) is not MemoryError or type(value) is Liar, (value, e)
        print("ok")
    """)


def test_polynomial_changed_by_its_term_value_conversion():
    run_child("""
        import corvane
        p = corvane.BinaryIntPoly(*[(i, 1) for i in range(50)])

        class Sneaky:
            def __index__(self):
                global p
                p += corvane.BinaryIntPoly((1000, 1))  # grows the map
                p *= corvane.BinaryIntPoly(1)           # and rebuilds it
                return 3

        for op in ("p + (Sneaky(), 1)", "p - {(Sneaky(),): 2}", "p * (Sneaky(), 1)", "p == (Sneaky(), 1)"):
            eval(op)
        p += (Sneaky(), 1)
    """)


@pytest.mark.parametrize("cls", ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"])
def test_asdict_while_a_finalizer_changes_the_polynomial(cls):
    # asdict makes one Python object per term; any of them may start a
    # collection whose finalizers rebuild the very polynomial being listed.
    out = run_child(f"""
        import gc
        import corvane
        K = corvane.{cls}
        p = K(*[(i, 1) for i in range(20000)])

        class Finalizer:
            def __init__(self):
                self.me = self  # a cycle: only the collector frees it

            def __del__(self):
                global p
                p -= p
                for j in range(50000, 90000):
                    p += K((j, 1))

        keep = [Finalizer() for _ in range(3)]
        gc.collect(0)  # into the next generation, collected after some allocations
        del keep
        gc.set_threshold(50, 2, 2)
        d = p.asdict()
        gc.set_threshold(700, 10, 10)
        print(len(d), sorted(d)[:2])
    """)
    assert out.split()[0] == "20000"


def test_asdict_out_of_memory():
    # The address space is cut to a little more than the process holds, so
    # that asdict runs out at some point on its way (its index table, a key, a
    # value, the dict): MemoryError, nothing leaked, the collector running
    # again and the polynomial as it was. The child runs on one CPU: the
    # malloc arenas of threads (a large polynomial is built on several) keep
    # address space reserved that malloc would fall back on.
    run_child("""
        import gc
        import os
        import resource
        import sys
        import corvane

        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

        def address_space():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

        p = corvane.BinaryPoly({(i, i + 1): 0.5 + i for i in range(200000)})
        before = corvane.BinaryPoly(p)
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        raised = 0
        for margin_mb in (1, 4, 12, 24):
            gc.collect()
            blocks = sys.getallocatedblocks()
            resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin_mb * 2**20, hard))
            try:
                p.asdict()
            except MemoryError:
                raised += 1
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
            assert gc.isenabled()
            gc.collect()
            assert abs(sys.getallocatedblocks() - blocks) < 100  # nothing leaked
            assert p == before
        assert raised > 0
        d = p.asdict()
        assert len(d) == 200000 and d[(7, 8)] == 7.5
    """)


def test_new_called_with_no_class_is_refused():
    run_child("""
        import corvane
        for cls in (corvane.BinaryPoly, corvane.BinaryIntPoly, corvane.IsingPoly, corvane.IsingIntPoly):
            for args in ((), (5,), ("BinaryPoly",), (cls(),)):
                try:
                    cls.__new__(*args)
                except TypeError as e:
                    assert str(e) == "__new__() needs a class as its first argument", (cls, args, e)
                else:
                    raise AssertionError((cls, args))
        print("ok")
    """)

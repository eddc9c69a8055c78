"""Objects that were never constructed, and calls whose arguments do not load,
must raise instead of reaching unconstructed storage. Everything runs in a
child interpreter so that a crash shows as a failure."""
import subprocess
import sys
import textwrap

import pytest


def run_child(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)


def test_bare_new_is_refused_for_every_bound_class():
    out = run_child("""
        import copy, types
        import corvane, corvane.client, corvane.constraint, corvane.client.ocean
        checked = 0
        for mod in (corvane, corvane.client, corvane.constraint, corvane.client.ocean):
            for name in dir(mod):
                cls = getattr(mod, name)
                if not isinstance(cls, type) or cls.__module__.split(".")[0] != "corvane":
                    continue
                if "__new__" not in cls.__dict__:
                    continue  # non-bound types
                if "__setstate__" in cls.__dict__:
                    continue  # pickled, so made by a bare __new__ (the enumerations' test)
                try:
                    cls.__new__(cls)
                except TypeError as e:
                    assert "__new__" in str(e), (name, e)
                    checked += 1
                else:
                    raise AssertionError(name + ".__new__ made an object")
        assert checked > 40, checked
        # copy.copy goes through __new__ as well.
        for obj in (corvane.BinaryPoly({(0,): 1.0}), corvane.BinaryMatrix(2)):
            try:
                copy.copy(obj)
            except TypeError:
                pass
            else:
                raise AssertionError("copy.copy made an object")
        print("ok", checked)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ok")


def test_enumerations_copy_and_unpickle_by_every_road():
    # copy and the pure-Python unpickler make the object by a bare __new__,
    # then give it its value; one left without a value refuses every use.
    out = run_child("""
        import copy, pickle
        import corvane
        class Encoding(corvane.IntegerEncodingMethod):
            pass
        class Quadratization(corvane.QuadratizationMethod):
            pass
        # a Python subclass's members go every road too
        for member in (corvane.IntegerEncodingMethod.Unary, corvane.IntegerEncodingMethod.Binary,
                       corvane.QuadratizationMethod.SUBSTITUTION,
                       Encoding(int(corvane.IntegerEncodingMethod.Binary)),
                       Quadratization(int(corvane.QuadratizationMethod.SUBSTITUTION))):
            for make in (copy.copy, copy.deepcopy, lambda m: pickle.loads(pickle.dumps(m)),
                         lambda m: pickle._loads(pickle._dumps(m)), lambda m: copy.deepcopy({"m": [m]})["m"][0]):
                made = make(member)
                assert made == member and made.name == member.name and type(made) is type(member), (member, made)
            bare = type(member).__new__(type(member))
            for use in (repr, str, int, hash, lambda o: o.name, lambda o: o == member):
                try:
                    use(bare)
                except TypeError:
                    pass
                else:
                    raise AssertionError("an enumeration without its value was used")
        print("ok")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ok")


def test_python_subclasses_still_construct():
    out = run_child("""
        import corvane
        class MyPoly(corvane.BinaryPoly):
            pass
        p = MyPoly({(0,): 2.0})
        assert str(p) == "2 q_0", str(p)
        assert isinstance(p + 1, corvane.BinaryPoly)

        class WithNew(corvane.BinaryPoly):
            def __new__(cls, *args):
                return super().__new__(cls)
        assert str(WithNew({(1,): 3.0})) == "3 q_1"

        # A class call inside another one's __new__: once it is done, the
        # outer call still makes its own object.
        class CallsAnother(corvane.BinaryPoly):
            def __new__(cls, *args):
                inner = MyPoly({(2,): 1.0})
                assert type(inner) is MyPoly and str(inner) == "q_2", str(inner)
                return super().__new__(cls)
        outer = CallsAnother({(1,): 3.0})
        assert type(outer) is CallsAnother and str(outer) == "3 q_1", str(outer)

        class Forgetful(corvane.BinaryPoly):
            def __init__(self):
                pass
        try:
            Forgetful()
        except TypeError:
            pass
        else:
            raise AssertionError("an instance without __init__ of the bound class")

        # A subclass's __new__ alone makes nothing either.
        for cls in (MyPoly, WithNew):
            try:
                cls.__new__(cls)
            except TypeError:
                pass
            else:
                raise AssertionError(cls.__name__ + ".__new__ made an object")
        print("ok")
    """)
    assert out.returncode == 0, out.stderr


def test_result_iteration_with_a_wrong_self_raises():
    out = run_child("""
        import corvane.client as c
        for cls in (c.VeltrineClientResult, c.ExternalProcessClientResult, c.GurobiClientResult,
                    c.ToshibaClientResult):
            try:
                cls.__iter__(5)
            except TypeError:
                pass
            else:
                raise AssertionError(cls.__name__)
        print("ok")
    """)
    assert out.returncode == 0, out.stderr


def test_every_property_read_with_a_wrong_self_raises_type_error():
    # A getter written over a bare object took any self, and its own cast then
    # failed with the binding library's RuntimeError text.
    out = run_child("""
        import corvane, corvane.client, corvane.constraint, corvane.client.ocean
        checked, wrong = 0, []
        for mod in (corvane, corvane.client, corvane.constraint, corvane.client.ocean):
            for name in dir(mod):
                cls = getattr(mod, name)
                if not isinstance(cls, type) or cls.__module__.split(".")[0] != "corvane":
                    continue
                if "__entries" in "".join(dir(cls)) or hasattr(cls, "__members__"):
                    continue  # enumerations: the binding library's own members
                for attr, value in vars(cls).items():
                    if type(value) is not property or value.fget is None:
                        continue  # class-level values take no instance
                    for self in (5, object(), corvane.BinaryPoly(), corvane.IsingMatrix(1)):
                        if isinstance(self, cls):
                            continue
                        checked += 1
                        try:
                            value.fget(self)
                        except TypeError:
                            pass
                        except Exception as e:  # a constant of the class (version, num_bits) reads anyway
                            wrong.append((cls.__name__, attr, type(e).__name__))
        assert checked > 1000, checked
        assert not wrong, wrong
        print("ok")
    """)
    assert out.returncode == 0, out.stderr


def test_a_subclass_call_that_fails_before_its_object_is_made_leaves_bare_new_refused():
    # A class call whose own __new__ refuses its arguments (or hands back
    # something else) never makes an object of the bound class; a later
    # __new__ alone must still be refused.
    out = run_child("""
        import corvane
        class Checked(corvane.BinaryPoly):
            def __new__(cls, *args):
                if args == ("bad",):
                    raise ValueError("bad argument")
                if args == ("other",):
                    return "something else"
                return super().__new__(cls)
        for given in ("bad", "other"):
            try:
                Checked(given)
            except ValueError:
                pass
            try:
                Checked.__new__(Checked)
            except TypeError:
                pass
            else:
                raise AssertionError("__new__ alone made an object after Checked(" + repr(given) + ")")
        assert str(Checked({(0,): 2.0})) == "2 q_0"
        print("ok")
        """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["ok"]


def test_a_bare_new_of_another_subclass_inside_a_class_call_is_refused():
    # Only the class being called gets its object made by __new__; another
    # subclass's __new__ alone, run from that call's own __new__, is refused,
    # and the class being called still makes its object.
    out = run_child("""
        import corvane
        class Other(corvane.BinaryPoly):
            pass
        stray = []
        class Maker(corvane.BinaryPoly):
            def __new__(cls, *args):
                try:
                    stray.append(Other.__new__(Other))
                except TypeError:
                    pass
                return super().__new__(cls)
        made = Maker({(0,): 2.0})
        assert not stray, "Other.__new__ alone made an object"
        assert type(made) is Maker and str(made) == "2 q_0"
        print("ok")
        """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["ok"]


@pytest.mark.parametrize("cls", ["corvane.IntegerEncodingMethod", "corvane.QuadratizationMethod"])
def test_enumeration_new_with_arguments_is_refused(cls):
    # Only the copy and pickle roads (the class alone) make a value-less
    # object that __setstate__ then fills; __new__ with a value is no way to
    # a member.
    out = run_child(f"""
        import corvane
        E = {cls}
        try:
            E.__new__(E, 1)
        except TypeError as e:
            print("refused" if "__new__" in str(e) else e)
        else:
            print("made")
        """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["refused"]


WRONG_SELF = ["5", "object()", "'text'", "corvane.IsingPoly({(0,): 1.0})", "corvane.BinaryMatrix(2)",
              "type('S', (corvane.IsingPoly,), {})({(0,): 1.0})", "cl.VeltrineClient()"]


@pytest.mark.parametrize("owner", ["corvane.BinaryPoly", "corvane.BinaryPolyArray", "corvane.BinaryMatrix",
                                   "corvane.BinaryConstraints", "cl.ToshibaClient", "corvane.Solver"])
def test_init_of_a_class_called_on_an_object_of_another_raises_type_error(owner):
    # The unbound __init__ takes its object as its first argument; an object
    # that is not one of the class's is refused and left as it was.
    out = run_child(f"""
        import gc
        import corvane
        import corvane.client as cl
        owner = {owner}
        for make in {WRONG_SELF!r}:
            obj = eval(make)
            if isinstance(obj, owner):
                continue  # its own objects ignore a second __init__
            before = repr(obj) if isinstance(obj, (str, int, corvane.IsingPoly, corvane.BinaryMatrix)) else None
            try:
                owner.__init__(obj)
            except TypeError:
                pass
            else:
                raise AssertionError(make + " was taken as self")
            if before is not None:
                assert repr(obj) == before, (make, repr(obj))
        gc.collect()
        print("ok")
        """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["ok"]

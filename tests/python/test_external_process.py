"""ExternalProcessClient: settings, result classes, and solves through real child processes."""
import gc
import math
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import corvane
from _child import NOTED_CTRL_C
from corvane.client import (ClientSolution, ExternalProcessClient, ExternalProcessClientParameters,
                            ExternalProcessClientResult, ExternalProcessClientResultTiming)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ANNEALER = os.path.join(ROOT, "examples", "sa_annealer.py")


def quoted(word):
    """A word of a command text: quoted when it holds a space."""
    return '"' + word.replace('"', '\\"') + '"' if " " in word or word == "" else word


def script(tmp_path, name, body):
    """An executable shell script standing in for an annealer program."""
    path = tmp_path / name
    path.write_text("#!/bin/sh\n" + textwrap.dedent(body))
    path.chmod(0o755)
    return str(path)


def client(command, timeout=60000):
    c = ExternalProcessClient(command)
    c.parameters.timeout = timeout
    return c


def example_poly():
    # q0 - 2 q0 q1 + 3 q1 + 0.5
    return corvane.BinaryPoly({(0,): 1.0, (0, 1): -2.0, (1,): 3.0, (): 0.5})


# ---- settings ------------------------------------------------------------------------------

def test_new_client_and_constructor_forms():
    c = ExternalProcessClient("")
    assert c.parameters.command is None and c.parameters.timeout is None
    assert ExternalProcessClient("solver --runs 10").parameters.command == "solver --runs 10"
    assert c.version == "v0.1" and c.num_bits == 65536
    with pytest.raises(TypeError):
        ExternalProcessClient()
    with pytest.raises(TypeError):
        ExternalProcessClient(command="solver")
    with pytest.raises(TypeError):
        ExternalProcessClient(None)
    for cls in (ExternalProcessClientParameters, ExternalProcessClientResult, ExternalProcessClientResultTiming,
                ClientSolution):
        with pytest.raises(TypeError):
            cls()
    assert ExternalProcessClient.__doc__ is None
    assert ExternalProcessClient.version.__doc__ == ""
    with pytest.raises(AttributeError):
        c.version = "v2"


@pytest.mark.parametrize("value, expected", [(1000, 1000), (0, 0), (True, 1), (86400000, 86400000),
                                             (2 ** 63 - 1, 2 ** 63 - 1)])
def test_timeout_values(value, expected):
    c = ExternalProcessClient("")
    c.parameters.timeout = value
    assert c.parameters.timeout == expected


@pytest.mark.parametrize("value, error", [(1.5, TypeError), (None, TypeError), (2 ** 63, TypeError),
                                          ("10", TypeError), (-1, ValueError)])
def test_timeout_refusals_keep_the_value(value, error):
    c = ExternalProcessClient("")
    c.parameters.timeout = 1000
    with pytest.raises(error) as e:
        c.parameters.timeout = value
    if error is ValueError:
        assert str(e.value) == "timeout must be >= 0"
    assert c.parameters.timeout == 1000


def test_command_values_and_parameters_keep_the_client_alive():
    c = ExternalProcessClient("x")
    c.parameters.command = ""
    assert c.parameters.command == ""
    c.parameters.command = b"raw bytes"
    assert c.parameters.command == "raw bytes"
    with pytest.raises(TypeError):
        c.parameters.command = None
    params = c.parameters
    params.timeout = 5
    assert c.parameters.timeout == 5
    del c
    gc.collect()
    params.timeout = 7
    assert params.timeout == 7 and params.command == "raw bytes"


# ---- the problem and the answer ---------------------------------------------------------------

def recorder(tmp_path, answer):
    """A program that saves its input and arguments, then answers."""
    return script(tmp_path, "recorder", f"""\
        dir=$(dirname "$0")
        for a in "$@"; do echo "[$a]"; done > "$dir/args"
        cat > "$dir/input"
        echo '{answer}'
        """)


def test_the_program_reads_the_problem_text_and_its_answer_is_scored(tmp_path):
    r = client(recorder(tmp_path, "1 1"), timeout=60000).solve(example_poly())
    assert (tmp_path / "input").read_text() == "60000\n2\n1 -2\n3\n0.5\n"
    assert len(r) == 1
    assert r[0].values == [1, 1] and r[0].energy == 2.5 and r[0].frequency == 1
    assert r.annealing_time_ms == int(r.timing.annealing_time) == r.timing()
    assert isinstance(r.timing(), float)


@pytest.mark.parametrize("poly, text", [
    (corvane.BinaryIntPoly({(2,): -7, (0, 2): 4}), "3\n0 0 4\n0 0\n-7\n0\n"),
    (corvane.BinaryPoly({(0,): 0.1234567, (): 1234567.0}), "1\n0.123457\n1.23457e+06\n"),
    (corvane.BinaryPoly(2.0), "1\n0\n2\n"),
])
def test_number_formats(tmp_path, poly, text):
    n = int(text.split("\n")[0])
    client(recorder(tmp_path, " ".join(["0"] * n)), timeout=60000).solve(poly)
    assert (tmp_path / "input").read_text() == "60000\n" + text


@pytest.mark.parametrize("poly", [corvane.IsingPoly({(0,): 1.0, (0, 1): -2.0}),
                                  corvane.IsingIntPoly({(0,): 1, (0, 1): -2, (): 3})], ids=["real", "int"])
def test_ising_polynomials_come_back_as_spins_with_their_energy(tmp_path, poly):
    r = client(recorder(tmp_path, "0 1")).solve(poly)
    assert r[0].values == [-1, 1]
    spins = {0: -1, 1: 1}
    expected = sum(c * math.prod(spins[i] for i in key) for key, c in poly.asdict().items())
    assert r[0].energy == expected


@pytest.mark.parametrize("call, text", [
    (lambda c: c.solve(matrix=corvane.BinaryMatrix([[1, -2], [0, 3]])), "2\n1 -2\n3\n0\n"),
    (lambda c: c.solve(corvane.BinaryMatrix([[1.5, 0.1234567], [0, 3]]), 1), "2\n1.5 0.123457\n3\n1\n"),
    (lambda c: c.solve(corvane.BinaryIntMatrix([[1, -2], [0, 3]]), -4), "2\n1 -2\n3\n-4\n"),
    (lambda c: c.solve(corvane.BinaryMatrix(0), 2.5), "0\n2.5\n"),
], ids=["keyword", "int constant", "int matrix", "empty"])
def test_matrices_reach_the_program_row_by_row(tmp_path, call, text):
    try:
        call(client(recorder(tmp_path, "0 0"), timeout=60000))
    except RuntimeError as e:  # the empty matrix never has a valid answer
        assert str(e) == INVALID + "[0 0]"
    assert (tmp_path / "input").read_text() == "60000\n" + text


@pytest.mark.parametrize("answer", ["0 1 1", "0 0 1", "1 0 1", "0 1 0", "1 1 1"])
@pytest.mark.parametrize("matrix, constant", [
    (corvane.BinaryMatrix([[1.0, -2.0, 4.0], [0, 0.5, -8.0], [0, 0, 16.0]]), 0.25),
    (corvane.BinaryIntMatrix([[1, -2, 4], [0, 3, -8], [0, 0, 16]]), -5),
], ids=["real", "int"])
def test_matrix_answers_are_scored_on_the_matrix(tmp_path, matrix, constant, answer):
    # the rows of variables at 0 are skipped, those after them read at their own place
    r = client(recorder(tmp_path, answer)).solve(matrix, constant)
    values = [int(v) for v in answer.split()]
    assert r[0].values == values
    assert r[0].energy == matrix.evaluate(values) + constant


@pytest.mark.parametrize("matrix, constant", [
    (corvane.IsingMatrix([[1.0, -2.0], [0, 0.5]]), 0.25),
    (corvane.IsingIntMatrix([[1, -2], [0, 3]]), 7),
])
def test_ising_matrices_come_back_as_spins_with_their_energy(tmp_path, matrix, constant):
    r = client(recorder(tmp_path, "1 0")).solve(matrix, constant)
    assert r[0].values == [1, -1]
    assert r[0].energy == pytest.approx(matrix.evaluate([1, -1]) + constant)


def test_ising_int_matrix_constant_overflow():
    # J = [[-1]] becomes Q = [[-2]] with constant +1, which does not fit.
    with pytest.raises(OverflowError):
        client("corvane-no-such-program").solve(corvane.IsingIntMatrix([[-1]]), 2 ** 31 - 1)
    with pytest.raises(TypeError):
        client("corvane-no-such-program").solve(corvane.IsingIntMatrix([[-1]]), 2 ** 31)


def test_command_words_are_passed_without_a_shell_and_found_through_path(tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    recorder(bin_dir, "0 0")
    os.rename(bin_dir / "recorder", bin_dir / "corvane-test-solver")
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    client('corvane-test-solver --runs 10 | tee $HOME "a b" *').solve(example_poly())
    assert (bin_dir / "args").read_text() == "[--runs]\n[10]\n[|]\n[tee]\n[$HOME]\n[a b]\n[*]\n"


def test_a_program_in_the_working_directory_does_not_shadow_path(tmp_path, monkeypatch):
    recorder(tmp_path, "0 0")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="cannot start the program \"recorder\""):
        client("recorder").solve(example_poly())
    assert client("./recorder").solve(example_poly())[0].values == [0, 0]


def test_the_program_gets_the_environment(tmp_path, monkeypatch):
    monkeypatch.setenv("CORVANE_TEST_ANSWER", "1 0")
    prog = script(tmp_path, "p", 'echo "$CORVANE_TEST_ANSWER"\n')
    assert client(prog).solve(example_poly())[0].values == [1, 0]


# ---- faults ---------------------------------------------------------------------------------------

INVALID = "This solver result is invalid. "


@pytest.mark.parametrize("body, message", [
    ("cat >/dev/null; echo '0 1 1'", INVALID + "[0 1 1]"),
    ("cat >/dev/null; echo '0'", INVALID + "[0]"),
    ("cat >/dev/null; echo '0 2'", INVALID + "[0 2]"),
    ("cat >/dev/null; echo '1.0 -1'", INVALID + "[1.0 -1]"),
    ("cat >/dev/null; printf '0  1'", INVALID + "[0  1]"),
    ("cat >/dev/null; printf '0\\n1\\n'", INVALID + "[0\n1]"),
    # cut at the NUL, the message lost its end
    ("cat >/dev/null; printf '0 1\\0 x'", INVALID + "[0 1\\x00 x]"),
    ("cat >/dev/null", INVALID + "[]"),
    ("exit 0", INVALID + "[]"),
    ("exec >&-; sleep 30", INVALID + "[]"),
    ("echo 'oops' >&2; exit 2", INVALID + "[]"),
    ("exec sleep 30", "Timeout."),
], ids=["long", "short", "word 2", "not words", "two spaces", "lines", "NUL", "no output", "exits at once",
        "closes output", "stderr only", "sleeps"])
def test_bad_answers(tmp_path, body, message):
    with pytest.raises(RuntimeError) as e:
        timeout = 300 if message == "Timeout." else 60000
        client(script(tmp_path, "p", body + "\n"), timeout=timeout).solve(example_poly())
    assert str(e.value) == message


def test_plenty_of_whitespace_around_the_answer_is_allowed(tmp_path):
    # About 1 MB of it, far more than the answer itself.
    prog = script(tmp_path, "p", "cat >/dev/null; head -c 500000 /dev/zero | tr '\\0' '\\n'; printf '1 0'\n"
                                 "head -c 500000 /dev/zero | tr '\\0' ' '\n")
    assert client(prog).solve(example_poly())[0].values == [1, 0]


def test_exiting_early_with_a_valid_answer_counts(tmp_path):
    # The answer comes before the program has read its input (about 1 MB), and
    # then it exits: the rest of the input is dropped without harm.
    big = corvane.BinaryIntPoly({(0, 999): 1})
    prog = script(tmp_path, "p", "printf '0 %.0s' $(seq 999); echo 1; exit 1\n")
    assert client(prog).solve(big)[0].values == [0] * 999 + [1]


@pytest.mark.parametrize("tail, values", [
    ("printf '0 %.0s' $(seq 999); echo 1", [0] * 999 + [1]),
    ("echo 1", None),
], ids=["valid answer", "short answer"])
def test_a_program_that_closes_its_input_early_is_judged_by_its_output(tmp_path, tail, values):
    # The program shuts its input (about 1 MB, more than a pipe holds) before reading it and answers later:
    # the rest of the input cannot be written, and the answer the program then gives decides.
    big = corvane.BinaryIntPoly({(0, 999): 1})
    prog = script(tmp_path, "p", "exec 0<&-; sleep 0.5; " + tail + "\n")
    if values is None:
        with pytest.raises(RuntimeError, match=r"^This solver result is invalid\. \[1\]$"):
            client(prog).solve(big)
    else:
        assert client(prog).solve(big)[0].values == values


@pytest.mark.parametrize("settings, message", [
    ({}, "timeout is not set."), ({"command": "x"}, "timeout is not set."),
    ({"timeout": 100}, "command is not set"),
])
def test_missing_settings(settings, message):
    c = ExternalProcessClient("")
    for name, value in settings.items():
        setattr(c.parameters, name, value)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        c.solve(example_poly())
    # a polynomial becomes its matrix before the settings are looked at
    for kind in (corvane.BinaryPoly, corvane.BinaryIntPoly):
        with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
            c.solve(kind({(0, 1, 2): 1, (70000,): 1}))


@pytest.mark.parametrize("command", ["", "   ", '""'])
def test_a_command_without_a_program(command):
    c = ExternalProcessClient("")
    c.parameters.command = command
    c.parameters.timeout = 1000
    with pytest.raises((ValueError, RuntimeError)):
        c.solve(example_poly())


@pytest.mark.parametrize("poly, error, message", [
    (corvane.BinaryPoly({(0,): math.inf}), ValueError, "problem coefficients must be finite"),
    (corvane.BinaryPoly({(0, 1): math.nan}), ValueError, "problem coefficients must be finite"),
    (corvane.BinaryPoly({(): math.inf, (0,): 1.0}), ValueError, "problem coefficients must be finite"),
    (corvane.BinaryPoly({(0, 1, 2): 1.0}), ValueError, "argument poly must be quadratic equation"),
    # An Ising model goes in binary variables, where a term of degree k is 2^k
    # terms: the degree is refused first, with the same error.
    (corvane.IsingPoly({tuple(range(40)): 1.0}), ValueError, "^argument poly must be quadratic equation$"),
    (corvane.IsingIntPoly({tuple(range(40)): 1}), ValueError, "^argument poly must be quadratic equation$"),
    (corvane.BinaryPoly({(65536,): 1.0}), IndexError,
     "The problem size is 65537 and exceeds the maximum number of bits of 65536"),
    (corvane.BinaryPoly({(4294967295,): 1.0}), IndexError, "The problem size is 4294967296"),
    # the size is the larger index of a pair
    (corvane.BinaryPoly({(0, 65536): 1.0}), IndexError,
     "^The problem size is 65537 and exceeds the maximum number of bits of 65536$"),
    (corvane.BinaryIntPoly({(7, 65536): 1}), IndexError,
     "^The problem size is 65537 and exceeds the maximum number of bits of 65536$"),
    (corvane.BinaryMatrix([[1.0, math.inf], [0, 1.0]]), ValueError, "problem coefficients must be finite"),
    # the last cell of a matrix of odd size
    (corvane.BinaryMatrix([[math.nan]]), ValueError, "problem coefficients must be finite"),
    (corvane.BinaryMatrix([[1.0, 2.0, 3.0], [0, 1.0, 2.0], [0, 0, -math.inf]]), ValueError,
     "problem coefficients must be finite"),
    # and of even size (the packed cells number n (n + 1) / 2)
    (corvane.BinaryMatrix([[1.0, 2.0], [0, math.inf]]), ValueError, "problem coefficients must be finite"),
    (corvane.BinaryMatrix([[1.0, 2.0, 3.0, 4.0], [0, 1.0, 2.0, 3.0], [0, 0, 1.0, 2.0], [0, 0, 0, math.nan]]),
     ValueError, "problem coefficients must be finite"),
    # a matrix with its constant
    ((corvane.BinaryMatrix([[1.0, 2.0], [0, 3.0]]), math.inf), ValueError, "problem coefficients must be finite"),
    ((corvane.BinaryMatrix([[1.0]]), math.nan), ValueError, "problem coefficients must be finite"),
    ((corvane.IsingMatrix([[1.0]]), -math.inf), ValueError, "problem coefficients must be finite"),
])
def test_problems_refused_before_the_program_starts(tmp_path, poly, error, message):
    prog = script(tmp_path, "p", 'touch "$(dirname "$0")/started"; echo 0\n')
    args = poly if isinstance(poly, tuple) else (poly, 0.0) if isinstance(poly, corvane.BinaryMatrix) else (poly,)
    with pytest.raises(error, match=message):
        client(prog).solve(*args)
    assert not (tmp_path / "started").exists()


# ---- the result classes -------------------------------------------------------------------------

def test_result_indexing_iteration_and_lifetimes(tmp_path):
    r = client(recorder(tmp_path, "1 0")).solve(example_poly())
    assert type(r) is ExternalProcessClientResult and type(r.timing) is ExternalProcessClientResultTiming
    assert len(r) == 1
    copy = r[0]
    assert type(copy) is ClientSolution and copy.values == [1, 0] and copy.energy == 1.5
    with pytest.raises(IndexError) as e:
        r[1]
    assert str(e.value) == ""
    with pytest.raises(TypeError):
        r[-1]
    assert [s.values for s in r[::-1]] == [[1, 0]]
    assert r[1:] == []
    assert [s.values for s in r] == [[1, 0]]
    values = r.solutions[0].values
    values.append(5)
    assert r.solutions[0].values == [1, 0]
    item, it, timing = r.solutions[0], iter(r), r.timing
    del r
    gc.collect()
    assert item.values == [1, 0] and next(it).energy == 1.5 and timing.annealing_time >= 0
    with pytest.raises(AttributeError):
        item.energy = 0.0


# ---- the example annealer -----------------------------------------------------------------------------

def annealer_client(*args, timeout=20000):
    return client(" ".join(quoted(w) for w in (sys.executable, ANNEALER, *args)), timeout=timeout)


def test_example_annealer_solves_a_small_problem_of_each_kind():
    c = annealer_client("--seed", "7")
    # Frustrated triangle with fields: brute force gives the optimum.
    terms = {(0,): -1.0, (1,): -1.0, (2,): -1.0, (0, 1): 2.0, (1, 2): 2.0, (0, 2): 2.0, (): 1.0}
    r = c.solve(corvane.BinaryPoly(terms))
    assert r[0].energy == 0.0 and sum(r[0].values) == 1
    r = c.solve(corvane.IsingIntPoly({(0, 1): 1, (1, 2): 1, (0,): 1}))
    assert r[0].energy == -3 and r[0].values == [-1, 1, -1]


# ---- processes: Ctrl-C and reaping, in a child interpreter -------------------------------------------

def run_child(code, tmp_path, timeout=60):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=timeout)


def test_ctrl_c_ends_the_wait_kills_the_program_and_restores_the_handler(tmp_path):
    prog = script(tmp_path, "p", 'echo $$ > "$(dirname "$0")/pid"; kill -INT $PPID; exec sleep 60\n')
    done = run_child(f"""
        import os, signal, time, corvane
        from corvane.client import ExternalProcessClient
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the test run was started with
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 60000
        start = time.monotonic()
        try:
            c.solve(corvane.BinaryPoly({{(0,): 1.0}}))
        except RuntimeError as e:
            assert str(e) == "KeyboardInterrupt", e
        assert time.monotonic() - start < 30
        pid = int(open("pid").read())
        for _ in range(500):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.01)
        else:
            raise AssertionError("the program still exists")
        # The interpreter's own handler is back: SIGINT raises KeyboardInterrupt.
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
        except KeyboardInterrupt:
            print("restored")
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "restored"


def test_a_ctrl_c_noted_before_the_wait_ends_the_call_before_the_program_starts(tmp_path):
    # The interpreter notes a Ctrl-C and acts on it between its own steps. One
    # that came while the call prepared its work was acted on only after the
    # program had run, and its answer was lost anyway.
    prog = script(tmp_path, "p", 'touch "$(dirname "$0")/ran"; echo 1\n')
    done = run_child(NOTED_CTRL_C + textwrap.dedent(f"""
        import functools, os, signal, corvane
        from corvane.client import ExternalProcessClient
        signal.signal(signal.SIGINT, signal.default_int_handler)
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 60000
        solve = functools.partial(c.solve, corvane.BinaryPoly({{(0,): 1.0}}))
        with_ctrl_c_noted(solve)
        print(os.path.exists("ran"))
        print(solve()[0].values)
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["RuntimeError('KeyboardInterrupt')", "False", "[1]"]


def test_a_ctrl_c_noted_for_the_program_s_own_handler_stays_with_it(tmp_path):
    # Only a signal bound for KeyboardInterrupt is taken at the wait's start:
    # one the program's own handler (an event loop's) was to get runs it.
    prog = script(tmp_path, "p", "echo 1\n")
    done = run_child(NOTED_CTRL_C + textwrap.dedent(f"""
        import functools, signal, corvane
        from corvane.client import ExternalProcessClient
        seen = []
        signal.signal(signal.SIGINT, lambda *a: seen.append("handler"))
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 60000
        r = with_ctrl_c_noted(functools.partial(c.solve, corvane.BinaryPoly({{(0,): 1.0}})))
        sum(range(10))
        print(r[0].values, seen)
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["no error", "[1] ['handler']"]


@pytest.mark.parametrize("matrix, cell", [("BinaryMatrix", 2.5), ("BinaryIntMatrix", 2)])
def test_python_code_run_as_the_wait_starts_cannot_free_the_matrix_being_sent(tmp_path, matrix, cell):
    # The client reads the caller's matrix in place. Its check for a noted
    # Ctrl-C once called Python: a replaced `_signal` module there resized the
    # matrix, and the rows were then read from freed storage.
    n = 2000
    prog = script(tmp_path, "p", f"cat >/dev/null\nyes 1 | head -n {n} | tr '\\n' ' '\n")
    done = run_child(textwrap.dedent(f"""
        import _signal, numpy as np, corvane
        from corvane.client import ExternalProcessClient
        m = corvane.{matrix}(np.triu(np.full(({n}, {n}), {cell!r})))
        real = _signal.getsignal
        def getsignal(number):
            m.resize(1)
            return real(number)
        _signal.getsignal = getsignal
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 60000
        print(c.solve(m, 0)[0].energy, m.size())
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [repr(cell * n * (n + 1) / 2), str(n)]


def ended(pid):
    """Whether a process is gone or only waits to be reaped (by whoever adopted it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_ended(pid, seconds=5.0):
    """Whether the process ends within `seconds`; one that does not is killed."""
    for _ in range(int(seconds * 100)):
        if ended(pid):
            return True
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    return False


# The program leads a process group of its own, so a signal to the caller's
# group (a closed terminal, a job's time limit) misses it: it lived on for
# its whole run after the interpreter that started it was killed.
@pytest.mark.parametrize("caller", ["main", "thread"])
def test_the_program_ends_with_the_interpreter_that_started_it(tmp_path, caller):
    prog = script(tmp_path, "p", 'echo $$ > "$(dirname "$0")/pid.tmp"; mv "$(dirname "$0")/pid.tmp" '
                                 '"$(dirname "$0")/pid"; exec sleep 60\n')
    code = textwrap.dedent(f"""
        import threading, corvane
        from corvane.client import ExternalProcessClient
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 60000
        solve = lambda: c.solve(corvane.BinaryPoly({{(0,): 1.0}}))
        if {caller!r} == "thread":
            threading.Thread(target=solve).start()
        else:
            solve()
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    interpreter = subprocess.Popen([sys.executable, "-c", code], cwd=tmp_path, env=env)
    try:
        pid_file = tmp_path / "pid"
        for _ in range(3000):
            if pid_file.exists() or interpreter.poll() is not None:
                break
            time.sleep(0.01)
        pid = int(pid_file.read_text())
    finally:
        interpreter.kill()
        interpreter.wait()
    if not wait_ended(pid):
        pytest.fail("the program outlived the interpreter")


# A kernel without close_range, or a filter that refuses it (close_range,
# 436 on every architecture, fails with ENOSYS; all else is allowed), and a
# descriptor the caller left inheritable.
NO_CLOSE_RANGE = textwrap.dedent("""
    import ctypes, struct
    libc = ctypes.CDLL(None, use_errno=True)
    code = [(0x20, 0, 0, 0), (0x15, 0, 1, 436), (0x06, 0, 0, 0x50000 | 38), (0x06, 0, 0, 0x7FFF0000)]
    filters = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *c) for c in code))
    program = struct.pack("HxxxxxxP", len(code), ctypes.addressof(filters))
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.c_char_p(program), 0, 0) != 0:
        print("skip: no seccomp filters here")
        raise SystemExit
    # The lowest number a leaked descriptor can have, and one far above it.
    null = os.open("/dev/null", os.O_RDONLY)
    os.dup2(null, 9)
    if null != 3:
        os.dup2(null, 3)
    os.set_inheritable(3, True)
""")

# The start of the program where the system is unusual. The child prints
# "skip: ..." where its setting cannot be made here.
UNUSUAL_STARTS = {
    # The inheritable descriptors reached the program.
    "no close_range": (NO_CLOSE_RANGE, "[1] none"),
    # The C library's closefrom, which reads /proc/self/fd, aborted the child,
    # and the program that never ran was reported as an invalid answer.
    "no close_range, no /proc": (textwrap.dedent("""
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        # A mount namespace of its own, without /proc (MS_REC | MS_PRIVATE, MNT_DETACH).
        if (libc.unshare(0x20000) != 0 or libc.mount(None, b"/", None, 0x4000 | 0x40000, None) != 0
                or libc.umount2(b"/proc", 2) != 0):
            print("skip: no mount namespaces here")
            raise SystemExit
    """) + NO_CLOSE_RANGE, "[1] none"),
    # A pid namespace of its own: the program saw a parent it took for a
    # new one and ended before it ran.
    "own pid namespace": ("""
        import ctypes
        if ctypes.CDLL(None).unshare(0x20000000) != 0:
            print("skip: no pid namespaces here")
            raise SystemExit
    """, "[1] none"),
    # No process left to this user: the message names the program.
    "no process left": ("""
        import resource
        if os.getuid() == 0:
            # The limit binds no process of root's, so the child becomes nobody first.
            os.setgid(65534)
            os.setuid(65534)
        resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
    """, 'cannot start the program "PROG": Resource temporarily unavailable'),
}


@pytest.mark.parametrize("setting, expected", UNUSUAL_STARTS.values(), ids=list(UNUSUAL_STARTS))
def test_the_program_starts_alike_on_unusual_systems(tmp_path, setting, expected):
    # Which of descriptors 3 and 9 are open, without /proc (a shell names
    # descriptors by one digit).
    prog = script(tmp_path, "p", 'fds="$(dirname "$0")/fds"\n'
                                 ': > "$fds"\n'
                                 '(true >&3) 2>/dev/null && echo 3 >> "$fds"\n'
                                 '(true >&9) 2>/dev/null && echo 9 >> "$fds"\n'
                                 'echo 1\n')
    tmp_path.chmod(0o777)
    # The module is loaded before the setting: another user may not reach it.
    done = run_child("import os, corvane\nfrom corvane.client import ExternalProcessClient"
                     + textwrap.dedent(setting) + textwrap.dedent(f"""
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 20000
        try:
            values = c.solve(corvane.BinaryPoly({{(0,): 1.0}})).solutions[0].values
        except RuntimeError as e:
            print(e)
        else:
            print(values, " ".join(open("fds").read().split()) or "none")
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    if done.stdout.startswith("skip:"):
        pytest.skip(done.stdout.strip())
    assert done.stdout.strip() == expected.replace("PROG", prog)


def test_no_zombies_after_successes_and_failures(tmp_path):
    ok = script(tmp_path, "ok", "echo 1\n")
    slow = script(tmp_path, "slow", "exec sleep 30\n")
    bad = script(tmp_path, "bad", "echo 2\n")
    # Programs that cannot be run: the child made for them is reaped too.
    unrunnable = []
    for name, body in (("empty", ""), ("not-elf", "\x7fELF not really\n")):
        path = tmp_path / name
        path.write_text(body)
        path.chmod(0o755)
        unrunnable.append(str(path))
    unrunnable.append(str(tmp_path / "missing"))
    done = run_child(f"""
        import os, corvane
        from corvane.client import ExternalProcessClient
        p = corvane.BinaryPoly({{(0,): 1.0}})
        runs = [({ok!r}, 5000), ({slow!r}, 200), ({bad!r}, 5000)] + [(u, 5000) for u in {unrunnable!r}]
        for command, timeout in runs:
            c = ExternalProcessClient(command)
            c.parameters.timeout = timeout
            try:
                c.solve(p)
            except RuntimeError as e:
                if "cannot start" in str(e):
                    print(str(e).split(":")[0])
        try:
            os.waitpid(-1, os.WNOHANG)
            print("child left")
        except ChildProcessError:
            print("none")
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f'cannot start the program "{u}"' for u in unrunnable] + ["none"]


# ---- the start of the program ----------------------------------------------------------------------

@pytest.mark.parametrize("closed", [(0,), (1,), (0, 1), (0, 1, 2)],
                         ids=["stdin", "stdout", "stdin+stdout", "all three"])
def test_a_caller_without_standard_descriptors_still_feeds_the_program(tmp_path, closed):
    # A daemon may run with its standard descriptors closed: the pipes then get
    # the lowest numbers, and the program must still read the problem on its
    # standard input and answer on its standard output.
    prog = script(tmp_path, "p", 'cat > "$(dirname "$0")/input"; echo 1 0\n')
    done = run_child(f"""
        import os, corvane
        from corvane.client import ExternalProcessClient
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 20000
        for fd in {closed!r}:
            os.close(fd)
        try:
            out = repr(c.solve(corvane.BinaryPoly({{(0,): 1.0, (0, 1): -2.0, (1,): 3.0, (): 0.5}}))[0].values)
        except Exception as e:
            out = repr(e)
        with open("out", "w") as f:
            f.write(out)
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out").read_text() == "[1, 0]"
    assert (tmp_path / "input").read_text() == "20000\n2\n1 -2\n3\n0.5\n"


def signal_sets(path):
    sets = {}
    for line in path.read_text().splitlines():
        name, _, value = line.partition(":")
        sets[name] = int(value.strip(), 16)
    return sets


def test_the_program_starts_with_default_signal_handling(tmp_path):
    # The interpreter ignores SIGPIPE and SIGXFSZ; a program started from a
    # shell has them at their defaults (a pipeline's writer then ends when its
    # reader goes) and blocks no signal. A shell reports the ignored signals as
    # it got them; the blocked ones are reported by a Python program, as a shell
    # unblocks every signal when it starts.
    assert signal.getsignal(signal.SIGPIPE) is signal.SIG_IGN  # what the program must not inherit
    shell = script(tmp_path, "sh", 'grep "^SigIgn:" /proc/self/status > "$(dirname "$0")/ignored"; echo 1\n')
    python = tmp_path / "py"
    python.write_text(f"#!{sys.executable}\n"
                      "import os, sys\n"
                      "line = [l for l in open('/proc/self/status') if l.startswith('SigBlk:')][0]\n"
                      "open(os.path.join(os.path.dirname(sys.argv[0]), 'blocked'), 'w').write(line)\n"
                      "print(1)\n")
    python.chmod(0o755)
    for prog in (shell, str(python)):
        assert client(prog).solve(corvane.BinaryPoly({(0,): 1.0}))[0].values == [1]
    ignored = signal_sets(tmp_path / "ignored")["SigIgn"]
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        assert not ignored & (1 << (sig - 1)), sig.name
    assert signal_sets(tmp_path / "blocked")["SigBlk"] == 0


@pytest.mark.parametrize("setting", ["", UNUSUAL_STARTS["no close_range"][0],
                                     UNUSUAL_STARTS["no close_range, no /proc"][0]],
                         ids=["usual", "no close_range", "no close_range, no /proc"])
def test_the_program_s_standard_error_is_the_caller_s(tmp_path, setting):
    prog = script(tmp_path, "p", 'echo "a note from the program" >&2; echo 1\n')
    tmp_path.chmod(0o777)
    done = run_child("import os, corvane\nfrom corvane.client import ExternalProcessClient"
                     + textwrap.dedent(setting) + textwrap.dedent(f"""
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 20000
        print(c.solve(corvane.BinaryPoly({{(0,): 1.0}}))[0].values)
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    if done.stdout.startswith("skip:"):
        pytest.skip(done.stdout.strip())
    assert done.stdout.strip() == "[1]"
    assert "a note from the program" in done.stderr


def test_a_caller_with_the_default_sigpipe_survives_a_program_that_closes_its_input(tmp_path):
    # A command-line tool often restores SIGPIPE's default, which ends a process
    # that writes to a pipe nobody reads. The program shuts its input before
    # reading the problem (about 1 MB, more than a pipe holds), then answers.
    prog = script(tmp_path, "p", "exec 0<&-; sleep 0.5; printf '0 %.0s' $(seq 999); echo 1\n")
    done = run_child(f"""
        import signal, corvane
        from corvane.client import ExternalProcessClient
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 20000
        values = c.solve(corvane.BinaryIntPoly({{(0, 999): 1}}))[0].values
        print(sum(values), values[-1], signal.getsignal(signal.SIGPIPE) is signal.SIG_DFL)
    """, tmp_path)
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout.split() == ["1", "1", "True"]


def test_a_ctrl_c_noted_before_the_wait_comes_before_the_start(tmp_path):
    # The noted Ctrl-C ends the call before the program is started: a program
    # that cannot start shows it, as no start failure is reported.
    done = run_child(NOTED_CTRL_C + textwrap.dedent(f"""
        import functools, signal, corvane
        from corvane.client import ExternalProcessClient
        signal.signal(signal.SIGINT, signal.default_int_handler)
        c = ExternalProcessClient({str(tmp_path / "missing")!r})
        c.parameters.timeout = 60000
        solve = functools.partial(c.solve, corvane.BinaryPoly({{(0,): 1.0}}))
        with_ctrl_c_noted(solve)
        try:
            solve()
        except RuntimeError as e:
            print(str(e).split(":")[0])
    """), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["RuntimeError('KeyboardInterrupt')",
                                        f'cannot start the program "{tmp_path / "missing"}"']


# ---- the end of the program ----------------------------------------------------------------------------

@pytest.mark.parametrize("tail, timeout, error", [
    ("exec sleep 60", 1000, "Timeout."),
    ("echo 1", 20000, None),
], ids=["timed out", "answered"])
def test_what_the_program_started_ends_with_it(tmp_path, tail, timeout, error):
    # A helper the program left running in the background (its own output
    # elsewhere) does not outlive the call.
    prog = script(tmp_path, "p", f'sleep 60 >/dev/null 2>&1 &\necho $! > "$(dirname "$0")/helper"\n{tail}\n')
    c = client(prog, timeout=timeout)
    if error:
        with pytest.raises(RuntimeError, match=f"^{error}$"):
            c.solve(corvane.BinaryPoly({(0,): 1.0}))
    else:
        assert c.solve(corvane.BinaryPoly({(0,): 1.0}))[0].values == [1]
    assert wait_ended(int((tmp_path / "helper").read_text())), "the program's helper outlived the call"


def test_a_program_that_leaves_its_process_group_is_still_killed_at_the_time_out(tmp_path):
    # It joins the caller's group (allowed within a session): the group it led
    # is then empty, yet the program itself must be killed and the call must not
    # wait for it.
    prog = script(tmp_path, "p", 'echo $$ > "$(dirname "$0")/pid"\n'
                                 f'exec {sys.executable} -c "import os, time; os.setpgid(0, os.getpgid(os.getppid())); '
                                 'time.sleep(30)"\n')
    start = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^Timeout\.$"):
        client(prog, timeout=2000).solve(corvane.BinaryPoly({(0,): 1.0}))
    assert time.monotonic() - start < 10
    assert wait_ended(int((tmp_path / "pid").read_text()))


def test_ctrl_c_ends_a_solve_that_runs_on_another_thread(tmp_path):
    # The signal is taken on the main thread, which waits for the solving one:
    # the wait on the program must still end at once.
    prog = script(tmp_path, "p", 'echo $$ > "$(dirname "$0")/pid"; kill -INT $PPID; exec sleep 60\n')
    done = run_child(f"""
        import signal, threading, time, corvane
        from corvane.client import ExternalProcessClient
        signal.signal(signal.SIGINT, signal.default_int_handler)
        c = ExternalProcessClient({prog!r})
        c.parameters.timeout = 30000
        seen = []
        def solve():
            start = time.monotonic()
            try:
                c.solve(corvane.BinaryPoly({{(0,): 1.0}}))
            except RuntimeError as e:
                seen.append(str(e))
            seen.append(time.monotonic() - start < 10)
        worker = threading.Thread(target=solve)
        worker.start()
        worker.join()
        print(seen)
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['KeyboardInterrupt', True]"
    assert wait_ended(int((tmp_path / "pid").read_text()))


# ---- the time-out ------------------------------------------------------------------------------------

def test_the_program_s_time_starts_when_its_input_is_complete(tmp_path):
    # About 1 MB of input, more than a pipe holds: the program reads it only
    # after 2 s, so writing it takes that long, and it answers 2 s after that.
    # Each stretch is well within the 3.8 s time-out; together they are not.
    big = corvane.BinaryIntPoly({(0, 999): 1})
    prog = script(tmp_path, "p", "sleep 2; cat >/dev/null; sleep 2; printf '0 %.0s' $(seq 999); echo 1\n")
    assert client(prog, timeout=3800).solve(big)[0].values == [0] * 999 + [1]


def test_the_run_time_counts_from_the_start_not_from_the_end_of_the_input(tmp_path):
    # The program reads its input (about 1 MB, more than a pipe holds) only
    # after 1 s, then answers at once: that second is part of its run time.
    big = corvane.BinaryIntPoly({(0, 999): 1})
    prog = script(tmp_path, "p", "sleep 1; cat >/dev/null; printf '0 %.0s' $(seq 999); echo 1\n")
    r = client(prog).solve(big)
    assert r[0].values == [0] * 999 + [1]
    assert r.timing.annealing_time >= 1000


def test_a_program_that_closes_its_input_early_gets_its_time_from_then_without_a_busy_wait(tmp_path):
    # The program leaves about 1 MB of input unread, shuts its input after 2 s
    # and answers 2 s later: the writing ends when the input is shut, and the
    # 3.8 s time-out counts from there. The wait costs next to no CPU time.
    big = corvane.BinaryIntPoly({(0, 999): 1})
    prog = script(tmp_path, "p", "sleep 2; exec 0<&-; sleep 2; printf '0 %.0s' $(seq 999); echo 1\n")
    before = resource.getrusage(resource.RUSAGE_SELF)
    assert client(prog, timeout=3800).solve(big)[0].values == [0] * 999 + [1]
    after = resource.getrusage(resource.RUSAGE_SELF)
    assert (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime) < 1.0


def test_the_longest_time_out_waits_for_the_answer(tmp_path):
    prog = script(tmp_path, "p", 'cat > "$(dirname "$0")/input"; echo 1 1\n')
    r = client(prog, timeout=2 ** 63 - 1).solve(example_poly())
    assert r[0].values == [1, 1]
    assert (tmp_path / "input").read_text().split("\n")[0] == str(2 ** 63 - 1)

"""Running test code in a fresh interpreter, so that a crash is one failed test."""
import signal
import subprocess
import sys
import textwrap


def run_child(code, timeout=120, env=None):
    """Runs code in a fresh interpreter, so that a crash is one failed test."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout, env=env)
    assert out.returncode == 0, out.stderr
    return out.stdout


def interrupt_child(command, ready, env=None, timeout=60):
    """Starts command (a list), calls ready(process) until it has seen the child reach the wait to
    interrupt, then sends SIGINT from outside, as a terminal's Ctrl-C comes (the module holds the
    interpreter while it works), and returns the child's standard output once it has ended well."""
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        ready(child)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return out


# Child code (put in front of a child's own, at no indentation): calls solve()
# with a Ctrl-C the interpreter has noted and whose handler has not run yet,
# and prints how the call ended. map calls both from C, so the interpreter
# takes no step between them (it acts on a signal only between its steps).
NOTED_CTRL_C = """
import _thread, operator
def with_ctrl_c_noted(solve):
    try:
        result = list(map(operator.call, [_thread.interrupt_main, solve]))[1]
        print("no error")
        return result
    except RuntimeError as e:
        print(repr(e))
    except KeyboardInterrupt:
        print("KeyboardInterrupt after the call")
"""

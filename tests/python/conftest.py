import atexit
import base64
import fcntl
import locale
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest


def _temporary_files_where_no_space_is():
    """Several tests name temporary files in the external program's command
    line, which is split at spaces, and in LD_PRELOAD, which cannot name a
    path holding one. Under a TMPDIR whose path has a space, the run's
    temporary files go to a fresh directory in /tmp instead; the test
    processes that xdist starts inherit it."""
    if not any(c.isspace() for c in tempfile.gettempdir()) or not os.path.isdir("/tmp"):
        return
    made = tempfile.mkdtemp(prefix="corvane-tests-", dir="/tmp")
    atexit.register(shutil.rmtree, made, True)
    os.environ["TMPDIR"] = made
    tempfile.tempdir = None


_temporary_files_where_no_space_is()


def _ctrl_c_as_in_a_terminal():
    """The Ctrl-C tests send SIGINT to this process and to the children it
    starts, and expect the interpreter's own handler to meet it. A run
    started with SIGINT ignored (as a shell starts a background job, and as
    some CI runners start their steps) would pass that on to every child, and
    the module leaves an ignored SIGINT ignored; the run gets the handler back
    that an interactive run has."""
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


_ctrl_c_as_in_a_terminal()


def _no_settings_of_the_machine():
    """The tests talk to their fake services on 127.0.0.1 and set each client
    setting they need. A proxy of the developer's shell would carry the
    tests' own requests off the machine; a D-Wave profile or solver, or one
    of the module's deployment settings, would change what the clients ask
    for. None of them reaches the run or the processes it starts."""
    for key in list(os.environ):
        if key.lower() in ("http_proxy", "https_proxy", "all_proxy", "no_proxy") or \
                key.startswith(("DWAVE_", "CORVANE_")):
            del os.environ[key]


_no_settings_of_the_machine()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_service"))

from fake_service import FakeService  # noqa: E402
from _gurobi_child import build_fake  # noqa: E402


@pytest.fixture
def fake_service():
    """Starts fake services (see tests/fake_service/fake_service.py) and closes them after the test.

    ``fake_service(routes, tls=False, proxy=False, proxy_auth="")`` returns a running
    ``FakeService`` with ``url``, ``port``, ``cert_path``, ``requests()``,
    ``wait_for_requests(n)`` and ``set_routes(routes)``.
    """
    started = []

    def start(routes=(), **options):
        service = FakeService(routes, **options)
        started.append(service)
        return service

    yield start
    try:
        for service in started:
            try:
                requests = service.requests()
            except FileNotFoundError:
                continue  # closed by the test itself
            for request in requests:
                _check_framing(request)
    finally:
        for service in started:
            service.close()


def _check_framing(request):
    """What every request of the module's own HTTP clients holds to, whatever the test checks besides:
    one of each header, a body sent whole with its length (never chunked), and no compressed answer
    asked for (answers are read exactly as they arrive)."""
    names = [name.lower() for name, _ in request["headers"]]
    if not request["headers_dict"].get("user-agent", "").startswith("VeltrineCorvane/"):
        return  # a request the test made itself
    where = f"{request['method']} {request['target']}"
    assert len(names) == len(set(names)), (where, "a header sent twice", names)
    assert "transfer-encoding" not in names, (where, "a chunked body")
    assert "accept-encoding" not in names, (where, "a compressed answer asked for")
    raw = base64.b64decode(request["body_base64"])
    if request["body_read"] and (raw or request["method"] in ("POST", "PUT")):
        assert request["headers_dict"].get("content-length") == str(len(raw)), (where, "the body's length")


@pytest.fixture(scope="session")
def fake_gurobi(tmp_path_factory):
    """The stand-in Gurobi library (tests/fake_gurobi/fake_gurobi.c), compiled once per test process."""
    return build_fake(tmp_path_factory.mktemp("fakegurobi"))


@pytest.fixture
def ocean(monkeypatch):
    """The Ocean packages with D-Wave's cloud replaced by mocks (tests/python/_ocean_mocks.py).

    Returns the record of what the stand-ins saw (samplers built, sampling calls, solver look-ups)
    with queues of errors and answers for the next sampling calls.
    """
    pytest.importorskip("dwave.system")
    import _ocean_mocks

    return _ocean_mocks.install(monkeypatch)


@pytest.fixture(scope="session")
def _built_locales(tmp_path_factory):
    """Locales built with localedef on first use (some 3 s each), in one directory that the test processes of
    a run share: the directory and name -> whether built."""
    root = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        root = root.parent  # the run's, above each worker's own
    directory = root / "locales"
    directory.mkdir(exist_ok=True)
    return directory, {}


@pytest.fixture
def c_library_locale(_built_locales):
    """set_locale(category, "de_DE.UTF-8") sets one category of the C library's locale, as a program's
    setlocale does, to a locale built for the test (skipped where none can be built); the whole locale is put
    back after the test."""
    directory, built = _built_locales
    saved = locale.setlocale(locale.LC_ALL)

    def set_locale(category, name):
        if name not in built:
            language, charset = name.split(".")
            # One process builds a locale; the others wait for it and use what it built.
            with open(directory / (name + ".lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                made = directory / name / "LC_CTYPE"
                try:
                    if not made.exists():
                        run = subprocess.run(["localedef", "-i", language, "-f", charset, str(directory / name)],
                                             capture_output=True, timeout=120)
                        if run.returncode not in (0, 1):
                            made.unlink(missing_ok=True)
                    built[name] = made.exists()
                except (OSError, subprocess.TimeoutExpired):
                    built[name] = False
        if not built[name]:
            pytest.skip("the locale " + name + " cannot be built here (localedef and its sources)")
        # The C library reads LOCPATH when it loads a locale, and while it is set it looks nowhere else (not
        # in the system's locale archive, where the locale the process started in may be): set only for
        # this load.
        previous = os.environ.get("LOCPATH")
        os.environ["LOCPATH"] = str(directory)
        try:
            locale.setlocale(category, name)
        finally:
            if previous is None:
                del os.environ["LOCPATH"]
            else:
                os.environ["LOCPATH"] = previous

    try:
        yield set_locale
    finally:
        locale.setlocale(locale.LC_ALL, saved)


@pytest.fixture
def decimal_comma_locale(c_library_locale):
    """The C library's numeric locale set to one whose decimal point is a comma, as a program that called
    setlocale(LC_ALL, "") under a German locale has it."""
    c_library_locale(locale.LC_NUMERIC, "de_DE.UTF-8")

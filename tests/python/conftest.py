import locale
import os
import subprocess
import sys

import pytest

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
    for service in started:
        service.close()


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
def _decimal_comma_locale_dir(tmp_path_factory):
    directory = tmp_path_factory.mktemp("locales")
    try:
        built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(directory / "de_DE.UTF-8")],
                               capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        built = None
    if built is None or not (directory / "de_DE.UTF-8" / "LC_NUMERIC").exists():
        pytest.skip("no locale with a decimal comma can be built here (localedef and its sources)")
    return directory


@pytest.fixture
def decimal_comma_locale(_decimal_comma_locale_dir, monkeypatch):
    """The C library's numeric locale set to one whose decimal point is a comma, as a program that called
    setlocale(LC_ALL, "") under a German locale has it; put back after the test."""
    monkeypatch.setenv("LOCPATH", str(_decimal_comma_locale_dir))
    previous = locale.setlocale(locale.LC_NUMERIC)
    locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
    try:
        assert locale.localeconv()["decimal_point"] == ","
        yield
    finally:
        locale.setlocale(locale.LC_NUMERIC, previous)

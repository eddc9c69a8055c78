"""The fake-service harness that every client test relies on."""

import gzip
import http.client
import os
import signal
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pytest

import fake_service  # on the path that conftest gives the harness


def _get(url, data=None, headers=None, timeout=30):
    request = urllib.request.Request(url, data=data, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.status, dict(response.headers), response.read()


def test_routes_answer_in_order_and_the_last_repeats(fake_service):
    svc = fake_service([{"method": "GET", "path": "/a", "responses": [
        {"status": 200, "body": "first"},
        {"status": 201, "json": {"n": 2}},
    ]}])
    assert _get(svc.url + "/a")[::2] == (200, b"first")
    assert _get(svc.url + "/a?x=1")[::2] == (201, b'{"n":2}')
    assert _get(svc.url + "/a")[::2] == (201, b'{"n":2}')
    with pytest.raises(urllib.error.HTTPError) as e:
        _get(svc.url + "/other")
    assert e.value.code == 404
    e.value.close()
    log = svc.requests()
    assert [r["path"] for r in log] == ["/a", "/a", "/a", "/other"]
    assert log[1]["query"] == "x=1"
    assert log[3]["route"] is None


def test_log_holds_headers_and_gunzipped_body(fake_service):
    svc = fake_service([{"method": "POST", "path": "/p", "responses": [{"body": "ok"}]}])
    raw = gzip.compress(b'{"k":1}')
    _get(svc.url + "/p", data=raw, headers={"Content-Encoding": "gzip", "X-Test": "v"})
    (entry,) = svc.requests()
    assert entry["method"] == "POST"
    assert entry["gzip"] is True
    assert entry["body"] == '{"k":1}'
    assert entry["headers_dict"]["x-test"] == "v"


def test_gzip_redirect_delay_and_set_routes(fake_service):
    svc = fake_service([
        {"path": "/z", "responses": [{"body": "zipped", "gzip": True}]},
        {"path": "/r", "responses": [{"redirect": "/z"}]},
    ])
    status, headers, body = _get(svc.url + "/z")
    assert headers["Content-Encoding"] == "gzip" and gzip.decompress(body) == b"zipped"
    conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=30)
    conn.request("GET", "/r")
    response = conn.getresponse()
    assert response.status == 302 and response.getheader("Location") == "/z"
    conn.close()
    svc.set_routes([{"path": "/z", "responses": [{"body": "new"}]}])
    assert _get(svc.url + "/z")[2] == b"new"


@pytest.mark.parametrize("action", ["drop", "drop_before_body", "truncate"])
def test_connection_failures(fake_service, action):
    svc = fake_service([{"path": "/x", "responses": [{"action": action, "body": "abc"}]}])
    conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=30)
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        conn.request("POST", "/x", body=b"payload")
        # closed on the way out: a body cut short leaves the response holding the socket
        with conn.getresponse() as response:
            response.read()
    conn.close()
    assert len(svc.wait_for_requests(1)) == 1


def test_sigint_action_signals_the_test_process(fake_service):
    received = []
    previous = signal.signal(signal.SIGINT, lambda *a: received.append(a[0]))
    try:
        svc = fake_service([{"path": "/s", "responses": [{"action": "sigint", "body": "late"}]}])
        assert _get(svc.url + "/s")[2] == b"late"
    finally:
        signal.signal(signal.SIGINT, previous)
    assert received == [signal.SIGINT]


def test_tls_certificate_is_refused_unless_trusted(fake_service):
    svc = fake_service([{"path": "/t", "responses": [{"body": "secure"}]}], tls=True)
    assert svc.url.startswith("https://127.0.0.1:")
    with pytest.raises(urllib.error.URLError):
        _get(svc.url + "/t")
    context = ssl.create_default_context(cafile=svc.cert_path)
    with urllib.request.urlopen(svc.url + "/t", context=context, timeout=30) as response:
        assert response.read() == b"secure"
    assert svc.requests()[-1]["tls"] is True


def test_proxy_forwards_to_loopback_and_checks_credentials(fake_service):
    upstream = fake_service([{"path": "/u", "responses": [{"body": "through"}]}])
    proxy = fake_service(proxy=True, proxy_auth="Basic dTpw")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy.url}))
    with pytest.raises(urllib.error.HTTPError) as e:
        opener.open(upstream.url + "/u", timeout=30)
    assert e.value.code == 407
    e.value.close()
    request = urllib.request.Request(upstream.url + "/u", headers={"Proxy-Authorization": "Basic dTpw"})
    with opener.open(request, timeout=30) as response:
        assert response.read() == b"through"
    assert proxy.requests()[-1]["proxied"] is True
    assert upstream.requests()[-1]["path"] == "/u"


_STOP_IN_A_CALLBACK = """
import json, os, signal, sys, weakref
sys.path.insert(0, {here!r})
import fake_service

serve_actions = fake_service.Server.service_actions


class Thing:
    pass


def first_actions(server):
    # The SIGTERM is handled while the main thread runs a weakref callback,
    # where the exit its handler raises is only printed.
    fake_service.Server.service_actions = serve_actions

    def callback(ref):
        os.kill(os.getpid(), signal.SIGTERM)
        for _ in range(1000):
            pass

    thing = Thing()
    ref = weakref.ref(thing, callback)
    del thing
    serve_actions(server)


fake_service.Server.service_actions = first_actions
with open("script.json", "w") as f:
    json.dump({{"routes": []}}, f)
fake_service.serve(["--script", "script.json", "--log", "log.jsonl"])
"""


def test_a_stop_handled_inside_a_callback_still_ends_the_service(tmp_path):
    here = os.path.dirname(os.path.abspath(fake_service.__file__))
    proc = subprocess.run([sys.executable, "-c", _STOP_IN_A_CALLBACK.format(here=here)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=30)
    assert "SystemExit" in proc.stderr  # the swallowed exit
    assert proc.returncode == 0


@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_a_killed_service_leaves_no_files_behind(tmp_path, monkeypatch, tls):
    # A service that never runs its cleanup (killed here; a stop that comes
    # right after it printed its port does the same) leaves nothing in the
    # temporary directory it inherited once its controller has closed.
    inherited = tmp_path / "tmp"
    inherited.mkdir()
    monkeypatch.setenv("TMPDIR", str(inherited))
    svc = fake_service.FakeService(tls=tls)
    os.kill(svc.pid, signal.SIGKILL)
    svc.close()
    assert list(inherited.iterdir()) == []
    if tls:
        assert not os.path.exists(os.path.dirname(svc.cert_path))


_CONTROLLER_DIES = """
import os, sys
sys.path.insert(0, {here!r})
import fake_service
svc = fake_service.FakeService()
print(svc.pid, flush=True)
os._exit(1)  # no close: the service is left behind, as by a test that crashed
"""


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_a_service_whose_controller_dies_ends_too(tmp_path):
    here = os.path.dirname(os.path.abspath(fake_service.__file__))
    # The dead controller's directory stays behind: in the test's own
    # directory, not the system's temporary one.
    proc = subprocess.Popen([sys.executable, "-c", _CONTROLLER_DIES.format(here=here)], cwd=tmp_path,
                            stdout=subprocess.PIPE, text=True, env={**os.environ, "TMPDIR": str(tmp_path)})
    pid = int(proc.stdout.readline())
    proc.wait(timeout=30)
    proc.stdout.close()
    deadline = time.monotonic() + 10
    while _running(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not _running(pid)

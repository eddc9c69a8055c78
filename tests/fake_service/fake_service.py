"""A scripted fake HTTP service for the client tests, run as a child process.

The module keeps the interpreter lock while it waits on a socket, so a server
thread inside the test process would never get to answer: the fake always runs
in a process of its own. It binds 127.0.0.1 on a free port and never talks to
any other address.

From a pytest test (the ``fake_service`` fixture of tests/python/conftest.py
starts services and closes them after the test)::

    def test_solve(fake_service):
        svc = fake_service([
            {"method": "GET", "path": "/health", "responses": [{"json": {"status": "ok"}}]},
            {"method": "POST", "path": "/solve", "responses": [
                {"action": "drop"},                       # first attempt: no answer
                {"status": 200, "json": {"result": 1}},   # later attempts
            ]},
        ])
        ...  # point a client at svc.url ("http://127.0.0.1:PORT")
        (first, second) = svc.requests()              # what the service received
        assert first["headers_dict"]["user-agent"] == "VeltrineCorvane/0.7.0"
        assert second["body"] == '{"x":1}'            # gunzipped when sent gzip-encoded

    svc = fake_service(routes, tls=True)     # https with a throw-away self-signed
                                             # certificate (svc.cert_path) for
                                             # CN=localhost, IP:127.0.0.1 and
                                             # DNS:localhost, or for the names given:
    svc = fake_service(routes, tls=True, cert_subject="/CN=127.0.0.1", cert_san="DNS:localhost")
                                             # (cert_san="": no subjectAltName)
    proxy = fake_service(proxy=True, proxy_auth="Basic dTpw")  # a forward proxy
                                             # (absolute-URI requests and CONNECT)
                                             # to 127.0.0.1 upstreams only
    svc.set_routes(new_routes)               # replace the script while running

Without pytest: ``with FakeService(routes) as svc: ...``.

From a C++ test: ``corvane::testing::FakeService`` in tests/cpp/fake_service.h
starts this file the same way and reads the same log.

Routes. ``{"method": M, "path": P, "responses": [R, ...]}``; M and P may be
"*" (any); P is compared without the query. A route may instead (or also)
name a ``target``, compared with the whole request target (path and query as
on the request line), so that "/solver/ising" and "/solver/ising?" are told
apart. Each request takes the route's next response; the last one repeats. A
request that matches no route gets 404.
A response R has these fields, all optional:

- ``status`` (200), ``reason`` (the status line's text; the standard one by
  default), ``headers`` (a dict or a list of [name, value] pairs);
- ``body`` (text), ``body_base64``, or ``json`` (any value; sets the content
  type to application/json);
- ``gzip``: gzip the body and send "Content-Encoding: gzip";
- ``chunked``: send the body as one chunk with "Transfer-Encoding: chunked"
  (unless ``headers`` names that header itself) instead of a length;
- ``delay``: seconds to wait before answering;
- ``redirect``: a URL; sends it as "Location" with ``status`` 302 unless given;
- ``action``:
  ``"respond"`` (default);
  ``"drop"``: read the whole request, then close without an answer;
  ``"drop_before_body"``: read the head only, then close;
  ``"truncate"``: send a head promising a longer body than is sent, then close;
  ``"sigint"``: send SIGINT to the test process (``sigint_pid``, by default
  the process that started the service), then wait ``delay`` and answer;
  ``"respond_then_sigint"``: answer, then send SIGINT ``sigint_after``
  seconds later (to reach the client while it pauses between requests).

Log. Every request is logged before it is answered, one JSON object per line:
``method``, ``target`` (as on the request line), ``path``, ``query``,
``headers`` ([name, value] pairs in order), ``headers_dict`` (lower-case
names), ``body`` (text, gunzipped when the request was gzip-encoded),
``body_base64`` (the raw bytes), ``gzip`` (whether the body was
gzip-encoded), ``route`` (index of the route taken, or null), ``proxied``
(proxy mode: whether it was forwarded) and ``tls``.
"""

import argparse
import atexit
import base64
import gzip
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOOPBACK = "127.0.0.1"
ALLOWED_UPSTREAMS = {"127.0.0.1", "localhost"}


# --------------------------------------------------------------------------
# The service (runs in the child process)


class Script:
    """The routes, re-read whenever the script file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.routes = []
        self.counters = []

    def take(self, method, path, target=None):
        with self.lock:
            self._reload()
            for index, route in enumerate(self.routes):
                if route.get("method", "*") not in ("*", method):
                    continue
                if route.get("path", "*") not in ("*", path):
                    continue
                if "target" in route and route["target"] != target:
                    continue
                responses = route.get("responses") or [{}]
                n = self.counters[index]
                self.counters[index] += 1
                return index, responses[min(n, len(responses) - 1)]
            return None, {"status": 404, "body": "no route"}

    def _reload(self):
        if not self.path:
            return
        st = os.stat(self.path)
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp == self.stamp:
            return
        with open(self.path, encoding="utf-8") as f:
            data = json.load(f)
        self.routes = data.get("routes", []) if isinstance(data, dict) else data
        self.counters = [0] * len(self.routes)
        self.stamp = stamp


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    # -- request reading -----------------------------------------------------

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _entry(self, raw, route, proxied=False, body_read=True):
        split = urllib.parse.urlsplit(self.path)
        encoded = "gzip" in self.headers.get("Content-Encoding", "").lower()
        decoded = raw
        if encoded and raw:
            try:
                decoded = gzip.decompress(raw)
            except OSError:
                decoded = b""
        headers = [[k, v] for k, v in self.headers.items()]
        return {
            "method": self.command,
            "target": self.path,
            "path": split.path if not proxied else self.path,
            "query": split.query,
            "headers": headers,
            "headers_dict": {k.lower(): v for k, v in headers},
            "body": decoded.decode("utf-8", errors="replace"),
            "body_base64": base64.b64encode(raw).decode("ascii"),
            "gzip": encoded,
            "body_read": body_read,
            "route": route,
            "proxied": proxied,
            "tls": self.server.tls,
        }

    # -- dispatch ------------------------------------------------------------

    def _dispatch(self):
        if self.server.proxy:
            return self._proxy()
        path = urllib.parse.urlsplit(self.path).path
        route, response = self.server.script.take(self.command, path, self.path)
        action = response.get("action", "respond")
        if action == "drop_before_body":
            self.server.log.write(self._entry(b"", route, body_read=False))
            self._close_now()
            return
        raw = self._read_body()
        self.server.log.write(self._entry(raw, route))
        if action == "drop":
            self._close_now()
            return
        if action == "sigint":
            pid = int(response.get("sigint_pid") or self.server.sigint_pid)
            os.kill(pid, signal.SIGINT)
        delay = float(response.get("delay", 0))
        if delay > 0:
            self._sleep_while_connected(delay)
        self._respond(response, truncate=(action == "truncate"))
        if action == "respond_then_sigint":
            pid = int(response.get("sigint_pid") or self.server.sigint_pid)
            after = float(response.get("sigint_after", 0.5))
            threading.Timer(after, os.kill, (pid, signal.SIGINT)).start()

    def _sleep_while_connected(self, seconds):
        # Ends early when the client goes away, so an abandoned request does
        # not keep a thread for the whole delay.
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                readable, _, _ = select.select([self.connection], [], [], min(left, 0.2))
            except (OSError, ValueError):
                return
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        return
                except OSError:
                    return

    def _respond(self, response, truncate=False):
        status = int(response.get("status", 302 if "redirect" in response else 200))
        headers = response.get("headers", {})
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        if "json" in response:
            body = json.dumps(response["json"], separators=(",", ":")).encode()
            if not any(k.lower() == "content-type" for k, _ in headers):
                headers.append(("Content-Type", "application/json"))
        elif "body_base64" in response:
            body = base64.b64decode(response["body_base64"])
        else:
            body = str(response.get("body", "")).encode()
        if "redirect" in response:
            headers.append(("Location", response["redirect"]))
        if response.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        chunked = response.get("chunked", False)
        if chunked:
            if not any(k.lower() == "transfer-encoding" for k, _ in headers):
                headers.append(("Transfer-Encoding", "chunked"))
            body = (b"%x\r\n%s\r\n" % (len(body), body) if body else b"") + b"0\r\n\r\n"
        try:
            self.send_response(status, response.get("reason"))
            for k, v in headers:
                self.send_header(k, v)
            if not chunked:
                self.send_header("Content-Length", str(len(body) + (100 if truncate else 0)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True
        if truncate:
            self._close_now()

    def _close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- proxy mode ----------------------------------------------------------

    def _proxy_allowed(self):
        want = self.server.proxy_auth
        if want and self.headers.get("Proxy-Authorization") != want:
            self._plain(407, "proxy authentication required", [("Proxy-Authenticate", 'Basic realm="fake"')])
            return False
        return True

    def _plain(self, status, text, headers=()):
        body = text.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _proxy(self):
        raw = self._read_body()
        self.server.log.write(self._entry(raw, None, proxied=True))
        if not self._proxy_allowed():
            return
        split = urllib.parse.urlsplit(self.path)
        if split.scheme:
            # The target after the authority, exactly as sent (an empty query
            # keeps its "?").
            host, port = split.hostname, split.port or 80
            path = self.path[len(f"{split.scheme}://{split.netloc}"):] or "/"
        else:
            host_header = self.headers.get("Host", "")
            host, _, port = host_header.partition(":")
            port, path = int(port or 80), self.path
        if host not in ALLOWED_UPSTREAMS:
            self._plain(502, "upstream not allowed")
            return
        headers = [(k, v) for k, v in self.headers.items()
                   if k.lower() not in ("proxy-authorization", "proxy-connection", "connection")]
        try:
            with socket.create_connection((LOOPBACK, port), timeout=30) as upstream:
                lines = [f"{self.command} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in headers]
                lines += ["Connection: close", "", ""]
                upstream.sendall("\r\n".join(lines).encode("latin-1") + raw)
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    self.wfile.write(data)
        except OSError:
            pass
        self.close_connection = True

    def do_CONNECT(self):  # noqa: N802 - the base class's naming
        self.server.log.write(self._entry(b"", None, proxied=True))
        if not self.server.proxy:
            self._plain(405, "not a proxy")
            return
        if not self._proxy_allowed():
            return
        host, _, port = self.path.rpartition(":")
        if host not in ALLOWED_UPSTREAMS:
            self._plain(502, "upstream not allowed")
            return
        try:
            upstream = socket.create_connection((LOOPBACK, int(port)), timeout=30)
        except OSError:
            self._plain(502, "upstream unreachable")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        conns = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(conns, [], [], 30)
                if not readable:
                    break
                done = False
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        done = True
                        break
                    (upstream if s is self.connection else self.connection).sendall(data)
                if done:
                    break
        except OSError:
            pass
        finally:
            upstream.close()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _dispatch


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    stopping = False

    def service_actions(self):
        # Called by serve_forever after every poll: the stop that SIGTERM
        # asked for when its handler's exit was swallowed (see serve).
        if self.stopping:
            raise SystemExit(0)

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are part of the tests.
        pass


DEFAULT_SUBJECT = "/CN=localhost"
DEFAULT_SAN = "IP:127.0.0.1,DNS:localhost"


def make_certificate(directory, subject=DEFAULT_SUBJECT, san=DEFAULT_SAN):
    """A throw-away self-signed certificate, by default for 127.0.0.1 and localhost; no subjectAltName when
    ``san`` is empty."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    extension = ["-addext", "subjectAltName=" + san] if san else []
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", subject] + extension,
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def serve(argv=None):
    parser = argparse.ArgumentParser(description="scripted fake HTTP service (127.0.0.1 only)")
    parser.add_argument("--script", help="JSON file with the routes")
    parser.add_argument("--log", required=True, help="JSON-lines file that receives every request")
    parser.add_argument("--tls", action="store_true", help="serve https with a self-signed certificate")
    parser.add_argument("--cert-subject", default=DEFAULT_SUBJECT, help="the certificate's subject")
    parser.add_argument("--cert-san", default=DEFAULT_SAN, help="its subjectAltName (empty: none)")
    parser.add_argument("--proxy", action="store_true", help="act as a forward proxy to 127.0.0.1")
    parser.add_argument("--proxy-auth", default="", help="required Proxy-Authorization value")
    parser.add_argument("--sigint-pid", type=int, default=os.getppid(), help="target of the sigint action")
    args = parser.parse_args(argv)

    # The service's own files go beside its log, in the controller's
    # directory, which the controller removes however the service ended: in
    # the system's temporary directory, the directory of a service stopped
    # before its cleanup ran (stopped right after printing its port, or
    # killed) stayed there, several in every test run.
    workdir = tempfile.mkdtemp(prefix="fake-service-", dir=os.path.dirname(os.path.abspath(args.log)))
    server = Server((LOOPBACK, 0), Handler)
    server.script = Script(args.script)
    server.log = Log(args.log)
    server.proxy = args.proxy
    server.proxy_auth = args.proxy_auth
    server.sigint_pid = args.sigint_pid
    server.tls = args.tls
    cert = None
    if args.tls:
        cert, key = make_certificate(workdir, args.cert_subject, args.cert_san)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs on the connection's own thread, where a client
        # that refuses the certificate only ends that connection.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    open(args.log, "a").close()

    def stop(signum, frame):
        # The handler runs wherever the main thread happens to be, also in a
        # weakref callback or a finaliser, where the exit it raises is only
        # printed: the service then served on, and its controller waited 10 s
        # (the Python one) or forever (the C++ one) for it to end. The flag
        # ends the loop at its next poll in that case.
        server.stopping = True
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, signal.SIG_IGN)

    # A controller that died without stopping the service (a test that
    # crashed) left it serving on, holding the test runner's output pipe open,
    # and the runner waited for it forever. The service ends with its parent.
    parent = os.getppid()

    def watch_parent():
        while not server.stopping:
            if os.getppid() != parent:
                server.stopping = True
                return
            time.sleep(0.2)

    threading.Thread(target=watch_parent, daemon=True).start()
    print(json.dumps({"port": server.server_address[1], "pid": os.getpid(), "cert": cert}), flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
        if not cert:
            shutil.rmtree(workdir, ignore_errors=True)
        # With TLS the directory stays while a test may still read the
        # certificate; the controller removes it.


def fork_services():
    """Starts services for one controller, each a fork of this process: a
    service then starts in a few milliseconds instead of the 0.1 s of CPU
    that an interpreter and its imports take, for each of the hundreds of
    services a test run starts.

    Reads one JSON list of a service's arguments per line on its standard
    input and answers each with the line the service printed (its port, pid
    and certificate), or an empty line if it ended without one. It ends when
    its standard input ends, that is with its controller; its services then
    end too, as they end with their parent."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The kernel reaps the services; the controller waits for one's end on a
    # process descriptor.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    nothing = os.open(os.devnull, os.O_RDONLY)
    for line in sys.stdin.buffer:
        argv = json.loads(line)
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.close(read_end)
                os.dup2(write_end, 1)
                os.close(write_end)
                os.dup2(nothing, 0)
                # Its own children (openssl) are waited for.
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                serve(argv)
                code = 0
            except SystemExit as e:
                code = e.code if isinstance(e.code, int) else int(e.code is not None)
            except BaseException:
                traceback.print_exc()
            finally:
                try:
                    sys.stdout.flush()
                    sys.stderr.flush()
                finally:
                    os._exit(code)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            started = f.readline()
        sys.stdout.buffer.write(started if started.endswith(b"\n") else b"\n")
        sys.stdout.buffer.flush()


# --------------------------------------------------------------------------
# The controller (runs in the test process)

# The environment the services start in: the one the test process started
# with, whatever a test set since.
_START_ENVIRONMENT = dict(os.environ)


class _Forker:
    """The controller's process that forks its services (see fork_services):
    one per controller process, started with its first service."""

    _lock = threading.Lock()
    _proc = None
    _owner = None

    @classmethod
    def start(cls, argv, timeout):
        """The line the service started with argv printed, or b"" if it printed none in time."""
        with cls._lock:
            proc = cls._proc
            if proc is None or cls._owner != os.getpid() or proc.poll() is not None:
                proc = subprocess.Popen([sys.executable, "-S", os.path.abspath(__file__), "--forker"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/",
                                        env=_START_ENVIRONMENT)
                cls._proc, cls._owner = proc, os.getpid()
            line = b""
            try:
                proc.stdin.write(json.dumps(argv).encode("utf-8") + b"\n")
                proc.stdin.flush()
                readable, _, _ = select.select([proc.stdout], [], [], timeout)
                line = proc.stdout.readline() if readable else b""
            except OSError:
                pass
            finally:
                # Without its answer (no answer in time, or a Ctrl-C that a
                # service sent the test process in the meantime) it is out of
                # step: the next service gets a new one.
                if not line.endswith(b"\n"):
                    cls._stop(proc)
                    cls._proc = None
            return line.strip()

    @staticmethod
    def _stop(proc):
        proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()

    @classmethod
    def close(cls):
        with cls._lock:
            proc, cls._proc = cls._proc, None
            if proc is None or cls._owner != os.getpid():
                return
            proc.stdin.close()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            proc.stdout.close()


atexit.register(_Forker.close)


def _can_fork_services():
    # A forked service is not the controller's child: its end is waited for
    # on a process descriptor (Linux 5.3 and later).
    try:
        os.close(os.pidfd_open(os.getpid()))
        return True
    except (AttributeError, OSError):
        return False


_CAN_FORK_SERVICES = _can_fork_services()


class FakeService:
    """Starts the fake service in a process of its own (forked by _Forker, or started directly on the
    interpreter named) and reads its log."""

    def __init__(self, routes=(), *, tls=False, proxy=False, proxy_auth="", sigint_pid=None,
                 python=None, start_timeout=60.0, cert_subject=DEFAULT_SUBJECT, cert_san=DEFAULT_SAN):
        self._dir = tempfile.mkdtemp(prefix="fake-service-ctl-")
        self._script = os.path.join(self._dir, "script.json")
        self._log = os.path.join(self._dir, "log.jsonl")
        self.set_routes(routes)
        # The service needs only the standard library: without the site
        # module (-S) a start takes 0.12 s of CPU instead of 0.17 s, about
        # 20 s over the hundreds of services a test run starts.
        argv = ["--script", self._script, "--log", self._log]
        if tls:
            argv += ["--tls", "--cert-subject", cert_subject, "--cert-san", cert_san]
        if proxy:
            argv.append("--proxy")
        if proxy_auth:
            argv += ["--proxy-auth", proxy_auth]
        argv += ["--sigint-pid", str(sigint_pid or os.getpid())]
        self._proc = self._pidfd = None
        if python is None and _CAN_FORK_SERVICES:
            line = _Forker.start(argv, start_timeout)
            info = json.loads(line) if line else None
            if info:
                try:
                    self._pidfd = os.pidfd_open(info["pid"])
                except OSError:
                    info = None  # it ended already
        else:
            cmd = [python or sys.executable, "-S", os.path.abspath(__file__)] + argv
            self._proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            readable, _, _ = select.select([self._proc.stdout], [], [], start_timeout)
            line = self._proc.stdout.readline() if readable else b""
            info = json.loads(line) if line else None
        if not info:
            self.close()
            raise RuntimeError("fake service did not start")
        self.port = info["port"]
        self.pid = info["pid"]
        self.cert_path = info["cert"]
        self.scheme = "https" if tls else "http"
        self.url = f"{self.scheme}://127.0.0.1:{self.port}"

    def set_routes(self, routes):
        tmp = self._script + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"routes": list(routes)}, f)
        os.replace(tmp, self._script)

    def requests(self):
        """Every request received so far, oldest first."""
        with open(self._log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for_requests(self, count, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            got = self.requests()
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.02)

    def close(self):
        pidfd = getattr(self, "_pidfd", None)
        if pidfd is not None:
            self._pidfd = None
            for stop in (signal.SIGTERM, signal.SIGKILL):
                try:
                    signal.pidfd_send_signal(pidfd, stop)
                except ProcessLookupError:
                    break
                # Readable once the service has ended.
                if select.select([pidfd], [], [], 10)[0]:
                    break
            os.close(pidfd)
        proc = getattr(self, "_proc", None)
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc and proc.stdout:
            proc.stdout.close()
        # The service's own files (its certificate too) are inside _dir.
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["--forker"]:
        fork_services()
    else:
        serve()

"""VeltrineClient: settings, docstrings, the solve exchange against the fake engine, and its results."""
import base64
import gc
import json
import locale
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly)
from corvane.client import (ClientSolution, VeltrineClient, VeltrineClientParameters,
                            VeltrineClientParametersOutputs, VeltrineClientResult,
                            VeltrineClientResultExecutionParameters, VeltrineClientResultTiming)

DEFAULT_URL = "https://engine.veltrine.example"
FAKE_SERVICE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_service")

HEALTHY = {"method": "GET", "path": "*", "responses": [{"json": {"status": "ok"}}]}


def routes(*solve_responses, health=HEALTHY):
    return [health, {"method": "POST", "path": "*", "responses": list(solve_responses) or [{"json": {}}]}]


def engine(fake_service, *solve_responses, **options):
    svc = fake_service(routes(*solve_responses), **options)
    return svc, VeltrineClient(url=svc.url)


def run_child(code, env=None, timeout=120):
    """Runs code in a fresh interpreter (signals and TLS settings stay out of the test process)."""
    full_env = dict(os.environ, **(env or {}))
    full_env["PYTHONPATH"] = os.pathsep.join([FAKE_SERVICE_DIR, full_env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=full_env, timeout=timeout)


# ---- settings -----------------------------------------------------------------


def test_new_client_has_the_defaults():
    c = VeltrineClient()
    assert (c.token, c.url, c.proxy, c.compression) == ("", DEFAULT_URL, None, True)
    assert c.write_request_data is None and c.write_response_data is None
    p = c.parameters
    assert [p.num_unit_steps, p.num_gpus, p.timeout, p.penalty_calibration] == [None] * 4
    o = p.outputs
    assert [o.spins, o.energies, o.sort, o.duplicate, o.feasibilities, o.num_outputs] == [None] * 6
    assert (c.version, c.num_bits) == ("v0.6.0", 65536)


def test_constructor_texts():
    assert VeltrineClient("tok").token == "tok"
    assert VeltrineClient("tok").url == DEFAULT_URL
    assert VeltrineClient(url="http://h/x").url == "http://h/x"
    assert VeltrineClient(url="").url == DEFAULT_URL
    assert VeltrineClient(proxy="").proxy is None
    assert VeltrineClient("a", "http://h", "http://p:1").proxy == "http://p:1"
    c = VeltrineClient()
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == DEFAULT_URL


@pytest.mark.parametrize("name", ["version", "num_bits", "parameters", "no_such_setting"])
def test_read_only_and_unknown_attributes(name):
    c = VeltrineClient()
    with pytest.raises(AttributeError):
        setattr(c, name, 1)


def test_parameter_classes_cannot_be_constructed():
    for cls in (VeltrineClientParameters, VeltrineClientParametersOutputs, VeltrineClientResult,
                VeltrineClientResultTiming, VeltrineClientResultExecutionParameters):
        with pytest.raises(TypeError):
            cls()


SETTINGS = [
    # (owner, name, value, stored or exception type, message)
    ("outputs", "spins", None, False, None),
    ("outputs", "sort", np.bool_(True), True, None),
    ("outputs", "energies", 0.0, False, None),
    ("outputs", "duplicate", "yes", TypeError, None),
    ("outputs", "num_outputs", np.int64(3), 3, None),
    ("outputs", "num_outputs", -1, ValueError, "num_outputs must be >= 0"),
    ("parameters", "num_unit_steps", True, 1, None),
    ("parameters", "num_unit_steps", 0, ValueError, "num_unit_steps must be >= 1"),
    ("parameters", "num_unit_steps", 101, 101, None),
    ("parameters", "num_gpus", 1.5, TypeError, None),
    ("parameters", "num_gpus", 2 ** 31, TypeError, None),
    ("parameters", "num_gpus", -1, ValueError, "num_gpus must be >= 0"),
    ("parameters", "timeout", 2 ** 31, 2 ** 31, None),
    ("parameters", "timeout", -1, ValueError, "time_out must be >= 0"),
    ("parameters", "timeout", 2 ** 63, TypeError, None),
    ("parameters", "timeout", None, TypeError, None),
    ("parameters", "penalty_calibration", None, False, None),
    ("client", "proxy", None, TypeError, None),
    ("client", "proxy", "", "", None),
    ("client", "token", b"abc", "abc", None),
    ("client", "token", 5, TypeError, None),
    ("client", "compression", None, False, None),
    ("client", "write_request_data", "/tmp/x", "/tmp/x", None),
    ("client", "url", "not a url", "not a url", None),
]


@pytest.mark.parametrize("owner, name, value, expected, message", SETTINGS, ids=lambda v: repr(v)[:20])
def test_setting_conversions_and_checks(owner, name, value, expected, message):
    c = VeltrineClient()
    target = {"client": c, "parameters": c.parameters, "outputs": c.parameters.outputs}[owner]
    before = getattr(target, name)
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(expected) as e:
            setattr(target, name, value)
        if message:
            assert str(e.value) == message
        assert getattr(target, name) == before
    else:
        setattr(target, name, value)
        assert getattr(target, name) == expected
        assert type(getattr(target, name)) is type(expected)


def test_views_write_through_and_keep_their_owner_alive():
    c = VeltrineClient()
    p = c.parameters
    p.timeout = 1000
    assert c.parameters.timeout == 1000
    outputs = VeltrineClient().parameters.outputs
    gc.collect()
    outputs.num_outputs = 4
    assert outputs.num_outputs == 4


# ---- docstrings -----------------------------------------------------------------


def test_class_and_member_docstrings():
    assert VeltrineClient.__doc__ == "A class for using Veltrine Corvane Annealing Engine client."
    assert VeltrineClientParameters.__doc__ == "A parameter class of Veltrine Corvane Annealing Engine clinet."
    assert ClientSolution.__doc__ == (
        "A class that provides infomation about the physical model solution obtained by the client.")
    assert VeltrineClient.url.__doc__ == (
        "Set or get the API URL for Veltrine Corvane Annealing Engine client.\nSet to "
        f"{DEFAULT_URL} by default.\n\n:type: :obj:`str`\n")
    assert VeltrineClient.write_response_data.__doc__ == VeltrineClient.write_request_data.__doc__
    assert VeltrineClientParameters.outputs.__doc__ == (
        "Output control parameters.\n\n:type: :obj:`~corvane.client.VeltrineClientParametersOutputs`")
    assert "/en/pricing>`_ , and 0 means" in VeltrineClientParameters.num_gpus.__doc__
    assert VeltrineClientResult.feasibilities.__doc__ == (
        "A list of Boolean values \u200b\u200bthat indicate whether the corresponding solutions are feasible."
        "\n\n:type: :obj:`list`\n")
    assert VeltrineClientResultTiming.queue_time.__doc__ == (
        "Queue wait time in milliseconds.\n\n:type: :obj:`float`\n        ")
    assert ClientSolution.energy.__doc__ == "The energy value of the solution.\n\n:type: :obj:`float`\n"


def test_solve_help_lists_the_signatures_then_the_docstring_once():
    doc = VeltrineClient.solve.__doc__
    assert doc.count("Solves a given polynomial or matrix model.") == 1
    signatures = [line for line in doc.splitlines() if line[:1].isdigit() and ". solve(" in line]
    assert len(signatures) == 8
    assert doc.index(signatures[-1]) < doc.index("Solves a given")
    assert "corvane.client.VeltrinClientResult" in doc
    assert '        client.token = "' + "x" * 32 + '"\n' in doc


# ---- the exchange ----------------------------------------------------------------


ANSWER = {
    "energies": [-1.0, 0.5, 2.0],
    "spins": [[1, 0, 1], [0, 1, 1], [0, 0, 0]],
    "feasibilities": [True, False],
    "execution_time": {"annealing_time": 1234.9, "queue_time": 2, "cpu_time": 3.5, "time_stamps": [1, 2.5]},
    "execution_parameters": {"num_unit_steps": 10, "timeout": 1000, "num_gpus": 1, "num_iterations": 7,
                             "penalty_calibration": True, "penalty_multipliers": [1.5], "version": "v9"},
}


@pytest.mark.parametrize("userinfo, token, sent", [
    ("", "", None), ("", "TT", "Bearer TT"), ("u:p@", "", "Basic dTpw"), ("u:p@", "TT", "Bearer TT")])
def test_the_token_wins_over_credentials_in_the_url(fake_service, userinfo, token, sent):
    # With both, the URL's basic credentials went out and the token was dropped.
    svc = fake_service(routes({"json": ANSWER}))
    c = VeltrineClient(token, svc.url.replace("://", "://" + userinfo))
    c.solve(BinaryPoly({(0,): 1.0}))
    assert [r["headers_dict"].get("authorization") for r in svc.requests()] == [sent, sent]


def test_solve_sends_the_body_with_token_and_gzip(fake_service):
    svc, c = engine(fake_service, {"json": ANSWER})
    c.token = "s3cret"
    c.parameters.num_unit_steps = 10
    c.parameters.timeout = 1000
    c.parameters.outputs.duplicate = True
    result = c.solve(BinaryPoly({(0, 1): 2.0, (1,): -1.0, (): 0.5}))
    health, solve = svc.requests()
    assert (health["method"], health["path"]) == ("GET", "/health")
    assert (solve["method"], solve["path"]) == ("POST", "/solve")
    for r in (health, solve):
        assert r["headers_dict"]["authorization"] == "Bearer s3cret"
        assert "accept-encoding" not in r["headers_dict"]
    assert solve["gzip"] and solve["headers_dict"]["content-type"] == "application/json"
    body = json.loads(solve["body"])
    assert list(body) == ["num_unit_steps", "timeout", "outputs", "polynomial"]
    assert body["outputs"] == {"duplicate": True}
    assert sorted(map(str, body["polynomial"])) == sorted(map(str, [[0, 1, 2.0], [1, -1.0], 0.5]))
    assert isinstance(result, VeltrineClientResult)


def test_result_members(fake_service):
    _, c = engine(fake_service, {"json": ANSWER})
    r = c.solve(BinaryIntPoly({(0,): 1}))
    assert [(s.values, s.energy, s.frequency) for s in r] == [
        ([1, 0, 1], -1.0, 1), ([0, 1, 1], 0.5, 1), ([0, 0, 0], 2.0, 1)]
    assert r.feasibilities == [True, False]
    t = r.timing
    assert (t(), t.annealing_time, t.queue_time, t.cpu_time, t.time_stamps) == (1234.9, 1234.9, 2.0, 3.5, [1.0, 2.5])
    assert r.annealing_time_ms == 1234
    p = r.execution_parameters
    assert (p.num_unit_steps, p.timeout, p.num_gpus, p.num_iterations) == (10, 1000.0, 1, 7)
    assert (p.penalty_calibration, p.penalty_multipliers, p.version) == (True, [1.5], "v9")


@pytest.mark.parametrize("cls, terms, sent", [
    (IsingPoly, {(0, 1): 2.0}, [2.0, [0, -4.0], [1, -4.0], [0, 1, 8.0]]),
    (IsingIntPoly, {(0, 1): 2}, [2, [0, -4], [1, -4], [0, 1, 8]]),
])
def test_ising_problems_are_sent_as_binary_and_read_back_as_spins(fake_service, cls, terms, sent):
    svc, c = engine(fake_service, {"json": {"spins": [[1, 0], [0, 0]], "energies": [-2, 2]}})
    r = c.solve(cls(terms))
    assert [s.values for s in r] == [[1, -1], [-1, -1]]
    assert sorted(map(str, json.loads(svc.requests()[1]["body"])["polynomial"])) == sorted(map(str, sent))


def test_binary_values_come_back_as_sent(fake_service):
    _, c = engine(fake_service, {"json": {"spins": [[1, 0]]}})
    r = c.solve(BinaryPoly({(0,): 1.0}))
    assert r[0].values == [1, 0] and math.isnan(r[0].energy)


def test_energies_are_read_as_the_nearest_doubles(fake_service):
    # The parser's default reading of these was one unit in the last place off.
    texts = ["1.4708", "1.4708000001000001", "-9.433050469559873", "-9.957878932977787", "0.1"]
    body = '{"spins": [%s], "energies": [%s]}' % (", ".join(["[1]"] * len(texts)), ", ".join(texts))
    _, c = engine(fake_service, {"body": body, "headers": {"Content-Type": "application/json"}})
    r = c.solve(BinaryPoly({(0,): 1.0}))
    assert [s.energy for s in r] == [float(t) for t in texts]


def test_solve_arguments_that_match_no_overload(fake_service):
    svc, c = engine(fake_service)
    for call in (lambda: c.solve(poly=BinaryPoly()), lambda: c.solve(None), lambda: c.solve(1.0),
                 lambda: c.solve()):
        with pytest.raises(TypeError):
            call()
    assert svc.requests() == []


@pytest.mark.parametrize("call, body, energy", [
    (lambda c, m: c.solve(BinaryMatrix(m)), '{"matrix":[[1.0,-2.0],[0.5]]}', -1.5),
    (lambda c, m: c.solve(BinaryMatrix(m), 3), '{"matrix":[[1.0,-2.0],[0.5]],"constant":3.0}', -1.5),
    (lambda c, m: c.solve(matrix=BinaryMatrix(m), constant=1.5), '{"matrix":[[1.0,-2.0],[0.5]],"constant":1.5}',
     -1.5),
    (lambda c, m: c.solve(BinaryMatrix(m), -3.0), '{"matrix":[[1.0,-2.0],[0.5]]}', -4.5),
    (lambda c, m: c.solve(BinaryIntMatrix([[1, -2], [0, 3]])), '{"matrix":[[1,-2],[3]],"constant":0}', -1.5),
    (lambda c, m: c.solve(BinaryIntMatrix([[1, -2], [0, 3]]), -2), '{"matrix":[[1,-2],[3]]}', -3.5),
])
def test_matrix_solves_and_the_constant_rule(fake_service, call, body, energy):
    svc, c = engine(fake_service, {"json": {"spins": [[1, 1]], "energies": [-1.5]}})
    r = call(c, [[1.0, -2.0], [0.0, 0.5]])
    assert svc.requests()[1]["body"] == body
    assert r[0].energy == energy


def test_ising_matrix_solves_return_spins(fake_service):
    svc, c = engine(fake_service, {"json": {"spins": [[1, 0]], "energies": [-3.0]}})
    r = c.solve(IsingIntMatrix([[1, 1], [0, 0]]), -7)
    assert r[0].values == [1, -1] and r[0].energy == -10.0
    r = c.solve(IsingMatrix([[1.0, 1.0], [0.0, 0.0]]))
    assert r[0].values == [1, -1]
    assert [q["body"] for q in svc.requests()[1::2]] == ['{"matrix":[[0,4],[-2]]}', '{"matrix":[[0.0,4.0],[-2.0]]}']


def test_matrix_arguments_that_match_no_overload_or_cannot_be_sent(fake_service):
    svc, c = engine(fake_service)
    with pytest.raises(TypeError):
        c.solve(BinaryIntMatrix([[1]]), 2.5)
    with pytest.raises(TypeError):
        c.solve(BinaryIntMatrix([[1]]), 2 ** 31)
    with pytest.raises(ValueError):
        c.solve(BinaryMatrix([[1.0]]), float("nan"))
    with pytest.raises(ValueError):
        c.solve(IsingMatrix([[float("inf")]]))
    with pytest.raises(OverflowError):
        c.solve(IsingIntMatrix([[-4]]), 2 ** 31 - 1)
    assert svc.requests() == []


# ---- results ---------------------------------------------------------------------


def test_indexing_slicing_iteration(fake_service):
    _, c = engine(fake_service, {"json": {"energies": [0, 1, 2, 3, 4], "spins": [[i % 2] for i in range(5)]}})
    r = c.solve(BinaryPoly())
    assert len(r) == 5
    assert r[4].energy == 4.0
    with pytest.raises(IndexError) as e:
        r[5]
    assert str(e.value) == ""
    with pytest.raises(TypeError):
        r[-1]
    with pytest.raises(TypeError):
        r[1.0]
    assert [s.energy for s in r[::2]] == [0.0, 2.0, 4.0]
    assert [s.energy for s in r[-1:]] == [4.0]
    assert [s.energy for s in r[10:]] == []
    assert [s.energy for s in r.solutions] == [0.0, 1.0, 2.0, 3.0, 4.0]
    with pytest.raises(AttributeError):
        r.timing = None


def test_views_keep_the_result_alive_and_copies_are_independent(fake_service):
    _, c = engine(fake_service, {"json": ANSWER})
    solutions = c.solve(BinaryPoly()).solutions
    timing = c.solve(BinaryPoly()).timing
    iterator = iter(c.solve(BinaryPoly()))
    copy = c.solve(BinaryPoly())[0]
    gc.collect()
    assert [s.values for s in solutions][0] == [1, 0, 1]
    assert timing.cpu_time == 3.5
    assert next(iterator).energy == -1.0
    assert copy.values == [1, 0, 1]


def test_empty_answer_gives_an_empty_result(fake_service):
    _, c = engine(fake_service, {"json": {}})
    r = c.solve(BinaryPoly())
    assert len(r) == 0 and r.solutions == [] and r[:] == [] and list(r) == []
    with pytest.raises(IndexError):
        r[0]
    assert r.feasibilities == [] and r.timing() == 0.0 and r.timing.time_stamps == []
    p = r.execution_parameters
    assert (p.num_unit_steps, p.timeout, p.num_gpus, p.num_iterations) == (0, 0.0, 0, 0)
    assert (p.penalty_calibration, p.penalty_multipliers, p.version) == (False, [], "")


# Only the JSON value true reads as true; false, and anything that is not a
# boolean, reads as false.
@pytest.mark.parametrize("given, read", [(True, True), (False, False), ("true", False), (1, False), (None, False)],
                         ids=repr)
def test_penalty_calibration_of_the_answer_is_true_only_for_json_true(fake_service, given, read):
    _, c = engine(fake_service, {"json": {"execution_parameters": {"penalty_calibration": given}}})
    assert c.solve(BinaryPoly()).execution_parameters.penalty_calibration is read


# ---- failures ----------------------------------------------------------------------


@pytest.mark.parametrize("health, solve, message", [
    ({"status": 503, "body": "busy"}, {}, "503: Service Unavailable"),
    ({"status": 503, "json": {"status": "maintenance"}}, {}, "status maintenance"),
    ({"json": {}}, {"status": 400, "json": {"error": "bad model"}}, "bad model"),
    ({"json": {}}, {"status": 400, "json": {}}, "400"),
    ({"json": {}}, {"status": 200, "body": "not json"}, "Response json parse failed: Invalid value."),
    ({"json": {}}, {"json": {"spins": [[0, 1.0]]}}, "spins[0][1] is not 0 or 1"),
    ({"json": {}}, {"json": {"spins": [[4294967296]]}}, "spins[0][0] is not 0 or 1"),
])
def test_failed_exchanges_raise_runtime_error(fake_service, health, solve, message):
    svc = fake_service([{"method": "GET", "path": "*", "responses": [health]},
                        {"method": "POST", "path": "*", "responses": [solve]}])
    c = VeltrineClient("s3cret", svc.url)
    with pytest.raises(RuntimeError) as e:
        c.solve(BinaryPoly())
    assert message in str(e.value)
    assert "s3cret" not in str(e.value)


# Every status from 200 to 299 is a success, for the health check and for the solve.
@pytest.mark.parametrize("status", [200, 201, 226, 299])
def test_every_2xx_answer_is_read_as_a_success(fake_service, status):
    svc = fake_service([{"method": "GET", "path": "*", "responses": [{"status": status, "json": {"status": "ok"}}]},
                        {"method": "POST", "path": "*", "responses": [{"status": status, "json": {"energies": [4.5]}}]}])
    assert [s.energy for s in VeltrineClient("s3cret", svc.url).solve(BinaryPoly({(0,): 1.0}))] == [4.5]
    assert [q["method"] for q in svc.requests()] == ["GET", "POST"]


def test_engine_texts_that_are_not_utf8_are_mended(fake_service):
    bad = base64.b64encode(b'{"error": "caf\xe9 \xff!"}').decode()
    svc = fake_service(routes({"status": 400, "body_base64": bad}))
    with pytest.raises(RuntimeError, match="^caf\ufffd \ufffd!$"):
        VeltrineClient(url=svc.url).solve(BinaryPoly())
    answer = base64.b64encode(b'{"execution_parameters": {"version": "v\xc3"}}').decode()
    svc.set_routes(routes({"body_base64": answer}))
    assert VeltrineClient(url=svc.url).solve(BinaryPoly()).execution_parameters.version == "v\ufffd"


def test_refused_connection():
    # A port that was free a moment ago and has nothing listening on it.
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(RuntimeError, match="^Connection failed$"):
        VeltrineClient(url=f"http://127.0.0.1:{port}").solve(BinaryPoly())


@pytest.mark.parametrize("make, error, message", [
    (lambda: BinaryPoly({(0, 1, 2): 1.0}), IndexError, "Poly must be quadratic"),
    # refused before the change to binary variables makes 2^40 terms
    (lambda: IsingPoly({tuple(range(40)): 1.0}), IndexError, "^Poly must be quadratic$"),
    (lambda: IsingIntPoly({tuple(range(40)): 1}), IndexError, "^Poly must be quadratic$"),
    (lambda: BinaryPoly({(0,): float("nan")}), ValueError, "nan"),
    (lambda: BinaryPoly({(): float("-inf")}), ValueError, "-inf"),
    (lambda: IsingPoly({(0, 1): float("inf")}), ValueError, "inf"),
])
def test_problems_that_cannot_be_written_are_refused_before_any_request(fake_service, make, error, message):
    svc, c = engine(fake_service)
    with pytest.raises(error, match=message):
        c.solve(make())
    assert svc.requests() == []


def test_slow_answer_is_waited_for(fake_service):
    svc, c = engine(fake_service, {"json": {"energies": [1.0]}, "delay": 1.5})
    assert c.solve(BinaryPoly())[0].energy == 1.0


def test_redirect_to_another_port_drops_the_token(fake_service):
    target = fake_service(routes({"json": {"energies": [7.0]}}))
    front = fake_service([
        {"method": "GET", "path": "*", "responses": [{"redirect": target.url + "/health", "status": 307}]},
        {"method": "POST", "path": "*", "responses": [{"redirect": target.url + "/solve", "status": 307}]},
    ])
    r = VeltrineClient("s3cret", front.url).solve(BinaryPoly({(0,): 1.0}))
    assert r[0].energy == 7.0
    assert all(q["headers_dict"]["authorization"] == "Bearer s3cret" for q in front.requests())
    received = target.requests()
    assert [q["path"] for q in received] == ["/health", "/solve"]
    assert all("authorization" not in q["headers_dict"] for q in received)
    assert received[1]["body"] == '{"polynomial":[[0,1.0]]}'


# A Location without a host stays on the origin, keeps the token and is read
# against the path of the request that was redirected.
@pytest.mark.parametrize("location, target", [
    ("/elsewhere/solve", "/elsewhere/solve"),
    ("solve2", "/engine/solve2"),
    ("v2/solve", "/engine/v2/solve"),
    ("?again=1", "/engine/solve?again=1"),
])
def test_a_redirect_without_a_host_is_read_against_the_request_path(fake_service, location, target):
    svc = fake_service([
        HEALTHY,
        {"method": "POST", "target": "/engine/solve", "responses": [{"redirect": location, "status": 307}]},
        {"method": "POST", "path": "*", "responses": [{"json": {"energies": [5.0]}}]},
    ])
    assert VeltrineClient("s3cret", svc.url + "/engine").solve(BinaryPoly({(0,): 1.0}))[0].energy == 5.0
    posts = [q for q in svc.requests() if q["method"] == "POST"]
    assert [q["target"] for q in posts] == ["/engine/solve", target]
    assert all(q["headers_dict"]["authorization"] == "Bearer s3cret" for q in posts)
    assert posts[1]["body"] == posts[0]["body"] == '{"polynomial":[[0,1.0]]}'


# A Location naming a host without a port means the scheme's own port.
# Through the proxy the request shows the port asked for; the host is a
# reserved name the proxy refuses to reach, so nothing is sent further.
@pytest.mark.parametrize("location, asked", [
    ("http://upstream.example/solve", ("POST", "http://upstream.example:80/solve")),
    ("https://upstream.example/solve", ("CONNECT", "upstream.example:443")),
])
def test_a_redirect_to_a_host_without_a_port_goes_to_the_schemes_port(fake_service, location, asked):
    svc = fake_service([HEALTHY, {"method": "POST", "path": "*", "responses": [{"redirect": location, "status": 307}]}])
    proxy = fake_service(proxy=True)
    with pytest.raises(RuntimeError):
        VeltrineClient("s3cret", svc.url, proxy.url).solve(BinaryPoly({(0,): 1.0}))
    sent = [(q["method"], q["target"]) for q in proxy.requests()]
    assert sent == [("GET", svc.url + "/health"), ("POST", svc.url + "/solve"), asked]


def test_requests_go_through_the_proxy(fake_service):
    svc = fake_service(routes({"json": {"energies": [2.0]}}))
    proxy = fake_service(proxy=True)
    c = VeltrineClient("s3cret", svc.url + "/engine", proxy.url)
    assert c.solve(BinaryPoly())[0].energy == 2.0
    assert [(q["method"], q["proxied"]) for q in proxy.requests()] == [("GET", True), ("POST", True)]
    assert [q["path"] for q in svc.requests()] == ["/engine/health", "/engine/solve"]


# The library's https tunnel through a proxy took its own connection lock a
# second time when the proxy refused the tunnel and closed the connection:
# the call never returned, and Ctrl-C could not end it.
@pytest.mark.parametrize("proxy_auth, credentials, refusal", [
    ("Basic dTpw", "u:wrong@", "407: Proxy Authentication Required"),  # a wrong password
    ("", "", "502: Bad Gateway"),  # nothing listens behind the proxy
])
def test_a_refused_https_tunnel_is_the_answer(proxy_auth, credentials, refusal):
    out = run_child(f"""
        from fake_service import FakeService
        import corvane
        with FakeService(proxy=True, proxy_auth={proxy_auth!r}) as proxy:
            c = corvane.client.VeltrineClient(url="https://127.0.0.1:1/x",
                                              proxy="http://{credentials}127.0.0.1:%d" % proxy.port)
            try:
                c.solve(corvane.BinaryPoly({{(0,): 1.0}}))
            except RuntimeError as e:
                print(e)
            print([q["method"] for q in proxy.requests()])
        """, timeout=60)
    assert out.stdout.splitlines() == [refusal, "['CONNECT']"], out.stderr


def test_invalid_url_is_refused_before_any_request():
    c = VeltrineClient(url="ftp://127.0.0.1/engine")
    with pytest.raises(ValueError, match="^Invalid URL: ftp://127.0.0.1/engine$"):
        c.solve(BinaryPoly())
    c = VeltrineClient(url="http://127.0.0.1:1", proxy="gopher://127.0.0.1:2")
    with pytest.raises(ValueError, match="^Invalid URL: gopher"):
        c.solve(BinaryPoly())


@pytest.mark.parametrize("through_proxy", [False, True])
def test_a_port_beyond_16_bits_is_refused_not_cut_to_another(fake_service, through_proxy):
    # Cut to 16 bits, the port written plus 65536 is the live service's own.
    svc = fake_service(routes({"json": {"energies": [2.0]}}))
    wrapped = "http://127.0.0.1:%d" % (int(svc.url.rsplit(":", 1)[1]) + 65536)
    c = VeltrineClient("s3cret", svc.url, wrapped) if through_proxy else VeltrineClient("s3cret", wrapped)
    with pytest.raises(ValueError, match="^Invalid URL: " + wrapped + "$"):
        c.solve(BinaryPoly())
    assert svc.requests() == []


def test_self_signed_certificate_is_refused(fake_service):
    svc, c = engine(fake_service, tls=True)
    with pytest.raises(RuntimeError, match="^SSL certificate verification failed$"):
        c.solve(BinaryPoly())
    assert svc.requests() == []


def test_tls_with_a_trusted_certificate():
    out = run_child("""
        from fake_service import FakeService
        import os, subprocess, sys
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        routes = [{"method": "GET", "path": "*", "responses": [{"json": {}}]},
                  {"method": "POST", "path": "*", "responses": [{"json": {"energies": [3.0]}}]}]
        with FakeService(routes, tls=True) as svc:
            # The platform's trust store is read from SSL_CERT_FILE by a fresh process.
            code = ("from corvane import BinaryPoly; from corvane.client import VeltrineClient; "
                    f"print(VeltrineClient(url={svc.url!r}).solve(BinaryPoly())[0].energy)")
            run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                 env=dict(os.environ, SSL_CERT_FILE=svc.cert_path), timeout=60)
            print(run.stdout.strip(), run.stderr.strip()[-300:])
            print([r["path"] for r in svc.requests()], svc.requests()[0]["tls"])
    """)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].strip() == "3.0", out.stdout
    assert lines[1] == "['/health', '/solve'] True"


def test_a_tls_service_closing_early_fails_the_call_where_sigpipe_ends_processes(fake_service):
    # Many a command-line tool puts back SIGPIPE's default action, which ends the process; a write over TLS
    # to a connection the service has closed raises it.
    svc = fake_service(routes(*[{"action": "drop_before_body"}] * 5), tls=True)
    out = run_child(f"""
        import signal
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        c = VeltrineClient(url={svc.url!r})
        c.compression = False
        poly = BinaryPoly({{(i, i + 1): 1.5 for i in range(200000)}})
        for _ in range(3):
            try:
                c.solve(poly)
            except RuntimeError as e:
                print(e)
    """, env={"SSL_CERT_FILE": svc.cert_path})
    assert out.returncode == 0, (out.returncode, out.stderr[-500:])
    assert len(out.stdout.splitlines()) == 3


@pytest.mark.parametrize("answer", [
    {"status": 307, "headers": [["LOCATION", "/moved"]]},
    {"json": {"energies": [5.0]}, "chunked": True, "headers": [["TRANSFER-ENCODING", "chunked"]]},
])
def test_header_names_in_capitals_are_read_under_a_turkish_locale(fake_service, c_library_locale, answer):
    # There the C library lowers "I" to "I", not "i".
    c_library_locale(locale.LC_CTYPE, "tr_TR.UTF-8")
    svc = fake_service([HEALTHY, {"method": "POST", "path": "/moved", "responses": [{"json": {"energies": [5.0]}}]},
                        {"method": "POST", "path": "*", "responses": [answer]}])
    assert VeltrineClient(url=svc.url).solve(BinaryPoly({(0,): 1.0}))[0].energy == 5.0


def test_ctrl_c_while_waiting_for_the_engine():
    out = run_child("""
        import signal, time
        from fake_service import FakeService
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the test run was started with
        routes = [{"method": "GET", "path": "*", "responses": [{"json": {}}]},
                  {"method": "POST", "path": "*", "responses": [{"action": "sigint", "delay": 60, "json": {}}]}]
        with FakeService(routes) as svc:
            start = time.monotonic()
            try:
                VeltrineClient(url=svc.url).solve(BinaryPoly())
                print("no error")
            except RuntimeError as e:
                print(type(e).__name__, e, time.monotonic() - start < 30)
            print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
            print(len(svc.requests()))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["RuntimeError KeyboardInterrupt True", "True", "2"]


def test_a_process_that_ignores_ctrl_c_gets_its_answer():
    # As a shell starts a background job: a SIGINT for the whole group passes it by.
    out = run_child("""
        import signal
        from fake_service import FakeService
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        routes = [{"method": "GET", "path": "*", "responses": [{"json": {}}]},
                  {"method": "POST", "path": "*", "responses": [
                      {"action": "sigint", "delay": 0.5, "json": {"spins": [[1]], "energies": [2.0]}}]}]
        with FakeService(routes) as svc:
            print([s.energy for s in VeltrineClient(url=svc.url).solve(BinaryPoly({(0,): 2.0}))])
        print(signal.getsignal(signal.SIGINT) is signal.SIG_IGN)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["[2.0]", "True"]


# A peer that holds the connection set-up: it sends SIGINT to the process
# that reached it once that process waits on it, then keeps the wait going.
# "handshake": a TLS record header, then one byte of its body every half
# second; "tunnel": a proxy that grants the first tunnel asked for (the
# client's own probe) and never answers the second.
STALLING_PEER = """
import os, signal, socket, sys, time
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(2)
print(listener.getsockname()[1], flush=True)
def head(conn):
    data = b""
    while b"\\r\\n\\r\\n" not in data:
        data += conn.recv(4096) or b"\\r\\n\\r\\n"
if mode == "tunnel":
    probe = listener.accept()[0]
    head(probe)
    probe.sendall(b"HTTP/1.1 200 Connection established\\r\\n\\r\\n")
    probe.close()
conn = listener.accept()[0]
if mode == "tunnel":
    head(conn)
else:
    conn.sendall(b"\\x16\\x03\\x01\\x00\\x50")
os.kill(os.getppid(), signal.SIGINT)
for _ in range(120):
    if mode == "handshake":
        conn.sendall(b"\\x02")
    time.sleep(0.5)
"""


@pytest.mark.parametrize("mode, settings", [("handshake", 'url="https://127.0.0.1:%d" % port'),
                                            ("tunnel", 'url="https://svc.example", proxy="http://127.0.0.1:%d" % port')])
def test_ctrl_c_ends_a_connection_set_up_that_the_peer_keeps_going(mode, settings):
    # The library sets up a connection under the lock its own stop() takes:
    # a peer answering a byte at a time, each inside the time-out, or a proxy
    # that never answered the tunnel request, held Ctrl-C off until it gave up.
    out = run_child(f"""
        import signal, subprocess, sys, time
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        signal.signal(signal.SIGINT, signal.default_int_handler)
        peer = subprocess.Popen([sys.executable, "-c", {STALLING_PEER!r}, {mode!r}], stdout=subprocess.PIPE)
        try:
            port = int(peer.stdout.readline())
            c = VeltrineClient({settings}, token="t")
            start = time.monotonic()
            try:
                c.solve(BinaryPoly({{(0,): 1.0}}))
                print("no error")
            except RuntimeError as e:
                print(type(e).__name__, e, time.monotonic() - start < 30)
        finally:
            peer.kill()
            peer.wait()
        print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["RuntimeError KeyboardInterrupt True", "True"]


# A proxy that grants every tunnel asked for with the answer given, and
# holds each connection open; it ends after 30 s without a connection.
GRANTING_PROXY = """
import socket, sys
answer = sys.argv[1].encode("latin-1")
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
listener.settimeout(30)
print(listener.getsockname()[1], flush=True)
held = []
while True:
    conn = listener.accept()[0]
    data = b""
    while b"\\r\\n\\r\\n" not in data:
        data += conn.recv(4096) or b"\\r\\n\\r\\n"
    conn.sendall(answer)
    held.append(conn)
"""


@pytest.mark.parametrize("grant", ["HTTP/1.1 200 Connection established\r\nConnection: close\r\n\r\n",
                                   "HTTP/1.0 200 OK\r\n\r\n"], ids=["connection-close", "http-1.0"])
def test_a_tunnel_granted_in_a_form_the_http_library_cannot_take_fails_to_connect(grant):
    # The library closes the connection of such a grant under a lock it
    # already holds: the call waited on itself for good, Ctrl-C or not.
    out = run_child(f"""
        import subprocess, sys
        from corvane import BinaryPoly
        from corvane.client import VeltrineClient
        proxy = subprocess.Popen([sys.executable, "-c", {GRANTING_PROXY!r}, {grant!r}], stdout=subprocess.PIPE)
        try:
            port = int(proxy.stdout.readline())
            c = VeltrineClient("t", "https://svc.example", "http://127.0.0.1:%d" % port)
            try:
                c.solve(BinaryPoly({{(0,): 1.0}}))
                print("no error")
            except RuntimeError as e:
                print(e)
        finally:
            proxy.kill()
            proxy.wait()
    """, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "Connection failed"


# ---- dump files ----------------------------------------------------------------------


def test_dumps_hold_the_bodies_and_never_the_token(fake_service, tmp_path):
    svc, c = engine(fake_service, {"json": {"energies": [1.0]}})
    c.token = "s3cret"
    c.write_request_data = str(tmp_path / "request.json")
    c.write_response_data = str(tmp_path / "response.json")
    c.solve(BinaryPoly({(0,): 1.0}))
    assert (tmp_path / "request.json").read_text() == '{"polynomial":[[0,1.0]]}'
    assert (tmp_path / "response.json").read_text() == '{"energies":[1.0]}'
    for name in ("request.json", "response.json"):
        assert "s3cret" not in (tmp_path / name).read_text()


@pytest.mark.parametrize("setting", ["write_request_data", "write_response_data"])
def test_unwritable_dump_stops_before_the_solve_request(fake_service, tmp_path, setting):
    svc, c = engine(fake_service, {"json": {"energies": [1.0]}})
    path = str(tmp_path / "missing" / "dump.json")
    setattr(c, setting, path)
    with pytest.raises(RuntimeError) as e:
        c.solve(BinaryPoly())
    assert str(e.value) == "Failed to write file: " + path
    assert [q["method"] for q in svc.requests()] == ["GET"]


def test_a_response_dump_through_a_link_to_a_file_not_made_yet(fake_service, tmp_path):
    svc, c = engine(fake_service, {"json": {"energies": [1.0]}})
    (tmp_path / "link.json").symlink_to(tmp_path / "response.json")
    c.write_response_data = str(tmp_path / "link.json")
    c.solve(BinaryPoly({(0,): 1.0}))
    assert (tmp_path / "link.json").is_symlink()
    assert (tmp_path / "response.json").read_text() == '{"energies":[1.0]}'


def test_a_response_dump_through_a_link_into_a_missing_directory_stops_before_the_solve_request(
        fake_service, tmp_path):
    svc, c = engine(fake_service, {"json": {"energies": [1.0]}})
    (tmp_path / "link.json").symlink_to(tmp_path / "missing" / "response.json")
    c.write_response_data = str(tmp_path / "link.json")
    with pytest.raises(RuntimeError) as e:
        c.solve(BinaryPoly({(0,): 1.0}))
    assert str(e.value) == "Failed to write file: " + str(tmp_path / "link.json")
    assert [q["method"] for q in svc.requests()] == ["GET"]
    assert sorted(os.listdir(tmp_path)) == ["link.json"]


def test_a_response_dump_into_a_named_pipe_reaches_its_reader(fake_service, tmp_path):
    # A reader that stops at the end of its input, as a logger reading the pipe does.
    svc = fake_service(routes({"json": {"energies": [1.0]}}))
    pipe, out = tmp_path / "pipe", tmp_path / "out.json"
    os.mkfifo(pipe)
    with open(out, "wb") as sink:
        reader = subprocess.Popen(["cat", str(pipe)], stdout=sink)
    try:
        child = run_child(f"""
            from corvane import BinaryPoly
            from corvane.client import VeltrineClient
            c = VeltrineClient(url={svc.url!r})
            c.write_response_data = {str(pipe)!r}
            print(c.solve(BinaryPoly({{(0,): 1.0}}))[0].energy)
        """, timeout=60)
        assert child.returncode == 0 and child.stdout.strip() == "1.0", child.stderr[-500:]
        reader.wait(timeout=30)
    finally:
        reader.kill()
        reader.wait()
    assert out.read_text() == '{"energies":[1.0]}'


def test_empty_dump_path_saves_nothing(fake_service, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    _, c = engine(fake_service, {"json": {}})
    c.write_request_data = ""
    c.write_response_data = ""
    c.solve(BinaryPoly())
    assert os.listdir(tmp_path) == []

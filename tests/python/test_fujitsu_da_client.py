"""The Digital Annealer v1 and v2 clients against the fake service: settings, parameters, the requests
they send, the answers and errors they read, the job handling, their classes and the solver's road."""
import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

import corvane
import corvane.client as cc
from corvane import BinaryIntMatrix, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingMatrix, IsingPoly, Solver
from _fujitsu_answers import INVALID_JOB, LIMIT

DEFAULT_URL = "https://api.digital-annealer.example/da"
FAKE_SERVICE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_service")

# class name, interface, parameter key, number of bits
CLIENTS = [
    ("FujitsuDASolverClient", 1, "fujitsuDA", 1024),
    ("FujitsuDAPTSolverClient", 1, "fujitsuDAPT", 1024),
    ("FujitsuDAMixedModeSolverClient", 1, "fujitsuDAMixedMode", 1024),
    ("FujitsuDASolverExpertClient", 1, "fujitsuDA", 1024),
    ("FujitsuDA2SolverClient", 2, "fujitsuDA2", 8192),
    ("FujitsuDA2PTSolverClient", 2, "fujitsuDA2PT", 8192),
    ("FujitsuDA2MixedModeSolverClient", 2, "fujitsuDA2MixedMode", 8192),
    ("FujitsuDA2SolverExpertClient", 2, "fujitsuDA2", 8192),
]
NAMES = [c[0] for c in CLIENTS]
V1 = [c for c in CLIENTS if c[1] == 1]
V2 = [c for c in CLIENTS if c[1] == 2]
# What a new client's parameters send.
EMPTY_PARAMETERS = {
    "FujitsuDASolverClient": '{"expert_mode":false}', "FujitsuDA2SolverClient": '{"expert_mode":false}',
    "FujitsuDASolverExpertClient": '{"expert_mode":true}', "FujitsuDA2SolverExpertClient": '{"expert_mode":true}',
}


def qubo_response(status="Done", configuration=None, energy=-1.5, frequency=2, **extra):
    answer = {
        "qubo_solution": {
            "result_status": True,
            "solutions": [{"energy": energy, "frequency": frequency,
                           "configuration": configuration if configuration is not None else {"0": True, "1": False}}],
            "timing": {"cpu_time": "150", "queue_time": 3, "solve_time": 1500, "total_elapsed_time": 2.5,
                       "detailed": {"anneal_time": 9}},
        },
        "status": status,
        "solver_input_parameters": {"number_iterations": "10", "ignored": 1},
    }
    answer.update(extra)
    return answer


def routes(version, prefix="/da", answer=None, solve=None, job_id="job-1", health=None):
    health = health or [{"json": {}}]
    if version == 1:
        return [
            {"method": "GET", "path": prefix + "/v1/healthcheck", "responses": health},
            {"method": "POST", "path": prefix + "/v1/qubo/solve",
             "responses": solve or [{"json": answer or qubo_response()}]},
        ]
    return [
        {"method": "GET", "path": prefix + "/v1/healthcheck", "responses": health},
        {"method": "POST", "path": prefix + "/v2/async/qubo/solve", "responses": solve or [{"json": {"job_id": job_id}}]},
        {"method": "DELETE", "path": prefix + "/v2/async/jobs/result/" + job_id,
         "responses": [{"json": {"status": "Running"}}, {"json": answer or qubo_response("Deleted")}]},
    ]


def client_for(name, svc, prefix="/da"):
    client = getattr(cc, name)(token="secret-token", url=svc.url + prefix)
    return client


def member(body, name):
    """The first member of that name anywhere in a JSON body."""
    if isinstance(body, dict):
        if name in body:
            return body[name]
        body = list(body.values())
    for item in body if isinstance(body, list) else []:
        found = member(item, name)
        if found is not None:
            return found
    return None


@pytest.mark.parametrize("name, version", [("FujitsuDASolverClient", 1), ("FujitsuDA2SolverClient", 2)])
def test_the_solver_renames_guidance_keys_to_the_variables_it_sends(fake_service, name, version):
    # x1, x2 and x5 go as variables 0, 1 and 2: the keys were sent as set, and
    # "1" then named x2. A variable the model lacks is left out; a key that is
    # no index goes as it is, as on the client's own road. "05" names x5 as
    # "5" does, and the two together are refused: only one value could go.
    svc = fake_service(routes(version))
    c = client_for(name, svc)
    c.parameters.guidance_config = {"1": True, "05": False, "7": True, "x": True}
    Solver(c).solve(BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))
    body = json.loads([r for r in svc.requests() if r["method"] == "POST"][-1]["body"])
    assert member(body, "guidance_config") == {"0": True, "2": False, "x": True}
    assert c.parameters.guidance_config == {"1": True, "05": False, "7": True, "x": True}
    posts = len(svc.requests())
    c.parameters.guidance_config = {"1": True, "5": False, "01": False}
    with pytest.raises(ValueError, match="^guidance_config has two keys for variable 1$"):
        Solver(c).solve(BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))
    assert len(svc.requests()) == posts and c.parameters.guidance_config == {"1": True, "5": False, "01": False}


def run_child(code, timeout=120):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([FAKE_SERVICE_DIR, env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=timeout)


def paths(svc):
    return [(r["method"], r["path"]) for r in svc.requests()]


# ---- classes and settings ------------------------------------------------------------------------


def test_the_forty_classes_exist():
    for name in NAMES:
        for suffix in ("", "Parameters", "Result", "ResultTiming", "ResultTimingDetailed"):
            assert hasattr(cc, name + suffix), name + suffix
        assert not hasattr(getattr(cc, name), "Result")
    assert len([n for n in dir(cc) if n.startswith("Fujitsu") and not n.startswith("FujitsuDA3")]) == 40
    for suffix in ("Parameters", "Result", "ResultTiming", "ResultTimingDetailed"):
        with pytest.raises(TypeError):
            getattr(cc, "FujitsuDASolverClient" + suffix)()


@pytest.mark.parametrize("name,version,key,bits", CLIENTS)
def test_settings(name, version, key, bits):
    c = getattr(cc, name)()
    assert (c.token, c.url, c.proxy, c.write_request_data, c.write_response_data) == ("", DEFAULT_URL, None, None, None)
    assert (c.num_bits, c.version) == (bits, "200301")
    assert getattr(cc, name)("tok").token == "tok"
    assert getattr(cc, name)("tok", "", "").url == DEFAULT_URL
    with pytest.raises(ValueError, match="url is empty."):
        c.url = ""
    with pytest.raises(ValueError, match="token is not provided."):
        c.token = ""
    assert (c.url, c.token) == (DEFAULT_URL, "")
    c.proxy = ""
    assert c.proxy == ""
    with pytest.raises(TypeError):
        c.proxy = None
    for attr in ("num_bits", "version", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, attr, 1)


def test_parameters_are_a_view_of_the_client():
    c = cc.FujitsuDA2SolverClient()
    p = c.parameters
    p.number_iterations = 5
    assert c.parameters.number_iterations == 5
    del c
    assert p.number_iterations == 5


PARAMETER_NAMES = {
    "FujitsuDAPTSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                                "offset_increase_rate"],
    "FujitsuDA2PTSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                                 "offset_increase_rate", "maximum_replica_temperature"],
    "FujitsuDASolverExpertClient": ["solution_mode", "number_iterations", "guidance_config", "expert_mode",
                                    "noise_model", "number_runs", "offset_increase_rate", "temperature_decay",
                                    "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDA2SolverExpertClient": ["solution_mode", "number_iterations", "guidance_config", "expert_mode",
                                     "number_runs", "offset_increase_rate", "temperature_decay",
                                     "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDAMixedModeSolverClient": ["solution_mode", "number_iterations", "guidance_config", "noise_model",
                                       "number_runs", "offset_increase_rate", "temperature_decay",
                                       "temperature_interval", "temperature_start", "temperature_mode"],
    "FujitsuDA2MixedModeSolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs",
                                        "offset_increase_rate", "temperature_decay", "temperature_interval",
                                        "temperature_start", "temperature_mode"],
    "FujitsuDASolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
    "FujitsuDA2SolverClient": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
}


@pytest.mark.parametrize("name", NAMES)
def test_parameter_properties(name):
    cls = getattr(cc, name + "Parameters")
    props = [k for k, v in vars(cls).items() if isinstance(v, property)]
    assert props == PARAMETER_NAMES[name]
    p = getattr(cc, name)().parameters
    for prop in props:
        assert getattr(p, prop) == (True if prop == "expert_mode" else None)
    if "expert_mode" in props:
        with pytest.raises(AttributeError):
            p.expert_mode = False


def test_parameter_values():
    p = cc.FujitsuDASolverExpertClient().parameters
    p.solution_mode = "quick"
    p.temperature_mode = b"inverse_root"
    p.noise_model = "Gibbs"
    assert (p.solution_mode, p.temperature_mode, p.noise_model) == ("QUICK", "INVERSE_ROOT", "GIBBS")
    for bad in ("", " QUICK", "INVERSE"):
        with pytest.raises(IndexError, match="bimap<>: invalid key"):
            p.solution_mode = bad
    assert p.solution_mode == "QUICK"
    with pytest.raises(TypeError):
        p.solution_mode = 1
    p.temperature_decay = 0.1
    assert p.temperature_decay == 0.10000000149011612
    with pytest.raises(TypeError):
        p.offset_increase_rate = 1.5
    p.offset_increase_rate = 2
    assert p.offset_increase_rate == 2
    q = cc.FujitsuDA2SolverExpertClient().parameters
    q.offset_increase_rate = 2
    assert q.offset_increase_rate == 2.0 and isinstance(q.offset_increase_rate, float)
    for bad in (None, 2.0, 2147483648):
        with pytest.raises(TypeError):
            p.number_iterations = bad
    flags = {"x": True, "y": False}
    p.guidance_config = flags
    flags["x"] = False
    assert p.guidance_config == {"x": True, "y": False}
    p.guidance_config = {"z": 1, "w": None}
    assert p.guidance_config == {"z": True, "w": False}
    p.guidance_config = {}
    assert p.guidance_config == {}


SINGLE_PRECISION_SETTINGS = [
    ("FujitsuDASolverExpertClient", "temperature_decay"),
    ("FujitsuDA2PTSolverClient", "offset_increase_rate"),
    ("FujitsuDA2MixedModeSolverClient", "offset_increase_rate"),
    ("FujitsuDA2SolverExpertClient", "offset_increase_rate"),
]


@pytest.mark.parametrize("name, setting", SINGLE_PRECISION_SETTINGS)
@pytest.mark.parametrize("bad", [math.nan, math.inf, 1e300, -1e300])
def test_a_real_setting_that_single_precision_cannot_hold_is_refused(name, setting, bad):
    parameters = getattr(cc, name)().parameters
    setattr(parameters, setting, 2.5)
    with pytest.raises(ValueError, match=setting):
        setattr(parameters, setting, bad)
    assert getattr(parameters, setting) == 2.5


@pytest.mark.parametrize("name, setting", SINGLE_PRECISION_SETTINGS)
def test_the_largest_single_precision_values_are_held(name, setting):
    parameters = getattr(cc, name)().parameters
    largest = (2 - 2 ** -23) * 2.0 ** 127  # the largest single-precision number
    for value in (largest, -largest):
        setattr(parameters, setting, value)
        assert getattr(parameters, setting) == value


# A value of every parameter, none of them the service's default.
PARAMETER_VALUES = {
    "solution_mode": "QUICK", "number_iterations": 7, "guidance_config": {"0": True, "1": False},
    "number_replicas": 5, "offset_increase_rate": 3, "maximum_replica_temperature": 2.5, "noise_model": "GIBBS",
    "number_runs": 4, "temperature_decay": 0.25, "temperature_interval": 9, "temperature_start": 1.5,
    "temperature_mode": "INVERSE",
}


@pytest.mark.parametrize("name", NAMES)
def test_a_solver_takes_every_parameter_of_its_client(name):
    # A solver holds a copy of its client, and a solver made from a solver a
    # copy of that: a setting the copy left out would silently not be sent.
    client = getattr(cc, name)(url="http://127.0.0.1:9/da")
    settable = [n for n in PARAMETER_NAMES[name] if n != "expert_mode"]
    for n in settable:
        setattr(client.parameters, n, PARAMETER_VALUES[n])
    solver = Solver(client)
    again = Solver(solver)
    client.parameters.number_iterations = 8
    want = {n: PARAMETER_VALUES[n] for n in settable}
    for held in (solver.client, again.client):
        assert {n: getattr(held.parameters, n) for n in settable} == want


@pytest.mark.parametrize("name,version,key,bits", CLIENTS)
def test_every_parameter_is_sent_under_its_own_name(fake_service, name, version, key, bits):
    svc = fake_service(routes(version))
    client = client_for(name, svc)
    settable = [n for n in PARAMETER_NAMES[name] if n != "expert_mode"]
    for n in settable:
        setattr(client.parameters, n, PARAMETER_VALUES[n])
    client.solve(BinaryMatrix([[1.0]]))
    sent = json.loads([r for r in svc.requests() if r["method"] == "POST"][0]["body"])[key]
    assert sent == {**json.loads(EMPTY_PARAMETERS.get(name, "{}")), **{n: PARAMETER_VALUES[n] for n in settable}}


def test_docstrings():
    assert cc.FujitsuDA2SolverClient.__doc__ == "A class for using FujitsuDA2Solver."
    assert cc.FujitsuDA2SolverClient.parameters.__doc__ == (
        "The parameters of :obj:`~corvane.client.FujitsuDA2SolverClient`.\n\n"
        ":type: :obj:`~corvane.client.FujitsuDA2SolverClientParameters`")
    assert cc.FujitsuDASolverExpertClientResultTiming.solve_time.__doc__ == (
        "The execution time of the FujitsuDASolver expert mode in milliseconds.\n\n:type: :obj:`int`\n")
    assert cc.FujitsuDASolverClient.url.__doc__ == (
        "The end point url for FujitsuDASolver.\n\n    * " + DEFAULT_URL + "\n\n:type: :obj:`str`\n")
    assert cc.FujitsuDA2SolverClientResult.solver_input_parameters.__doc__ == "Solver's set parameters and their values."
    assert cc.FujitsuDAPTSolverClientParameters.offset_increase_rate.__doc__ == (
        "Cumulative energy increment when no new state is selected.\n"
        "An integer greater than or equal to 0 should be specified. If not specified, 1000 is set as the default value."
        "\n\n:type: :obj:`int`")
    assert cc.FujitsuDAPTSolverClientParameters.solution_mode.__doc__.count(
        ":obj:`~corvane.client.FujitsuDAPTSolverClientParameters.number_replicas`") == 1
    assert "client = FujitsuDA2PTSolverClient()" in cc.FujitsuDA2PTSolverClientParameters.guidance_config.__doc__
    assert "no docstring" not in (cc.FujitsuDA2SolverClient.solve.__doc__ or "")


# ---- requests -------------------------------------------------------------------------------------


@pytest.mark.parametrize("prefix", ["/x/y", "/da/", ""])
@pytest.mark.parametrize("name,version,key,bits", CLIENTS)
def test_wire(fake_service, name, version, key, bits, prefix):
    base = prefix.rstrip("/")
    svc = fake_service(routes(version, base))
    client = client_for(name, svc, prefix)
    m = BinaryMatrix([[1, -2.5], [0, 3]])
    result = client.solve(m, 0.5)
    assert [s.values for s in result] == [[1, 0]]
    assert result[0].energy == -1.0
    requests = svc.requests()
    if version == 1:
        assert paths(svc) == [("GET", base + "/v1/healthcheck"), ("POST", base + "/v1/qubo/solve")]
    else:
        assert paths(svc) == [("GET", base + "/v1/healthcheck"), ("POST", base + "/v2/async/qubo/solve"),
                              ("GET", base + "/v1/healthcheck"), ("DELETE", base + "/v2/async/jobs/result/job-1"),
                              ("GET", base + "/v1/healthcheck"), ("DELETE", base + "/v2/async/jobs/result/job-1")]
    header = "X-API-Key" if version == 1 else "X-Api-Key"
    for r in requests:
        names = [h[0] for h in r["headers"]]
        assert header in names, names
        assert r["headers_dict"][header.lower()] == "secret-token"
        assert r["headers_dict"]["accept"] == "application/json"
        if r["method"] != "POST":
            assert "content-type" not in r["headers_dict"] and r["body"] == ""
    post = [r for r in requests if r["method"] == "POST"][0]
    assert post["headers_dict"]["content-type"] == "application/json"
    assert not post["gzip"]
    params = EMPTY_PARAMETERS.get(name, "{}")
    assert post["body"] == ('{"qubo_matrix":{"qubo":[{"qubo_row":[1.0,-2.5]},{"qubo_row":[0.0,3.0]}]},"'
                            + key + '":' + params + "}")


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
def test_proxy(fake_service, name, version, key, bits):
    svc = fake_service(routes(version))
    proxy = fake_service(proxy=True)
    client = client_for(name, svc)
    client.proxy = proxy.url
    client.solve(BinaryPoly())
    assert all(r["proxied"] for r in proxy.requests())
    assert len(proxy.requests()) == len(svc.requests()) > 0


def test_body_texts(fake_service):
    svc = fake_service(routes(2))
    client = client_for("FujitsuDA2PTSolverClient", svc)
    p = client.parameters
    p.number_iterations = 50
    p.offset_increase_rate = 2.5
    p.maximum_replica_temperature = 10
    p.solution_mode = "QUICK"
    p.guidance_config = {'a"b\\': True}
    f = BinaryPoly({(0, 2): 2, (1,): -0.1, (2,): 1e21, (): 4})
    client.solve(f)
    body = json.loads(svc.requests()[1]["body"])
    text = svc.requests()[1]["body"]
    assert text.endswith(',"fujitsuDA2PT":{"number_iterations":50,"offset_increase_rate":2.500000,'
                         '"maximum_replica_temperature":10.000000,"solution_mode":"QUICK",'
                         '"guidance_config":{"a\\"b\\\\":true}}}')
    terms = body["binary_polynomial"]["terms"]
    assert sorted(map(json.dumps, terms)) == sorted(map(json.dumps, [
        {"coefficient": 2.0, "polynomials": [0, 2]}, {"coefficient": -0.1, "polynomials": [1]},
        {"coefficient": 1e21, "polynomials": [2]}, {"coefficient": 4.0}]))
    assert '{"coefficient":1e21,"polynomials":[2]}' in text and '{"coefficient":4.0}' in text


def test_large_real_parameters_keep_their_point_under_a_decimal_comma_locale(fake_service, decimal_comma_locale):
    svc = fake_service(routes(2))
    client = client_for("FujitsuDA2PTSolverClient", svc)
    client.parameters.maximum_replica_temperature = 1e20
    client.parameters.offset_increase_rate = 2.5
    client.solve(BinaryPoly({(0,): 1.5}))
    text = svc.requests()[1]["body"]
    assert '"offset_increase_rate":2.500000,"maximum_replica_temperature":100000002004087734272.000000' in text
    assert json.loads(text)["fujitsuDA2PT"]["maximum_replica_temperature"] == 100000002004087734272.0


def test_v1_expert_parameters_text(fake_service):
    svc = fake_service(routes(1))
    client = client_for("FujitsuDASolverExpertClient", svc)
    p = client.parameters
    p.number_iterations = 50
    p.solution_mode = "QUICK"
    p.guidance_config = {"0": True}
    p.noise_model = "GIBBS"
    p.temperature_decay = 0.5
    p.temperature_interval = 10
    p.offset_increase_rate = 7
    client.solve(BinaryIntMatrix([[1]]), 3)
    assert svc.requests()[1]["body"] == (
        '{"qubo_matrix":{"qubo":[{"qubo_row":[1]}]},"fujitsuDA":{"expert_mode":true,"number_iterations":50,'
        '"solution_mode":"QUICK","guidance_config":{"0":true},"noise_model":"GIBBS","offset_increase_rate":7,'
        '"temperature_decay":0.500000,"temperature_interval":10}}')


@pytest.mark.parametrize("name, version, setting, value, text", [
    ("FujitsuDASolverExpertClient", 1, "temperature_decay", 1e-7, '"temperature_decay":0.0000001'),
    ("FujitsuDASolverExpertClient", 1, "temperature_decay", 0.12345679, '"temperature_decay":0.12345679'),
    ("FujitsuDA2SolverExpertClient", 2, "offset_increase_rate", 1e-7, '"offset_increase_rate":0.0000001'),
    ("FujitsuDA2SolverExpertClient", 2, "temperature_start", 0.25, '"temperature_start":0.250000'),
])
def test_a_real_setting_goes_with_the_digits_that_read_back_as_it(fake_service, name, version, setting, value, text):
    # "%f" sent 1e-7 as 0.000000, a decay of nothing; where it reads back as the value it is kept.
    svc = fake_service(routes(version))
    client = client_for(name, svc)
    setattr(client.parameters, setting, value)
    client.solve(BinaryMatrix([[1.0]]))
    assert text in [r["body"] for r in svc.requests() if r["method"] == "POST"][0]


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
def test_cubic_term_or_nan_sends_nothing(fake_service, name, version, key, bits):
    svc = fake_service(routes(version))
    client = client_for(name, svc)
    with pytest.raises(IndexError, match="Poly must be quadratic"):
        client.solve(BinaryPoly({(0, 1, 2): 1}))
    # refused before the change to binary variables makes 2^40 terms
    for ising in (IsingPoly({tuple(range(40)): 1.0}), corvane.IsingIntPoly({tuple(range(40)): 1})):
        with pytest.raises(IndexError, match="^Poly must be quadratic$"):
            client.solve(ising)
    with pytest.raises(ValueError):
        client.solve(BinaryMatrix([[float("nan")]]))
    assert svc.requests() == []


# The constant is not sent but added to every energy: one that is not finite,
# or an Ising offset that makes it so, is refused before anything is sent.
@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
@pytest.mark.parametrize("matrix,constant", [
    (BinaryMatrix([[1.0]]), float("nan")), (BinaryMatrix([[1.0]]), float("inf")),
    (IsingMatrix([[1.0]]), -float("inf")), (IsingMatrix([[8e307]]), -1.7e308),
])
def test_a_constant_not_finite_sends_nothing(fake_service, name, version, key, bits, matrix, constant):
    svc = fake_service(routes(version))
    with pytest.raises(ValueError, match="^the constant of the model must be finite$"):
        client_for(name, svc).solve(matrix, constant)
    assert svc.requests() == []


# ---- answers ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("name,version,key,bits", CLIENTS)
def test_answer_decoding(fake_service, name, version, key, bits):
    svc = fake_service(routes(version, answer=qubo_response("Deleted" if version == 2 else "Done",
                                                            configuration={"2": True, "0": False, "1": 5})))
    client = client_for(name, svc)
    result = client.solve(IsingMatrix([[1.0, 0.0, 0.0], [0, 0, 0], [0, 0, 0]]), 2.0)
    # h = 1 on the diagonal: QUBO 2 on the diagonal, constant -1; the energy gets 2 - 1.
    assert json.loads([r for r in svc.requests() if r["method"] == "POST"][0]["body"])["qubo_matrix"]["qubo"][0] == {
        "qubo_row": [2.0, 0.0, 0.0]}
    assert [s.values for s in result.solutions] == [[-1, -1, 1]]
    assert result[0].energy == -0.5 and result[0].frequency == 2
    t = result.timing
    assert (t.cpu_time, t.queue_time, t.solve_time, t.total_elapsed_time, t.detailed.anneal_time) == (150, 3, 1500, 0, 9)
    assert t() == 1500.0 and result.annealing_time_ms == 1500
    assert result.status == ("Deleted" if version == 2 else "Done")
    assert result.solver_input_parameters == {"number_iterations": "10"}
    detailed = result.timing.detailed
    del result, t
    assert detailed.anneal_time == 9


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
def test_integer_polynomials(fake_service, name, version, key, bits):
    done = "Deleted" if version == 2 else "Done"
    svc = fake_service(routes(version, answer=qubo_response(done, configuration={"0": True, "1": False}, energy=-2)))
    client = client_for(name, svc)
    binary = client.solve(corvane.BinaryIntPoly({(0, 1): 2, (0,): -3, (): 1}))
    ising = client.solve(corvane.IsingIntPoly({(0, 1): 1, (0,): 2, (): 1}))
    bodies = [json.loads(r["body"]) for r in svc.requests() if r["method"] == "POST"]
    terms = [sorted(map(json.dumps, b["binary_polynomial"]["terms"])) for b in bodies]
    # integer coefficients go as integers; the constant is in the polynomial, not added to the answer
    assert terms[0] == sorted(map(json.dumps, [{"coefficient": 2, "polynomials": [0, 1]},
                                               {"coefficient": -3, "polynomials": [0]}, {"coefficient": 1}]))
    assert [s.values for s in binary] == [[1, 0]] and binary[0].energy == -2
    # s0 s1 + 2 s0 + 1 with s = 2x - 1: 4 x0 x1 + 2 x0 - 2 x1 + 0
    assert terms[1] == sorted(map(json.dumps, [{"coefficient": 4, "polynomials": [0, 1]},
                                               {"coefficient": 2, "polynomials": [0]},
                                               {"coefficient": -2, "polynomials": [1]}]))
    assert [s.values for s in ising] == [[1, -1]] and ising[0].energy == -2


@pytest.mark.parametrize("model, constant, matrix, client_energy, values, energy", [
    # The answer's energy with the constant; an integer constant of an Ising matrix is summed with the
    # conversion constant without wrapping. The solver's energy is the model's at the values read back.
    (BinaryIntMatrix([[1, -2], [0, 3]]), 4, [[1, -2], [0, 3]], 5 + 4, {0: 1, 1: 0}, 1 + 4),
    (IsingIntMatrix([[-(2**30), 0], [0, 0]]), 2**31 - 1, [[-(2**31), 0], [0, 0]], 5 + 2**31 - 1 + 2**30,
     {0: 1, 1: -1}, -(2**30) + 2**31 - 1),
])
def test_solver_integer_matrices(fake_service, model, constant, matrix, client_energy, values, energy):
    svc = fake_service(routes(1, answer=qubo_response(configuration={"0": True, "1": False}, energy=5)))
    solver = Solver(client_for("FujitsuDASolverClient", svc))
    result = solver.solve(model, constant)
    body = json.loads(svc.requests()[1]["body"])
    assert [row["qubo_row"] for row in body["qubo_matrix"]["qubo"]] == matrix
    assert solver.client_result[0].energy == client_energy
    assert [(dict(x.values), x.energy) for x in result] == [(values, energy)]


def test_integer_ising_matrix_constant_is_exact(fake_service):
    svc = fake_service(routes(1, answer=qubo_response(energy=0)))
    client = client_for("FujitsuDASolverClient", svc)
    result = client.solve(IsingIntMatrix([[-(2**30), 0], [0, 0]]), 2**31 - 1)
    # constant + conversion constant = (2^31 - 1) + 2^30, summed without wrapping.
    assert result[0].energy == 2**31 - 1 + 2**30


BAD_ANSWERS = [
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": 1,
                                                              "configuration": {"-1": True}}]}, "status": "Done"},
     ValueError, "invalid variable index: -1"),
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": 1,
                                                              "configuration": {"1024": True}}]}, "status": "Done"},
     ValueError, "invalid variable index: 1024"),
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": 1e12,
                                                              "configuration": {}}]}, "status": "Done"},
     ValueError, "frequency"),
    ({"qubo_solution": {"result_status": True, "solutions": [{"frequency": 1, "configuration": {}}]},
      "status": "Done"}, ValueError, 'QuboResponse\\["energy"\\] is missing'),
    ({"status": "Done"}, ValueError, 'QuboResponse does not have "qubo_solution" key.'),
    ({"qubo_solution": {}, "status": "deleted"}, ValueError, 'has neither Done nor Delete; deleted'),
    ({"qubo_solution": {"timing": {"cpu_time": "abc"}}, "status": "Done"}, ValueError, "stoi"),
    # with two bad times the first in the answer's order decides the error
    ({"qubo_solution": {"timing": {"cpu_time": "abc", "solve_time": "99999999999"}}, "status": "Done"},
     ValueError, "stoi"),
    ({"qubo_solution": {"timing": {"queue_time": "99999999999", "total_elapsed_time": "x"}}, "status": "Done"},
     IndexError, "stoi"),
    ([1, 2], RuntimeError, "response json is not in the object form."),
    ({"qubo_solution": [], "status": "Done"}, ValueError, '^QuboResponse\\["qubo_solution"\\] is not in the object form.$'),
    ({"qubo_solution": {"result_status": True}, "status": "Done"}, ValueError,
     '^QuboResponse\\["qubo_solution"\\] does not have "solutions" key.$'),
    ({"qubo_solution": {"result_status": True, "solutions": {}}, "status": "Done"}, ValueError,
     '^QuboResponse\\["qubo_solution"\\]\\["solutions"\\] is not in the array form.$'),
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": 1}]}, "status": "Done"},
     ValueError, '^QuboResponse\\["configuration"\\] is missing$'),
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": 1, "configuration": []}]},
      "status": "Done"}, ValueError, '^QuboResponse\\["configuration"\\] is missing$'),
    ({"qubo_solution": {"result_status": True, "solutions": [{"energy": 1, "frequency": "1", "configuration": {}}]},
      "status": "Done"}, ValueError, '^QuboResponse\\["frequency"\\] is missing$'),
]


@pytest.mark.parametrize("answer,error,message", BAD_ANSWERS)
def test_bad_answers(fake_service, answer, error, message):
    svc = fake_service(routes(1, answer=answer))
    with pytest.raises(error, match=message):
        client_for("FujitsuDASolverClient", svc).solve(BinaryMatrix([[1, 1], [0, 1]]))


@pytest.mark.parametrize("frequency, read", [(0, 0), (0.5, 0), (2.9, 2), (2147483647, 2147483647)])
def test_a_frequency_is_truncated_toward_zero(fake_service, frequency, read):
    svc = fake_service(routes(1, answer=qubo_response(frequency=frequency)))
    result = client_for("FujitsuDASolverClient", svc).solve(BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]))
    assert [s.frequency for s in result] == [read]


def test_a_frequency_out_of_range_is_quoted_with_its_point_under_a_decimal_comma_locale(fake_service,
                                                                                        decimal_comma_locale):
    svc = fake_service(routes(1, answer=qubo_response(frequency=-1.5)))
    with pytest.raises(ValueError, match='^QuboResponse\\["frequency"\\] is out of range: -1\\.500000$'):
        client_for("FujitsuDASolverClient", svc).solve(BinaryMatrix([[1, 1], [0, 1]]))


def test_a_large_index_within_the_problem_is_taken(fake_service):
    svc = fake_service(routes(1, answer=qubo_response(configuration={"1499": True})))
    result = client_for("FujitsuDASolverClient", svc).solve(BinaryPoly({(1499,): 1, (0,): 1}))
    assert len(result[0].values) == 1500 and result[0].values[1499] == 1


ERROR_BODIES = [
    ({"status": 400, "json": {"error": {"code": "E1", "title": "Bad", "message": "broken"}}}, "E1 Bad: broken"),
    ({"status": 400, "json": {"error": {"code": 7, "title": "Bad", "message": "m"}}}, " Bad: m"),
    ({"status": 400, "json": {"message": [{"message": "x", "method": "POST", "detail": "d", "time": "t"}]}},
     "message: x, method: POST, detail: d, time: t\n"),
    ({"status": 400, "json": {}}, "no error message"),
    ({"status": 400, "json": {"error": "x", "message": "m"}}, "m"),
    ({"status": 400, "json": {"message": "m\0n"}}, "m\\x00n"),  # was cut at the NUL
    ({"status": 502, "body": "<html>"}, "502: Bad Gateway"),
    ({"status": 504, "body": ""}, "504: Gateway Time-out"),
    ({"status": 599, "body": "oops"}, "599: "),
    ({"status": 404, "json": {"message": [{"message": "Invalid job ID. x"}]}}, "Invalid job ID was used in the request."),
    ({"status": 200, "body": ""}, "Response json parse failed: The document is empty."),
    ({"status": 200, "body": "OK"}, "Response json parse failed: Invalid value."),
    ({"action": "drop"}, "Response error"),
]


@pytest.mark.parametrize("response,message", ERROR_BODIES)
def test_v1_error_answers(fake_service, response, message):
    svc = fake_service(routes(1, solve=[response]))
    with pytest.raises(RuntimeError) as info:
        client_for("FujitsuDASolverClient", svc).solve(BinaryPoly())
    assert str(info.value) == message
    posts = [r for r in svc.requests() if r["method"] == "POST"]
    # A POST that got an answer is never sent again; one that got none may be.
    assert len(posts) == (1 if "action" not in response else len(posts))


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
def test_health_check_failures_are_wrapped(fake_service, name, version, key, bits):
    svc = fake_service(routes(version, health=[{"status": 401, "json": {"message": "no key"}}]))
    with pytest.raises(RuntimeError, match="^Health Check failed: no key$"):
        client_for(name, svc).solve(BinaryPoly())
    assert paths(svc) == [("GET", "/da/v1/healthcheck")]


def test_closed_port():
    client = cc.FujitsuDA2SolverClient(url="http://127.0.0.1:9/da")
    with pytest.raises(RuntimeError, match="^Health Check failed: Connection failed$"):
        client.solve(BinaryPoly())


def test_v1_request_limit_is_retried(fake_service, tmp_path):
    svc = fake_service(routes(1, solve=[LIMIT, LIMIT, {"json": qubo_response()}]))
    client = client_for("FujitsuDASolverClient", svc)
    client.write_request_data = str(tmp_path / "req.json")
    result = client.solve(BinaryMatrix([[1]]))
    assert len(result) == 1
    assert paths(svc) == [("GET", "/da/v1/healthcheck")] + [("POST", "/da/v1/qubo/solve")] * 3
    assert (tmp_path / "req.json").read_text() == svc.requests()[1]["body"]


def test_dumps(fake_service, tmp_path):
    svc = fake_service(routes(2))
    client = client_for("FujitsuDA2SolverClient", svc)
    client.write_request_data = str(tmp_path / "req.json")
    client.write_response_data = str(tmp_path / "resp.json")
    client.solve(BinaryMatrix([[1]]))
    assert (tmp_path / "req.json").read_text() == svc.requests()[1]["body"]
    assert json.loads((tmp_path / "resp.json").read_text())["status"] == "Deleted"
    assert "secret-token" not in (tmp_path / "req.json").read_text() + (tmp_path / "resp.json").read_text()


@pytest.mark.parametrize("name, version", [("FujitsuDASolverClient", 1), ("FujitsuDA2SolverClient", 2)])
def test_an_answer_that_is_no_json_is_still_dumped(fake_service, tmp_path, name, version):
    # The dump is the one record of what the service said.
    broken = routes(version)
    broken[-1] = {**broken[-1], "responses": [{"body": "not json {"}]}
    svc = fake_service(broken)
    client = client_for(name, svc)
    client.write_response_data = str(tmp_path / "resp.json")
    with pytest.raises(RuntimeError, match="^Response json parse failed: "):
        client.solve(BinaryMatrix([[1]]))
    assert (tmp_path / "resp.json").read_text() == "not json {"


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
@pytest.mark.parametrize("setting", ["write_request_data", "write_response_data"])
def test_a_bad_dump_path_sends_no_solve(fake_service, tmp_path, name, version, key, bits, setting):
    svc = fake_service(routes(version))
    client = client_for(name, svc)
    setattr(client, setting, str(tmp_path / "missing" / "x.json"))
    with pytest.raises(RuntimeError, match="Failed to write file: "):
        client.solve(BinaryPoly())
    assert [m for m, _ in paths(svc)] == ["GET"]


@pytest.mark.parametrize("status", [201, 299])
@pytest.mark.parametrize("name, version", [("FujitsuDASolverClient", 1), ("FujitsuDA2SolverClient", 2)])
def test_every_2xx_status_is_a_success(fake_service, name, version, status):
    # Each request of the solve (health check, post, result fetches) answers with that status.
    svc = fake_service([{**route, "responses": [{"status": status, **r} for r in route["responses"]]}
                        for route in routes(version)])
    result = client_for(name, svc).solve(BinaryMatrix([[1]]))
    assert len(result) == 1 and len(svc.requests()) == (2 if version == 1 else 6)


# ---- jobs -----------------------------------------------------------------------------------------


def test_job_ids_are_encoded(fake_service):
    svc = fake_service(routes(2, job_id="a/b c%"))
    svc.set_routes(routes(2, job_id="a/b c%")[:2] + [
        {"method": "DELETE", "path": "/da/v2/async/jobs/result/a%2Fb%20c%25",
         "responses": [{"json": qubo_response("Deleted")}]}])
    client = client_for("FujitsuDA2SolverClient", svc)
    assert len(client.solve(BinaryMatrix([[1]]))) == 1
    assert svc.requests()[-1]["target"] == "/da/v2/async/jobs/result/a%2Fb%20c%25"
    svc.set_routes(routes(2, job_id=".."))
    with pytest.raises(RuntimeError, match="Invalid job ID"):
        client.solve(BinaryMatrix([[1]]))


def test_job_error_result(fake_service):
    svc = fake_service(routes(2, answer={"status": "Deleted", "error": None, "message": "it broke", "code": 500,
                                         **qubo_response("Deleted")}))
    with pytest.raises(RuntimeError, match="^it broke$"):
        client_for("FujitsuDA2SolverClient", svc).solve(BinaryMatrix([[1]]))


def test_job_missing(fake_service):
    svc = fake_service(routes(2, answer={"no": "status"}))
    svc.set_routes(routes(2)[:2] + [{"method": "DELETE", "path": "*", "responses": [{"json": {"no": "status"}}]}])
    with pytest.raises(RuntimeError, match="^Missing the waiting job.$"):
        client_for("FujitsuDA2SolverClient", svc).solve(BinaryMatrix([[1]]))


def test_post_failure_keeps_its_reason(fake_service):
    svc = fake_service(routes(2, solve=[{"status": 400, "json": {"message": "bad body"}}]))
    with pytest.raises(RuntimeError, match="^Failed to post a job in PostAsyncQuboSolve. Reason: bad body$"):
        client_for("FujitsuDA2SolverClient", svc).solve(BinaryMatrix([[1]]))


def jobs_route(*jobs):
    return {"method": "GET", "path": "/da/v2/async/jobs", "responses": [{"json": {"job_status_list": [
        {"job_id": j, "job_status": s, "start_time": t} for j, s, t in jobs]}}]}


def test_foreign_finished_jobs_are_never_deleted(fake_service):
    svc = fake_service([jobs_route(("theirs", "Done", "2020-01-01"))] + routes(2, solve=[LIMIT, {"json": {"job_id": "job-1"}}]))
    client = client_for("FujitsuDA2SolverClient", svc)
    assert len(client.solve(BinaryMatrix([[1]]))) == 1
    deletes = [p for m, p in paths(svc) if m == "DELETE"]
    assert deletes == ["/da/v2/async/jobs/result/job-1"] * 2
    assert ("GET", "/da/v2/async/jobs") in paths(svc)


def abandon(svc, client, job_id):
    """Leaves the client's job `job_id` on the service: its result fetch fails."""
    svc.set_routes(routes(2, job_id=job_id)[:2] + [
        {"method": "DELETE", "path": "/da/v2/async/jobs/result/" + job_id, "responses": [{"status": 500, "json": {}}]}])
    with pytest.raises(RuntimeError, match="no error message"):
        client.solve(BinaryMatrix([[1]]))


def abandon_mine(fake_service):
    """A service, and a client whose job "mine" was left on it."""
    svc = fake_service(routes(2))
    client = client_for("FujitsuDA2SolverClient", svc)
    abandon(svc, client, "mine")
    return svc, client


def deletions_to_make_room(svc, client, *jobs, deletable="mine"):
    """The deletions of a solve whose first post meets the request limit while the service lists `jobs`
    (and can delete `deletable`)."""
    svc.set_routes([jobs_route(*jobs)]
                   + [{"method": "DELETE", "path": "/da/v2/async/jobs/result/" + deletable,
                       "responses": [{"json": {}}]}]
                   + routes(2, solve=[LIMIT, {"json": {"job_id": "job-1"}}]))
    before = len(svc.requests())
    assert len(client.solve(BinaryMatrix([[1]]))) == 1
    return [r["path"] for r in svc.requests()[before:] if r["method"] == "DELETE"]


def test_an_abandoned_job_is_deleted_to_make_room(fake_service):
    svc, client = abandon_mine(fake_service)
    deletes = deletions_to_make_room(svc, client, ("theirs", "Done", "2000"), ("mine", "Done", "2020"),
                                     ("run", "Running", "1990"))
    assert deletes[0] == "/da/v2/async/jobs/result/mine"
    assert "/da/v2/async/jobs/result/theirs" not in deletes


def test_a_job_deleted_to_make_room_is_forgotten(fake_service):
    # A service still listing it must not get its deletion again.
    svc, client = abandon_mine(fake_service)
    assert deletions_to_make_room(svc, client, ("mine", "Done", "2020"))[0] == "/da/v2/async/jobs/result/mine"
    assert "/da/v2/async/jobs/result/mine" not in deletions_to_make_room(svc, client, ("mine", "Done", "2020"))


def test_only_the_most_recent_abandoned_jobs_are_remembered(fake_service):
    # One was kept for every failed wait, for as long as the process ran.
    svc, client = abandon_mine(fake_service)
    later = [f"later-{k}" for k in range(64)]  # as many as are kept
    svc.set_routes(routes(2)[:1] + [
        {"method": "POST", "path": "/da/v2/async/qubo/solve", "responses": [{"json": {"job_id": j}} for j in later]},
        {"method": "DELETE", "path": "*", "responses": [{"status": 500, "json": {}}]}])
    for _ in later:
        with pytest.raises(RuntimeError, match="no error message"):
            client.solve(BinaryMatrix([[1]]))
    # "mine", the oldest, was let go; the earliest of the later ones is still known.
    deletes = deletions_to_make_room(svc, client, ("mine", "Done", "2000"), (later[0], "Done", "2010"),
                                     (later[-1], "Done", "2020"), deletable=later[0])
    assert deletes[0] == "/da/v2/async/jobs/result/" + later[0]
    assert "/da/v2/async/jobs/result/mine" not in deletes


def test_a_job_abandoned_again_is_remembered_once(fake_service):
    # Counted twice, it took the room of another job, and "mine" was let go
    # after 63 others instead of 64.
    svc, client = abandon_mine(fake_service)
    for k in range(63):
        abandon(svc, client, f"later-{k}")
    abandon(svc, client, "mine")
    deletes = deletions_to_make_room(svc, client, ("mine", "Done", "2000"), ("later-0", "Done", "2010"))
    assert deletes[0] == "/da/v2/async/jobs/result/mine"


@pytest.mark.parametrize("job_id, listed, error", [
    ("..", "..", "^Invalid job ID: ..$"), (".", ".", "^Invalid job ID: .$"),
    ("", 7, "no error message"),  # its deletion goes to the collection, and fails here
], ids=["dot dot", "dot", "no id"])
def test_a_job_no_path_can_name_is_not_kept_for_deletion(fake_service, job_id, listed, error):
    # Kept, it was chosen to make room under the request limit (an entry of
    # the job list without an id reads as empty), and every later post failed
    # with "Failed to delete a job."
    svc, client = abandon_mine(fake_service)
    svc.set_routes(routes(2, job_id=job_id)[:2] + [
        {"method": "DELETE", "path": "/da/v2/async/jobs/result/", "responses": [{"status": 500, "json": {}}]}])
    with pytest.raises(RuntimeError, match=error):
        client.solve(BinaryMatrix([[1]]))
    deletes = deletions_to_make_room(svc, client, (listed, "Done", "2000"), ("mine", "Done", "2020"))
    assert deletes[0] == "/da/v2/async/jobs/result/mine"


def test_a_job_the_service_no_longer_knows_is_forgotten_and_the_post_goes_on(fake_service):
    svc, client = abandon_mine(fake_service)
    svc.set_routes([jobs_route(("mine", "Done", "2020"))]
                   + [{"method": "DELETE", "path": "/da/v2/async/jobs/result/mine", "responses": [INVALID_JOB]}]
                   + routes(2, solve=[LIMIT, LIMIT, {"json": {"job_id": "job-1"}}]))
    before = len(svc.requests())
    assert len(client.solve(BinaryMatrix([[1]]))) == 1
    made = paths(svc)[before:]
    # the second refusal finds the job forgotten: no second deletion of it
    assert made.count(("DELETE", "/da/v2/async/jobs/result/mine")) == 1
    assert made.count(("POST", "/da/v2/async/qubo/solve")) == 3 and made.count(("GET", "/da/v2/async/jobs")) == 2


@pytest.mark.parametrize("answer", [{"status": 500, "json": {}}, LIMIT, {"action": "drop"}],
                         ids=["server error", "request limit", "no answer"])
def test_a_failed_deletion_to_make_room_ends_the_post(fake_service, answer):
    svc, client = abandon_mine(fake_service)
    svc.set_routes([jobs_route(("mine", "Done", "2020"))]
                   + [{"method": "DELETE", "path": "/da/v2/async/jobs/result/mine", "responses": [answer]}]
                   + routes(2, solve=[LIMIT, {"json": {"job_id": "job-1"}}]))
    before = len(svc.requests())
    with pytest.raises(RuntimeError, match="^Failed to delete a job.$"):
        client.solve(BinaryMatrix([[1]]))
    assert paths(svc)[before:].count(("POST", "/da/v2/async/qubo/solve")) == 1


def test_ctrl_c_in_a_pause_ends_the_call_at_once():
    out = run_child("""
        import signal, time
        from fake_service import FakeService
        from corvane import BinaryPoly
        from corvane.client import FujitsuDASolverClient
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the test run was started with
        limit = {"status": 429, "json": {"message": [{"message": "Exceed limit of number of request."}]},
                 "action": "respond_then_sigint", "sigint_after": 0.3}
        with FakeService([{"method": "GET", "path": "*", "responses": [limit]}]) as svc:
            start = time.monotonic()
            try:
                FujitsuDASolverClient(url=svc.url).solve(BinaryPoly())
                print("no error")
            except RuntimeError as e:
                print(type(e).__name__, e, time.monotonic() - start < 5)
            print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
            print(len(svc.requests()))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["RuntimeError KeyboardInterrupt True", "True", "1"]


# ---- the solver's road -----------------------------------------------------------------------------


@pytest.mark.parametrize("name,version,key,bits", CLIENTS)
def test_size_limit(name, version, key, bits):
    client = getattr(cc, name)(url="http://127.0.0.1:9/da")
    with pytest.raises(IndexError, match=f"^The problem size is {bits + 1} and exceeds the maximum number of bits "
                                         f"of {bits}$"):
        Solver(client).solve(BinaryPoly({(i,): 1 for i in range(bits + 1)}))
    with pytest.raises(RuntimeError, match="Health Check failed"):
        Solver(client).solve(BinaryPoly({(i,): 1 for i in range(bits)}))


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
def test_solver_ising_values_and_padding(fake_service, name, version, key, bits):
    # The answer leaves out variable 1 (as a service does for a variable it was not sent).
    svc = fake_service(routes(version, answer=qubo_response("Deleted" if version == 2 else "Done",
                                                            configuration={"0": True}, energy=-3)))
    solver = Solver(client_for(name, svc))
    result = solver.solve(IsingPoly({(0, 1): 1, (0,): -1}))
    assert [sol.values for sol in solver.client_result.solutions] == [[1]]
    assert [sol.values for sol in solver.logical_result] == [[1, -1]]
    assert [dict(sol.values) for sol in result] == [{0: 1, 1: -1}]
    assert result[0].energy == -2
    assert solver.execution_time == 1500
    body = json.loads([r for r in svc.requests() if r["method"] == "POST"][0]["body"])
    assert "binary_polynomial" in body


@pytest.mark.parametrize("name,version,key,bits", [V1[0], V2[0]])
@pytest.mark.parametrize("configuration", [{"0": False}, {}], ids=["one left out", "all left out"])
def test_an_answer_that_leaves_out_every_variable_reads_as_zeros(fake_service, name, version, key, bits,
                                                                 configuration):
    # The constraint's weight is 0 and the objective a constant: the service is sent no variable, and an
    # empty configuration is as complete an answer as one that names the variable.
    svc = fake_service(routes(version, answer=qubo_response("Deleted" if version == 2 else "Done",
                                                            configuration=configuration, energy=0, frequency=3)))
    solver = Solver(client_for(name, svc))
    x0 = BinaryPoly({(0,): 1.0})
    model = corvane.BinaryQuadraticModel(BinaryPoly({(): 1.0}), corvane.constraint.equal_to(x0, 1) * 0.0)
    assert len(solver.solve(model)) == 0  # x0 = 0 breaks x0 == 1
    solver.filter_solution = False
    result = solver.solve(model)
    assert [(dict(s.values), s.energy, s.is_feasible, s.frequency) for s in result] == [({0: 0}, 1.0, False, 3)]
    assert [s.values for s in solver.logical_result] == [[0]]


def test_solver_keeps_earlier_results_on_failure(fake_service):
    svc = fake_service(routes(1))
    client = client_for("FujitsuDASolverClient", svc)
    solver = Solver(client)
    solver.solve(BinaryMatrix([[1, 1], [0, 1]]))
    before = solver.client_result
    svc.set_routes(routes(1, solve=[{"status": 500, "body": ""}]))
    with pytest.raises(RuntimeError, match="500: Internal Server Error"):
        solver.solve(BinaryMatrix([[1, 1], [0, 1]]))
    assert [s.values for s in solver.client_result.solutions] == [s.values for s in before.solutions]


@pytest.mark.parametrize("view_held", [False, True], ids=["no view held", "a view held"])
def test_a_status_written_through_one_solver_does_not_reach_its_copy(fake_service, view_held):
    svc = fake_service(routes(1))
    solver = Solver(client_for("FujitsuDASolverClient", svc))
    solver.solve(BinaryPoly({(0,): 1.0}))
    held = solver.client_result if view_held else None
    copy = Solver(solver)
    solver.client_result.status = "Deleted"
    assert copy.client_result.status == "Done"
    copy.client_result.status = "Deleted"
    solver.client_result.status = "Done"
    assert copy.client_result.status == "Deleted"
    assert held is None or held.status == "Done"


@pytest.mark.parametrize("times, first", [(("2000", "2020"), "old"), (("2020", "2000"), "new")])
def test_of_two_abandoned_jobs_the_older_is_deleted_first(fake_service, times, first):
    svc = fake_service(routes(2))
    client = client_for("FujitsuDA2SolverClient", svc)
    abandon(svc, client, "old")
    abandon(svc, client, "new")
    deletes = deletions_to_make_room(svc, client, ("old", "Done", times[0]), ("new", "Done", times[1]),
                                     deletable=first)
    assert deletes[0] == "/da/v2/async/jobs/result/" + first


# Only a job that has ended (done, canceled or failed) is deleted to make
# room: a running or waiting one is still at work.
@pytest.mark.parametrize("status, deleted", [
    ("Done", True), ("Canceled", True), ("Error", True), ("Running", False), ("Waiting", False)])
def test_an_abandoned_job_is_deleted_to_make_room_only_once_it_has_ended(fake_service, status, deleted):
    svc, client = abandon_mine(fake_service)
    deletes = deletions_to_make_room(svc, client, ("mine", status, "2020"))
    assert ("/da/v2/async/jobs/result/mine" in deletes) == deleted

"""HitachiClient: settings, the probe and solve exchange against the fake machine, errors, answers, results."""
import gc
import json
import math

import numpy as np
import pytest

from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly)
from corvane.client import (ClientSolution, HitachiClient, HitachiClientParameters, HitachiClientParametersOutputs,
                            HitachiClientResult, HitachiClientResultTiming)

DEFAULT_URL = "https://cmos.hitachi.example/api/v2"
ANSWER = {"status": 0, "job_id": "job-7",
          "result": {"execution_time": 1500000, "energies": [-10, 2.5],
                     "spins": [[[0, 1, 1], [1, 0, -1]], [[0, 0, 1]]]}}


@pytest.fixture
def cmos(fake_service):
    """cmos(*solve_responses, probe=...) -> (service, client on its URL under /api/v2)."""
    def start(*solve_responses, probe=None, token="secret-token"):
        probe = probe or {"status": 404, "body": "no probe"}
        svc = fake_service([{"method": "POST", "path": "/api/v2/solve",
                             "responses": [probe] + (list(solve_responses) or [{"json": ANSWER}])}])
        return svc, HitachiClient(token, svc.url + "/api/v2")
    return start


# ---- settings -----------------------------------------------------------------

def test_new_client_has_the_defaults():
    c = HitachiClient()
    assert (c.url, c.token, c.proxy, c.write_request_data, c.write_response_data) == (DEFAULT_URL, "", None, None,
                                                                                       None)
    p = c.parameters
    assert [p.num_executions, p.temperature_num_steps, p.temperature_step_length, p.temperature_initial,
            p.temperature_target] == [None] * 5
    o = p.outputs
    assert [o.spins, o.energies, o.execution_time, o.num_outputs] == [None] * 4
    assert (c.version, c.num_bits) == ("v2", 262144)


def test_constructor_and_setters():
    assert HitachiClient("tok").token == "tok"
    assert HitachiClient(url="").url == DEFAULT_URL
    assert HitachiClient(b"t", b"http://h/x", b"http://p:1").proxy == "http://p:1"
    with pytest.raises(TypeError):
        HitachiClient(None)
    c = HitachiClient("tok")
    c.url = ""
    assert c.url == DEFAULT_URL
    c.token = ""
    assert c.token == ""
    c.proxy = ""
    assert c.proxy == ""
    with pytest.raises(TypeError):
        HitachiClientParameters()
    with pytest.raises(AttributeError):
        c.parameters = c.parameters
    with pytest.raises(AttributeError):
        c.undefined_setting = 1


@pytest.mark.parametrize("name,bad,message", [
    ("num_executions", 0, "num_executions must be >= 1"),
    ("temperature_num_steps", 0, "temperature_num_steps must be >= 1"),
    ("temperature_step_length", -3, "temperature_step_length must be >= 1"),
    ("temperature_initial", 0.0, "temperature_initial must be > 0.0"),
    ("temperature_initial", float("nan"), "temperature_initial must be > 0.0"),
    ("temperature_target", -1.0, "temperature_target must be > 0.0"),
])
def test_parameter_checks_leave_the_value(name, bad, message):
    p = HitachiClient().parameters
    with pytest.raises(ValueError, match="^" + message.replace(".", r"\.") + "$"):
        setattr(p, name, bad)
    assert getattr(p, name) is None


def test_parameter_conversions_and_views():
    c = HitachiClient()
    p = c.parameters
    p.temperature_initial = 5
    assert p.temperature_initial == 5.0
    p.temperature_target = 5e-324
    for bad in (2.0, 2147483648):
        with pytest.raises(TypeError):
            p.num_executions = bad
    o = p.outputs
    o.num_outputs = 0
    with pytest.raises(ValueError, match="^num_outputs must be >= 0$"):
        o.num_outputs = -1
    o.spins = None
    assert o.spins is False
    o.energies = np.bool_(True)
    assert o.energies is True
    o.execution_time = 2
    assert o.execution_time is True
    with pytest.raises(TypeError):
        o.spins = "yes"
    del c, p
    gc.collect()
    assert o.num_outputs == 0  # the view keeps its client alive


# ---- the exchange --------------------------------------------------------------

def test_probe_then_solve_with_the_body(cmos):
    svc, c = cmos()
    c.parameters.num_executions = 2
    c.parameters.temperature_initial = 1.0
    c.parameters.outputs.num_outputs = 0
    p = IsingPoly({(): 0.5, (1,): -1.0, (0, 513): 2.0})
    r = c.solve(p)
    probe, solve = svc.requests()
    assert probe["body"] == "" and "content-type" not in probe["headers_dict"]
    assert "authorization" not in probe["headers_dict"]
    assert solve["headers_dict"]["authorization"] == "Bearer secret-token"
    assert solve["headers_dict"]["accept"] == "application/json"
    assert solve["headers_dict"]["content-type"] == "application/json"
    body = json.loads(solve["body"])
    assert list(body) == ["type", "num_executions", "parameters", "outputs", "model"]
    assert body["type"] == 4 and body["num_executions"] == 2
    assert body["parameters"] == {"temperature_initial": 1.0} and body["outputs"] == {"num_outputs": 0}
    assert sorted(body["model"]) == [[0, 0, 1, 1, 2.0], [0, 1, 0, 1, -1.0]]
    assert " " not in solve["body"]
    # Answers: the spins by vertex, energies shifted by the constant.
    assert isinstance(r, HitachiClientResult) and len(r) == 2
    assert r[0].energy == -9.5 and r[1].energy == 3.0
    assert len(r[0].values) == 513 and r[0].values[1] == 1 and r[0].values[512] == -1
    assert r[1].values == [1]
    assert (r.job_id, r.status, r.timing.execution_time, r.timing(), r.annealing_time_ms) == ("job-7", 0, 1500000,
                                                                                               1.5, 1)


@pytest.mark.parametrize("switches, sent", [
    ({"energies": True, "spins": False, "execution_time": True}, {"energies": True, "spins": False,
                                                                   "execution_time": True}),
    ({"execution_time": False, "num_outputs": 3, "spins": True}, {"spins": True, "execution_time": False,
                                                                   "num_outputs": 3}),
])
def test_output_switches_are_written_in_their_order(cmos, switches, sent):
    svc, c = cmos()
    for name, value in switches.items():
        setattr(c.parameters.outputs, name, value)
    c.solve(IsingPoly({(0,): 1.0}))
    outputs = json.loads(svc.requests()[1]["body"])["outputs"]
    assert outputs == sent and list(outputs) == list(sent)


def test_empty_token_sends_no_authorization(cmos):
    svc, c = cmos(token="")
    c.solve(IsingIntPoly({(0,): 1}))
    assert "authorization" not in svc.requests()[1]["headers_dict"]
    assert json.loads(svc.requests()[1]["body"])["model"] == [[0, 0, 0, 0, 1]]


@pytest.mark.parametrize("model,constant,entries", [
    (BinaryPoly({(0,): 2.0}), 1.0, [[0, 0, 0, 0, 1.0]]),
    (BinaryIntPoly({(0, 1): 4}), 1.0, [[0, 0, 0, 1, 1.0], [0, 0, 0, 0, 1.0], [0, 1, 0, 1, 1.0]]),
    (IsingIntMatrix([[1, 2], [0, 0]]), 0.0, [[0, 0, 0, 0, 1], [0, 0, 0, 1, 2]]),
])
def test_input_kinds(cmos, model, constant, entries):
    svc, c = cmos({"json": {"result": {"energies": [0]}}})
    r = c.solve(model)
    assert sorted(json.loads(svc.requests()[1]["body"])["model"]) == sorted(entries)
    assert r[0].energy == constant


def test_integer_binary_matrix_goes_as_its_polynomial(cmos):
    # The integer matrix takes the road of its real copy: the same model and the same constant as the
    # polynomial it stands for.
    svc, c = cmos({"json": {"result": {"energies": [0]}}}, {"json": {"result": {"energies": [0]}}})
    from_matrix = c.solve(BinaryIntMatrix([[2, 4], [0, 0]]), 1)
    from_poly = c.solve(BinaryIntPoly({(0,): 2, (0, 1): 4, (): 1}))
    matrix_body, poly_body = (json.loads(svc.requests()[i]["body"]) for i in (1, 3))
    assert sorted(matrix_body["model"]) == sorted(poly_body["model"]) == [[0, 0, 0, 0, 2.0], [0, 0, 0, 1, 1.0],
                                                                          [0, 1, 0, 1, 1.0]]
    assert from_matrix[0].energy == from_poly[0].energy == 3.0
    with pytest.raises(TypeError):
        c.solve(BinaryIntMatrix([[1]]), 0.5)


def test_matrix_overloads_and_constants(cmos):
    svc, c = cmos({"json": {"result": {"energies": [0, 0]}}})
    assert c.solve(BinaryMatrix([[1.0, 0.0], [0.0, 0.0]]), 1)[0].energy == 1.5  # int constant taken as 1.0
    assert c.solve(IsingMatrix([[1e-11, 2e-10], [0, -1e-10]]), constant=0.25)[0].energy == 0.25
    assert json.loads(svc.requests()[-1]["body"])["model"] == [[0, 0, 0, 1, 2e-10]]
    with pytest.raises(TypeError):
        c.solve(BinaryIntMatrix([[1]]), 1.5)
    with pytest.raises(TypeError):
        c.solve(poly=IsingPoly({(0,): 1.0}))
    # the constant of an integer Ising matrix joins the energies as a real one does
    assert c.solve(IsingIntMatrix([[1, 0], [0, 0]]), 3)[0].energy == 3
    assert json.loads(svc.requests()[-1]["body"])["model"] == [[0, 0, 0, 0, 1]]


@pytest.mark.parametrize("model,error,message", [
    (IsingPoly({(0, 1, 2): 1.0, (0,): 1.0}), ValueError, "^Input polynomial must be quadratic$"),
    # A binary model goes in spins, where a term of degree k is 2^k terms: the
    # degree is refused first, with the same error.
    (BinaryPoly({tuple(range(40)): 1.0}), ValueError, "^Input polynomial must be quadratic$"),
    (BinaryIntPoly({tuple(range(40)): 1}), ValueError, "^Input polynomial must be quadratic$"),
    (IsingPoly({(0,): float("nan")}), ValueError, "finite"),
    (IsingPoly({(): float("inf")}), ValueError, "finite"),
])
def test_refused_before_any_request(cmos, model, error, message):
    svc, c = cmos()
    with pytest.raises(error, match=message):
        c.solve(model)
    assert svc.requests() == []


def test_a_binary_term_that_leaves_nothing_in_spins_is_no_higher_degree(cmos):
    # Its pieces (its coefficient over 2^k) are zero under the zero rule: the
    # model sent is the one without it.
    svc, c = cmos({"json": {"result": {"energies": [0, 0]}}})
    c.solve(BinaryPoly({(0, 1): 1.0}))
    alone = json.loads(svc.requests()[-1]["body"])["model"]
    for small in ({(0, 1, 2): 5e-10}, {tuple(range(12)): 1e-7}):
        c.solve(BinaryPoly({**small, (0, 1): 1.0}))
        assert json.loads(svc.requests()[-1]["body"])["model"] == alone


def test_a_matrix_whose_constant_and_offset_overflow_is_refused_before_any_request(cmos):
    svc, c = cmos()
    with pytest.raises(ValueError, match="^the constant of the model must be finite$"):
        c.solve(BinaryMatrix([[1.7e308]]), 1.7e308)
    assert svc.requests() == []


@pytest.mark.parametrize("probe,solve,error,message,code", [
    ({"status": 503, "body": "busy"}, None, "HitachiCMOSResponseError", "^503 Service Unavailable\nbusy$", 503),
    ({"status": 407, "body": ""}, None, "HitachiCMOSResponseError", "^407 Proxy Authentication Required\n$", 407),
    ({"status": 500, "body": "down"}, None, "HitachiCMOSResponseError", "^500 Internal Server Error\ndown$", 500),
    (None, {"status": 400, "json": {"message": "bad model"}}, "HitachiCMOSError", "^bad model$", 400),
    (None, {"status": 400, "json": {}}, "HitachiCMOSError", "^400$", 400),
    # a message that is no text is no message
    (None, {"status": 400, "json": {"message": 5}}, "HitachiCMOSError", "^400$", 400),
    (None, {"status": 422, "json": {"message": None}}, "HitachiCMOSError", "^422$", 422),
    (None, {"status": 400, "body": "oops"}, "HitachiCMOSResponseError", "^400 Bad Request\noops$", 400),
    (None, {"status": 200, "body": ""}, "HitachiCMOSResponseError",
     "^Response json parse failed: The document is empty\\.$", -1),
    (None, {"status": 200, "json": []}, "ValueError", r"^response json is not in the object from\.$", None),
    (None, {"json": {"result": {"spins": [[[0, 1]]]}}}, "HitachiCMOSResponseError", "not on a vertex", -1),
    (None, {"json": {"result": {"spins": [[[-1, 0, 1]]]}}}, "HitachiCMOSResponseError", "not on a vertex", -1),
    (None, {"json": {"result": {"spins": [[[0.5, 0, 1]]]}}}, "HitachiCMOSResponseError", "not on a vertex", -1),
    (None, {"json": {"result": {"spins": [[[32768, 0, 1]]]}}}, "HitachiCMOSResponseError", "not on a vertex", -1),
    # a coordinate off the 512 x 512 grid, also one that would alias another vertex (0 * 512 + 600)
    (None, {"json": {"result": {"spins": [[[0, 600, 1]]]}}}, "HitachiCMOSResponseError", "512 or more", -1),
    (None, {"json": {"result": {"spins": [[[512, 0, 1]]]}}}, "HitachiCMOSResponseError", "512 or more", -1),
    # a spin in real form must be a whole number that fits an int
    (None, {"json": {"result": {"spins": [[[0, 1, 0.5]]]}}}, "HitachiCMOSResponseError",
     "^Response has a spin that is not on a vertex: a spin is fractional$", -1),
    (None, {"json": {"result": {"spins": [[[0, 1, 3e9]]]}}}, "HitachiCMOSResponseError", "a spin is out of range$", -1),
    *[(None, {"json": {"result": {"spins": [[[0, 0, 1], [0, 1, bad]]]}}}, "HitachiCMOSResponseError",
       "^Response has a spin that is not on a vertex: a spin is not a number$", -1) for bad in ("up", None, [1])],
    (None, {"json": {"result": {"spins": [[[0, 1, 4294967297]]]}}}, "HitachiCMOSResponseError",
     "a spin is out of range$", -1),
])
def test_errors(cmos, probe, solve, error, message, code):
    svc, c = cmos(*([solve] if solve else []), probe=probe)
    with pytest.raises(ValueError if error == "ValueError" else RuntimeError, match=message):
        c.solve(IsingPoly({(0,): 1.0}))
    if probe:
        assert len(svc.requests()) == 1  # no solve request after a failed probe


def test_probe_401_does_not_stop_the_solve(cmos):
    svc, c = cmos(probe={"status": 401, "body": "who?"})
    assert len(c.solve(IsingPoly({(0,): 1.0}))) == 2


def test_unreachable_service_gives_up_after_four_attempts():
    c = HitachiClient("t", "http://127.0.0.1:9/api/v2")
    with pytest.raises(RuntimeError, match="^Connection failed$"):
        c.solve(IsingPoly({(0,): 1.0}))


@pytest.mark.parametrize("answer,check", [
    ({}, lambda r: (len(r), r.timing.execution_time, r.job_id, r.status) == (0, 0, "", 255)),
    ({"result": {"energies": [1, 2, 3], "spins": [[], []]}},
     lambda r: len(r) == 3 and r[0].values == [0] and len(r[2].values) == 262144 and r[2].energy == 3),
    ({"result": {"spins": [[[511, 511, 1]]]}}, lambda r: len(r[0].values) == 262144 and r[0].values[-1] == 1),
    # the values end after the largest vertex named, whatever the order of the triples
    ({"result": {"spins": [[[1, 0, -1], [0, 1, 1]]]}},
     lambda r: len(r[0].values) == 513 and r[0].values[1] == 1 and r[0].values[512] == -1),
    # a solution whose spins are no list keeps the whole grid of zeros
    ({"result": {"energies": [1, 2], "spins": ["x", {"0": 1}]}},
     lambda r: len(r) == 2 and all(len(s.values) == 262144 and not any(s.values) for s in r)),
    # an execution time in real form is cut to its whole microseconds; a negative one reads 0
    ({"result": {"execution_time": 2500.75}}, lambda r: r.timing.execution_time == 2500),
    ({"result": {"execution_time": -3}}, lambda r: r.timing.execution_time == 0),
    ({"result": {"spins": [[[0, 1, 1], "x", [0, 1, -1]]]}}, lambda r: r[0].values == [0, -1]),
    ({"status": "x"}, lambda r: r.status == 255),
    ({"status": 3000000000}, lambda r: r.status == 255),
    ({"result": {"energies": [None]}}, lambda r: math.isnan(r[0].energy)),
    # a whole spin in real form reads as the integer
    ({"result": {"spins": [[[0, 1, 1.0], [0, 2, -1e0]]]}}, lambda r: r[0].values == [0, 1, -1]),
    ({"result": {"spins": [[[0, 0, 2147483647.0], [0, 1, -2147483647.0]]]}},
     lambda r: r[0].values == [2147483647, -2147483647]),
    # the averages, answered with the outputs, leave the solutions as they are
    ({"result": {"energies": [2], "spins": [[[0, 0, -1]]], "averaged_energy": 1.5,
                 "averaged_spins": [[0, 0, -0.5]]}},
     lambda r: len(r) == 1 and r[0].values == [-1] and r[0].energy == 2),
    # averages that name no vertex, or hold no number, cost the answer nothing (they failed the
    # whole solve, though nothing reads them), while the same in the spins is refused (test_errors)
    *[({"result": {"energies": [2], "spins": [[[0, 0, -1]]], "averaged_spins": [bad, [0, 1, 0.5]]}},
       lambda r: len(r) == 1 and r[0].values == [-1] and r[0].energy == 2)
      for bad in ([0, 512, 0.5], [512, 0, 0.5], [None, 0, 0.5], [0, 0.5, 0.5], [0, 0, None], [0, 0, 0.5, 7], [0, 0])],
])
def test_answer_table(cmos, answer, check):
    _, c = cmos({"json": answer})
    assert check(c.solve(IsingPoly({(0,): 1.0})))


def test_dumps(cmos, tmp_path):
    svc, c = cmos({"status": 200, "body": ""})
    c.write_request_data = str(tmp_path / "req.json")
    c.write_response_data = str(tmp_path / "res.json")
    with pytest.raises(RuntimeError, match="parse failed"):
        c.solve(IsingPoly({(0,): 1.0}))
    assert json.loads((tmp_path / "req.json").read_text())["type"] == 4
    assert (tmp_path / "res.json").read_text() == ""
    c.write_response_data = str(tmp_path / "missing" / "res.json")
    with pytest.raises(RuntimeError, match="^Failed to write file: "):
        c.solve(IsingPoly({(0,): 1.0}))
    assert len(svc.requests()) == 3  # the probe of the second solve only


def test_result_classes(cmos):
    _, c = cmos({"json": {"result": {"execution_time": 999999, "energies": [3, 1, 2]}}})
    r = c.solve(IsingPoly({(0,): 1.0}))
    assert [s.energy for s in r[::-1]] == [2, 1, 3]
    assert [s.energy for s in r[1:]] == [1, 2]
    assert r.annealing_time_ms == 0
    with pytest.raises(IndexError):
        r[3]
    with pytest.raises(TypeError):
        r[-1]
    timing, solutions = r.timing, r.solutions
    assert isinstance(timing, HitachiClientResultTiming) and isinstance(solutions[0], ClientSolution)
    del r
    gc.collect()
    assert timing.execution_time == 999999 and solutions[1].energy == 1
    for cls in (HitachiClientResult, HitachiClientResultTiming, HitachiClientParametersOutputs):
        with pytest.raises(TypeError):
            cls()

"""ToshibaClient: settings, the probe and solve exchange against the fake SBM, and its results."""
import base64
import gc
import json
import math

import pytest

from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly)
from corvane.client import (ClientSolution, ToshibaClient, ToshibaClientParameters, ToshibaClientQapData,
                            ToshibaClientResult, ToshibaClientResultTiming, ToshibaClientShiftData,
                            ToshibaClientStatisticalInformation, ToshibaClientTspData)

HEADER = "%%MatrixMarket matrix coordinate real symmetric\n"
ANSWER = {"wait": 0.25, "time": 0.015625, "value": -1, "result": [1, 0, 1], "id": "job-1", "runs": 2,
          "message": "reached", "others": [{"value": 3, "result": [1, 1, 1]}, {"value": 0, "result": [0, 0, 0]}]}


def routes(*solve_responses, probe=None, prefix=""):
    """The probe (the target without "?") and the solve requests."""
    probe = probe or {"status": 404, "body": "no probe here"}
    return [{"method": "POST", "target": prefix + "/solver/ising", "responses": [probe]},
            {"method": "POST", "path": "*", "responses": list(solve_responses) or [{"json": ANSWER}]}]


@pytest.fixture
def sbm(fake_service):
    """sbm(*solve_responses, probe=..., prefix=...) -> (service, client on its URL)."""
    def start(*solve_responses, probe=None, prefix="", **client_args):
        svc = fake_service(routes(*solve_responses, probe=probe, prefix=prefix))
        return svc, ToshibaClient(url=svc.url + prefix, **client_args)
    return start


def solve_requests(svc):
    return [r for r in svc.requests() if "?" in r["target"]]


# ---- settings -----------------------------------------------------------------

def test_new_client_has_the_defaults():
    c = ToshibaClient()
    assert (c.solver, c.url, c.proxy, c.write_request_data, c.write_response_data) == ("ising", "", None, None, None)
    p = c.parameters
    names = ["steps", "loops", "timeout", "maxwait", "target", "prefer", "stats", "C", "dt", "maxout", "algo",
             "deeper"]
    assert [getattr(p, n) for n in names] == [None] * 12
    assert (c.version, c.num_bits) == ("1_40", 100000)


def test_constructor_arguments():
    assert ToshibaClient("tsp").solver == "tsp"
    assert ToshibaClient(url="http://h:1/sbm").url == "http://h:1/sbm/"
    assert ToshibaClient(url=b"http://h/").url == "http://h/"
    assert ToshibaClient(proxy="").proxy is None
    assert ToshibaClient("qap", "http://h", "http://p:3128").proxy == "http://p:3128"
    with pytest.raises(ValueError, match="^solver is not appropriately chosen$"):
        ToshibaClient(solver="ISING")
    c = ToshibaClient()
    c.proxy = ""
    assert c.proxy == ""


@pytest.mark.parametrize("name, value, error, message", [
    ("url", "", ValueError, "^url is empty$"),
    ("solver", "Ising", ValueError, "^solver is not appropriately chosen$"),
    ("solver", "ising ", ValueError, "^solver is not appropriately chosen$"),
    ("solver", None, TypeError, None),
    ("url", 5, TypeError, None),
    ("version", "2", AttributeError, None),
    ("num_bits", 1, AttributeError, None),
    ("parameters", None, AttributeError, None),
    ("no_such_setting", 1, AttributeError, None),
])
def test_client_settings_refused(name, value, error, message):
    c = ToshibaClient(url="http://h/")
    before = (c.url, c.solver)
    with pytest.raises(error, match=message):
        setattr(c, name, value)
    assert (c.url, c.solver) == before


@pytest.mark.parametrize("name, value, expected", [
    ("steps", 100, 100), ("steps", True, 1), ("loops", 0, 0), ("target", -5, -5), ("maxout", 1000, 1000),
    ("deeper", 12, 12), ("timeout", 5, 5.0), ("timeout", 0, 0.0), ("timeout", 0.1, 0.1), ("maxwait", 2.25, 2.25),
    ("C", 0.1, 0.10000000149011612), ("dt", 0.5, 0.5), ("algo", 1.5, 1.5),
    ("prefer", "Speed", "speed"), ("prefer", b"AUTO", "auto"), ("stats", "FULL", "full"), ("stats", "none", "none"),
])
def test_parameters_accepted(name, value, expected):
    p = ToshibaClient().parameters
    setattr(p, name, value)
    got = getattr(p, name)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("name, value, error, message", [
    ("steps", 2 ** 31, TypeError, None),
    ("steps", 2.0, TypeError, None),
    ("steps", None, TypeError, None),
    ("timeout", -1.0, ValueError, "^time_out must be >= 0$"),
    ("maxwait", -1, ValueError, "^time_out must be >= 0$"),  # the text timeout gives
    ("timeout", float("nan"), ValueError, "^timeout must be finite$"),
    ("maxwait", float("inf"), ValueError, "^maxwait must be finite$"),
    ("C", float("nan"), ValueError, "^C must be finite$"),
    ("dt", -float("inf"), ValueError, "^dt must be finite$"),
    ("algo", 1e39, ValueError, "^algo must be finite$"),
    ("prefer", "fast", IndexError, "^bimap<>: invalid key$"),
    ("prefer", " auto", IndexError, "^bimap<>: invalid key$"),
    ("stats", "all", IndexError, "^bimap<>: invalid key$"),
    ("stats", None, TypeError, None),
    ("Steps", 1, AttributeError, None),
])
def test_parameters_refused(name, value, error, message):
    p = ToshibaClient().parameters
    for n, v in [("steps", 7), ("timeout", 3.0), ("maxwait", 4.0), ("C", 0.5), ("dt", 0.5), ("algo", 2.0),
                 ("prefer", "auto"), ("stats", "summary")]:
        setattr(p, n, v)
    before = {n: getattr(p, n) for n in ("steps", "timeout", "maxwait", "C", "dt", "algo", "prefer", "stats")}
    with pytest.raises(error, match=message):
        setattr(p, name, value)
    assert {n: getattr(p, n) for n in before} == before


def test_parameters_view_keeps_its_client_alive():
    c = ToshibaClient(url="http://h/")
    view = c.parameters
    del c
    gc.collect()
    view.loops = 4
    assert view.loops == 4
    c = ToshibaClient()
    c.parameters.loops = 9
    assert c.parameters.loops == 9


def test_classes_without_constructors():
    for cls in (ToshibaClientParameters, ToshibaClientResult, ToshibaClientResultTiming,
                ToshibaClientStatisticalInformation):
        with pytest.raises(TypeError):
            cls()


def test_data_classes_take_one_positional_text():
    for cls in (ToshibaClientTspData, ToshibaClientQapData, ToshibaClientShiftData):
        cls("text")
        cls(b"\x00\xff")
        cls("")
        with pytest.raises(TypeError):
            cls(data="text")
        with pytest.raises(TypeError):
            cls(1)


def test_docstrings():
    assert ToshibaClient.__doc__ == "A class for using the Toshiba client in Veltrine Corvane SDK."
    assert ToshibaClient.url.__doc__ == "URL address of the SBM instance.\n\n:type: :obj:`str`\n"
    assert ToshibaClientParameters.C.__doc__.startswith("A parameter for the calculation.\nFor the definition")
    assert "Simulated Bifurcation Machine User Manual" in ToshibaClientResult.__doc__
    assert ToshibaClientResult.response_json.__doc__ == "no docstring"
    assert "Solves a given polynomial or matrix model." in ToshibaClient.solve.__doc__
    assert ToshibaClient.solve.__doc__.count("Solves a given") == 1


# ---- query strings and bodies ------------------------------------------------------

@pytest.mark.parametrize("settings, query", [
    ({}, ""),
    ({"timeout": 1.0, "stats": "summary", "C": 0.5, "steps": 100}, "C=0.5&stats=summary&steps=100&timeout=1"),
    ({"maxwait": 2.25, "algo": 2.0, "target": -5, "dt": 0.1}, "algo=2&dt=0.1&maxwait=2.25&target=-5"),
    ({"C": 0.1, "timeout": 100, "loops": 0, "maxout": 10, "deeper": 3, "prefer": "SPEED"},
     "C=0.1&deeper=3&loops=0&maxout=10&prefer=speed&timeout=100"),
    # A small value keeps its digits: as 0, C=4e-7 asked the service to choose C itself.
    ({"timeout": 1e-7, "C": -2.5, "stats": "Full"}, "C=-2.5&stats=full&timeout=0.0000001"),
    ({"C": 4e-7, "dt": 1e-7, "maxwait": 1234.5678901}, "C=0.0000004&dt=0.0000001&maxwait=1234.5678901"),
])
def test_query_strings(sbm, settings, query):
    svc, c = sbm()
    for name, value in settings.items():
        setattr(c.parameters, name, value)
    c.solve(BinaryPoly({(0,): 1.0}))
    probe, solve = svc.requests()
    assert probe["target"] == "/solver/ising" and probe["body"] == ""
    assert probe["headers_dict"]["content-type"] == "application/octet-stream"
    assert solve["target"] == "/solver/ising?" + query


@pytest.mark.parametrize("model, body", [
    (BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1, (): 1}), "3 3 3\n2 1 2.000000\n1 1 -1.000000\n3 3 -1.000000"),
    (BinaryPoly({(4,): 3.0}), "5 5 1\n5 5 3.000000"),
    (BinaryPoly({(): 5.0}), "0 0 0"),
    (BinaryPoly({(0,): 1e-7, (1,): -1e-7}), "2 2 2\n1 1 0.000000\n2 2 -0.000000"),
    (BinaryMatrix([[1.0, -2.0], [0.0, 0.0]]), "2 2 2\n1 1 1.000000\n2 1 -2.000000"),
    (BinaryIntMatrix([[0, 1, -1], [0, 0, 4], [0, 0, 7]]), "3 3 4\n2 1 1.000000\n3 1 -1.000000\n3 2 4.000000\n"
                                                          "3 3 7.000000"),
    # s = 2x - 1: 2 s0 s1 - s1 = 8 x0 x1 - 4 x0 - 6 x1 + 3.
    (IsingPoly({(0, 1): 2.0, (1,): -1.0}), "2 2 3\n1 1 -4.000000\n2 2 -6.000000\n2 1 8.000000"),
    (IsingIntMatrix([[0, 2], [0, -1]]), "2 2 3\n1 1 -4.000000\n2 1 8.000000\n2 2 -6.000000"),
])
def test_matrix_market_bodies(sbm, model, body):
    svc, c = sbm()
    c.solve(model)
    (solve,) = solve_requests(svc)
    assert solve["body"] == HEADER + body
    assert solve["headers_dict"]["content-type"] == "application/octet-stream"


def test_large_numbers_keep_their_point_under_a_decimal_comma_locale(sbm, decimal_comma_locale):
    svc, c = sbm()
    c.parameters.C = 2.0**64
    c.parameters.dt = 0.5
    c.solve(BinaryPoly({(0,): 1e19, (1,): -0.5}))
    (solve,) = solve_requests(svc)
    assert solve["target"] == "/solver/ising?C=18446744073709551616&dt=0.5"
    assert solve["body"] == HEADER + "2 2 2\n1 1 10000000000000000000.000000\n2 2 -0.500000"


@pytest.mark.parametrize("call, constant", [
    (lambda c: c.solve(BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1, (): 1})), 1.0),
    (lambda c: c.solve(BinaryMatrix([[1.0]])), 0.0),
    (lambda c: c.solve(BinaryMatrix([[1.0]]), 2.5), 2.5),
    (lambda c: c.solve(matrix=BinaryIntMatrix([[1]]), constant=2), 2.0),
    (lambda c: c.solve(IsingPoly({(0, 1): 2.0, (1,): -1.0})), 3.0),
    (lambda c: c.solve(IsingIntPoly({(0,): 1, (): 4})), 3.0),
    (lambda c: c.solve(IsingMatrix([[0.0, 2.0], [0.0, -1.0]]), 0.5), 3.5),
    (lambda c: c.solve(IsingIntMatrix([[1]]), -7), -8.0),
])
def test_energies_include_the_constant(sbm, call, constant):
    _, c = sbm()
    r = call(c)
    assert [s.energy for s in r] == [-1 + constant, 0 + constant, 3 + constant]
    assert r.value == -1.0


@pytest.mark.parametrize("model, error, message", [
    (BinaryPoly({(0, 1, 2): 1.0, (0, 1): 1.0}), ValueError, "^argument poly must be quadratic equation$"),
    # refused before the change to binary variables makes 2^40 terms
    (IsingPoly({tuple(range(40)): 1.0}), ValueError, "^argument poly must be quadratic equation$"),
    (IsingIntPoly({tuple(range(40)): 1, (0,): 1}), ValueError, "^argument poly must be quadratic equation$"),
    (BinaryMatrix([[0.0, 0.0], [0.0, 0.0]]), ValueError, r"^matrix MUST contain non-zero elements\.$"),
    (BinaryPoly({(0,): float("nan")}), ValueError, "nan"),
    (BinaryMatrix([[float("inf")]]), ValueError, "inf"),
    (IsingPoly({(0, 1): float("nan")}), ValueError, "nan"),
])
def test_bodies_that_cannot_be_written_send_nothing(sbm, model, error, message):
    svc, c = sbm()
    with pytest.raises(error, match=message):
        c.solve(model)
    assert svc.requests() == []


def test_solver_names_and_data_overloads(sbm):
    svc, c = sbm(solver="autoising")
    c.parameters.timeout = 2
    c.solve(BinaryPoly({(0,): 1.0}))
    c.solver = "shift"
    c.solve(BinaryPoly({(0,): 1.0}))
    c.solver = "ising"
    c.solve(ToshibaClientTspData("tsp text"))
    c.solve(ToshibaClientQapData(b"qap \xff"))
    c.solve(ToshibaClientShiftData('{"shift": 1}'))
    got = [(r["target"], r["headers_dict"]["content-type"], r["body_base64"]) for r in solve_requests(svc)]
    assert [(t, ct) for t, ct, _ in got] == [
        ("/solver/autoising?timeout=2", "application/octet-stream"),
        ("/solver/shift?timeout=2", "application/octet-stream"),
        ("/solver/tsp?timeout=2", "application/octet-stream"),
        ("/solver/qap?timeout=2", "application/octet-stream"),
        ("/solver/shift?timeout=2", "application/json"),
    ]
    assert [base64.b64decode(b) for _, _, b in got[2:]] == [b"tsp text", b"qap \xff", b'{"shift": 1}']
    # Every solve is preceded by its probe, to /solver/ising whatever the solver.
    assert [r["target"] for r in svc.requests() if "?" not in r["target"]] == ["/solver/ising"] * 5


def test_url_path_prefixes_both_requests(sbm):
    svc, c = sbm(prefix="/sbm")
    c.solve(BinaryPoly({(0,): 1.0}))
    assert [r["target"] for r in svc.requests()] == ["/sbm/solver/ising", "/sbm/solver/ising?"]


# ---- exchange errors ------------------------------------------------------------------

@pytest.mark.parametrize("probe, solve, message, count", [
    ({"status": 404, "body": "x"}, {"json": {}}, None, 2),
    ({"status": 400, "body": "x"}, {"json": {}}, None, 2),
    ({"status": 503, "body": "busy"}, {"json": {}}, "^health check: 503 Service Unavailable\nbusy$", 1),
    ({"status": 407, "body": ""}, {"json": {}}, "^health check: 407 Proxy Authentication Required\n$", 1),
    ({"body": "ok"}, {"status": 500, "body": "trace"}, "^500 Internal Server Error\ntrace$", 2),
    ({"body": "ok"}, {"status": 404, "body_base64": "/w=="}, "^404 Not Found\n\ufffd$", 2),
    ({"body": "ok"}, {"status": 500, "body": "a\0b"}, "^500 Internal Server Error\na\\\\x00b$", 2),  # was cut at the NUL
    ({"body": "ok"}, {"body": ""}, r"^Response json parse failed: The document is empty\.$", 2),
    ({"body": "ok"}, {"body": "[1, 2]"}, r"^timing json data is not in the object form\.$", 2),
    ({"body": "ok"}, {"body": "[" * 200000}, "^Response json parse failed: ", 2),
    ({"body": "ok"}, {"action": "drop"}, "^Response error$", 2),
])
def test_exchange_outcomes(sbm, probe, solve, message, count):
    svc, c = sbm(solve, probe=probe)
    if message is None:
        assert isinstance(c.solve(BinaryPoly({(0,): 1.0})), ToshibaClientResult)
    else:
        with pytest.raises(RuntimeError, match=message):
            c.solve(BinaryPoly({(0,): 1.0}))
    assert len(svc.requests()) == count


def test_an_answer_nested_deeper_than_the_stack_is_read(sbm):
    # Parsed without recursion, and its compact text is written without it too.
    depth = 200000
    body = '{"value":1,"result":[1],"x":' + "[" * depth + "]" * depth + "}"
    _, c = sbm({"body": body})
    r = c.solve(BinaryPoly({(0,): 1.0}))
    assert [s.values for s in r] == [[1]]
    assert r.response_json == body


def test_refused_connection_is_tried_four_times(fake_service):
    svc = fake_service([])
    url = svc.url
    svc.close()
    with pytest.raises(RuntimeError, match="^Connection failed$"):
        ToshibaClient(url=url).solve(BinaryPoly({(0,): 1.0}))


def test_unset_url_fails_before_any_request():
    with pytest.raises(ValueError, match="^Invalid URL: $"):
        ToshibaClient().solve(BinaryPoly({(0,): 1.0}))


def test_dumps(sbm, tmp_path):
    svc, c = sbm({"body": ""})
    c.write_request_data = str(tmp_path / "request.txt")
    c.write_response_data = str(tmp_path / "response.txt")
    with pytest.raises(RuntimeError, match="The document is empty"):
        c.solve(BinaryPoly({(0,): 1.5}))
    assert (tmp_path / "request.txt").read_text() == HEADER + "1 1 1\n1 1 1.500000"
    assert (tmp_path / "response.txt").read_text() == ""
    svc.set_routes(routes())
    c.write_request_data = ""
    c.solve(BinaryPoly({(0,): 2.5}))
    assert (tmp_path / "request.txt").read_text() == HEADER + "1 1 1\n1 1 1.500000"
    assert json.loads((tmp_path / "response.txt").read_text()) == ANSWER


@pytest.mark.parametrize("which", ["write_request_data", "write_response_data"])
def test_unwritable_dump_stops_before_the_solve_request(sbm, tmp_path, which):
    svc, c = sbm()
    bad = str(tmp_path / "missing" / "dump.txt")
    setattr(c, which, bad)
    with pytest.raises(RuntimeError, match="^Failed to write file: " + bad + "$"):
        c.solve(BinaryPoly({(0,): 1.0}))
    assert [r["target"] for r in svc.requests()] == ["/solver/ising"]


def test_parameters_changed_between_solves_change_the_request(sbm):
    svc, c = sbm()
    c.solve(BinaryPoly({(0,): 1.0}))
    c.parameters.steps = 10
    c.solve(BinaryPoly({(0,): 1.0}))
    assert [r["target"] for r in solve_requests(svc)] == ["/solver/ising?", "/solver/ising?steps=10"]


# ---- results -----------------------------------------------------------------------

def test_result_members(sbm):
    answer = dict(ANSWER, NAME="name", dt=0.1, deeper=12, algo=1, steps=300, C=0.12345,
                  stats={"avg": 1.5, "stddev": 0.5, "hits": 2, "histogram_width": 3,
                         "histogram": [[-10, 3], [-9], [-8, 2.5], [-7, 1]]})
    _, c = sbm({"json": answer})
    r = c.solve(BinaryPoly({(0,): 1.0, (): 2.0}))
    assert len(r) == len(r.solutions) == 3
    assert [(s.values, s.energy, s.frequency) for s in r.solutions] == [
        ([1, 0, 1], 1.0, 1), ([0, 0, 0], 2.0, 1), ([1, 1, 1], 5.0, 1)]
    assert [(s.values, s.energy) for s in r.others] == [([0, 0, 0], 2.0), ([1, 1, 1], 5.0)]
    assert isinstance(r[0], ClientSolution) and r[2].values == [1, 1, 1]
    assert [s.energy for s in r[-1:]] == [5.0] and [s.energy for s in r[::-1]] == [5.0, 2.0, 1.0]
    with pytest.raises(IndexError):
        r[3]
    with pytest.raises(TypeError):
        r[-1]
    assert (r.id, r.runs, r.message, r.value, r.NAME) == ("job-1", 2, "reached", -1.0, "name")
    assert (r.dt, r.deeper, r.algo, r.steps, r.C) == (0.1, 12, 1, 300, 0.12345)
    assert (r.timing.wait, r.timing.time, r.timing(), r.annealing_time_ms) == (0.25, 0.015625, 15.625, 15)
    s = r.stats
    assert (s.avg, s.stddev, s.histogram_width, s.histogram) == (1.5, 0.5, 3, [(-10, 3), (-7, 1)])
    assert not hasattr(s, "hits")
    assert json.loads(r.response_json) == answer
    assert r.response_json.startswith('{"wait":0.25,"time":0.015625,')


@pytest.mark.parametrize("answer, check", [
    ({}, lambda r: (len(r), r.others, r.NAME, r.stats, r.message, r.id, r.response_json, r.dt, r.C, r.steps)
        == (0, None, None, None, "finished", "", "{}", None, None, None)),
    ({"others": []}, lambda r: r.others == [] and len(r) == 0),
    ({"others": 7}, lambda r: r.others == []),
    # A solution holding anything but integers is left out whole: leaving out the element would move the later values.
    ({"value": 1, "result": [1, 0.0, 1], "others": [{"value": 1, "result": [1, 0.0, 1]}]},
     lambda r: [s.values for s in r] == [] and r.others == []),
    # An entry without an energy has none (NaN), and comes after those with one.
    ({"others": [3, {"value": 1}, {"value": 2, "result": "x"}, {"result": [1]}, {"value": 5, "result": [0]}]},
     lambda r: [s.values for s in r.others] == [[0], [1]] and r.others[0].energy == 5
     and math.isnan(r.others[1].energy)),
    ({"message": 3}, lambda r: r.message == "finished"),
    ({"message": "timeout"}, lambda r: r.message == "timeout"),
    ({"runs": 4.0, "deeper": "x"}, lambda r: (r.runs, r.deeper) == (0, 0)),
    ({"stats": "summary"}, lambda r: r.stats is None),
    ({"stats": {}}, lambda r: (r.stats.histogram, r.stats.histogram_width, r.stats.avg) == ([], 1, 0.0)),
    (None, None),
])
def test_lenient_answers(sbm, answer, check):
    if check is None:
        # Broken UTF-8 from the service reads as U+FFFD, never as an error.
        svc, c = sbm({"body_base64": base64.b64encode(b'{"NAME": 5, "id": "a\xff"}').decode()})
        r = c.solve(BinaryPoly({(0,): 1.0}))
        assert (r.NAME, r.id) == ("", "a\ufffd")
        assert r.response_json == '{"NAME":5,"id":"a\ufffd"}'
        return
    _, c = sbm({"json": answer})
    assert check(c.solve(BinaryPoly({(0,): 1.0})))


@pytest.mark.parametrize("data", [ToshibaClientTspData("tsp"), ToshibaClientQapData("qap"),
                                  ToshibaClientShiftData('{"shift": 1}')], ids=lambda d: type(d).__name__)
def test_data_answers_keep_their_integers(sbm, data):
    # A tour or an assignment, not bits.
    _, c = sbm({"json": {"value": 12, "result": [0, 3, 1, 2], "others": [{"value": 14, "result": [0, 2, 3, 1]}]}})
    r = c.solve(data)
    assert [(s.values, s.energy) for s in r] == [([0, 3, 1, 2], 12.0), ([0, 2, 3, 1], 14.0)]


def test_ising_answers_are_spins_in_both_lists(sbm):
    _, c = sbm()
    r = c.solve(IsingPoly({(0, 1): 2.0}))
    assert [s.values for s in r] == [[1, -1, 1], [-1, -1, -1], [1, 1, 1]]
    assert [s.values for s in r.others] == [[-1, -1, -1], [1, 1, 1]]


def test_result_views_keep_the_result_alive(sbm):
    _, c = sbm({"json": dict(ANSWER, stats={"avg": 1.0})})
    r = c.solve(BinaryPoly({(0,): 1.0}))
    timing, solutions, others, stats, it = r.timing, r.solutions, r.others, r.stats, iter(r)
    del r
    gc.collect()
    assert timing.time == 0.015625 and solutions[0].values == [1, 0, 1] and others[1].energy == 3.0
    assert stats.avg == 1.0 and next(it).energy == -1.0


def test_solve_refuses_what_no_overload_takes(sbm):
    _, c = sbm()
    for call in (lambda: c.solve(None), lambda: c.solve(BinaryIntMatrix([[1]]), 2.5),
                 lambda: c.solve(poly=BinaryPoly()), lambda: c.solve("text")):
        with pytest.raises(TypeError):
            call()


def test_requests_go_through_the_proxy(sbm, fake_service):
    svc, c = sbm()
    proxy = fake_service(proxy=True)
    c.proxy = proxy.url
    assert len(c.solve(BinaryPoly({(0,): 1.0}))) == 3
    assert [r["proxied"] for r in proxy.requests()] == [True, True]
    assert [r["target"] for r in svc.requests()] == ["/solver/ising", "/solver/ising?"]
    # An empty proxy text means no proxy.
    c.proxy = ""
    c.solve(BinaryPoly({(0,): 1.0}))
    assert len(proxy.requests()) == 2 and len(svc.requests()) == 4

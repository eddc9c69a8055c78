"""The Digital Annealer v3 client against the fake service: settings and parameters, the requests it sends,
the bodies with constraints folded in or sent apart, the answers and errors it reads, jobs, and its classes."""
import json
import math

import pytest

import corvane
import corvane.client as cc
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly, IsingMatrix,
                     IsingPoly)
from corvane import constraint as K
from _fujitsu_answers import INVALID_JOB, LIMIT

DEFAULT_URL = "https://api.digital-annealer.example/da"
INT64_MAX = 2**63 - 1
INT_PARAMETERS = ["time_limit_sec", "num_run", "num_group", "num_output_solution", "gs_level", "gs_cutoff",
                  "penalty_auto_mode", "penalty_coef", "penalty_inc_rate", "max_penalty_coef"]
PARAMETERS = (INT_PARAMETERS[:1] + ["target_energy"] + INT_PARAMETERS[1:] + ["guidance_config", "fixed_config"])


def result_answer(status="Deleted", **solution_extra):
    solution = {"energy": -1.5, "frequency": 2, "configuration": {"0": True, "1": False}, **solution_extra}
    return {
        "status": status,
        "qubo_solution": {
            "result_status": True,
            "timing": {"solve_time": "150", "total_elapsed_time": 200},
            "solutions": [solution, {"energy": 0, "frequency": 1, "configuration": {"2": True}}],
            "progress": [{"energy": 3, "time": 0.5, "penalty_energy": 1}, {"energy": -1.5, "time": 1}],
        },
    }


def routes(prefix="/da", answer=None, job_id="job-1", solve=None, polls=None):
    return [
        {"method": "GET", "path": prefix + "/v1/healthcheck", "responses": [{"json": {}}]},
        {"method": "POST", "path": prefix + "/v3/async/qubo/solve", "responses": solve or [{"json": {"job_id": job_id}}]},
        {"method": "DELETE", "path": prefix + "/v3/async/jobs/result/" + job_id,
         "responses": polls or [{"json": {"status": "Running"}}, {"json": answer or result_answer()}]},
    ]


def client_for(svc, prefix="/da"):
    return cc.FujitsuDA3SolverClient(token="secret-token", url=svc.url + prefix)


def posted_body(svc):
    """The body of the latest job submission."""
    return [r for r in svc.requests() if r["method"] == "POST"][-1]["body"]


# ---- the client and its parameters -------------------------------------------------------------------


def test_defaults_and_settings():
    c = cc.FujitsuDA3SolverClient()
    assert (c.token, c.url, c.proxy, c.write_request_data, c.write_response_data) == ("", DEFAULT_URL, None, None,
                                                                                       None)
    assert (c.set_penalty_binary_polynomial, c.num_bits, c.version) == (False, 100000, "210601")
    assert all(getattr(c.parameters, name) is None for name in PARAMETERS)
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == DEFAULT_URL
    c.proxy = ""
    assert c.proxy == ""
    c.set_penalty_binary_polynomial = None
    assert c.set_penalty_binary_polynomial is False
    with pytest.raises(AttributeError):
        c.num_bits = 1
    # The fixed facts read on any object; a setting's setter hands back what it stored.
    C = cc.FujitsuDA3SolverClient
    assert (C.num_bits.fget(None), C.version.fget(5)) == (100000, "210601")
    assert C.url.fset(c, "http://127.0.0.1:1/da") == "http://127.0.0.1:1/da" and c.url == "http://127.0.0.1:1/da"
    assert C.set_penalty_binary_polynomial.fset(c, True) is True
    with pytest.raises(TypeError):
        cc.FujitsuDA3SolverClientParameters()
    with pytest.raises(TypeError):
        cc.FujitsuDA3SolverClientResult()


def test_parameter_values_and_refusals():
    p = cc.FujitsuDA3SolverClient().parameters
    p.penalty_coef = INT64_MAX
    p.time_limit_sec = -(2**63)
    p.num_run = True
    assert (p.penalty_coef, p.time_limit_sec, p.num_run) == (INT64_MAX, -(2**63), 1)
    for bad in (2**63, 1.5, None, "1"):
        with pytest.raises(TypeError):
            p.gs_level = bad
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError):
            p.target_energy = bad
    p.target_energy = 2
    assert p.target_energy == 2.0 and type(p.target_energy) is float
    # Dicts: None reads False, bytes keys are taken, the first of two equal keys wins, an int key refuses all.
    p.fixed_config = {"0": None, b"1": 1, "2": True}
    assert p.fixed_config == {"0": False, "1": True, "2": True}
    p.guidance_config = {"1": True, b"1": False}
    assert p.guidance_config == {"1": True}
    with pytest.raises(TypeError):
        p.guidance_config = {0: True}
    assert p.guidance_config == {"1": True}
    returned = p.guidance_config
    returned["1"] = False
    assert p.guidance_config == {"1": True}
    with pytest.raises(AttributeError):
        p.unknown = 1

    # A value whose truth changes the dict being read: the dict as given is stored.
    class Refills:
        def __bool__(self):
            given.clear()
            given.update({f"k{i}": False for i in range(6)})
            return True

    given = {str(i): True for i in range(8)}
    given["3"] = Refills()
    p.guidance_config = given
    assert p.guidance_config == {str(i): True for i in range(8)}


def test_docstrings():
    C = cc.FujitsuDA3SolverClient
    assert C.__doc__ == "A client class for using FujitsuDA3Solver.\n"
    assert C.solve.__doc__.count("Solves a given polynomial or matrix model.") == 1
    assert C.solve.__doc__.count("solve(self") == 10
    assert C.num_bits.__doc__ == "The number of available variables in Fujitsu Digital Annealer V3, which is 100000."
    assert cc.FujitsuDA3SolverClientParameters.time_limit_sec.__doc__.startswith("The upper limit of the execution")
    assert ".example" in cc.FujitsuDA3SolverClientParameters.__doc__
    assert cc.FujitsuDA3SolverClientResultTiming.solve_time.__doc__.startswith("The execution time of the")
    assert cc.FujitsuDA3SolverClientResultProgress.time.__doc__.startswith("Elapsed time from the start")


# ---- the exchange ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("prefix", ["/da", "/deep/er/da", ""])
def test_wire_paths_headers_and_no_health_check_while_polling(fake_service, prefix):
    svc = fake_service(routes(prefix))
    client = client_for(svc, prefix)
    client.parameters.fixed_config = {"3": True}
    client.parameters.num_run = 4
    client.parameters.target_energy = 1e-7
    client.parameters.time_limit_sec = 10
    result = client.solve(BinaryPoly({(0, 1): 2.0, (1,): -1.0}))
    reqs = svc.requests()
    assert [(r["method"], r["path"]) for r in reqs] == [
        ("GET", prefix + "/v1/healthcheck"), ("POST", prefix + "/v3/async/qubo/solve"),
        ("DELETE", prefix + "/v3/async/jobs/result/job-1"), ("DELETE", prefix + "/v3/async/jobs/result/job-1")]
    for r in reqs:
        assert r["headers_dict"]["accept"] == "application/json"
        assert r["headers_dict"]["x-api-key"] == "secret-token"
    assert reqs[1]["headers_dict"]["content-type"] == "application/json"
    assert reqs[2]["headers_dict"]["content-type"] == "application/json" and reqs[2]["body"] == ""
    body = reqs[1]["body"]
    assert body.startswith('{"fujitsuDA3":{"time_limit_sec":10,"target_energy":1e-7,"num_run":4,'
                           '"fixed_config":{"3":true}},"binary_polynomial":{"terms":[')
    assert json.loads(body)["binary_polynomial"]["terms"] == [
        {"coefficient": 2.0, "polynomials": [0, 1]}, {"coefficient": -1.0, "polynomials": [1]}]
    assert result.status == "Deleted"
    assert client.set_penalty_binary_polynomial is False


def test_answers_penalty_energies_progress_and_views(fake_service):
    svc = fake_service(routes(answer=result_answer(penalty_energy=0.25)))
    result = client_for(svc).solve(BinaryPoly({(0,): 1.0}))
    assert len(result) == 2
    assert [s.values for s in result] == [[1, 0], [0, 0, 1]]
    assert [s.energy for s in result.solutions] == [-1.5, 0.0]
    assert result[1].frequency == 1
    with pytest.raises(IndexError):
        result[2]
    with pytest.raises(TypeError):
        result[-1]
    assert [s.energy for s in result[::-1]] == [0.0, -1.5]
    assert result.penalty_energy == [0.25, None]
    (first, second) = result.progress
    assert (first.energy, first.penalty_energy, first.time) == (3.0, 1.0, 0.5)
    assert (second.penalty_energy, second.time) == (None, 1.0)
    timing = result.timing
    del result
    assert (timing.solve_time, timing.total_elapsed_time, timing()) == (150, 200, 150.0)


@pytest.mark.parametrize("answer, error, message", [
    ({"status": "Deleted"}, ValueError, 'QuboResponse does not have "qubo_solution" key.$'),
    ({"job_id": "x"}, RuntimeError, "^Missing the waiting job.$"),
    ({"status": "Deleted", "qubo_solution": {"result_status": True, "solutions": [],
                                             "progress": [{"energy": 1, "time": "1"}]}},
     ValueError, '"time" is missing from an element in the progress array.'),
    ({"status": "Deleted", "message": "job failed"}, RuntimeError, "^job failed$"),
    ({"status": "Deleted", "qubo_solution": {"result_status": True, "solutions": [
        {"energy": 1, "frequency": 1, "configuration": {"-1": True}}]}}, ValueError, "invalid variable index"),
])
def test_answer_errors(fake_service, answer, error, message):
    svc = fake_service(routes(answer=answer))
    with pytest.raises(error, match=message):
        client_for(svc).solve(BinaryPoly({(0,): 1.0}))


def test_no_result_is_no_error(fake_service):
    svc = fake_service(routes(answer={"status": "Deleted", "qubo_solution": {"result_status": False,
                                                                             "solutions": "ignored"}}))
    result = client_for(svc).solve(BinaryPoly({(0,): 1.0}))
    assert len(result) == 0 and result.penalty_energy == [] and result.progress == [] and list(result) == []


@pytest.mark.parametrize("status, body, message", [
    (503, "down", "^Failed to post a job in PostAsyncQuboSolve. Reason: 503: Service Unavailable$"),
    (404, "", "Reason: 404: Not Found$"),
    (599, "x", "Reason: 599: $"),
    (400, json.dumps({"error": {"code": "E400", "title": "Bad Request", "message": "missing terms"}}),
     "Reason: E400 Bad Request: missing terms$"),
])
def test_error_answers_keep_their_cause(fake_service, status, body, message):
    svc = fake_service(routes(solve=[{"status": status, "body": body}]))
    with pytest.raises(RuntimeError, match=message):
        client_for(svc).solve(BinaryPoly({(0,): 1.0}))


def test_closed_port_and_token_kept_out_of_messages(fake_service):
    svc = fake_service([])
    url = svc.url
    svc.close()
    client = cc.FujitsuDA3SolverClient(token="secret-token", url=url + "/da")
    with pytest.raises(RuntimeError) as info:
        client.solve(BinaryPoly({(0,): 1.0}))
    assert str(info.value).startswith("Health Check failed: ")
    assert "secret-token" not in str(info.value)


def test_dumps(fake_service, tmp_path):
    svc = fake_service(routes())
    client = client_for(svc)
    client.write_request_data = str(tmp_path / "request.json")
    client.write_response_data = str(tmp_path / "response.json")
    client.solve(BinaryPoly({(0,): 1.0}))
    assert (tmp_path / "request.json").read_text() == posted_body(svc)
    assert json.loads((tmp_path / "response.json").read_text()) == result_answer()
    assert "secret-token" not in (tmp_path / "request.json").read_text()
    client.write_response_data = str(tmp_path / "missing" / "response.json")
    before = len(svc.requests())
    with pytest.raises(RuntimeError, match="Failed to write file: "):
        client.solve(BinaryPoly({(0,): 1.0}))
    assert not [r for r in svc.requests()[before:] if r["method"] == "POST"]


def test_a_result_fetch_that_got_no_answer_is_sent_again(fake_service):
    # A DELETE of a job's result names the same job each time: a try that
    # brought no answer is made again, as a GET is, and the result arrives.
    svc = fake_service(routes(polls=[{"action": "drop"}, {"json": result_answer()}]))
    result = client_for(svc).solve(BinaryPoly({(0, 1): 2.0, (1,): -1.0}))
    deletes = [r["path"] for r in svc.requests() if r["method"] == "DELETE"]
    assert deletes == ["/da/v3/async/jobs/result/job-1"] * 2
    assert [s.energy for s in result] == [-1.5, 0.0]


def test_job_ids_are_encoded(fake_service):
    svc = fake_service(routes(job_id="a%2Fb%20c") + [])
    svc.set_routes([r if r["method"] != "POST" else {**r, "responses": [{"json": {"job_id": "a/b c"}}]}
                    for r in routes(job_id="a%2Fb%20c")])
    client_for(svc).solve(BinaryPoly({(0,): 1.0}))
    assert [r["target"] for r in svc.requests() if r["method"] == "DELETE"][0] == "/da/v3/async/jobs/result/a%2Fb%20c"
    svc.set_routes(routes(job_id="x", solve=[{"json": {"job_id": ".."}}]))
    with pytest.raises(RuntimeError, match="Invalid job ID"):
        client_for(svc).solve(BinaryPoly({(0,): 1.0}))


@pytest.mark.parametrize("answer, message", [
    (INVALID_JOB, "^Invalid job ID was used in the request.$"),
    ({"status": 500, "json": {"error": {"code": "E5", "title": "Boom", "message": "down"}}}, "^E5 Boom: down$"),
])
def test_a_failed_deletion_to_make_room_ends_the_submission_as_it_failed(fake_service, answer, message):
    # First a job of this client is left on the service (its result fetch failed), then a submission meets the
    # request limit, and the deletion of that finished job fails: its error is the submission's, unchanged.
    svc = fake_service(routes(job_id="mine", polls=[{"status": 500, "json": {}}]))
    client = client_for(svc)
    with pytest.raises(RuntimeError):
        client.solve(BinaryPoly({(0,): 1.0}))
    svc.set_routes([{"method": "GET", "path": "/da/v3/async/jobs", "responses": [{"json": {"job_status_list": [
                        {"job_id": "mine", "job_status": "Done", "start_time": "2020"}]}}]},
                    {"method": "DELETE", "path": "/da/v3/async/jobs/result/mine", "responses": [answer]}]
                   + routes(solve=[LIMIT, {"json": {"job_id": "job-1"}}]))
    before = len(svc.requests())
    with pytest.raises(RuntimeError, match=message):
        client.solve(BinaryPoly({(0,): 1.0}))
    made = [(r["method"], r["path"]) for r in svc.requests()[before:]]
    assert made.count(("POST", "/da/v3/async/qubo/solve")) == 1
    assert made[-1] == ("DELETE", "/da/v3/async/jobs/result/mine")


# ---- bodies: the ten overloads ----------------------------------------------------------------------------


def objective_and_constraints():
    objective = BinaryPoly({(): 2.0, (0,): 3.0, (1,): -1.5, (0, 1): 4.0})
    x0, x1 = BinaryPoly({(0,): 1.0}), BinaryPoly({(1,): 1.0})
    return objective, corvane.BinaryConstraints([K.equal_to(x0 + x1, 1) * 2.0])


def terms_of(body, key="binary_polynomial"):
    return {tuple(t.get("polynomials", ())): t["coefficient"] for t in json.loads(body)[key]["terms"]}


@pytest.mark.parametrize("apart", [False, True])
def test_constraints_folded_or_apart(fake_service, apart):
    svc = fake_service(routes())
    client = client_for(svc)
    client.set_penalty_binary_polynomial = apart
    objective, constraints = objective_and_constraints()
    client.solve(objective, constraints)
    body = posted_body(svc)
    if apart:
        assert terms_of(body) == {(): 2.0, (0,): 3.0, (1,): -1.5, (0, 1): 4.0}
        assert terms_of(body, "penalty_binary_polynomial") == {(): 2.0, (0,): -2.0, (1,): -2.0, (0, 1): 4.0}
        assert body.index('"binary_polynomial"') < body.index('"penalty_binary_polynomial"')
    else:
        assert terms_of(body) == {(): 4.0, (0,): 1.0, (1,): -3.5, (0, 1): 8.0}
        assert "penalty" not in body
    # Without constraints the switch is not read.
    client.solve(objective)
    assert "penalty" not in [r for r in svc.requests() if r["method"] == "POST"][-1]["body"]


@pytest.mark.parametrize("objective, constraints, sent", [
    # binary: the objective's terms, then the penalty's
    (BinaryPoly({(0, 1): 4.0, (2,): 1.0}), corvane.BinaryConstraints([K.equal_to(BinaryPoly({(3,): 1.0}), 1) * 1.5]),
     [((0, 1), 4.0), ((2,), 1.0), ((3,), -1.5), ((), 1.5)]),
    # Ising: the penalty 3 - 3 s_3 as 6 - 6 q_3 first, then the objective's binary terms (its constant merges)
    (IsingPoly({(0, 1): 1.0, (2,): 0.5}), corvane.IsingConstraints([K.equal_to(IsingPoly({(3,): 1.0}), 1) * 1.5]),
     [((), 6.5), ((3,), -6.0), ((0,), -2.0), ((1,), -2.0), ((0, 1), 4.0), ((2,), 1.0)]),
], ids=["binary", "ising"])
def test_a_folded_body_lists_the_terms_in_the_order_of_the_sum(fake_service, objective, constraints, sent):
    svc = fake_service(routes())
    client_for(svc).solve(objective, constraints)
    terms = json.loads(posted_body(svc))["binary_polynomial"]["terms"]
    assert [(tuple(t.get("polynomials", ())), t["coefficient"]) for t in terms] == sent


@pytest.mark.parametrize("poly, constraints", [(BinaryPoly, corvane.BinaryConstraints),
                                                (IsingPoly, corvane.IsingConstraints)], ids=["binary", "ising"])
@pytest.mark.parametrize("apart", [False, True])
def test_an_answer_may_name_a_variable_only_a_constraint_holds(fake_service, poly, constraints, apart):
    # Beyond the service's 100000 variables, the answer's indices are read up
    # to the last variable the body holds, the constraints' included.
    far = 150000
    answer = result_answer(configuration={"0": True, str(far): True})
    svc = fake_service(routes(answer=answer))
    client = client_for(svc)
    client.set_penalty_binary_polynomial = apart
    result = client.solve(poly({(0,): 1.0}), constraints([K.equal_to(poly({(far,): 1.0}), 1) * 1.0]))
    values = result[0].values
    assert len(values) == far + 1 and values[0] == values[far] == 1


def test_empty_penalty_and_ising_forms(fake_service):
    svc = fake_service(routes())
    client = client_for(svc)
    client.set_penalty_binary_polynomial = True
    s0 = IsingPoly({(0,): 1.0})
    result = client.solve(IsingPoly({(0, 1): 1.0}), corvane.IsingConstraints([K.equal_to(s0, 1) * 0.0]))
    body = posted_body(svc)
    assert body.endswith('"penalty_binary_polynomial":{"terms":[]}}')
    assert terms_of(body) == {(0, 1): 4.0, (0,): -2.0, (1,): -2.0, (): 1.0}
    assert [s.values for s in result] == [[1, -1], [-1, -1, 1]]


@pytest.mark.parametrize("model, args, sent, spins", [
    (BinaryIntPoly({(): 5}), (), {(): 5}, False),
    (IsingIntPoly({(0,): 1}), (), {(0,): 2, (): -1}, True),
    (BinaryMatrix([[1.0, 2.0], [0.0, 0.0]]), (1.5,), {(0,): 1.0, (0, 1): 2.0, (): 1.5}, False),
    (BinaryIntMatrix([[0, 0], [0, 3]]), (), {(1,): 3}, False),
    (IsingMatrix([[1.0]]), (0.5,), {(0,): 2.0, (): -0.5}, True),
    (IsingIntMatrix([[0, 1], [0, 0]]), (2,), {(0, 1): 4, (0,): -2, (1,): -2, (): 3}, True),
])
def test_model_overloads(fake_service, model, args, sent, spins):
    svc = fake_service(routes())
    result = client_for(svc).solve(model, *args)
    assert terms_of(posted_body(svc)) == sent
    assert result[0].values == ([1, -1] if spins else [1, 0])


def test_refused_inputs_send_nothing(fake_service):
    svc = fake_service(routes())
    client = client_for(svc)
    with pytest.raises(IndexError, match="Poly must be quadratic"):
        client.solve(BinaryPoly({(0, 1, 2): 1.0}))
    # refused before the change to binary variables makes 2^40 terms, with
    # constraints or without
    spins = [IsingPoly({(0,): 1.0}), IsingPoly({(1,): 1.0})]
    for ising in (IsingPoly({tuple(range(40)): 1.0}), IsingIntPoly({tuple(range(40)): 1})):
        with pytest.raises(IndexError, match="^Poly must be quadratic$"):
            client.solve(ising)
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        client.solve(IsingPoly({tuple(range(40)): 1.0}),
                     corvane.IsingConstraints([K.equal_to(spins[0] + spins[1], 0) * 2.0]))
    with pytest.raises(ValueError):
        client.solve(BinaryPoly({(0,): math.nan}))
    with pytest.raises(ValueError):
        client.solve(BinaryMatrix([[1.0]]), math.inf)
    with pytest.raises(OverflowError):
        client.solve(IsingIntMatrix([[0, 1], [0, 0]]), 2**31 - 1)
    x = BinaryPoly({(0,): 1.0})
    cubic = corvane.BinaryConstraints([K.equal_to(x * BinaryPoly({(1,): 1.0}) * BinaryPoly({(2,): 1.0}), 1) * 1.0])
    for apart in (False, True):
        client.set_penalty_binary_polynomial = apart
        with pytest.raises(RuntimeError):
            client.solve(x, cubic)
    with pytest.raises(TypeError):
        client.solve(BinaryIntPoly({(0,): 1}), corvane.BinaryConstraints())
    assert svc.requests() == []


@pytest.mark.parametrize("poly, constraints", [(BinaryPoly, corvane.BinaryConstraints),
                                               (IsingPoly, corvane.IsingConstraints)], ids=["binary", "ising"])
def test_folded_penalties_are_built_before_the_objective_is_refused(fake_service, poly, constraints):
    # Folded in, a penalty that cannot be built is the error, before a cubic
    # objective, of either kind.
    svc = fake_service(routes())
    client = client_for(svc)
    v = [poly({(i,): 1.0}) for i in range(4)]
    with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
        client.solve(poly({(0, 1, 2): 1.0}), constraints([K.equal_to(v[0] * v[1] * v[2] + v[3], 1) * 1.0]))
    assert svc.requests() == []


# ---- the solver's road -------------------------------------------------------------------------------------


def test_the_solver_renames_configuration_keys_to_the_variables_it_sends(fake_service):
    # x1, x2 and x5 go as variables 0, 1 and 2: sent as set, fixed_config
    # {"1": True} fixed x2, and the guidance for "5" named no variable.
    svc = fake_service(routes())
    c = client_for(svc)
    c.parameters.guidance_config = {"1": True, "5": False, "9": True}
    c.parameters.fixed_config = {"1": True}
    corvane.Solver(c).solve(corvane.BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))
    sent = json.loads(posted_body(svc))["fujitsuDA3"]
    assert sent["guidance_config"] == {"0": True, "2": False} and sent["fixed_config"] == {"0": True}
    assert c.parameters.fixed_config == {"1": True}
    c.solve(corvane.BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))  # the client's own road: as set
    assert json.loads(posted_body(svc))["fujitsuDA3"]["fixed_config"] == {"1": True}
    c.parameters.fixed_config = {"2": True, "002": False}
    with pytest.raises(ValueError, match="^fixed_config has two keys for variable 2$"):
        corvane.Solver(c).solve(corvane.BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))


@pytest.mark.parametrize("name", ["guidance_config", "fixed_config"])
def test_the_solver_leaves_out_keys_of_variables_between_or_below_the_models(fake_service, name):
    # The model has x1, x2 and x5 (sent as 0, 1 and 2). x0, x3 and x4 are not
    # in it: their keys name nothing that is sent, and must not be given a
    # neighbour's index. "1x" is no index (it does not name x1) and goes as it is.
    svc = fake_service(routes())
    c = client_for(svc)
    setattr(c.parameters, name, {"0": True, "3": False, "4": True, "5": True, "1x": False})
    corvane.Solver(c).solve(corvane.BinaryPoly({(1,): 1.0, (2, 5): -1.0, (5,): 2.0}))
    assert json.loads(posted_body(svc))["fujitsuDA3"][name] == {"2": True, "1x": False}


def test_size_limit_sends_nothing(fake_service):
    svc = fake_service(routes(answer=result_answer()))
    solver = corvane.Solver(client_for(svc))
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum number of bits of "
                                         "100000$"):
        solver.solve(BinaryPoly({(i,): 1.0 for i in range(100001)}))
    assert svc.requests() == []
    solver.solve(BinaryPoly({(i,): 1.0 for i in range(100000)}))
    assert len(json.loads(posted_body(svc))["binary_polynomial"]["terms"]) == 100000


def test_solver_binary_matrix_goes_as_polynomial_with_constant_and_pads(fake_service):
    # Row 2 is all zeros: no term names variable 2, and the answer leaves it out.
    svc = fake_service(routes(answer=result_answer()))
    solver = corvane.Solver(client_for(svc))
    assert type(solver.client) is cc.FujitsuDA3SolverClient
    result = solver.solve(BinaryMatrix([[1.0, -2.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.0]]), 0.5)
    assert terms_of(posted_body(svc)) == {(0,): 1.0, (0, 1): -2.0, (1,): 1.0, (): 0.5}
    assert [s.values for s in solver.client_result.solutions] == [[1, 0], [0, 0, 1]]
    assert sorted(s.values for s in solver.logical_result) == [[0, 0, 1], [1, 0, 0]]
    assert solver.execution_time == 150
    assert len(result) == 2
    assert solver.client_result.penalty_energy == [None, None]


@pytest.mark.parametrize("poly, model, unsent", [(BinaryPoly, corvane.BinaryQuadraticModel, 0),
                                                  (IsingPoly, corvane.IsingQuadraticModel, -1)])
@pytest.mark.parametrize("configuration", [{"0": False}, {}], ids=["one left out", "all left out"])
def test_solver_reads_an_answer_that_leaves_out_every_variable_as_unsent(fake_service, poly, model, unsent,
                                                                         configuration):
    # A constant objective and a constraint of weight 0: no variable is sent, and an empty configuration
    # answers as completely as one that names the variable.
    answer = result_answer()
    answer["qubo_solution"]["solutions"] = [{"energy": 0, "frequency": 3, "configuration": configuration}]
    svc = fake_service(routes(answer=answer))
    solver = corvane.Solver(client_for(svc))
    m = model(poly({(): 1.0}), K.equal_to(poly({(0,): 1.0}), 1) * 0.0)
    assert len(solver.solve(m)) == 0  # the variable unsent breaks x0 == 1
    solver.filter_solution = False
    result = solver.solve(m)
    assert [(dict(s.values), s.energy, s.is_feasible, s.frequency) for s in result] == [
        ({0: unsent}, 1.0, False, 3)]


@pytest.mark.parametrize("apart", [False, True])
def test_solver_ising_models_fold_from_matrix_and_follow_the_switch_from_polynomial(fake_service, apart):
    svc = fake_service(routes(answer=result_answer()))
    client = client_for(svc)
    client.set_penalty_binary_polynomial = apart
    solver = corvane.Solver(client)
    s0 = IsingPoly({(0,): 1.0})
    matrix_model = corvane.IsingQuadraticModel(IsingMatrix([[0.0, 1.0], [0.0, 0.0]]), K.equal_to(s0, 1) * 2.0)
    solver.filter_solution = False
    result = solver.solve(matrix_model)
    assert "penalty" not in posted_body(svc)
    assert [s.values for s in solver.client_result.solutions] == [[1, -1], [-1, -1, 1]]
    assert len(result) >= 1
    svc.set_routes(routes(answer=result_answer()))
    poly_model = corvane.IsingQuadraticModel(IsingPoly({(0, 1): 1.0}), K.equal_to(s0, 1) * 2.0)
    solver.solve(poly_model)
    assert ('"penalty_binary_polynomial"' in posted_body(svc)) == apart


def test_solver_integer_overflow_and_failures_keep_results(fake_service):
    svc = fake_service(routes(answer=result_answer()))
    solver = corvane.Solver(client_for(svc))
    solver.solve(BinaryIntPoly({(0,): 1, (1,): 1}))
    before = [s.values for s in solver.client_result.solutions]
    with pytest.raises(OverflowError):
        solver.solve(IsingIntMatrix([[0, 1], [0, 0]]), 2**31 - 1)
    svc.set_routes(routes(solve=[{"status": 500, "body": ""}]))
    with pytest.raises(RuntimeError, match="500: Internal Server Error"):
        solver.solve(BinaryIntPoly({(0,): 1}))
    assert [s.values for s in solver.client_result.solutions] == before


def test_ctrl_c_in_a_pause_ends_the_call_at_once():
    import os

    from _child import run_child
    fake_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake_service")
    out = run_child(f"""
        import signal, sys, time
        sys.path.insert(0, {fake_dir!r})
        from fake_service import FakeService
        from corvane import BinaryPoly
        from corvane.client import FujitsuDA3SolverClient
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the test run was started with
        limit = {{"status": 429, "json": {{"message": [{{"message": "Exceed limit of number of request."}}]}},
                 "action": "respond_then_sigint", "sigint_after": 0.3}}
        with FakeService([{{"method": "GET", "path": "*", "responses": [limit]}}]) as svc:
            client = FujitsuDA3SolverClient(url=svc.url)
            start = time.monotonic()
            try:
                client.solve(BinaryPoly())
                print("no error")
            except RuntimeError as e:
                print(type(e).__name__, e, time.monotonic() - start < 5)
            print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
            print(len(svc.requests()))
    """)
    assert out.splitlines() == ["RuntimeError KeyboardInterrupt True", "True", "1"]


@pytest.mark.parametrize("apart", [False, True])
def test_solver_integer_constraint_forms(fake_service, apart):
    svc = fake_service(routes(answer=result_answer()))
    client = client_for(svc)
    client.set_penalty_binary_polynomial = apart
    solver = corvane.Solver(client)
    solver.filter_solution = False
    x, y = BinaryIntPoly({(0,): 1}), BinaryIntPoly({(1,): 1})
    # Integer terms: the penalty (x + y - 1)^2 = 2xy - x - y + 1, weighted 3, in integers.
    solver.solve(corvane.BinaryIntConstraints([K.equal_to(x + y, 1) * 3]))
    body = posted_body(svc)
    if apart:
        assert terms_of(body) == {}
        assert list(json.loads(body)) == ["fujitsuDA3", "binary_polynomial", "penalty_binary_polynomial"]
        assert terms_of(body, "penalty_binary_polynomial") == {(0, 1): 6, (0,): -3, (1,): -3, (): 3}
    else:
        assert terms_of(body) == {(0, 1): 6, (0,): -3, (1,): -3, (): 3}
        assert '"coefficient":6,' in body
    # A lone integer constraint: a real objective, the integer penalty weighted 1.0.
    solver.solve(K.equal_to(x + y, 1))
    key = "penalty_binary_polynomial" if apart else "binary_polynomial"
    assert terms_of(posted_body(svc), key) == {(0, 1): 2.0, (0,): -1.0, (1,): -1.0, (): 1.0}
    assert '"coefficient":2.0,' in posted_body(svc)

"""ABSClient: settings, docstrings, the upload and polling exchange against the fake service, the decoding of
its result files and errors, and the solver's road through the client.

Every exchange waits `timeout` seconds (1 here) before its first poll and 1 s between polls, so each test
checks several things per exchange."""
import base64
import gc
import math
import subprocess
import sys
import textwrap
import time

import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly)
from corvane.client import (ABSClient, ABSClientParameters, ABSClientResult, ABSClientResultTiming,
                            ClientSolution)

from _abs_service import (PAGE, PAGE_CRLF, PASSWORD, RUNNING, SCRIPT, body, csv_rows, finished_32, form, multipart,
                          result_file, routes, service)
from _child import NOTED_CTRL_C, interrupt_child

DEFAULT_URL = "https://qubo-solver.abs.example"


def run_child(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


# ---- settings -----------------------------------------------------------------


def test_new_client_and_parameters_have_the_defaults():
    for c in (ABSClient(), ABSClient(""), ABSClient(url="", user_name="", password="")):
        assert (c.url, c.user_name, c.password, c.proxy) == (DEFAULT_URL, "", "", None)
        assert (c.write_request_data, c.write_response_data) == (None, None)
        p = c.parameters
        assert type(p) is ABSClientParameters
        assert (p.timeout, p.target_energy, p.word_size, p.arithmetic_precision, p.scale) == (10, None, None, None,
                                                                                                True)
        assert (c.version, c.num_bits) == ("20211117", 32768)
    c = ABSClient("x", "u", "p")
    assert (c.url, c.user_name, c.password) == ("x", "u", "p")
    assert ABSClient(password="p").url == DEFAULT_URL
    assert PASSWORD not in repr(ABSClient(password=PASSWORD))


@pytest.mark.parametrize("owner, name, value, expected, error", [
    ("client", "url", "http://a.example/abs", "http://a.example/abs", None),
    ("client", "url", "", None, (ValueError, "url is empty")),
    ("client", "url", None, None, (TypeError, None)),
    ("client", "proxy", "", "", None),
    ("client", "write_request_data", "", "", None),
    ("client", "write_response_data", "out.txt", "out.txt", None),
    ("client", "user_name", "", "", None),
    ("client", "password", b"raw", "raw", None),
    ("params", "timeout", 1, 1, None),
    ("params", "timeout", 100, 100, None),
    ("params", "timeout", True, 1, None),
    ("params", "timeout", 0, None, (ValueError, "time_out must be between 1 to 100")),
    ("params", "timeout", 101, None, (ValueError, "time_out must be between 1 to 100")),
    ("params", "timeout", -5, None, (ValueError, "time_out must be between 1 to 100")),
    ("params", "timeout", 1.5, None, (TypeError, None)),
    ("params", "target_energy", -2, -2.0, None),
    ("params", "target_energy", -2.5, -2.5, None),
    ("params", "word_size", 64, 64, None),
    ("params", "word_size", 24, None, (ValueError, "word_size must be 16, 32 or 64")),
    ("params", "word_size", 16.0, None, (TypeError, None)),
    ("params", "arithmetic_precision", 32, 32, None),
    ("params", "arithmetic_precision", 16, None, (ValueError, "arithmetic_precision must be 32 or 64")),
    ("params", "scale", 0, False, None),
    ("params", "scale", False, False, None),
    ("params", "scale", 2, True, None),
    ("params", "scale", -1, True, None),
    ("params", "scale", 0.0, None, (TypeError, None)),
])
def test_setting_conversions_and_checks(owner, name, value, expected, error):
    client = ABSClient()
    obj = client if owner == "client" else client.parameters
    before = getattr(obj, name)
    if error:
        with pytest.raises(error[0]) as info:
            setattr(obj, name, value)
        if error[1]:
            assert str(info.value) == error[1]
        assert getattr(obj, name) == before
    else:
        setattr(obj, name, value)
        got = getattr(obj, name)
        assert got == expected and type(got) is type(expected)


def test_read_only_members_and_classes_without_constructor():
    c = ABSClient()
    for name in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, 1)
    with pytest.raises(AttributeError):
        c.other = 1
    for cls in (ABSClientParameters, ABSClientResult, ABSClientResultTiming, ClientSolution):
        with pytest.raises(TypeError):
            cls()
    assert len([n for n in dir(corvane.client) if n == "ClientSolution"]) == 1


def test_parameters_view_writes_through_and_keeps_the_client_alive():
    p = ABSClient().parameters
    gc.collect()
    p.timeout = 7
    assert p.timeout == 7
    c = ABSClient()
    c.parameters.word_size = 16
    assert c.parameters.word_size == 16


def test_docstrings():
    assert ABSClient.__doc__ == "A class for using ABS client."
    assert ABSClientParameters.__doc__ == "A parameter class of ABS Corvane Annealing Engine client."
    assert ABSClientResultTiming.__doc__ == ("A class that provides various types of execution time-related "
                                             "information.")
    assert ABSClient.url.__doc__ == ("Set or get the API URL for ABS client.\nSet to " + DEFAULT_URL +
                                     " by default.\n\n:type: :obj:`str`\n")
    assert ABSClient.write_response_data.__doc__ == (
        "Set or get the file path to save response data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n")
    assert ABSClientParameters.timeout.__doc__ == (
        "Set the timeout in seconds.\nAn integer value ranging between 1 to 100 can be set.\n\n:type: :obj:`int`\n")
    assert ABSClientParameters.scale.__doc__.startswith("Set whether scale the model.\n")
    assert ABSClientResult.annealing_time_ms.__doc__.startswith("[Deprecated]")
    assert ABSClientResult.one_hot_row.__doc__ == ("Whether row-by-row one-hot constraints is detected or not.\n\n"
                                                   ":type: :obj:`bool`\n")
    assert ABSClientResultTiming.specified_time.__doc__.endswith(":obj:`float`\n        ")
    doc = ABSClient.solve.__doc__
    assert doc.count("Solves a given polynomial or matrix model.") == 1
    assert doc.index("solve(self: corvane.client.ABSClient, matrix: corvane.IsingIntMatrix") < doc.index("Solves")
    assert "from corvane.client import ABSClient" in doc and "client.parameters.timeout = 1" in doc


# ---- one full exchange ----------------------------------------------------------------


def test_times_are_read_with_their_point_under_a_decimal_comma_locale(fake_service, decimal_comma_locale):
    svc, client = service(fake_service, body(result_file("1" * 32, -6, actual="1.2345", tts="0.53")))
    t = client.solve(BinaryPoly({(0,): 1.0})).timing
    assert (t.actual_time, t.specified_time, t.time_to_solution) == (1.2345, 1.0, 0.53)


def test_full_exchange(fake_service, tmp_path):
    finished = result_file("101" + "0" * 29, -2147483646 // 2, markers="---One-Hot(Row-by-Row)---\n",
                           actual="1.2345")
    svc, client = service(fake_service, body(RUNNING), body(finished), prefix="/abs")
    client.write_request_data = str(tmp_path / "request.csv")
    client.write_response_data = str(tmp_path / "response.txt")
    client.parameters.target_energy = -1.0
    # 3 variables, uploaded as 32 rows; M = 2 gives s = floor((2^31 - 1) / 2).
    f = BinaryPoly({(0, 1): -2.0, (2,): 1.5, (): 0.5})
    start = time.monotonic()
    result = client.solve(f)
    assert time.monotonic() - start >= 2.0  # the wait, then one pause after the running answer

    upload, first, second = svc.requests()
    assert (upload["method"], upload["path"]) == ("POST", "/abs/solver/upload.cgi")
    assert [r["path"] for r in (first, second)] == ["/abs/result/ab12.txt"] * 2
    auth = "Basic " + base64.b64encode(("user:" + PASSWORD).encode()).decode()
    for r in (upload, first, second):
        assert r["headers_dict"]["authorization"] == auth
        assert "accept-encoding" not in r["headers_dict"] and "content-encoding" not in r["headers_dict"]
    parts = multipart(upload)
    assert [p[:3] for p in parts] == [("filename", "qubo.csv", "text/plain"), ("precision", None, None),
                                      ("runtime", None, None), ("target", None, None)]
    s = 1073741823
    csv = parts[0][3]
    rows = csv_rows(csv)
    assert rows[0] == "32,32" and len(rows) == 33
    assert rows[1] == "0,-2147483646," + ",".join(["0"] * 30)
    assert rows[3] == str(int(1.5 * s)) + "," + ",".join(["0"] * 29)
    assert rows[32] == "0"
    assert [p[3] for p in parts[1:]] == ["64", "1", str(math.trunc((-1.0 - 0.5) * s))]
    assert (tmp_path / "request.csv").read_text() == csv
    assert (tmp_path / "response.txt").read_text() == finished
    for path in ("request.csv", "response.txt"):
        assert PASSWORD not in (tmp_path / path).read_text()

    assert type(result) is ABSClientResult and len(result) == 1
    (solution,) = result.solutions
    assert solution.values == [1, 0, 1] + [0] * 29
    assert solution.energy == pytest.approx(-1073741823 / s + 0.5)
    assert solution.frequency == 1
    assert (result.one_hot_row, result.one_hot_column) == (True, False)
    t = result.timing
    assert type(t) is ABSClientResultTiming
    assert (t.actual_time, t.specified_time, t.time_to_solution) == (1.2345, 1.0, 0.5)
    assert result.annealing_time_ms == 1234 and t() == pytest.approx(1234.5)
    # Indexing hands out copies; slices and iteration the same solutions; items keep the result alive.
    assert result[0].values == solution.values
    with pytest.raises(IndexError):
        result[1]
    with pytest.raises(TypeError):
        result[-1]
    assert [x.values for x in result[::-1]] == [solution.values] == [x.values for x in result]
    item = result.solutions[0]
    del result, solution
    gc.collect()
    assert item.values[:3] == [1, 0, 1]


# ---- answers and failures ------------------------------------------------------------------

@pytest.mark.parametrize("case, upload, polls, values", [
    # A page with CRLF line ends names its result file the same way.
    ("crlf_page", body(PAGE_CRLF), [finished_32()], [1] * 32),
    # "FILE ERROR" with nothing after it is no error line: polling goes on.
    ("file_error_alone", body(PAGE), [body("FILE ERROR\n"), finished_32()], [1] * 32),
    ("bits_beyond_the_rows_kept", body(PAGE), [body(result_file("1" * 33, 0))], [1] * 33),
])
def test_answers_that_succeed(fake_service, case, upload, polls, values):
    svc, client = service(fake_service, *polls, upload=upload)
    result = client.solve(BinaryIntMatrix(2), 1)
    assert result[0].values == values
    assert len(svc.requests()) == 1 + len(polls)


@pytest.mark.parametrize("case, upload, polls, error, message, requests", [
    ("upload_404", {"status": 404, "body": "gone"}, [], RuntimeError, "404: Not Found", 1),
    ("upload_500", {"status": 500, "body": "x"}, [], RuntimeError, "500: Internal Server Error", 1),
    # The job may have been received: the upload is not sent again.
    ("upload_dropped", {"action": "drop"}, [], RuntimeError, "Response error", 1),
    ("page_without_script_line", body("<html>\n" + SCRIPT + " \n</html>\n"), [], ValueError, "no filename found", 1),
    # Exactly one white space after the comma; with none the line names no
    # file (the poll answer is there for a client that would read it anyway).
    ("page_without_space_after_comma", body(PAGE.replace('"GET", "', '"GET","')), [finished_32()], ValueError,
     "no filename found", 1),
    ("poll_503", body(PAGE), [{"status": 503, "body": "come back later"}], RuntimeError,
     "Service Unavailable response: come back later", 2),
    # Any answer outside 2xx ends the polling, even when a later poll would read the file.
    ("poll_404_before_the_file", body(PAGE), [{"status": 404, "body": "gone"}, finished_32()], RuntimeError,
     "Not Found response: gone", 2),
    ("poll_error_line", body(PAGE), [body("FILE ERROR: queue full\nmore")], RuntimeError,
     "FILE ERROR: queue full", 2),
    # Cut at a NUL, these messages lost the rest of the text.
    ("poll_503_nul", body(PAGE), [{"status": 503, "body": "later\0then"}], RuntimeError,
     "Service Unavailable response: later\\x00then", 2),
    ("poll_error_line_nul", body(PAGE), [body("FILE ERROR: a\0b\nmore")], RuntimeError, "FILE ERROR: a\\x00b", 2),
    # A GET is tried four times.
    ("poll_dropped", body(PAGE), [{"action": "drop"}], RuntimeError, "Response error", 5),
    ("no_runtime_line", body(PAGE), [body("[ABS QUBO Solver Terminated]\nResult: Energy=1 TimeToSolution=1s \n")],
     ValueError, "no runtime information in file", 2),
    ("no_result_line", body(PAGE), [body("[ABS QUBO Solver Terminated]\nRunTime: Actual=1s Specified=1s\n")],
     ValueError, "no result information in file", 2),
    ("no_final_solution", body(PAGE), [body(result_file("1", -1).replace("---Final Solution---\n", ""))],
     ValueError, "no spins information in file", 2),
    ("bad_bits", body(PAGE), [body(result_file("1" * 31 + "x", -1))], ValueError,
     "invalid spins information in file", 2),
    # a value is a 0 or a 1, not any other digit
    ("bits_with_a_two", body(PAGE), [body(result_file("1" * 31 + "2", -1))], ValueError,
     "invalid spins information in file", 2),
    ("bits_with_a_minus", body(PAGE), [body(result_file("-1" + "1" * 30, -1))], ValueError,
     "invalid spins information in file", 2),
])
def test_failed_exchanges(fake_service, case, upload, polls, error, message, requests):
    svc, client = service(fake_service, *polls, upload=upload)
    with pytest.raises(error) as info:
        client.solve(BinaryIntMatrix(2), 1)
    assert str(info.value) == message
    assert PASSWORD not in str(info.value)
    assert len(svc.requests()) == requests


def test_upload_and_polls_go_through_the_proxy(fake_service):
    svc = fake_service(routes(body(PAGE), finished_32(), prefix="/abs"))
    proxy = fake_service(proxy=True)
    client = ABSClient(svc.url + "/abs")
    client.parameters.timeout = 1
    client.proxy = proxy.url
    result = client.solve(BinaryIntPoly({(0,): 1}))
    assert type(result[0]) is ClientSolution and result[0].energy == -6
    assert [(q["method"], q["proxied"]) for q in proxy.requests()] == [("POST", True), ("GET", True)]
    assert [q["path"] for q in svc.requests()] == ["/abs/solver/upload.cgi", "/abs/result/ab12.txt"]


def test_refused_connection(fake_service):
    gone = fake_service()
    gone.close()
    with pytest.raises(RuntimeError, match="^Connection failed$"):
        ABSClient(gone.url, "u", PASSWORD).solve(BinaryPoly({(0,): 1.0}))


@pytest.mark.parametrize("case, setup, call, error, message", [
    ("invalid_url", lambda c, d: setattr(c, "url", "ftp://x"), lambda c: c.solve(BinaryPoly()), ValueError,
     "Invalid URL: ftp://x"),
    ("request_dump_dir_missing", lambda c, d: setattr(c, "write_request_data", str(d / "no" / "r.csv")),
     lambda c: c.solve(BinaryPoly()), RuntimeError, "Failed to write file: {d}/no/r.csv"),
    ("response_dump_dir_missing", lambda c, d: setattr(c, "write_response_data", str(d / "no" / "r.txt")),
     lambda c: c.solve(BinaryPoly()), RuntimeError, "Failed to write file: {d}/no/r.txt"),
    ("nan_constant", None, lambda c: c.solve(BinaryMatrix(2), math.nan), ValueError, "constant must be finite"),
    ("inf_cell", None, lambda c: c.solve(BinaryPoly({(0,): math.inf})), ValueError,
     "the matrix holds a non-finite coefficient"),
    ("nan_target", lambda c, d: setattr(c.parameters, "target_energy", math.nan), lambda c: c.solve(BinaryPoly()),
     ValueError, "target_energy must be finite"),
    # The target is checked first, before the cells are looked at.
    ("nan_target_and_word_size_too_small",
     lambda c, d: (setattr(c.parameters, "word_size", 16), setattr(c.parameters, "target_energy", math.nan)),
     lambda c: c.solve(BinaryIntPoly({(0,): 40000})), ValueError, "target_energy must be finite"),
    ("word_size_too_small", lambda c, d: setattr(c.parameters, "word_size", 16),
     lambda c: c.solve(BinaryIntPoly({(0,): 40000})), ValueError,
     "word_size 16 is too small for the matrix: a cell needs a word size of 32"),
    ("cubic", None, lambda c: c.solve(BinaryPoly({(0, 1, 2): 1.0})), ValueError,
     "argument poly must be quadratic equation"),
    # refused before the change to binary variables makes 2^40 terms
    ("ising_degree_40", None, lambda c: c.solve(IsingPoly({tuple(range(40)): 1.0})), ValueError,
     "argument poly must be quadratic equation"),
    ("poly_too_large", None, lambda c: c.solve(BinaryPoly({(32768,): 1.0})), ValueError, "problem size too large"),
    # credentials that would break the authorization header are refused, not sent
    ("user_with_line_feed", lambda c, d: setattr(c, "user_name", "u\r\nX-Injected: 1"),
     lambda c: c.solve(BinaryPoly({(0,): 1.0})), ValueError, "basic authentication contains a control character"),
    ("password_with_nul", lambda c, d: setattr(c, "password", "p\0q"), lambda c: c.solve(BinaryPoly({(0,): 1.0})),
     ValueError, "basic authentication contains a control character"),
    ("password_with_delete", lambda c, d: setattr(c, "password", "p\x7fq"),
     lambda c: c.solve(BinaryPoly({(0,): 1.0})), ValueError, "basic authentication contains a control character"),
])
def test_local_failures_send_nothing(fake_service, tmp_path, case, setup, call, error, message):
    svc, client = service(fake_service, finished_32())
    if setup:
        setup(client, tmp_path)
    with pytest.raises(error) as info:
        call(client)
    assert str(info.value) == message.format(d=tmp_path)
    assert svc.requests() == []


# The scale factor aims the target at 2^63 - 1, whose double is 2^63: a target
# dividing 2^63 lands there and was refused, while its negative was sent.
@pytest.mark.parametrize("target, scale, sent", [
    (2.0**33, True, str(2**63 - 1)),
    (2.0**40, True, str(2**63 - 1)),
    (-2.0**33, True, str(-2**63)),
    (2.0**33 * 1.0000001, True, None),
    (2.0**63, False, str(2**63 - 1)),
    (2.0**64, False, ValueError),
    (-2.0**64, False, ValueError),
])
def test_target_in_solver_units_at_the_range_ends(fake_service, target, scale, sent):
    svc, client = service(fake_service, finished_32())
    client.parameters.target_energy = target
    client.parameters.scale = scale
    client.parameters.word_size = 64
    matrix = BinaryMatrix([[1.0, 0.0], [0.0, 0.0]])
    if sent is ValueError:
        with pytest.raises(ValueError, match="target_energy in solver units lies outside the 64-bit integer range"):
            client.solve(matrix)
        assert svc.requests() == []
        return
    client.solve(matrix)
    got = int(form(svc.requests()[0])["target"])
    assert got == (int(sent) if sent is not None else math.trunc(target * math.floor(2.0**63 / target)))


# A word's negative end lies one further out than its positive end: -2^31 fits the 32-bit word
# chosen for it, and -2^15 the 16-bit word set.
@pytest.mark.parametrize("word_size, cell, header", [(None, -2**31, "32,32"), (16, -2**15, "32,16")])
def test_a_cell_at_the_negative_end_of_its_word_is_sent(fake_service, word_size, cell, header):
    svc, client = service(fake_service, finished_32())
    if word_size is not None:
        client.parameters.word_size = word_size
    client.solve(BinaryIntMatrix([[cell]]), 0)
    rows = csv_rows(form(svc.requests()[0])["filename"])
    assert rows[0] == header and rows[1].split(",")[0] == str(cell)


# A matrix with no cell of 1e-10 or more has no magnitude to scale to: only a target beyond the
# precision's range scales it, down, and the target and the energies read back are in those units.
@pytest.mark.parametrize("cells, target, scale", [
    ([[0.0, 0.0], [0.0, 0.0]], 4e9, 2147483647 / 4e9),
    ([[5e-11, 0.0], [0.0, -5e-11]], -1e12, 2147483647 / 1e12),
    ([[0.0, 0.0], [0.0, 0.0]], 3.5, 1.0),
    ([[5e-11, 0.0], [0.0, 0.0]], None, 1.0),
])
def test_a_matrix_without_magnitude_is_scaled_by_its_target_alone(fake_service, cells, target, scale):
    svc, client = service(fake_service, finished_32(energy=-6))
    client.parameters.word_size = 16  # precision 32: targets beyond 2^31 - 1 scale down
    if target is not None:
        client.parameters.target_energy = target
    result = client.solve(BinaryMatrix(cells))
    parts = form(svc.requests()[0])
    assert parts["precision"] == "32"
    rows = csv_rows(parts["filename"])
    assert rows[0] == "32,16" and all(set(row.split(",")) == {"0"} for row in rows[1:])
    assert int(parts["target"]) == (0 if target is None else math.trunc(target * scale))
    assert result.solutions[0].energy == pytest.approx(-6 / scale)


# The target goes with the model's constant taken off. A scale factor chosen by the target
# alone took it past the precision: 0 with a constant of -1e6 went as 32767000000.
@pytest.mark.parametrize("target", [0.0, 5.0])
@pytest.mark.parametrize("constant", [-1e6, 1e6])
def test_the_target_sent_with_a_constant_stays_within_the_precision(fake_service, target, constant):
    svc, client = service(fake_service, finished_32())
    client.parameters.word_size = 16  # precision 32
    client.parameters.target_energy = target
    client.solve(BinaryPoly({(): constant, (0,): 1.0}))
    parts = form(svc.requests()[0])
    scale = math.floor((2**31 - 1) / abs(target - constant))
    assert parts["precision"] == "32" and csv_rows(parts["filename"])[1].split(",")[0] == str(scale)
    assert int(parts["target"]) == math.trunc((target - constant) * scale)
    assert abs(int(parts["target"])) <= 2**31 - 1


@pytest.mark.parametrize("user_name, password", [("", ""), ("other", ""), ("", "other-password")])
def test_user_and_password_in_the_url_stay_without_both_settings(fake_service, user_name, password):
    # The settings replaced the URL's credentials even when not both were
    # set: nothing was sent (401 on every solve), and an answer quoting the
    # URL's password was shown with it.
    svc = fake_service(routes(body(PAGE), {"status": 503, "body": "echo " + PASSWORD}))
    client = ABSClient(svc.url.replace("http://", "http://user:" + PASSWORD + "@"), user_name, password)
    client.parameters.timeout = 1
    with pytest.raises(RuntimeError) as e:
        client.solve(BinaryPoly({(0, 1): 1.0}))
    assert PASSWORD not in str(e.value) and "***" in str(e.value)
    auth = "Basic " + base64.b64encode(("user:" + PASSWORD).encode()).decode()
    assert [r["headers_dict"].get("authorization") for r in svc.requests()] == [auth, auth]


# ---- Ising inputs -----------------------------------------------------------------------------


def test_ising_inputs_come_back_as_spins_with_offset_and_constant(fake_service):
    # J = 2 s0 s1 as an Ising matrix: the binary image is 8 q0 q1 - 4 q0 - 4 q1 + 2 (offset 2), so
    # c = 2 + 2.0; with scale off the cells are sent as they are.
    svc, client = service(fake_service, body(result_file("01" + "0" * 30, -4)))
    client.parameters.scale = False
    client.parameters.target_energy = -10.0
    client.password = ""  # basic authentication only with both user name and password
    m = IsingMatrix([[0.0, 2.0], [0.0, 0.0]])
    result = client.solve(m, 2.0)
    upload = svc.requests()[0]
    assert all("authorization" not in r["headers_dict"] for r in svc.requests())
    parts = form(upload)
    rows = csv_rows(parts["filename"])
    assert rows[0] == "32,16" and rows[1].startswith("-4,8,0") and rows[2].startswith("-4,0")
    assert parts["target"] == str(math.trunc(-10.0 - 4.0)) and parts["precision"] == "32"
    assert result[0].values == [-1, 1] + [-1] * 30
    assert result[0].energy == -4 + 4.0


@pytest.mark.parametrize("make", [
    lambda: IsingPoly({(0, 1): 2.0, (): 1.0}),
    lambda: IsingIntPoly({(0, 1): 2, (): 1}),
    lambda: (IsingIntMatrix([[0, 2], [0, 0]]), 1),
])
def test_ising_kinds(fake_service, make):
    svc, client = service(fake_service, body(result_file("10" + "1" * 30, -4)))
    client.parameters.scale = False
    args = make()
    result = client.solve(*args) if isinstance(args, tuple) else client.solve(args)
    assert result[0].values == [1, -1] + [1] * 30
    # The binary image's constant (2 + 1) is added back.
    assert result[0].energy == -4 + 3
    assert csv_rows(form(svc.requests()[0])["filename"])[1].startswith("-4,8,")


# ---- Ctrl-C --------------------------------------------------------------------------------


def test_a_ctrl_c_noted_before_the_first_request_sends_nothing(fake_service):
    # The interpreter notes a Ctrl-C and acts on it between its own steps. One
    # that came while the call wrote its request was acted on only after the
    # whole solve, a paid job sent and its answer lost.
    svc = fake_service(routes(body(PAGE), finished_32()))
    out = run_child(NOTED_CTRL_C + textwrap.dedent(f"""
        import functools, signal
        from corvane import BinaryPoly
        from corvane.client import ABSClient
        signal.signal(signal.SIGINT, signal.default_int_handler)
        client = ABSClient({svc.url!r})
        client.parameters.timeout = 5
        with_ctrl_c_noted(functools.partial(client.solve, BinaryPoly({{(0,): 1.0}})))
    """))
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["RuntimeError('KeyboardInterrupt')"]
    assert svc.requests() == []


def test_ctrl_c_during_the_wait_before_polling(fake_service):
    svc = fake_service(routes(body(PAGE), finished_32()))

    def waiting(child):
        assert len(svc.wait_for_requests(1, timeout=60)) == 1
        time.sleep(1.0)

    out = interrupt_child([sys.executable, "-c", textwrap.dedent(f"""
        import signal, sys, time
        from corvane import BinaryPoly
        from corvane.client import ABSClient
        def handler(signum, frame):
            print("handler ran")
        signal.signal(signal.SIGINT, handler)
        client = ABSClient({svc.url!r})
        client.parameters.timeout = 5
        start = time.monotonic()
        try:
            client.solve(BinaryPoly({{(0,): 1.0}}))
            print("no error")
        except RuntimeError as e:
            print(repr(e), round(time.monotonic() - start, 1))
        print(signal.getsignal(signal.SIGINT) is handler)
        sys.stdout.flush()
    """)], waiting)
    first, second = out.splitlines()
    text, seconds = first.rsplit(" ", 1)
    assert text == "RuntimeError('KeyboardInterrupt')"
    assert float(seconds) < 4.0
    assert second == "True"
    assert len(svc.requests()) == 1

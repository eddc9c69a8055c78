"""Text settings of the clients: what a setter or constructor takes must read
back as a str. Bytes that are not UTF-8 are refused when given, and the value
they would have replaced stays."""
import base64
import traceback

import pytest

import corvane.client as c
from corvane import IsingPoly

import _abs_service

NOT_UTF8 = b"\xff\xfe"


def settable_records():
    """Every client class made with its defaults, with the records it holds."""
    for name in sorted(dir(c)):
        cls = getattr(c, name)
        if not (isinstance(cls, type) and name.endswith("Client")):
            continue
        client = cls("before") if cls is c.ExternalProcessClient else cls()
        records = [client]
        while records:
            record = records.pop()
            yield f"{name}.{type(record).__name__}", record
            for attr in ("parameters", "outputs"):
                held = getattr(record, attr, None)
                if held is not None and type(held).__module__.startswith("corvane"):
                    records.append(held)


def test_no_setting_stores_text_it_cannot_read_back():
    checked = 0
    for where, record in settable_records():
        for attr in dir(type(record)):
            prop = getattr(type(record), attr)
            if not isinstance(prop, property) or prop.fset is None:
                continue
            # a text, and the keys of a flag dictionary
            for value in (NOT_UTF8, {NOT_UTF8: True}):
                before = getattr(record, attr)
                try:
                    setattr(record, attr, value)
                except UnicodeDecodeError:
                    checked += 1
                except (TypeError, ValueError, IndexError):  # numbers, names of choices
                    pass
                else:
                    getattr(record, attr)  # raised UnicodeDecodeError before the fix
                    continue
                assert getattr(record, attr) == before, (where, attr)
    # the addresses, credentials, proxies and file names of all clients, and
    # the Fujitsu flag dictionaries
    assert checked >= 30


TEXT_SETTINGS = [
    (lambda: c.ABSClient(), ("url", "user_name", "password", "write_request_data", "write_response_data")),
    (lambda: c.FujitsuDASolverClient(), ("url", "token", "proxy", "write_request_data")),
    (lambda: c.FujitsuDA3SolverClient(), ("url", "token", "proxy", "write_response_data")),
    (lambda: c.ToshibaClient(), ("proxy", "write_request_data")),
    (lambda: c.HitachiClient(), ("url", "token", "proxy")),
    (lambda: c.VeltrineClient(), ("url", "token", "proxy")),
    (lambda: c.DWaveClient(), ("url", "token", "proxy", "solver")),
    (lambda: c.GurobiClient(), ("write_solution",)),
    (lambda: c.GurobiClient().parameters, ("logfile", "prmfile", "node_file_dir", "tune_file")),
    (lambda: c.ExternalProcessClient("before").parameters, ("command",)),
]


@pytest.mark.parametrize("make, names", TEXT_SETTINGS)
def test_text_settings_take_str_bytes_and_bytearray(make, names):
    record = make()
    for name in names:
        value = {"write_solution": "/tmp/é.sol", "prmfile": "é.prm", "tune_file": "é.prm"}.get(name, "é/x")
        for given in (value, value.encode(), bytearray(value.encode())):
            setattr(record, name, given)
            assert getattr(record, name) == value, name
        with pytest.raises(UnicodeDecodeError):
            setattr(record, name, NOT_UTF8)
        assert getattr(record, name) == value, name


def test_gurobi_path_is_kept_for_every_client():
    first = c.GurobiClient()
    before = first.gurobi_path
    with pytest.raises(UnicodeDecodeError):
        first.gurobi_path = NOT_UTF8
    assert c.GurobiClient().gurobi_path == before


@pytest.mark.parametrize("cls, first, value", [
    (c.ABSClient, "url", "http://é.example/"), (c.FujitsuDASolverClient, "token", "é"),
    (c.FujitsuDA2SolverClient, "token", "é"), (c.FujitsuDA3SolverClient, "token", "é"),
    (c.ToshibaClient, "solver", "tsp"), (c.HitachiClient, "token", "é"), (c.VeltrineClient, "token", "é"),
    (c.DWaveClient, "token", "é"), (c.ExternalProcessClient, "command", "é"),
])
def test_constructors_take_utf8_bytes_and_refuse_others(cls, first, value):
    with pytest.raises(UnicodeDecodeError):
        cls(NOT_UTF8)
    made = cls(value.encode())
    record = made.parameters if cls is c.ExternalProcessClient else made
    assert getattr(record, first) == value


NOT_UTF8_SECRET = b"Zq7Kp4xW9mVb3T\xff-0123456789"


@pytest.mark.parametrize("give, position", [
    (lambda v: c.DWaveClient(token=v), 14),
    (lambda v: setattr(c.DWaveClient(), "proxy", b"http://user:" + v + b"@127.0.0.1:1"), 26),
    (lambda v: setattr(c.FujitsuDA3SolverClient(), "token", v), 14),
    (lambda v: setattr(c.ABSClient(), "password", v), 14),
    (lambda v: c.HitachiClient(v), 14),
], ids=["dwave-constructor", "dwave-proxy", "fujitsu-token", "abs-password", "hitachi-constructor"])
def test_refused_bytes_do_not_carry_the_secret(give, position):
    with pytest.raises(UnicodeDecodeError) as raised:
        give(NOT_UTF8_SECRET)
    e = raised.value
    shown = repr(e) + repr(e.args) + "".join(traceback.format_exception(e))
    assert b"Zq7Kp4" not in e.object and "Zq7Kp4" not in shown
    # the message is the one the text itself gives
    assert str(e) == f"'utf-8' codec can't decode byte 0xff in position {position}: invalid start byte"
    assert e.object[e.start:e.end] == b"\xff"


FILE_NAMES = [
    (lambda: c.ABSClient(), ("write_request_data", "write_response_data")),
    (lambda: c.FujitsuDASolverClient(), ("write_request_data", "write_response_data")),
    (lambda: c.FujitsuDA3SolverClient(), ("write_request_data", "write_response_data")),
    (lambda: c.ToshibaClient(), ("write_request_data", "write_response_data")),
    (lambda: c.HitachiClient(), ("write_request_data", "write_response_data")),
    (lambda: c.VeltrineClient(), ("write_request_data", "write_response_data")),
    (lambda: c.GurobiClient(), ("write_model", "write_solution")),
    (lambda: c.GurobiClient().parameters, ("logfile", "prmfile", "node_file_dir", "tune_file")),
]


@pytest.mark.parametrize("make, names", FILE_NAMES)
def test_file_names_with_a_nul_are_refused(make, names):
    # The system reads a file name up to its first NUL: "run\0.lp" passed the
    # extension check and wrote the file "run", and a dump went to another file.
    record = make()
    for name in names:
        good = {"write_model": "run.lp", "write_solution": "run.sol", "prmfile": "p.prm", "tune_file": "t.prm"}
        setattr(record, name, good.get(name, "dump.txt"))
        with pytest.raises(ValueError, match=f"^{name} contains a NUL character$"):
            setattr(record, name, "run\0" + good.get(name, "dump.txt"))
        assert getattr(record, name) == good.get(name, "dump.txt")


R = "\ufffd"


@pytest.mark.parametrize("raw, text", [
    (b"ok \xf0\x9f\x98\x80!", "ok \U0001F600!"),             # a four-byte character is kept whole
    (b"\xf4\x8f\xbf\xbf", "\U0010FFFF"),                     # the last code point
    (b"\xf4\x90\x80\x80", R * 4),                            # past the last code point
    (b"\xf0\x8f\xbf\xbf", R * 4),                            # an overlong form
    (b"\xc0\x80", R * 2),                                    # an overlong two-byte form (of NUL)
    (b"a\xc1\xbfb", "a" + R * 2 + "b"),                      # an overlong two-byte form (of U+007F)
    (b"\xe0\x80\xaf", R * 3),                                # an overlong three-byte form
    (b"\xc2\x80\xdf\xbf", "\u0080\u07ff"),                   # the first and last two-byte characters
    (b"a\xf0\x9f\x98", "a" + R * 3),                         # cut short by the end of the text
    (b"\xf0\x9f\x98\x80\xf0\x9f\x98", "\U0001F600" + R * 3),
    (b"\xed\xa0\x80", R * 3),                                # a surrogate
    (b"\xe2\x82\xac\xc3\xa9\xff", "\u20ac\u00e9" + R),
    (b"a\x00b\x00", "a\\x00b\\x00"),                      # a NUL, which ended the message
])
def test_answer_texts_in_errors_are_valid_utf8(fake_service, raw, text):
    # An error answer's body goes into the message as it came, every byte that is no part of a valid
    # UTF-8 sequence replaced by U+FFFD.
    svc = fake_service([{"method": "POST", "path": "/solve",
                         "responses": [{"status": 503, "body_base64": base64.b64encode(raw).decode()}]}])
    with pytest.raises(RuntimeError) as info:
        c.HitachiClient("t", svc.url).solve(IsingPoly({(0,): 1.0}))
    assert str(info.value) == "503 Service Unavailable\n" + text


def credential_classes():
    """Every client class whose constructor takes a token, a password or a proxy."""
    modules = [c] + ([c.ocean] if hasattr(c, "ocean") else [])
    found = []
    for module in modules:
        for name in sorted(dir(module)):
            cls = getattr(module, name)
            if isinstance(cls, type) and name.endswith("Client"):
                names = [k for k in ("token", "password", "proxy") if f"{k}: str" in (cls.__init__.__doc__ or "")]
                if names:
                    found.append(pytest.param(cls, names, id=name))
    return found


SECRET = "s3cr3t-credential"


# The binding library's message for arguments that match no signature wrote
# every value given, a credential among them, into the error and every log
# that records it: it lists the signatures and the arguments' types only.
@pytest.mark.parametrize("cls, names", credential_classes())
@pytest.mark.parametrize("call, shown_types", [
    (lambda cls, names: cls(**{k: SECRET for k in names}, url=5),
     lambda names: " kwargs: " + ", ".join([f"{k}=<str>" for k in names] + ["url=<int>"])),
    (lambda cls, names: cls(**{k: SECRET for k in names}, misspelt=""),
     lambda names: " kwargs: " + ", ".join([f"{k}=<str>" for k in names] + ["misspelt=<str>"])),
    (lambda cls, names: cls(*[SECRET] * 5), lambda names: " " + ", ".join(["<str>"] * 5)),
], ids=["wrong type", "unknown keyword", "too many"])
def test_a_constructor_call_that_fails_shows_no_credential(cls, names, call, shown_types):
    with pytest.raises(TypeError) as info:
        call(cls, names)
    shown = "".join(traceback.format_exception(info.value))
    assert SECRET not in shown
    # still the signature, as help() shows it
    parameters = cls.__init__.__doc__.split(", ", 1)[1].split(") -> None")[0]
    assert f"{cls.__name__}({parameters})" in str(info.value)
    # the type of every argument given, and of nothing else (the new object is not one)
    assert str(info.value).endswith("Invoked with:" + shown_types(names))


def credential_settings():
    """The settings of those classes that may hold a credential: a token, a password, and the addresses,
    in which a user and password may stand."""
    for param in credential_classes():
        cls, names = param.values
        for name in sorted(set(names) | {"url", "proxy"}):
            yield pytest.param(cls, name, id=f"{cls.__name__}.{name}")


# The same message for a value that a setter refuses: its type only.
@pytest.mark.parametrize("cls, name", list(credential_settings()))
@pytest.mark.parametrize("refused", [lambda s: s + "\ud800", lambda s: [s], lambda s: {s: 1}],
                         ids=["lone surrogate", "list", "dict"])
def test_a_setting_that_refuses_a_value_shows_no_credential(cls, name, refused):
    client = cls()
    before = getattr(client, name)
    value = f"http://user:{SECRET}@host.example" if name in ("url", "proxy") else SECRET
    with pytest.raises(TypeError) as info:
        setattr(client, name, refused(value))
    assert SECRET not in "".join(traceback.format_exception(info.value))
    assert str(info.value).endswith(f"Invoked with: <{type(refused(value)).__name__}>")
    assert getattr(client, name) == before


TOKEN = "t0ken-of-the-user"
_BASIC = base64.b64encode(f"user:{_abs_service.PASSWORD}".encode()).decode()


def _abs_client(url):
    client = c.ABSClient(url, "user", _abs_service.PASSWORD)
    client.parameters.timeout = 1
    return client


def _echoing(text):
    """Every request answered 401 with a body that quotes `text`, in the forms the clients read."""
    return [{"method": "*", "path": "*", "responses": [
        {"status": 401, "json": {"status": text, "message": text, "error": text}}]}]


def _echoing_job(text):
    """Every request answered 200: a job taken, and its result an error that quotes `text`."""
    return [{"method": "*", "path": "*", "responses": [
        {"json": {"job_id": "job-1", "status": "Deleted", "error": text, "message": text, "code": 500}}]}]


def _echoing_answer(text):
    """Every request answered 200 with a finished job whose only variable is named by `text`."""
    return [{"method": "*", "path": "*", "responses": [
        {"json": {"job_id": "job-1", "status": "Deleted", "qubo_solution": {"result_status": True, "solutions": [
            {"energy": 0, "frequency": 1, "configuration": {"-" + text: True}}]}}}]}]


def _echoing_job_list(text):
    """The job refused for the request limit, and the job list that request-limit handling reads quoting `text`."""
    return [{"method": "GET", "path": "/v2/async/jobs", "responses": [
                {"json": {"job_status_list": [{"job_id": "a", "job_status": text, "start_time": "1"}]}}]},
            {"method": "POST", "path": "*", "responses": [
                {"status": 429, "json": {"message": [{"message": "Exceed limit of number of request."}]}}]},
            {"method": "GET", "path": "*", "responses": [{"json": {}}]}]


# A service may quote the credentials it was sent in its error answer; the
# answer goes into the client's error, and so into every log that records it.
# An answer with a 2xx status can be quoted too: a job's result, a status
# text, the name of a variable.
@pytest.mark.parametrize("make, routes, secrets", [
    (lambda url: c.VeltrineClient(TOKEN, url), _echoing("rejected Bearer " + TOKEN), [TOKEN]),
    (lambda url: c.HitachiClient(TOKEN, url), _echoing("rejected Bearer " + TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDASolverClient(token=TOKEN, url=url), _echoing("rejected " + TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA2SolverClient(token=TOKEN, url=url), _echoing("rejected " + TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA3SolverClient(token=TOKEN, url=url), _echoing("rejected " + TOKEN), [TOKEN]),
    (lambda url: _abs_client(url),
     [{"method": "POST", "path": "/solver/upload.cgi", "responses": [{"body": _abs_service.PAGE}]},
      {"method": "GET", "path": "*", "responses": [{"status": 400, "body": "you sent Basic " + _BASIC + " with "
                                                    + _abs_service.PASSWORD}]}],
     [_BASIC, _abs_service.PASSWORD]),
    (lambda url: c.FujitsuDA2SolverClient(token=TOKEN, url=url), _echoing_job("rejected " + TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA3SolverClient(token=TOKEN, url=url), _echoing_job("rejected " + TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDASolverClient(token=TOKEN, url=url),
     [{"method": "*", "path": "*", "responses": [{"json": {"qubo_solution": {}, "status": "rejected " + TOKEN}}]}],
     [TOKEN]),
    (lambda url: c.FujitsuDASolverClient(token=TOKEN, url=url), _echoing_answer(TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA2SolverClient(token=TOKEN, url=url), _echoing_answer(TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA3SolverClient(token=TOKEN, url=url), _echoing_answer(TOKEN), [TOKEN]),
    (lambda url: c.FujitsuDA2SolverClient(token=TOKEN, url=url), _echoing_job_list("rejected " + TOKEN), [TOKEN]),
], ids=["veltrine", "hitachi", "fujitsu-v1", "fujitsu-v2", "fujitsu-v3", "abs", "fujitsu-v2-job", "fujitsu-v3-job",
        "fujitsu-v1-status", "fujitsu-v1-variable", "fujitsu-v2-variable", "fujitsu-v3-variable",
        "fujitsu-v2-job-list"])
def test_an_answer_that_quotes_a_credential_shows_it_masked(fake_service, make, routes, secrets):
    svc = fake_service(routes)
    with pytest.raises(Exception) as info:
        make(svc.url).solve(IsingPoly({(0,): 1.0}))
    shown = "".join(traceback.format_exception(info.value))
    for secret in secrets:
        assert secret not in shown
    assert "***" in str(info.value)


# The message is masked, not the answer: the answer is read as it came, and
# a credential that it wrote with JSON escapes shows decoded in the message.
@pytest.mark.parametrize("token, written, shown", [
    ('abc"defghijk', 'rejected abc\\"defghijk', "rejected ***"),
    ("abc/def+ghijk", "rejected abc\\/def+ghijk", "rejected ***"),
    ("abababab", "got ababababab", "got ***"),                      # overlapping occurrences, masked as one
    ("t0ken-of-the-user", "t0ken-of-the-user" * 100_000, "***"),  # a long answer, masked in one pass
    ("t0ken-xyz", "rejected t0ken-xyzt0ken-xyz", "rejected ***"),    # occurrences that touch, masked as one
    ("t0ken-xyz", "rejected t0ken-xyz t0ken-xyz", "rejected *** ***"),  # apart, each masked
], ids=["quote", "slash", "overlapping", "long", "touching", "apart"])
@pytest.mark.parametrize("make", [
    lambda token, url: c.VeltrineClient(token, url),
    lambda token, url: c.FujitsuDA2SolverClient(token=token, url=url),
], ids=["veltrine", "fujitsu-v2"])
def test_a_credential_is_masked_as_the_message_shows_it(fake_service, make, token, written, shown):
    body = '{"status": "%s", "message": "%s"}' % (written, written)
    svc = fake_service([{"method": "*", "path": "*", "responses": [
        {"status": 401, "body": body, "headers": {"Content-Type": "application/json"}}]}])
    with pytest.raises(Exception) as info:
        make(token, svc.url).solve(IsingPoly({(0,): 1.0}))
    assert token not in str(info.value)
    assert str(info.value).endswith(shown)

"""The ABS service as the fake service plays it in the tests: pages, result files, routes, and the reading of
a logged multipart upload."""
import base64

from corvane.client import ABSClient

PASSWORD = "s3cret-pw"
SCRIPT = '  xmlhttp.open("GET", "../result/ab12.txt");'
PAGE = "<html>\n<head>\n<script>\n" + SCRIPT + "\n</script>\n</head>\n</html>\n"
PAGE_CRLF = PAGE.replace("\n", "\r\n")
RUNNING = "[ABS QUBO Solver Running]\nplease wait\n"


def result_file(bits, energy, *, markers="", actual="1.2345", tts="0.5"):
    return (f"[ABS QUBO Solver Terminated]\nHeader: x\nRunTime: Actual={actual}s Specified=1s\n"
            f"Result: Energy={energy}/{energy} TimeToSolution={tts}s \n{markers}---Final Solution---\n{bits}\n"
            "trailing lines are not read\n")


def routes(upload, *polls, prefix=""):
    return [{"method": "POST", "path": prefix + "/solver/upload.cgi", "responses": [upload]},
            {"method": "GET", "path": prefix + "/result/ab12.txt", "responses": list(polls) or [{}]}]


def body(text, **extra):
    return dict(body=text, **extra)


def service(fake_service, *polls, upload=None, prefix=""):
    svc = fake_service(routes(upload or body(PAGE), *polls, prefix=prefix))
    client = ABSClient(svc.url + prefix, "user", PASSWORD)
    client.parameters.timeout = 1
    return svc, client


def multipart(entry):
    """The parts of a logged multipart request: [(name, filename, content type, data)], in order."""
    content_type = entry["headers_dict"]["content-type"]
    prefix = "multipart/form-data; boundary="
    assert content_type.startswith(prefix), content_type
    boundary = content_type[len(prefix):].encode()
    raw = base64.b64decode(entry["body_base64"])
    assert raw.endswith(b"--" + boundary + b"--\r\n")
    parts = []
    for chunk in raw.split(b"--" + boundary)[1:-1]:
        assert chunk.startswith(b"\r\n") and chunk.endswith(b"\r\n")
        head, data = chunk[2:-2].split(b"\r\n\r\n", 1)
        headers = dict(line.split(": ", 1) for line in head.decode().split("\r\n"))
        disposition = headers.pop("Content-Disposition")
        fields = dict(f.split("=", 1) for f in disposition.split("; ")[1:])
        assert disposition.startswith("form-data; ")
        parts.append((fields.pop("name").strip('"'), fields.pop("filename", "").strip('"') or None,
                      headers.pop("Content-Type", None), data.decode()))
        assert not fields and not headers
    return parts


def form(entry):
    return {name: data for name, _, _, data in multipart(entry)}


def csv_rows(text):
    lines = text.split("\n")
    assert lines[-1] == ""
    return lines[:-1]


def finished_32(energy=-6):
    return body(result_file("1" * 32, energy))

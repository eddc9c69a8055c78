"""A 2000-variable dense QUBO on a v2 (or, with --v3, the v3) Digital Annealer client against the fake service,
beside plain Python.

Run after building the module:  python bench/bench_fujitsu_exchange.py [--size N] [--repeat R] [--v3]

The v2 client sends the matrix as "qubo" rows; the v3 client sends it as a polynomial of about N^2 / 2 terms and
checks the service's health before the job POST only.

The fake service (tests/fake_service/fake_service.py, a child process on 127.0.0.1) accepts the job and answers
the first poll with a finished result of one solution over every variable. Timed, best of R:

- the client's own solve of a BinaryMatrix (health check, job POST, health check, DELETE, parsing);
- the same through Solver (model building and decoding added);
- plain Python making the same four requests with http.client and json: the body written with json.dumps, the
  exchange, and the answer parsed with json.loads, each phase apart.

Prints the times and the ratios plain Python / client.
"""
import argparse
import http.client
import json
import os
import random
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fake_service"))

import corvane  # noqa: E402
from corvane.client import FujitsuDA2SolverClient, FujitsuDA3SolverClient  # noqa: E402
from fake_service import FakeService  # noqa: E402


def best_of(fn, repeat):
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--v3", action="store_true")
    args = parser.parse_args()
    version = "v3" if args.v3 else "v2"
    n = args.size
    rng = random.Random(7)
    rows = [[0.0] * i + [rng.uniform(-1, 1) for _ in range(n - i)] for i in range(n)]
    answer = {"qubo_solution": {"result_status": True, "timing": {"solve_time": 1},
                                "solutions": [{"energy": -1.0, "frequency": 1,
                                               "configuration": {str(i): i % 2 == 0 for i in range(n)}}]},
              "status": "Deleted"}
    routes = [{"method": "GET", "path": "/da/v1/healthcheck", "responses": [{"json": {}}]},
              {"method": "POST", "path": f"/da/{version}/async/qubo/solve", "responses": [{"json": {"job_id": "j"}}]},
              {"method": "DELETE", "path": f"/da/{version}/async/jobs/result/j", "responses": [{"json": answer}]}]
    with FakeService(routes) as svc:
        client = (FujitsuDA3SolverClient if args.v3 else FujitsuDA2SolverClient)(token="t", url=svc.url + "/da")
        matrix = corvane.BinaryMatrix(rows)
        direct, result = best_of(lambda: client.solve(matrix), args.repeat)
        assert len(result[0].values) == n
        through, _ = best_of(lambda: corvane.Solver(client).solve(matrix), args.repeat)

        host = urllib.parse.urlsplit(svc.url)
        headers = {"Accept": "application/json", "X-Api-Key": "t"}

        def request(method, path, body=None):
            conn = http.client.HTTPConnection(host.hostname, host.port)
            h = dict(headers)
            if body is not None or (args.v3 and method == "DELETE"):
                h["Content-Type"] = "application/json"
            conn.request(method, path, body=body, headers=h)
            data = conn.getresponse().read()
            conn.close()
            return data

        def write():
            if args.v3:
                terms = [{"coefficient": r[j], "polynomials": [i] if i == j else [i, j]}
                         for i, r in enumerate(rows) for j in range(i, n) if r[j] != 0]
                return json.dumps({"fujitsuDA3": {}, "binary_polynomial": {"terms": terms}}, separators=(",", ":"))
            return json.dumps({"qubo_matrix": {"qubo": [{"qubo_row": r} for r in rows]},
                               "fujitsuDA2": {"expert_mode": False}}, separators=(",", ":"))

        body = write()

        def exchange():
            request("GET", "/da/v1/healthcheck")
            job = json.loads(request("POST", f"/da/{version}/async/qubo/solve", body))["job_id"]
            if not args.v3:
                request("GET", "/da/v1/healthcheck")
            return request("DELETE", f"/da/{version}/async/jobs/result/" + job)

        raw = exchange()

        def parse():
            doc = json.loads(raw)
            values = [0] * n
            for k, v in doc["qubo_solution"]["solutions"][0]["configuration"].items():
                values[int(k)] = int(v)
            return values

        t_write, _ = best_of(write, args.repeat)
        t_exchange, _ = best_of(exchange, args.repeat)
        t_parse, _ = best_of(parse, args.repeat)
        plain = t_write + t_exchange + t_parse
    print(f"{version}: dense QUBO {n} x {n}, body {len(body) / 1e6:.1f} MB, best of {args.repeat}")
    print(f"  client.solve(matrix)            {direct * 1e3:8.1f} ms")
    print(f"  Solver(client).solve(matrix)    {through * 1e3:8.1f} ms")
    print(f"  plain Python: write {t_write * 1e3:.1f} ms, exchange {t_exchange * 1e3:.1f} ms, "
          f"parse {t_parse * 1e3:.1f} ms, total {plain * 1e3:.1f} ms")
    print(f"  ratio plain / client.solve      x{plain / direct:.2f}")
    print(f"  ratio plain / Solver            x{plain / through:.2f}")


if __name__ == "__main__":
    main()

import os, corvane
from corvane import constraint as K
from corvane.client import ExternalProcessClient
T = "/tmp/fz2/extproc/t"
def script(name, body):
    p = os.path.join(T, name); open(p, "w").write("#!/bin/sh\n" + body); os.chmod(p, 0o755); return p
def cl(ans, name=None):
    c = ExternalProcessClient(script(name or ("r_" + ans.replace(" ", "_")[:50]), f"cat > {T}/road_in; echo '{ans}'\n")); c.parameters.timeout = 10000; return c
def text():
    try:
        t = open(T + "/road_in").read(); os.remove(T + "/road_in"); return t.split("\n")[:8]
    except FileNotFoundError: return None
def tr(name, f):
    try:
        r = f(); print(name, "->", r)
    except BaseException as e:
        print(name, "-> EXC", type(e).__name__, str(e)[:200])
    print("    text:", text())
x = [corvane.BinaryPoly({(i,): 1.0}) for i in range(5)]
xi = [corvane.BinaryIntPoly({(i,): 1}) for i in range(5)]
s = [corvane.IsingPoly({(i,): 1.0}) for i in range(5)]
def sol(c, *a, **flags):
    S = corvane.Solver(c)
    for k, v in flags.items(): setattr(S, k, v)
    r = S.solve(*a)
    return [(dict(sorted(q.values.items())), q.energy, q.is_feasible, q.frequency) for q in r], [(l.values, l.energy) for l in S.logical_result]
tr("weight0 constraint var", lambda: sol(cl("1 0"), corvane.BinaryQuadraticModel(x[0], K.equal_to(x[1], 1) * 0.0)))
tr("weight0 int", lambda: sol(cl("1 0"), corvane.BinaryIntQuadraticModel(xi[0], K.equal_to(xi[1], 1) * 0)))
tr("ising weight0", lambda: sol(cl("1 0"), corvane.IsingQuadraticModel(s[0], K.equal_to(s[1], 1) * 0.0)))
tr("cancelling objective", lambda: sol(cl("1 1 1"), x[0] + x[2] - x[2] + x[1] * 0.0))
tr("constant-only poly", lambda: sol(cl("1"), corvane.BinaryPoly(3.5)))
tr("constant-only ising", lambda: sol(cl("0"), corvane.IsingPoly(3.5)))
tr("empty poly", lambda: sol(cl("0"), corvane.BinaryPoly()))
tr("empty matrix", lambda: sol(cl("0"), corvane.BinaryMatrix(0), 1.5))
tr("sparse vars", lambda: sol(cl("1 1"), corvane.BinaryPoly({(1000,): 1.0, (5, 1000): -3.0})))
tr("ising matrix model + cons", lambda: sol(cl("1 0 0"), corvane.IsingQuadraticModel(corvane.IsingMatrix([[1.0, 2.0], [0, 0]]), 0.5, K.equal_to(s[0] + s[2], 0) * 2.0)))
tr("filter infeasible", lambda: sol(cl("1 1"), corvane.BinaryQuadraticModel(x[0], K.one_hot(x[0] + x[1]) * 1.0), filter_solution=True))
tr("no filter infeasible", lambda: sol(cl("1 1"), corvane.BinaryQuadraticModel(x[0], K.one_hot(x[0] + x[1]) * 1.0), filter_solution=False))
tr("cubic", lambda: sol(cl("1 1 1 1"), x[0] * x[1] * x[2] * 2.0))
tr("cubic ising", lambda: sol(cl("1 1 1 0"), s[0] * s[1] * s[2] * 2.0))
tr("less_equal", lambda: sol(cl("1 1 0 0"), corvane.BinaryQuadraticModel(x[0], K.less_equal(x[0] + x[1] + x[2], 1) * 1.0), filter_solution=False))
# size
big = corvane.BinaryPoly({(65535,): 1.0})
tr("65536 vars sizecheck", lambda: corvane.Solver(cl("1", "sz")).solve(corvane.BinaryPoly({(65536,): 1.0})))
# failures keep results
S = corvane.Solver(cl("1 0", "keep"))
S.solve(x[0] - x[1])
before = ([c.values for c in S.client_result], [l.values for l in S.logical_result])
S2c = cl("2 2", "bad")
for bad in [lambda: S.solve(x[0] * x[1] * x[2] * x[3] * x[4] + corvane.BinaryPoly({(70000,): 1.0}))]:
    try: bad()
    except Exception as e: print("fail ok", type(e).__name__)
print("kept", before == ([c.values for c in S.client_result], [l.values for l in S.logical_result]))
# solver's client copy
c = cl("1", "copy"); S = corvane.Solver(c); c.parameters.timeout = 0
print("solver copy unaffected:", S.client.parameters.timeout)
try: print(S.solve(x[0])[0].values)
except Exception as e: print("EXC", e)
S.client.parameters.timeout = 0
try: S.solve(x[0]); print("solver.client timeout 0 ignored", S.client.parameters.timeout)
except Exception as e: print("solver.client write-through:", e)

"""Minor embedding on the 512 x 512 King graph: corvane beside minorminer.

Build the driver first (a CMake tree with the benchmarks on), then run:

    cmake -S . -B build/bench -DCORVANE_BENCH=ON -DCORVANE_MODULE=OFF && cmake --build build/bench -j2
    python bench/bench_king_embedding.py [--driver build/bench/bench_king_embedding]
                                         [--limits 1000 10000] [--minorminer-timeout 600] [--only K16 grid25]

minorminer and networkx are needed here only (pip install minorminer networkx).

Graphs: complete graphs K_n (n = 16 ... 512), square grids 25^2 ... 50^2 and
random graphs G(600, 1000), G(1000, 2000), G(2000, 5000) (fixed seeds).
corvane embeds them as the Hitachi road does (its clique layout up to 512
variables, the time-bounded search beyond, at each limit); minorminer's
find_embedding runs on one networkx King graph of the same 512 x 512 grid.
One checker validates both answers (chains connected on the King graph,
disjoint, every logical edge between two touching chains) and counts the
share of logical edges realised. Printed: time, success or share realised,
mean and largest chain length, and corvane's attempts per second.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import time

import networkx as nx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIDE = 512


def king_graph():
    g = nx.Graph()
    for r in range(SIDE):
        for c in range(SIDE):
            v = r * SIDE + c
            for dr, dc in ((0, 1), (1, -1), (1, 0), (1, 1)):
                rr, cc = r + dr, c + dc
                if 0 <= rr < SIDE and 0 <= cc < SIDE:
                    g.add_edge(v, rr * SIDE + cc)
    return g


def adjacent(a, b):
    return a != b and abs(a // SIDE - b // SIDE) <= 1 and abs(a % SIDE - b % SIDE) <= 1


def check(edges, chains):
    """(valid, share of edges realised, mean chain length, largest chain)."""
    owner = {}
    for i, chain in enumerate(chains):
        if not chain:
            return False, 0.0, 0, 0
        for v in chain:
            if v in owner:
                return False, 0.0, 0, 0
            owner[v] = i
        sub = nx.Graph()
        sub.add_nodes_from(chain)
        sub.add_edges_from((a, b) for a in chain for b in chain if a < b and adjacent(a, b))
        if not nx.is_connected(sub):
            return False, 0.0, 0, 0
    touching = set()
    for v, i in owner.items():
        r, c = divmod(v, SIDE)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                w = (r + dr) * SIDE + (c + dc)
                if 0 <= r + dr < SIDE and 0 <= c + dc < SIDE and w in owner and owner[w] != i:
                    touching.add((min(i, owner[w]), max(i, owner[w])))
    done = sum((min(a, b), max(a, b)) in touching for a, b in edges)
    lengths = [len(ch) for ch in chains]
    return True, done / max(len(edges), 1), sum(lengths) / len(lengths), max(lengths)


def graphs():
    out = []
    for n in (16, 32, 64, 128, 256, 512):
        out.append((f"K{n}", n, list(nx.complete_graph(n).edges)))
    for side in (25, 32, 40, 50):
        g = nx.convert_node_labels_to_integers(nx.grid_2d_graph(side, side))
        out.append((f"grid{side}", side * side, list(g.edges)))
    for n, m, seed in ((600, 1000, 1), (1000, 2000, 2), (2000, 5000, 3)):
        g = nx.gnm_random_graph(n, m, seed=seed)
        out.append((f"G({n},{m})", n, list(g.edges)))
    return out


def run_corvane(driver, n, edges, limit):
    text = "".join(f"{a} {b}\n" for a, b in edges)
    started = time.perf_counter()
    done = subprocess.run([driver, str(n), str(limit)], input=text, capture_output=True, text=True, check=True)
    wall = time.perf_counter() - started
    answer = json.loads(done.stdout)
    return answer, wall


def run_minorminer(n, edges, target, timeout):
    import minorminer
    started = time.perf_counter()
    emb = minorminer.find_embedding(edges, target, timeout=timeout, random_seed=1)
    seconds = time.perf_counter() - started
    chains = [list(emb.get(i, [])) for i in range(n)] if emb else []
    return chains, seconds


def row(name, who, seconds, valid, share, mean, largest, extra=""):
    state = "invalid" if not valid else ("done" if share == 1.0 else f"{100 * share:.1f}% realised")
    print(f"{name:>12} {who:>16} {seconds:9.3f} s  {state:>16}  chains mean {mean:6.1f} max {largest:4d} {extra}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(ROOT, "build", "bench", "bench_king_embedding"))
    parser.add_argument("--limits", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--minorminer-timeout", type=float, default=600.0)
    parser.add_argument("--skip-minorminer", action="store_true")
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    target = None if args.skip_minorminer else king_graph()
    for name, n, edges in graphs():
        if args.only and name not in args.only:
            continue
        for limit in args.limits if n > 512 else args.limits[:1]:
            answer, wall = run_corvane(args.driver, n, edges, limit)
            valid, share, mean, largest = check(edges, answer["chains"])
            rate = f"{answer['attempts'] / answer['seconds']:.3g} attempts/s" if answer["attempts"] else "clique layout"
            row(name, f"corvane {limit} ms", answer["seconds"], valid, share, mean, largest, rate)
        if target is not None:
            chains, seconds = run_minorminer(n, edges, target, args.minorminer_timeout)
            if chains:
                valid, share, mean, largest = check(edges, chains)
            else:
                valid, share, mean, largest = True, 0.0, 0, 0
            row(name, "minorminer", seconds, valid, share, mean, largest)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the D-Wave solver tables of the embedding road.

The qubit graphs of "DW_2000Q_6", "DW_2000Q_VFYC_6" and "Advantage_system4.1"
are built here from the published layout rules of their chip families (a
16 x 16 Chimera grid, a Pegasus graph of size 16) less the qubits and
couplers the working solvers lack. The clique embeddings of every size up to
64 (2000Q) and 177 (Advantage) take a few fixed small entries and a triangle
in the 2000Q grid's last rows and columns; the other sizes come from
minorminer's busclique on the same graphs. Each chain is stored as the pairs
of a spanning tree of its qubits (a lone qubit q as (q, q)).

Every invariant the reader relies on is checked before anything is written.

Needs minorminer and dwave-graphs (or the older dwave-networkx), for this script only:
    pip install minorminer dwave-graphs
    python scripts/make_dwave_tables.py   # rewrites embedding/dwave_tables_data.{h,cpp}
"""
import math
import os
import sys
from collections import deque

try:
    import dwave.graphs as dnx
except ImportError:
    import dwave_networkx as dnx
import networkx as nx
from minorminer import busclique

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- graphs ------------------------------------------------------------------------------------

CHIMERA_MISSING_QUBITS = [43, 46, 524, 548, 1723, 1735, 1804]
CHIMERA_MISSING_COUPLERS = [(14, 22), (554, 556)]
PEGASUS_MISSING_QUBITS = [542, 1210, 1338, 2055, 3064, 3411, 3655, 4090, 5106, 5243, 5424, 5558, 5666]
PEGASUS_MISSING_COUPLERS = [(489, 4666), (939, 4684), (1151, 5060), (1184, 5586), (1241, 1256), (1829, 5454),
                            (1967, 3415), (2069, 5605), (2085, 3116), (2719, 3659), (2746, 3269), (3579, 3594),
                            (4637, 4638), (4856, 4857), (5060, 5061)]


def chimera_adjacency():
    """Neighbour lists of the full 16 x 16 x 4 Chimera grid: the couplers to the
    neighbouring cells first (above/below for half 0, left/right for half 1),
    then the four of the other half of the cell."""
    adj = [[] for _ in range(2048)]

    def q(row, col, half, idx):
        return 8 * (16 * row + col) + 4 * half + idx

    for row in range(16):
        for col in range(16):
            for half in range(2):
                for idx in range(4):
                    a = q(row, col, half, idx)
                    if half == 0:
                        if row > 0:
                            adj[a].append(q(row - 1, col, 0, idx))
                        if row < 15:
                            adj[a].append(q(row + 1, col, 0, idx))
                    else:
                        if col > 0:
                            adj[a].append(q(row, col - 1, 1, idx))
                        if col < 15:
                            adj[a].append(q(row, col + 1, 1, idx))
                    for j in range(4):
                        adj[a].append(q(row, col, 1 - half, j))
    return adj


def pegasus_adjacency():
    """Neighbour lists of the Pegasus graph of size 16 over all 5760 numbers."""
    m = 16
    shift_a = [2, 2, 2, 2, 10, 10, 10, 10, 6, 6, 6, 6]
    shift_b = [6, 6, 6, 6, 2, 2, 2, 2, 10, 10, 10, 10]

    def q(u, w, k, z):
        return ((u * m + w) * 12 + k) * (m - 1) + z

    edges = set()
    for u in range(2):
        for w in range(m):
            for k in range(12):
                for z in range(m - 1):
                    if z + 1 < m - 1:
                        edges.add((q(u, w, k, z), q(u, w, k, z + 1)))
                    if k % 2 == 0:
                        edges.add((q(u, w, k, z), q(u, w, k + 1, z)))
    # Vertical (0, w, k, z): column 12w + k, rows 12z + a(k) .. + 11. Horizontal
    # (1, w, k, z): row 12w + k, columns 12z + b(k) .. + 11.
    for w in range(m):
        for k in range(12):
            col = 12 * w + k
            for z in range(m - 1):
                rows = range(12 * z + shift_a[k], 12 * z + shift_a[k] + 12)
                for w2 in range(m):
                    for k2 in range(12):
                        row = 12 * w2 + k2
                        if row not in rows:
                            continue
                        for z2 in range(m - 1):
                            c0 = 12 * z2 + shift_b[k2]
                            if c0 <= col < c0 + 12:
                                edges.add((q(0, w, k, z), q(1, w2, k2, z2)))
    adj = [[] for _ in range(12 * 2 * m * (m - 1))]
    for a, b in sorted(edges):
        adj[a].append(b)
        adj[b].append(a)
    # The qubits without a vertical-horizontal coupler are not on the chip.
    for a in range(len(adj)):
        has_internal = any((a < 2880) != (b < 2880) for b in adj[a])
        if not has_internal:
            for b in adj[a]:
                adj[b].remove(a)
            adj[a] = []
    return adj


def remove(adj, qubits, couplers):
    adj = [list(x) for x in adj]
    for a in qubits:
        for b in adj[a]:
            adj[b].remove(a)
        adj[a] = []
    for a, b in couplers:
        adj[a].remove(b)
        adj[b].remove(a)
    return adj


def counts(adj):
    return sum(1 for x in adj if x), sum(len(x) for x in adj) // 2


def to_networkx(adj, family):
    if family == "chimera":
        g = dnx.chimera_graph(16, 16, 4)
    else:
        g = dnx.pegasus_graph(16)
    g.remove_edges_from([e for e in list(g.edges) if e[1] not in adj[e[0]]])
    g.remove_nodes_from([v for v in list(g.nodes) if not adj[v]])
    extra = [(a, b) for a in range(len(adj)) for b in adj[a] if a < b and not g.has_edge(a, b)]
    if extra:
        sys.exit(f"{family}: {len(extra)} couplers of the rule are not in dwave_networkx's graph")
    return g


# ---- cliques -----------------------------------------------------------------------------------

def tree_pairs(chain, adj):
    """The pairs of a spanning tree of the chain's qubits (breadth first from
    the smallest); a lone qubit q gives [(q, q)]."""
    chain = sorted(chain)
    if len(chain) == 1:
        return [(chain[0], chain[0])]
    members = set(chain)
    seen = {chain[0]}
    pairs = []
    todo = deque([chain[0]])
    while todo:
        a = todo.popleft()
        for b in sorted(adj[a]):
            if b in members and b not in seen:
                seen.add(b)
                pairs.append((a, b))
                todo.append(b)
    if seen != members:
        sys.exit(f"chain {chain} is not connected")
    return pairs


def triangle_2000q(k):
    t = math.ceil(k / 4)

    def q(row, col, half, idx):
        return 8 * (16 * row + col) + 4 * half + idx

    chains = []
    for v in range(k):
        b, i = divmod(v, 4)
        chain = [q(row, 15 - b, 0, i) for row in range(16 - t + b, 16)]
        chain += [q(16 - t + b, col, 1, i) for col in range(15 - b, 16)]
        chains.append(chain)
    return chains


def busclique_chains(graph, k):
    emb = busclique.busgraph_cache(graph).find_clique_embedding(k)
    if sorted(emb) != list(range(k)):
        sys.exit(f"busclique found no clique of {k}")
    return [list(emb[t]) for t in range(k)]


def trim_clique(chains, adj, qubits):
    """Drops chain qubits that no coupling needs until the clique holds
    `qubits` qubits: in chain order, from chains longer than the shortest, a
    qubit whose chain stays connected without it and still meets every other
    chain through a coupler (the smallest such qubit first)."""
    chains = [sorted(c) for c in chains]
    shortest = min(len(c) for c in chains)
    total = sum(len(c) for c in chains)

    def meets(c, d):
        return any(b in adj[a] for a in c for b in d)

    for t, chain in enumerate(chains):
        if total == qubits:
            break
        if len(chain) == shortest:
            continue
        for q in chain:
            rest = [x for x in chain if x != q]
            g = nx.Graph()
            g.add_nodes_from(rest)
            g.add_edges_from((a, b) for a in rest for b in adj[a] if b in g)
            if not nx.is_connected(g):
                continue
            if all(meets(rest, d) for w, d in enumerate(chains) if w != t):
                chains[t] = rest
                total -= 1
                break
    if total != qubits:
        sys.exit(f"a clique of {len(chains)} cannot be trimmed to {qubits} qubits")
    return chains


def check_clique(chains, adj, k, name):
    if len(chains) != k:
        sys.exit(f"{name} {k}: {len(chains)} chains")
    used = {}
    for t, chain in enumerate(chains):
        for q in chain:
            if q in used:
                sys.exit(f"{name} {k}: qubit {q} in chains {used[q]} and {t}")
            if not adj[q]:
                sys.exit(f"{name} {k}: qubit {q} is not on the chip")
            used[q] = t
    for t in range(k):
        for w in range(t):
            if not any(b in adj[a] for a in chains[t] for b in chains[w]):
                sys.exit(f"{name} {k}: chains {w} and {t} are not coupled")


def check_pairs(pairs, chain, adj, name):
    if len(pairs) > 16:
        sys.exit(f"{name}: a chain of {len(pairs)} pairs")
    qubits = sorted({x for p in pairs for x in p})
    if qubits != sorted(chain):
        sys.exit(f"{name}: the pairs do not cover the chain")
    if len(chain) > 1:
        if len(pairs) != len(chain) - 1 or any(b not in adj[a] for a, b in pairs):
            sys.exit(f"{name}: the pairs are no spanning tree")
        if not nx.is_connected(nx.Graph(pairs)):
            sys.exit(f"{name}: the pairs are no spanning tree")


def clique_list(name, sizes, fixed, adj, graph, check_adjs, trims=None):
    out = []
    for k in range(1, sizes + 1):
        chains = fixed(k)
        if chains is None:
            chains = busclique_chains(graph, k)
        if trims and k in trims:
            chains = trim_clique(chains, adj, trims[k])
        for a in check_adjs:
            check_clique(chains, a, k, name)
        pairs = [tree_pairs(c, adj) for c in chains]
        for c, p in zip(chains, pairs):
            check_pairs(p, c, adj, f"{name} {k}")
        out.append(pairs)
    return out


# ---- output ------------------------------------------------------------------------------------

def c_array(ctype, name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return f"extern const {ctype} {name}[{len(values)}] = {{\n" + "\n".join(lines) + "\n};\n"


def graph_arrays(prefix, adj):
    offsets, neighbours = [0], []
    for lst in adj:
        neighbours.extend(lst)
        offsets.append(len(neighbours))
    return {f"k{prefix}Offsets": ("std::uint32_t", offsets), f"k{prefix}Neighbors": ("std::int32_t", neighbours)}


def clique_arrays(prefix, cliques):
    pairs, chain_starts, clique_starts = [], [0], [0]
    for clique in cliques:
        for chain in clique:
            for a, b in chain:
                pairs.extend((a, b))
            chain_starts.append(len(pairs) // 2)
        clique_starts.append(len(chain_starts) - 1)
    return {f"k{prefix}Pairs": ("std::int32_t", pairs), f"k{prefix}ChainStarts": ("std::uint32_t", chain_starts),
            f"k{prefix}CliqueStarts": ("std::uint32_t", clique_starts)}


def main():
    chimera_full = chimera_adjacency()
    chimera = remove(chimera_full, CHIMERA_MISSING_QUBITS, CHIMERA_MISSING_COUPLERS)
    pegasus = remove(pegasus_adjacency(), PEGASUS_MISSING_QUBITS, PEGASUS_MISSING_COUPLERS)
    for name, adj, want in (("DW_2000Q_6", chimera, (2041, 5974)), ("DW_2000Q_VFYC_6", chimera_full, (2048, 6016)),
                            ("Advantage_system4.1", pegasus, (5627, 40279))):
        if counts(adj) != want:
            sys.exit(f"{name}: {counts(adj)} qubits and couplers, expected {want}")
        for a, lst in enumerate(adj):
            if a in lst or any(a not in adj[b] for b in lst) or len(set(lst)) != len(lst):
                sys.exit(f"{name}: neighbour list of {a} is not symmetric and simple")
    if chimera[0] != [128, 4, 5, 6, 7]:
        sys.exit(f"2000Q qubit 0 lists {chimera[0]}")
    if max(len(x) for x in pegasus) > 15 or max(len(x) for x in chimera_full) > 6:
        sys.exit("a qubit with too many neighbours")

    chimera_nx = to_networkx(chimera, "chimera")
    pegasus_nx = to_networkx(pegasus, "pegasus")

    def fixed_2000q(k):
        if k == 1:
            return [[30]]
        if k == 2:
            return [[0], [4]]
        if k == 3:
            return [[0, 4], [5, 1], [6, 2]]
        if 5 <= k <= 36:
            return triangle_2000q(k)
        return None

    def fixed_advantage(k):
        return {1: [[30]], 2: [[2955], [2940]], 3: [[2955], [2940], [45]]}.get(k)

    # The 2000Q list must hold on both 2000Q graphs; busclique runs on the one
    # with missing qubits so that it avoids them.
    cliques_2000q = clique_list("2000Q", 64, fixed_2000q, chimera, chimera_nx, (chimera, chimera_full))
    for k, clique in enumerate(cliques_2000q, 1):
        sizes = {len({x for p in chain for x in p}) for chain in clique}
        want = {1} if k <= 2 else {math.ceil(k / 4) + 1}
        if sizes != want:
            print(f"note: 2000Q clique {k} has chains of {sorted(sizes)} qubits (rule {want})", file=sys.stderr)
    # busclique's clique of 177 holds 2955 qubits, four more than the solver's
    # own stored entry of that size: chain qubits no coupling needs are dropped
    # until it holds as many.
    cliques_advantage = clique_list("Advantage", 177, fixed_advantage, pegasus, pegasus_nx, (pegasus,),
                                    trims={177: 2951})

    arrays = {}
    arrays.update(graph_arrays("Graph2000Q6", chimera))
    arrays.update(graph_arrays("Graph2000QVfyc6", chimera_full))
    arrays.update(graph_arrays("GraphAdvantage41", pegasus))
    arrays.update(clique_arrays("Cliques2000Q", cliques_2000q))
    arrays.update(clique_arrays("CliquesAdvantage", cliques_advantage))

    banner = "// Generated by scripts/make_dwave_tables.py; do not edit.\n"
    header = [banner, "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n",
              "namespace liborv::client::dwave::data {\n\n"]
    source = [banner, '#include "embedding/dwave_tables_data.h"\n\n', "namespace liborv::client::dwave::data {\n\n"]
    for name, (ctype, values) in arrays.items():
        header.append(f"inline constexpr std::size_t {name}Size = {len(values)};\n")
        header.append(f"extern const {ctype} {name}[{name}Size];\n")
        source.append(c_array(ctype, name, values))
        source.append("\n")
    header.append("\n}  // namespace liborv::client::dwave::data\n")
    source.append("}  // namespace liborv::client::dwave::data\n")
    with open(os.path.join(ROOT, "embedding", "dwave_tables_data.h"), "w") as f:
        f.write("".join(header))
    with open(os.path.join(ROOT, "embedding", "dwave_tables_data.cpp"), "w") as f:
        f.write("".join(source))
    total_2000q = sum(len(c) for cl in cliques_2000q for c in cl)
    total_adv = sum(len(c) for cl in cliques_advantage for c in cl)
    print(f"2000Q pairs {total_2000q}, Advantage pairs {total_adv}; "
          f"Advantage 177 uses {sum(len({x for p in c for x in p}) for c in cliques_advantage[-1])} qubits")


if __name__ == "__main__":
    main()

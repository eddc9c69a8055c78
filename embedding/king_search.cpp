/*
 * Places n logical variables on n chains and improves the placement by annealing. Initialize must
 * run first: it lays out the chains, weighs the links between them and sets a starting placement;
 * Anneal then runs stages that propose a move, compute its gain and apply it if accepted. A swap
 * changes only slot_of_variable and variable_of_slot, which stay inverse to each other, while a
 * chain-end move changes only vertex_chain, chains and chain_graph. Both feed their gain into
 * realised_edges. GetCouplers and ComputeChainInternalCouplers derive cached results from the
 * final state, which Initialize and Anneal clear.
 */
#include "embedding/king_search.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "embedding/random_engine.h"

namespace liborv::minor_embedding {

using Rng = SearchRandomEngine;

std::int64_t KingGraphSearch::SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void KingGraphSearch::Initialize(internal::UndirectedGraph logical) {
  const std::uint64_t n = logical.NumVertices();
  Graph g(n);
  g.Build(n);
  chain_graph = internal::UndirectedGraph(n);
  chains.assign(n, Chain{});
  vertex_chain.assign(Graph::kNumVertices, -1);
  track_up.assign(Graph::kNumVertices, -1);
  track_down.assign(Graph::kNumVertices, -1);
  // Row numbers grow downward. These links let ForEachChainVertex walk a chain from its top and
  // let ApplyChainEndMove find the new end of a shortened chain.
  for (std::uint32_t v = 0; v < Graph::kNumVertices; ++v) {
    for (std::uint32_t t : g.tracks[v]) {
      if (Graph::Row(t) == Graph::Row(v) + 1) track_down[v] = static_cast<std::int32_t>(t);
      if (Graph::Row(t) + 1 == Graph::Row(v)) track_up[v] = static_cast<std::int32_t>(t);
    }
  }

  // Chains: each vertex not yet reached opens the next slot (in index order,
  // so at its top vertex) and collects its component of the chain links.
  std::uint64_t open = 0;
  std::vector<std::uint32_t> todo;
  // The scan stops once n slots are open; vertices not reached by then stay at -1 and belong to no
  // chain.
  for (std::uint32_t v = 0; v < Graph::kNumVertices && open < n; ++v) {
    if (vertex_chain[v] >= 0) continue;
    const std::int32_t slot = static_cast<std::int32_t>(open++);
    Chain& c = chains[slot];
    c.top = c.bottom = v;
    todo.assign(1, v);
    vertex_chain[v] = slot;
    while (!todo.empty()) {
      const std::uint32_t x = todo.back();
      todo.pop_back();
      ++c.size;
      if (Graph::Row(x) < Graph::Row(c.top)) c.top = x;
      if (Graph::Row(x) > Graph::Row(c.bottom)) c.bottom = x;
      for (std::uint32_t y : g.chain_links.Neighbors(x)) {
        if (vertex_chain[y] < 0) {
          vertex_chain[y] = slot;
          todo.push_back(y);
        }
      }
    }
    has_long_chain |= c.size > 1;
  }
  tracks = std::move(g.tracks);

  // Weights between chains: one pass over the hardware edges counts the
  // couplers of each pair of chains; the pairs then enter the chain graph in
  // ascending order, so every slot lists its neighbours in ascending order.
  tsl::robin_map<std::uint64_t, std::int32_t, internal::PairKeyHash> counts;
  counts.reserve(8 * n);
  for (std::uint32_t v = 0; v < Graph::kNumVertices; ++v) {
    const std::int32_t cv = vertex_chain[v];
    if (cv < 0) continue;
    Graph::ForEachNeighbor(v, [&](std::uint32_t f, int) {
      const std::int32_t cf = vertex_chain[f];
      // The test f > v counts each hardware edge from its lower end only; couplers inside one
      // chain are left out.
      if (f > v && cf >= 0 && cf != cv) {
        ++counts[internal::PairKey(static_cast<std::uint32_t>(cv), static_cast<std::uint32_t>(cf))];
      }
    });
  }
  std::vector<std::pair<std::uint64_t, std::int32_t>> pairs(counts.begin(), counts.end());
  std::sort(pairs.begin(), pairs.end());
  chain_graph.ReserveEdges(pairs.size());
  // The key holds one slot in its upper 32 bits and the other in its lower 32 bits, so sorting the
  // keys orders the pairs by slot.
  for (const auto& [key, w] : pairs) {
    chain_graph.AddWeightedEdge(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), w);
  }

  slot_of_variable.assign(n, 0);
  variable_of_slot.assign(n, 0);
  logical_graph = std::move(logical);
  coupler_map.reset();
  chain_internal_couplers.reset();

  // Neighbour lists of lengths 2, 0 and 3 give the offsets 0, 2, 2, 5: variable 1 gets the empty
  // range [2, 2) and variable 2 the range [2, 5).
  logical_offsets.assign(n + 1, 0);
  logical_targets.clear();
  logical_targets.reserve(logical_graph.edge_count);
  for (std::uint32_t u = 0; u < n; ++u) {
    const auto& list = logical_graph.Neighbors(u);
    logical_targets.insert(logical_targets.end(), list.begin(), list.end());
    logical_offsets[u + 1] = static_cast<std::uint32_t>(logical_targets.size());
  }
  target_edges = 0;
  coupled_variables.clear();
  for (std::uint32_t u = 0; u < n; ++u) {
    // Each edge stands in the lists of both its ends; v >= u counts it once, the same rule as in
    // CountRealisedEdges, so the two totals can be compared.
    for (std::uint32_t v : logical_graph.Neighbors(u)) target_edges += v >= u;
    if (logical_graph.Degree(u) > 0) coupled_variables.push_back(u);
  }

  // Placement by degree: the most coupled variables on the best linked chains.
  std::vector<std::uint32_t> variables(n), slots(n);
  for (std::uint32_t i = 0; i < n; ++i) variables[i] = slots[i] = i;
  std::sort(variables.begin(), variables.end(),
            [&](std::uint32_t a, std::uint32_t b) { return logical_graph.Degree(a) > logical_graph.Degree(b); });
  std::sort(slots.begin(), slots.end(),
            [&](std::uint32_t a, std::uint32_t b) { return chain_graph.Degree(a) > chain_graph.Degree(b); });
  for (std::uint64_t j = 0; j < n; ++j) {
    slot_of_variable[variables[j]] = slots[j];
    variable_of_slot[slots[j]] = variables[j];
  }
  // With n no larger than the shorter grid side nothing is counted: all edges are taken as
  // realised and Anneal returns at once. This rests on the layout for such n letting all coupled
  // chains touch; if two did not, GetCouplers would report the edge as not found.
  realised_edges = n > std::min(Graph::kRows, Graph::kCols) ? CountRealisedEdges()
                                                            : static_cast<std::int32_t>(target_edges);
}

std::int32_t KingGraphSearch::CountRealisedEdges() const {
  std::int32_t count = 0;
  for (std::uint32_t u = 0; u < logical_graph.NumVertices(); ++u) {
    for (std::uint32_t v : logical_graph.Neighbors(u)) {
      if (v >= u && SlotsAdjacent(slot_of_variable[u], slot_of_variable[v])) ++count;
    }
  }
  return count;
}

void KingGraphSearch::Anneal(std::int64_t limit_ms, double t_start, double t_end) {
  if (realised_edges == static_cast<std::int32_t>(target_edges)) return;
  // Both caches describe the placement before the moves that follow. The early return above can
  // keep them because nothing has moved.
  coupler_map.reset();
  chain_internal_couplers.reset();
  // A quarter of the range leaves room for start + limit_ns. The limit is compared in milliseconds
  // before it is multiplied, so a huge value is capped instead of overflowing; zero or less
  // becomes 0, and the first stage still begins.
  constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max() / 4;
  const std::int64_t limit_ns =
      limit_ms <= 0 ? 0 : (limit_ms >= kMaxNs / 1000000 ? kMaxNs : limit_ms * 1000000);
  const std::int64_t start = clock();
  const std::int64_t deadline = start + limit_ns;
  std::int64_t stage_start = start;
  std::int64_t longest = 0;
  for (;;) {
    // The temperature follows the time used, not the number of stages, and is fixed for a whole
    // stage. With a limit of 10 s and a range of 1.0 to 0.1, a stage starting at 4 s runs at 1.0 -
    // 0.4 * 0.9 = 0.64.
    const double fraction =
        limit_ns > 0 ? std::clamp(static_cast<double>(stage_start - start) / static_cast<double>(limit_ns), 0.0, 1.0)
                     : 0.0;
    attempts_made += AnnealStage(t_start - fraction * (t_start - t_end), deadline);
    if (realised_edges == static_cast<std::int32_t>(target_edges) || Stopped()) return;
    const std::int64_t now = clock();
    longest = std::max(longest, now - stage_start);
    // Another stage starts only if one slightly longer than the longest so far would fit. With a
    // limit of 10 s and a longest stage of 2 s, 7.5 s used gives 9.9 and goes on, while 7.7 s
    // gives 10.1 and ends the search.
    if (static_cast<double>(limit_ns) > 1.2 * static_cast<double>(longest) + static_cast<double>(now - start) &&
        now < deadline) {
      stage_start = now;
      continue;
    }
    return;
  }
}

std::uint64_t KingGraphSearch::AnnealStage(double t, std::int64_t deadline_ns) {
  // Threshold k: accept a loss of k edges with probability 0.9 e^(-k/t).
  std::uint32_t accept[256];
  const double a = std::exp(-1.0 / t);
  double b = 0.9;
  // The probabilities are scaled to 32 bits so that accepting a move needs one integer comparison
  // and no exponential. At t = 1.0 entry 0 stands for 0.9 and entry 1 for about 0.33.
  for (auto& entry : accept) {
    entry = static_cast<std::uint32_t>(static_cast<std::int64_t>(b * 4294967295.0));
    b *= a;
  }
  const std::uint64_t n = NumVariables();
  // The product needs 64 bits: 262144 variables give 2^36 attempts.
  const std::uint64_t attempts = n * n;
  const std::int32_t target = static_cast<std::int32_t>(target_edges);
  for (std::uint64_t made = 0; made < attempts; ++made) {
    // The test comes at the end of each interval, so with 4096 a stage for n = 63 (3969 attempts)
    // never reads the clock and one for n = 64 reads it at its last attempt. The current attempt
    // has not been made yet, hence made and not made + 1.
    if (made % clock_interval == clock_interval - 1 && (clock() >= deadline_ns || Stopped())) return made;
    // One attempt in a hundred, on average, tries a chain-end move, the rest a swap. p and q then
    // hold (b, v) or (w, x), in the argument order of the matching Apply method. An attempt
    // without a proposal still counts towards the stage.
    const bool end_move = Rng::Below(100) == 0;
    std::int32_t gain;
    std::uint32_t p, q;
    if (end_move) {
      const auto move = ProposeChainEndMove();
      if (!move) continue;
      gain = move->gain;
      p = move->b;
      q = move->v;
    } else {
      const auto [found, g] = ProposeSwap(p, q);
      if (!found) continue;
      gain = g;
    }
    // A gain of zero or more uses entry 0, so even an improving move is accepted only with
    // probability 0.9. A loss of 3 uses entry 3; losses beyond 255 share the last entry.
    const std::uint32_t k = gain >= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int32_t>(-gain, 255));
    if (Rng::Next() > accept[k]) continue;
    if (end_move) {
      ApplyChainEndMove(p, q);
    } else {
      ApplySwap(p, q);
    }
    realised_edges += gain;
    if (realised_edges == target) return made + 1;
  }
  return attempts;
}

// Picks a swap that is sure to realise one chosen edge: w holds a chain touching that of u, and x
// is a logical neighbour of u, so after the exchange x sits next to u. Other edges may be lost,
// which SwapGain accounts for. w and x are meaningful only when the first result is true, since
// failed draws overwrite them too.
std::pair<bool, std::int32_t> KingGraphSearch::ProposeSwap(std::uint32_t& w, std::uint32_t& x) {
  if (coupled_variables.empty()) return {false, 0};
  for (int draw = 0; draw < kMaxProposalDraws; ++draw) {
    const std::uint32_t u = coupled_variables[Rng::Below(static_cast<std::uint32_t>(coupled_variables.size()))];
    const auto& linked = chain_graph.Neighbors(static_cast<std::uint32_t>(slot_of_variable[u]));
    if (linked.empty()) continue;
    w = variable_of_slot[linked[Rng::Below(static_cast<std::uint32_t>(linked.size()))]];
    const auto neighbours = LogicalNeighbors(u);
    // The list is not empty, because coupled_variables holds only variables with a neighbour.
    x = neighbours[Rng::Below(static_cast<std::uint32_t>(neighbours.size()))];
    // Here x already touches u, so there is nothing to exchange.
    if (w == x) continue;
    return {true, SwapGain(w, x)};
  }
  return {false, 0};
}

// Each term is +1 for an edge that becomes realised, -1 for one that is lost and 0 otherwise. The
// edge between w and x is skipped because the same two slots stay occupied by the same pair. A
// variable y that counts for both sides is visited twice and its two terms cancel.
std::int32_t KingGraphSearch::SwapGain(std::uint32_t w, std::uint32_t x) const {
  const std::uint64_t sw = slot_of_variable[w], sx = slot_of_variable[x];
  const auto& cw = chain_graph.Neighbors(static_cast<std::uint32_t>(sw));
  const auto& cx = chain_graph.Neighbors(static_cast<std::uint32_t>(sx));
  const auto lw = LogicalNeighbors(w);
  const auto lx = LogicalNeighbors(x);
  std::int32_t g = 0;
  // The same sum over whichever side is smaller: the chains next to the two
  // slots (testing logical adjacency) or the logical neighbours of the two
  // variables (testing chain adjacency).
  if (cw.size() + cx.size() <= lw.size() + lx.size()) {
    for (std::uint32_t q : cx) {
      const std::uint32_t y = variable_of_slot[q];
      if (y == w) continue;
      g += LogicallyAdjacent(w, y) - LogicallyAdjacent(x, y);
    }
    for (std::uint32_t q : cw) {
      const std::uint32_t y = variable_of_slot[q];
      if (y == x) continue;
      g += LogicallyAdjacent(x, y) - LogicallyAdjacent(w, y);
    }
  } else {
    for (std::uint32_t y : lw) {
      if (y == x) continue;
      g += SlotsAdjacent(sx, slot_of_variable[y]) - SlotsAdjacent(sw, slot_of_variable[y]);
    }
    for (std::uint32_t y : lx) {
      if (y == w) continue;
      g += SlotsAdjacent(sw, slot_of_variable[y]) - SlotsAdjacent(sx, slot_of_variable[y]);
    }
  }
  return g;
}

// Weights and chains belong to slots, so an exchange of variables leaves them untouched.
void KingGraphSearch::ApplySwap(std::uint32_t w, std::uint32_t x) {
  const std::uint64_t sw = slot_of_variable[w], sx = slot_of_variable[x];
  slot_of_variable[w] = sx;
  slot_of_variable[x] = sw;
  variable_of_slot[sx] = w;
  variable_of_slot[sw] = x;
}

std::optional<KingGraphSearch::EndMove> KingGraphSearch::ProposeChainEndMove() {
  if (!has_long_chain) return std::nullopt;
  const std::uint32_t n = static_cast<std::uint32_t>(NumVariables());
  for (int draw = 0; draw < kMaxProposalDraws; ++draw) {
    const std::uint32_t d = Rng::Below(n);
    // The giving chain must keep at least one vertex.
    if (chains[d].size < 2) continue;
    const std::uint32_t v = (Rng::Next() & 1) ? chains[d].top : chains[d].bottom;
    std::uint32_t candidates[4];
    std::uint32_t count = 0;
    for (std::uint32_t t : tracks[v]) {
      const std::int32_t c = vertex_chain[t];
      // Only an end of another chain may take v, so that the receiving chain stays one unbroken
      // run.
      if (c >= 0 && c != static_cast<std::int32_t>(d) && (chains[c].top == t || chains[c].bottom == t)) {
        candidates[count++] = t;
      }
    }
    if (count == 0) continue;
    const std::uint32_t b = candidates[Rng::Below(count)];
    return EndMove{ChainEndMoveGain(b, v), v, b};
  }
  return std::nullopt;
}

// The edge between B and D is left out because it is realised before and after: v touches b now,
// and afterwards v, as part of B, touches the vertex that was next to it in D. D therefore needs
// at least two vertices.
std::int32_t KingGraphSearch::ChainEndMoveGain(std::uint32_t b, std::uint32_t v) const {
  const std::int32_t big_b = vertex_chain[b], big_d = vertex_chain[v];
  const std::uint32_t var_b = variable_of_slot[big_b], var_d = variable_of_slot[big_d];
  // The chains around v other than B and D, each once, with the number of
  // v's neighbours in it (the couplers between v and that chain). A local
  // list of at most eight: no marks that a stale value could match.
  std::int32_t around[8];
  std::int32_t contacts[8];
  int count = 0;
  Graph::ForEachNeighbor(v, [&](std::uint32_t f, int) {
    const std::int32_t x = vertex_chain[f];
    if (x < 0 || x == big_b || x == big_d) return;
    for (int i = 0; i < count; ++i) {
      if (around[i] == x) {
        ++contacts[i];
        return;
      }
    }
    around[count] = x;
    contacts[count++] = 1;
  });
  std::int32_t gain = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t x = static_cast<std::uint32_t>(around[i]);
    const std::uint32_t var_x = variable_of_slot[x];
    if (LogicallyAdjacent(var_b, var_x) && !SlotsAdjacent(big_b, x)) ++gain;
    // D loses X when every coupler between them ends at v.
    if (LogicallyAdjacent(var_d, var_x) && chain_graph.Weight(static_cast<std::uint32_t>(big_d), x) == contacts[i]) {
      --gain;
    }
  }
  return gain;
}

// Must receive a pair as ProposeChainEndMove returns it, with v an end of a chain of two or more
// vertices. The caller adds the gain to realised_edges, and it has to be computed before this call
// changes the weights.
void KingGraphSearch::ApplyChainEndMove(std::uint32_t b, std::uint32_t v) {
  const std::int32_t big_b = vertex_chain[b], big_d = vertex_chain[v];
  Chain& cb = chains[big_b];
  Chain& cd = chains[big_d];
  // For a chain B in rows 3 to 5, a vertex v in row 2 becomes the new top and one in row 6 the new
  // bottom.
  if (Graph::Row(v) < Graph::Row(cb.top)) {
    cb.top = v;
  } else {
    cb.bottom = v;
  }
  ++cb.size;
  if (v == cd.top) {
    cd.top = static_cast<std::uint32_t>(track_down[v]);
  } else {
    cd.bottom = static_cast<std::uint32_t>(track_up[v]);
  }
  --cd.size;
  vertex_chain[v] = big_b;
  const std::uint32_t ub = static_cast<std::uint32_t>(big_b), ud = static_cast<std::uint32_t>(big_d);
  // Couplers from v to the rest of D were internal and now link B and D; those from v to B go the
  // other way. A coupler to a third chain X passes from D to B: two neighbours in X add 2 to the
  // weight of B and X and take 2 from that of D and X.
  Graph::ForEachNeighbor(v, [&](std::uint32_t f, int) {
    const std::int32_t x = vertex_chain[f];
    if (x < 0) return;
    if (x == big_d) {
      chain_graph.AddEdgeWeight(ub, ud, 1);
    } else if (x == big_b) {
      chain_graph.AddEdgeWeight(ud, ub, -1);
    } else {
      chain_graph.AddEdgeWeight(ub, static_cast<std::uint32_t>(x), 1);
      chain_graph.AddEdgeWeight(ud, static_cast<std::uint32_t>(x), -1);
    }
  });
}

std::vector<std::uint32_t> KingGraphSearch::ChainVertices(std::uint64_t slot) const {
  std::vector<std::uint32_t> out;
  out.reserve(chains[slot].size);
  ForEachChainVertex(slot, [&](std::uint32_t v) { out.push_back(v); });
  return out;
}

void KingGraphSearch::ComputeChainInternalCouplers() {
  // A chain has one vertex per row, so only consecutive vertices can be
  // King-graph neighbours (and a track's consecutive vertices always are).
  std::vector<std::vector<Coupler>> all(chains.size());
  for (std::uint64_t s = 0; s < chains.size(); ++s) {
    auto& list = all[s];
    list.reserve(chains[s].size);
    // -1 marks that no vertex has been seen yet, so a chain of three vertices yields two couplers
    // and a single vertex none.
    std::int64_t previous = -1;
    ForEachChainVertex(s, [&](std::uint32_t v) {
      if (previous >= 0) {
        const std::uint32_t p = static_cast<std::uint32_t>(previous);
        list.emplace_back(std::min(p, v), std::max(p, v));
      }
      previous = v;
    });
  }
  chain_internal_couplers = std::move(all);
}

void KingGraphSearch::BuildCouplerMap() {
  tsl::robin_map<std::uint64_t, Coupler, internal::PairKeyHash> map;
  map.reserve(logical_graph.edge_count / 2 + NumVariables());
  for (std::uint32_t i = 0; i < Graph::kNumVertices; ++i) {
    const std::int32_t ci = vertex_chain[i];
    if (ci < 0) continue;
    const std::uint32_t a = variable_of_slot[ci];
    // Vertices are visited in ascending order and try_emplace keeps the first entry, so the
    // representative is the chain's lowest-numbered vertex.
    map.try_emplace(internal::PairKey(a, a), Coupler{i, i});
    Graph::ForEachNeighbor(i, [&](std::uint32_t j, int) {
      const std::int32_t cj = vertex_chain[j];
      if (j <= i || cj < 0 || cj == ci) return;
      const std::uint32_t b = variable_of_slot[cj];
      if (!LogicallyAdjacent(a, b)) return;
      // The vertex on the smaller variable's chain is stored first. With i on the chain of a = 7
      // and j on that of b = 3 the entry is {j, i}; GetCouplers(3, 7) returns it as it is and
      // GetCouplers(7, 3) turns it round.
      map.try_emplace(internal::PairKey(a, b), a < b ? Coupler{i, j} : Coupler{j, i});
    });
  }
  coupler_map = std::move(map);
}

std::pair<bool, Coupler> KingGraphSearch::GetCouplers(std::uint32_t a, std::uint32_t b) {
  // The map is built on the first request and reused until Anneal or Initialize clears it, so
  // lookups belong after the search.
  if (!coupler_map) BuildCouplerMap();
  if (a != b && !LogicallyAdjacent(a, b)) throw std::invalid_argument("Input vertices are not adjacent");
  const auto it = coupler_map->find(internal::PairKey(a, b));
  if (it == coupler_map->end()) return {false, Coupler{kNoVariable, kNoVariable}};
  const Coupler c = it->second;
  return {true, a <= b ? c : Coupler{c.second, c.first}};
}

}  // namespace liborv::minor_embedding

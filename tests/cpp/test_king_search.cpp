// The King-graph embedding search and the embedding of a model through it:
// layout and placement, incremental bookkeeping against a recount, the move
// gains against the change they cause, the stopping rules, and the physical
// polynomial, chain strength and read-back of the searched record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "embedding/king_embedding.h"
#include "embedding/king_search.h"
#include "embedding/random_engine.h"
#include "poly_test_helpers.h"

namespace {

using namespace liborv;
using namespace liborv::minor_embedding;
using corvane_test::Make;
using G = MachineKingGraph;
using Rng = SearchRandomEngine;

// A clock that the test moves: every read advances it by `step` nanoseconds.
struct FakeClock {
  static inline std::int64_t now = 0;
  static inline std::int64_t step = 0;
  static inline int reads = 0;
  static std::int64_t Read() {
    ++reads;
    return now += step;
  }
  static void Reset(std::int64_t step_ns) {
    now = 0;
    step = step_ns;
    reads = 0;
  }
};

internal::UndirectedGraph RandomGraph(std::uint32_t n, std::uint32_t edges, std::uint64_t seed) {
  Rng::SetStateForTesting(seed);
  internal::UndirectedGraph g(n);
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (seen.size() < edges) {
    std::uint32_t a = Rng::Below(n), b = Rng::Below(n);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    if (seen.insert({a, b}).second) g.AddEdge(a, b);
  }
  return g;
}

internal::UndirectedGraph Ring(std::uint32_t n) {
  internal::UndirectedGraph g(n);
  for (std::uint32_t i = 0; i < n; ++i) g.AddEdge(i, (i + 1) % n);
  return g;
}

// Everything the search keeps incrementally, recounted from its chains.
void ExpectConsistent(const KingGraphSearch& s) {
  const std::uint64_t n = s.NumVariables();
  std::vector<std::int32_t> owner(G::kNumVertices, -1);
  for (std::uint64_t slot = 0; slot < n; ++slot) {
    const auto chain = s.ChainVertices(slot);
    ASSERT_EQ(chain.size(), s.chains[slot].size);
    ASSERT_EQ(chain.back(), s.chains[slot].bottom);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      owner[chain[i]] = static_cast<std::int32_t>(slot);
      if (i > 0) {
        ASSERT_EQ(G::Row(chain[i]), G::Row(chain[i - 1]) + 1);
        ASSERT_TRUE(G::Adjacent(chain[i], chain[i - 1]));
      }
    }
    ASSERT_EQ(s.variable_of_slot[s.slot_of_variable[s.variable_of_slot[slot]]], s.variable_of_slot[slot]);
  }
  ASSERT_EQ(owner, s.vertex_chain);
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> weights;
  for (std::uint32_t v = 0; v < G::kNumVertices; ++v) {
    G::ForEachNeighbor(v, [&](std::uint32_t f, int) {
      if (f > v && owner[v] >= 0 && owner[f] >= 0 && owner[v] != owner[f]) {
        const auto a = static_cast<std::uint32_t>(std::min(owner[v], owner[f]));
        const auto b = static_cast<std::uint32_t>(std::max(owner[v], owner[f]));
        ++weights[{a, b}];
      }
    });
  }
  std::uint64_t listed = 0;
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b : s.chain_graph.Neighbors(a)) {
      ++listed;
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      ASSERT_EQ(s.chain_graph.Weight(a, b), weights[key]);
    }
  }
  ASSERT_EQ(listed, 2 * weights.size());
  ASSERT_EQ(s.chain_graph.edge_count, 2 * weights.size());
  ASSERT_EQ(s.realised_edges, s.CountRealisedEdges());
}

TEST(KingGraphSearch, InitializeLaysOutAndPlaces) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(513, 900, 7));
  ASSERT_EQ(s.chains.size(), 513u);
  for (std::uint32_t c = 0; c < 512; ++c) {
    EXPECT_EQ(s.chains[c].top, G::At(0, c));
    EXPECT_EQ(s.chains[c].size, c == 255 ? 256u : 512u);
  }
  EXPECT_EQ(s.chains[512].size, 256u);
  EXPECT_EQ(G::Row(s.chains[512].top), 256u);
  EXPECT_EQ(s.target_edges, 900u);
  // The most coupled variable sits on the best linked slot.
  std::uint32_t top_variable = 0, top_slot = 0;
  for (std::uint32_t i = 0; i < 513; ++i) {
    if (s.logical_graph.Degree(i) > s.logical_graph.Degree(top_variable)) top_variable = i;
    if (s.chain_graph.Degree(i) > s.chain_graph.Degree(top_slot)) top_slot = i;
  }
  EXPECT_EQ(s.chain_graph.Degree(static_cast<std::uint32_t>(s.slot_of_variable[top_variable])),
            s.chain_graph.Degree(top_slot));
  ExpectConsistent(s);
}

TEST(KingGraphSearch, EveryMoveKeepsTheBookkeepingAndItsGain) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(700, 1500, 11));
  Rng::SetStateForTesting(12345);
  int end_moves = 0, swaps = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t before = s.CountRealisedEdges();
    if (step % 3 == 0) {
      const auto move = s.ProposeChainEndMove();
      ASSERT_TRUE(move.has_value());
      s.ApplyChainEndMove(move->b, move->v);
      ASSERT_EQ(s.CountRealisedEdges() - before, move->gain) << step;
      s.realised_edges += move->gain;
      ++end_moves;
    } else {
      const std::uint32_t w = Rng::Below(700), x = Rng::Below(700);
      if (w == x) continue;
      const std::int32_t gain = s.SwapGain(w, x);
      s.ApplySwap(w, x);
      ASSERT_EQ(s.CountRealisedEdges() - before, gain) << step;
      s.realised_edges += gain;
      ++swaps;
    }
    if (step % 500 == 0) ExpectConsistent(s);
  }
  ExpectConsistent(s);
  EXPECT_GT(end_moves, 900);
  EXPECT_GT(swaps, 1500);
}

TEST(KingGraphSearch, AddEdgeWeightBookkeeping) {
  internal::UndirectedGraph g(4);
  g.AddEdgeWeight(1, 2, 1);
  EXPECT_EQ(g.Weight(1, 2), 1);
  EXPECT_EQ(g.Weight(2, 1), 1);
  EXPECT_EQ(g.Neighbors(1), std::vector<std::uint32_t>{2});
  EXPECT_EQ(g.Neighbors(2), std::vector<std::uint32_t>{1});
  EXPECT_EQ(g.edge_count, 2u);
  g.AddEdgeWeight(2, 1, -1);
  EXPECT_EQ(g.Weight(1, 2), 0);
  EXPECT_TRUE(g.Neighbors(1).empty());
  EXPECT_TRUE(g.Neighbors(2).empty());
  EXPECT_EQ(g.edge_count, 0u);
  g.AddEdgeWeight(1, 2, 1);
  g.AddEdgeWeight(1, 2, 1);
  EXPECT_EQ(g.Weight(2, 1), 2);
  EXPECT_EQ(g.Neighbors(1).size(), 1u);
  g.AddEdgeWeight(0, 1, 1);
  g.AddEdgeWeight(3, 1, 1);
  g.AddEdgeWeight(0, 1, -1);  // the others keep their order
  EXPECT_EQ(g.Neighbors(1), (std::vector<std::uint32_t>{2, 3}));
}

TEST(KingGraphSearch, NoEdgesNoStage) {
  KingGraphSearch s;
  s.clock = &FakeClock::Read;
  FakeClock::Reset(1000);
  s.Initialize(internal::UndirectedGraph(600));
  EXPECT_EQ(s.target_edges, 0u);
  EXPECT_EQ(s.realised_edges, 0);
  s.Anneal(1000, 1.0, 0.1);
  EXPECT_EQ(FakeClock::reads, 0);
}

TEST(KingGraphSearch, ZeroLimitRunsOneStage) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(600, 3000, 5));
  s.clock = &FakeClock::Read;
  s.clock_interval = std::uint64_t{1} << 62;  // no read inside the stage
  for (std::int64_t limit : {0, -5}) {
    FakeClock::Reset(1);
    Rng::SetStateForTesting(99);
    s.Anneal(limit, 1.0, 0.1);
    EXPECT_EQ(FakeClock::reads, 2) << limit;  // the start, then the check after the stage
  }
}

// Anneals s for 10 ms on a clock on which every stage takes 4 ms.
void AnnealInStagesOf4Ms(KingGraphSearch& s) {
  s.clock = &FakeClock::Read;
  s.clock_interval = std::uint64_t{1} << 62;  // no read inside a stage
  FakeClock::Reset(4000000);
  Rng::SetStateForTesting(99);
  s.Anneal(10, 1.0, 0.1);
}

// A stage starts only while the time left holds 1.2 times the longest stage so
// far: with every stage taking 4 ms of a 10 ms limit, the second is the last.
TEST(KingGraphSearch, ANewStageNeedsMoreThanTheLongestStageLeft) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(600, 3000, 5));
  AnnealInStagesOf4Ms(s);
  EXPECT_LT(s.realised_edges, static_cast<std::int32_t>(s.target_edges));
  EXPECT_EQ(FakeClock::reads, 3);  // the start, then one after each stage
}

// A later stage runs at the temperature of the time spent when it starts:
// with every stage taking 4 ms of a 10 ms limit, the second starts 4 ms in,
// at T_start - 0.4 (T_start - T_end), and makes the moves of a stage run
// there from the same state and seed.
TEST(KingGraphSearch, ALaterStageRunsAtTheTemperatureOfTheTimeSpent) {
  const auto graph = RandomGraph(600, 3000, 5);
  KingGraphSearch annealed, staged;
  annealed.Initialize(graph);
  staged.Initialize(graph);
  staged.clock_interval = std::uint64_t{1} << 62;  // no read inside a stage
  AnnealInStagesOf4Ms(annealed);
  ASSERT_EQ(FakeClock::reads, 3);  // two stages
  Rng::SetStateForTesting(99);
  staged.AnnealStage(1.0, INT64_MAX);
  staged.AnnealStage(1.0 - 0.4 * (1.0 - 0.1), INT64_MAX);
  EXPECT_EQ(annealed.slot_of_variable, staged.slot_of_variable);
  EXPECT_EQ(annealed.realised_edges, staged.realised_edges);
}

// The temperature falls from T_start: the first stage runs at T_start (here the only stage, of a
// negative limit), so it makes the moves that a stage at T_start makes from the same state and seed.
TEST(KingGraphSearch, TheFirstStageRunsAtTheStartTemperature) {
  const auto graph = RandomGraph(600, 3000, 5);
  KingGraphSearch annealed, staged;
  annealed.Initialize(graph);
  staged.Initialize(graph);
  annealed.clock_interval = staged.clock_interval = std::uint64_t{1} << 62;  // no read inside the stage
  Rng::SetStateForTesting(99);
  annealed.Anneal(-5, 1.0, 0.1);
  Rng::SetStateForTesting(99);
  staged.AnnealStage(1.0, INT64_MAX);
  EXPECT_EQ(annealed.slot_of_variable, staged.slot_of_variable);
  EXPECT_EQ(annealed.realised_edges, staged.realised_edges);
}

TEST(KingGraphSearch, StageEndsAtTheDeadline) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(600, 3000, 5));
  Rng::SetStateForTesting(3);
  s.clock = &FakeClock::Read;
  FakeClock::Reset(0);
  FakeClock::now = 10;
  EXPECT_EQ(s.AnnealStage(0.5, 5), s.clock_interval - 1);  // the clock is past the deadline at its first read
}

// A move that loses nothing is accepted nine times in ten, not always: a stage started on an
// embedding that realises its one edge ends at its first accepted move (every swap there keeps
// the edge), which is its first attempt in about nine stages of ten.
TEST(KingGraphSearch, AMoveThatLosesNothingIsAcceptedNineTimesInTen) {
  internal::UndirectedGraph g(600);
  g.AddEdge(0, 1);
  KingGraphSearch s;
  s.Initialize(std::move(g));
  const std::uint32_t next = s.chain_graph.Neighbors(static_cast<std::uint32_t>(s.slot_of_variable[0])).at(0);
  if (s.variable_of_slot[next] != 1) s.ApplySwap(1, s.variable_of_slot[next]);
  s.realised_edges = s.CountRealisedEdges();
  ASSERT_EQ(s.realised_edges, 1);
  Rng::SetStateForTesting(4242);
  constexpr int kStages = 2000;
  int at_once = 0;
  for (int i = 0; i < kStages; ++i) at_once += s.AnnealStage(1.0, INT64_MAX) == 1;
  EXPECT_NEAR(static_cast<double>(at_once) / kStages, 0.9, 0.04);
  ExpectConsistent(s);
}

int g_stop_asked = 0;
bool StopFromTheSecondAsk() { return ++g_stop_asked >= 2; }

TEST(KingGraphSearch, AStopEndsTheSearchAtTheNextReadOfTheClock) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(600, 3000, 5));
  Rng::SetStateForTesting(3);
  s.clock = &FakeClock::Read;
  FakeClock::Reset(0);  // the time never runs out: only the stop ends the search
  g_stop_asked = 0;
  s.stop = &StopFromTheSecondAsk;
  s.Anneal(std::int64_t{1} << 40, 1.0, 0.1);
  EXPECT_EQ(s.attempts_made, 2 * s.clock_interval - 1);
  EXPECT_LT(s.realised_edges, static_cast<std::int32_t>(s.target_edges));
}

TEST(KingGraphSearch, SeededSearchIsReproducibleAndRealisesASparseModel) {
  auto graph = Ring(600);
  for (std::uint32_t i = 0; i < 300; i += 50) graph.AddEdge(i, i + 300);
  std::vector<std::uint64_t> placement;
  for (int run = 0; run < 2; ++run) {
    KingGraphSearch s;
    s.clock = &FakeClock::Read;
    FakeClock::Reset(1000000);  // 1 ms a read, some 90 reads a stage: about 28 stages
    s.Initialize(graph);
    Rng::SetStateForTesting(2024);
    s.Anneal(2500, 1.0, 0.1);
    EXPECT_EQ(s.realised_edges, static_cast<std::int32_t>(s.target_edges));
    ExpectConsistent(s);
    if (run == 0) {
      placement = s.slot_of_variable;
    } else {
      EXPECT_EQ(s.slot_of_variable, placement);
    }
  }
}

TEST(KingGraphSearch, EndsOnEveryVertexItsOwnChain) {
  KingGraphSearch s;
  s.Initialize(RandomGraph(262144, 400000, 17));
  EXPECT_FALSE(s.has_long_chain);
  EXPECT_FALSE(s.ProposeChainEndMove().has_value());
  const std::int64_t before = KingGraphSearch::SteadyNanoseconds();
  s.Anneal(20, 1.0, 0.1);
  // Not a timing test: it must merely come back (a stage is 6.9e10 attempts).
  EXPECT_LT(KingGraphSearch::SteadyNanoseconds() - before, std::int64_t{60} * 1000000000);
  EXPECT_LT(s.realised_edges, static_cast<std::int32_t>(s.target_edges));
}

// Half the grid's vertices as variables: the layout cuts every track into
// chains of two vertices, and those still have ends to move.
TEST(KingGraphSearch, ChainsOfTwoVerticesHaveEndsToMove) {
  KingGraphSearch s;
  s.Initialize(internal::UndirectedGraph(G::kNumVertices / 2));
  for (std::uint64_t slot = 0; slot < s.chains.size(); slot += 4099) ASSERT_EQ(s.chains[slot].size, 2u) << slot;
  EXPECT_TRUE(s.has_long_chain);
  Rng::SetStateForTesting(5);
  EXPECT_TRUE(s.ProposeChainEndMove().has_value());
}

// ---- the embedding of a model ------------------------------------------------------------------

// Searches made inside EmbedOnKingGraph run on the fake clock and a fixed
// seed while one of these lives.
struct ReproducibleSearches {
  explicit ReproducibleSearches(std::uint64_t seed) {
    KingGraphSearch::default_clock = &FakeClock::Read;
    FakeClock::Reset(1000000);
    Rng::SetStateForTesting(seed);
  }
  ~ReproducibleSearches() { KingGraphSearch::default_clock = &KingGraphSearch::SteadyNanoseconds; }
};

TEST(EmbedOnKingGraph, WithoutCouplingsEveryLinearTermOnItsLowestVertex) {
  Poly<Binary, double> p;
  p.AddTerm(TermKey<Binary>(), 2.5);
  for (std::uint32_t i = 0; i < 600; i += 7) p.AddTerm(TermKey<Binary>{i}, 1.0 + i);
  const auto r = EmbedOnKingGraph(p, 600, 1000);
  EXPECT_EQ(r.search.target_edges, 0u);
  EXPECT_EQ(r.physical_poly.symbol, 'q');
  EXPECT_EQ(r.physical_poly.size(), p.size());
  EXPECT_DOUBLE_EQ(r.physical_poly.Constant(), 2.5);
  for (std::uint32_t i = 0; i < 600; i += 7) {
    const auto chain = r.search.ChainVertices(r.search.slot_of_variable[i]);
    const std::uint32_t lowest = *std::min_element(chain.begin(), chain.end());
    EXPECT_DOUBLE_EQ(r.physical_poly.terms.at(TermKey<Binary>{lowest}), 1.0 + i);
  }
}

TEST(EmbedOnKingGraph, RealisedEdgesLandOnNeighbouringChainVertices) {
  const ReproducibleSearches fixed(77);
  Poly<Ising, int> p;
  for (std::uint32_t i = 0; i + 1 < 600; ++i) p.AddTerm(TermKey<Ising>{i, i + 1}, static_cast<int>(i % 5) - 2);
  p.AddTerm(TermKey<Ising>{0, 599}, 7);
  auto r = EmbedOnKingGraph(p, 600, 2500);
  EXPECT_EQ(r.physical_poly.symbol, 's');
  for (const auto& [key, c] : p.terms) {
    const auto [found, coupler] = r.search.GetCouplers(key[0], key[1]);
    ASSERT_TRUE(found);
    EXPECT_TRUE(G::Adjacent(coupler.first, coupler.second));
    EXPECT_EQ(r.search.vertex_chain[coupler.first], static_cast<std::int32_t>(r.search.slot_of_variable[key[0]]));
    EXPECT_EQ(r.search.vertex_chain[coupler.second], static_cast<std::int32_t>(r.search.slot_of_variable[key[1]]));
    EXPECT_EQ(r.physical_poly.terms.at(TermKey<Ising>{coupler.first, coupler.second}), c);
    const auto [found_back, back] = r.search.GetCouplers(key[1], key[0]);
    EXPECT_TRUE(found_back);
    EXPECT_EQ(back, (Coupler{coupler.second, coupler.first}));
  }
  EXPECT_THROW(r.search.GetCouplers(0, 2), std::invalid_argument);

  // The chain strength: every consecutive pair of each chain carries -S.
  const auto pm = AddChainStrength(r, 1.0, 1.0);
  ASSERT_EQ(pm.chains.size(), 600u);
  std::size_t couplers = 0;
  for (std::uint32_t i = 0; i < 600; ++i) {
    EXPECT_EQ(pm.chains[i], r.search.ChainVertices(r.search.slot_of_variable[i]));
    couplers += pm.chains[i].size() - 1;
    for (std::uint32_t v : pm.chains[i]) EXPECT_EQ(pm.vertex_to_variable[v], static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(pm.poly.size(), r.physical_poly.size() + couplers);
  // Read-back: a chain set to +1 reads 1, its neighbour left at 0 reads -1.
  std::vector<int> values(G::kNumVertices, -1);
  for (std::uint32_t v : pm.chains[3]) values[v] = 1;
  EXPECT_EQ(ReadChain(r, 3, values, MissingVertexVote::kLow), 1);
  EXPECT_EQ(ReadChain(r, 4, values, MissingVertexVote::kLow), -1);
  EXPECT_EQ(ReadChain(r, 3, std::vector<int>{}, MissingVertexVote::kLow), -1);
}

// Every realised logical edge gets the first hardware edge between its two chains in index
// order (lowest lower end, then lowest upper end), found here by brute force over the chains.
TEST(EmbedOnKingGraph, EachRealisedEdgeTakesTheFirstCouplerBetweenItsChains) {
  const ReproducibleSearches fixed(77);
  Poly<Binary, double> p;
  for (std::uint32_t i = 0; i + 1 < 600; ++i) p.AddTerm(TermKey<Binary>{i, i + 1}, 1.0);
  auto r = EmbedOnKingGraph(p, 600, 2500);
  for (const auto& [key, c] : p.terms) {
    const auto slot_a = static_cast<std::int32_t>(r.search.slot_of_variable[key[0]]);
    const auto slot_b = static_cast<std::int32_t>(r.search.slot_of_variable[key[1]]);
    Coupler first{kNoVariable, kNoVariable};
    for (std::uint32_t u : r.search.ChainVertices(static_cast<std::uint64_t>(slot_a))) {
      G::ForEachNeighbor(u, [&](std::uint32_t v, int) {
        if (r.search.vertex_chain[v] != slot_b) return;
        const Coupler edge{std::min(u, v), std::max(u, v)};
        if (edge < first) first = edge;
      });
    }
    const auto [found, coupler] = r.search.GetCouplers(key[0], key[1]);
    ASSERT_TRUE(found);
    EXPECT_EQ((Coupler{std::min(coupler.first, coupler.second), std::max(coupler.first, coupler.second)}), first)
        << key[0] << "-" << key[1];
  }
}

TEST(EmbedOnKingGraph, RefusesBeforeTheSearch) {
  Poly<Binary, int> cubic;
  cubic.AddTerm(TermKey<Binary>{0, 1, 2}, 1);
  EXPECT_THROW(EmbedOnKingGraph(cubic, 600, 1000000), std::invalid_argument);
  Poly<Binary, int> beyond;
  beyond.AddTerm(TermKey<Binary>{0, 600}, 1);
  EXPECT_THROW(EmbedOnKingGraph(beyond, 600, 1000000), std::out_of_range);
}

TEST(EmbedOnKingGraph, AnUnembeddableModelFails) {
  // K_600 cannot be realised by any placement of 600 chains.
  Poly<Binary, double> dense;
  for (std::uint32_t i = 0; i < 600; ++i) {
    for (std::uint32_t j = i + 1; j < 600; ++j) dense.AddTerm(TermKey<Binary>{i, j}, 1.0);
  }
  try {
    EmbedOnKingGraph(dense, 600, 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Complete embedding not found.");
  }
}

}  // namespace

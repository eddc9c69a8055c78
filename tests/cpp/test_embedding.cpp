// Minor embedding: the King graph and its two layouts, the clique layout,
// the embedded model (EmbedPoly, AddChainStrength, ReadChain) and the stored
// D-Wave clique embeddings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "embedding/dwave_tables.h"
#include "embedding/embedded_model.h"
#include "embedding/graph.h"
#include "poly_test_helpers.h"

namespace {

using namespace liborv;
using namespace liborv::minor_embedding;
using corvane_test::Make;
using G = MachineKingGraph;

// Vertices are numbered row by row, 512 to a row: V(r, c) is 512 * r + c, so V(1, 0) is 512.
std::uint32_t V(std::uint32_t r, std::uint32_t c) { return G::At(r, c); }

// ---- the King graph ----------------------------------------------------------------------------

TEST(KingGraph, AdjacencyIndex) {
  struct Case {
    std::uint32_t a, b, want;
  };
  // The direction codes run column by column: 0 to 2 are the left column from top to bottom, 3 and
  // 4 straight up and down, 5 to 7 the right column. 8 means not adjacent, which takes in a vertex
  // with itself and pairs such as 511 and 512, whose numbers differ by one but which lie at the
  // end of one row and the start of the next.
  const Case cases[] = {{0, 1, 6},   {0, 513, 7}, {1, 512, 2},   {513, 0, 0},
                        {5, 5, 8},   {0, 511, 8}, {511, 512, 8}, {V(10, 10), V(9, 11), 5},
                        {V(3, 4), V(3, 3), 1}, {V(3, 4), V(2, 4), 3}, {V(3, 4), V(4, 4), 4}};
  G g(0);
  for (const auto& c : cases) {
    EXPECT_EQ(g.AdjacencyIndex(c.a, c.b), c.want) << c.a << " -> " << c.b;
    EXPECT_EQ(G::Adjacent(c.a, c.b), c.want != 8) << c.a << " -> " << c.b;
  }
}

TEST(KingGraph, DegreesAndEdgeCount) {
  // Edges are counted from both ends: 4 corners of degree 3, 4 * 510 side vertices of degree 5 and
  // 510 * 510 inner ones of degree 8 give 12 + 10200 + 2080800 = 2091012.
  EXPECT_EQ(G::HardwareEdgeCount(), 2091012u);
  std::uint64_t total = 0;
  for (std::uint32_t v = 0; v < G::kNumVertices; ++v) {
    const std::uint32_t r = G::Row(v), c = G::Col(v);
    // Number of grid borders the vertex touches: 2 at a corner, 1 along a side, 0 inside.
    const int border = (r == 0 || r == 511) + (c == 0 || c == 511);
    const std::size_t want = border == 2 ? 3 : border == 1 ? 5 : 8;
    ASSERT_EQ(G::Degree(v), want) << v;
    std::uint32_t previous = 0;
    // The flag lets a first neighbour of index 0 through, as for vertex 1, where f > previous
    // would fail with previous still 0.
    bool first = true;
    G::ForEachNeighbor(v, [&](std::uint32_t f, int k) {
      EXPECT_EQ(G::Direction(v, f), static_cast<std::uint32_t>(k));
      EXPECT_TRUE(first || f > previous);  // ascending index order
      previous = f;
      first = false;
    });
    total += want;
  }
  EXPECT_EQ(total, G::HardwareEdgeCount());
}

// The components of chain_links, each as its vertices top to bottom; checks
// that each is a path with one vertex per row over consecutive rows.
std::vector<std::vector<std::uint32_t>> LinkChains(const G& g) {
  // The scan goes up through the vertex numbers, so a component is found at its smallest vertex
  // and the chains come back ordered by it; the fixed expectation for the block of four relies on
  // that order. A vertex without links comes back as a chain of one.
  std::vector<bool> seen(G::kNumVertices);
  std::vector<std::vector<std::uint32_t>> chains;
  for (std::uint32_t v = 0; v < G::kNumVertices; ++v) {
    if (seen[v]) continue;
    std::vector<std::uint32_t> chain;
    std::vector<std::uint32_t> todo{v};
    // Marked when queued, not when taken out, so a vertex reached from two sides is not queued
    // twice.
    seen[v] = true;
    while (!todo.empty()) {
      const std::uint32_t x = todo.back();
      todo.pop_back();
      chain.push_back(x);
      for (std::uint32_t y : g.chain_links.Neighbors(x)) {
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(G::Adjacent(x, y));
        if (!seen[y]) {
          seen[y] = true;
          todo.push_back(y);
        }
      }
    }
    // With row-major numbers, ascending order is top to bottom. If the row then grows by exactly
    // one at each step, no row is repeated or skipped.
    std::sort(chain.begin(), chain.end());
    for (std::size_t i = 1; i < chain.size(); ++i) {
      EXPECT_EQ(G::Row(chain[i]), G::Row(chain[i - 1]) + 1) << "chain at " << v;
      EXPECT_TRUE(G::Adjacent(chain[i], chain[i - 1]));
    }
    chains.push_back(std::move(chain));
  }
  return chains;
}

TEST(KingGraph, CliqueBlockLayoutOfFour) {
  G g(4);
  g.Build(4);
  auto chains = LinkChains(g);
  // The rest of the grid is unlinked and comes back as chains of one, which are dropped here.
  std::vector<std::vector<std::uint32_t>> block;
  for (auto& c : chains) {
    if (c.size() > 1) block.push_back(c);
  }
  // The chains trade places from row to row until every two of them have been side by side. By
  // chain number the rows read 0 1 2 3, 0 2 1 3, 2 0 3 1 and 2 3 0 1; chains 0 and 3, for example,
  // meet in rows 2 and 3.
  const std::vector<std::vector<std::uint32_t>> want = {
      {V(0, 0), V(1, 0), V(2, 1), V(3, 2)},
      {V(0, 1), V(1, 2), V(2, 3), V(3, 3)},
      {V(0, 2), V(1, 1), V(2, 0), V(3, 0)},
      {V(0, 3), V(1, 3), V(2, 2), V(3, 1)},
  };
  EXPECT_EQ(block, want);
  // Four chains of four vertices have 4 * 3 = 12 links, and edge_count counts a link once from
  // each end.
  EXPECT_EQ(g.chain_links.edge_count, 2u * 12);
}

TEST(KingGraph, SmallLayoutsAddNoLinks) {
  for (std::uint64_t n : {0u, 1u}) {
    G g(n);
    g.Build(n);
    EXPECT_EQ(g.chain_links.edge_count, 0u);
    // A sample of 64 vertices: a step of 4099 moves 8 rows and 3 columns on, so the sample does
    // not stay in one column.
    for (std::uint32_t v = 0; v < G::kNumVertices; v += 4099) EXPECT_TRUE(g.tracks[v].empty());
  }
}

// The lengths must add up to the 512 * 512 grid: for n = 513, 2 * 256 + 511 * 512 = 262144. An
// empty map leaves the lengths unchecked.
struct TrackLayoutCase {
  std::uint64_t n;
  std::map<std::size_t, std::size_t> lengths;  // chain length -> count
  bool duplicates;                             // a track list names a vertex twice
};

class TrackLayout : public testing::TestWithParam<TrackLayoutCase> {};

TEST_P(TrackLayout, ChainsCoverTheGrid) {
  const auto& tc = GetParam();
  G g(tc.n);
  g.Build(tc.n);
  const auto chains = LinkChains(g);
  // LinkChains returns an unlinked vertex as a chain of its own, so a missing link raises the
  // count above n.
  EXPECT_EQ(chains.size(), tc.n);
  std::map<std::size_t, std::size_t> lengths;
  std::size_t covered = 0;
  for (const auto& c : chains) {
    ++lengths[c.size()];
    covered += c.size();
  }
  EXPECT_EQ(covered, G::kNumVertices);
  if (!tc.lengths.empty()) {
    EXPECT_EQ(lengths, tc.lengths);
  }
  bool duplicates = false;
  for (std::uint32_t v = 0; v < G::kNumVertices; ++v) {
    // A set drops repeats, so a smaller set means that the list names a neighbour twice. The flag
    // gathers this over the whole grid and is compared both ways: sizes marked false must have no
    // repeat, the others at least one.
    std::set<std::uint32_t> distinct(g.tracks[v].begin(), g.tracks[v].end());
    duplicates |= distinct.size() != g.tracks[v].size();
    for (std::uint32_t t : g.tracks[v]) ASSERT_TRUE(G::Adjacent(v, t));
  }
  EXPECT_EQ(duplicates, tc.duplicates);
}

// For 1025 the lengths add up as 511 * (342 + 170) plus one 170 + 171 + 171, which is 512 times
// 512 vertices. At 262144 the chains are single vertices and no link is left.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TrackLayout,
    testing::Values(TrackLayoutCase{513, {{256, 2}, {512, 511}}, true}, TrackLayoutCase{1024, {{256, 1024}}, false},
                    TrackLayoutCase{1025, {{170, 512}, {171, 2}, {342, 511}}, true},
                    TrackLayoutCase{5000, {}, true}, TrackLayoutCase{262144, {{1, 262144}}, false}));

TEST(KingGraph, TrackNeighboursAboveAndBelow) {
  G g(513);
  g.Build(513);
  // The track from column 255 runs (0,255) (1,256) ... by the zigzag rule.
  EXPECT_EQ(g.TrackAbove(V(0, 255)), -1);
  EXPECT_EQ(g.TrackBelow(V(0, 255)), V(1, 256));
  EXPECT_EQ(g.TrackAbove(V(1, 256)), V(0, 255));
  // -1 means that the track ends there: row 511 has no row below it, as row 0 has none above.
  EXPECT_EQ(g.TrackBelow(V(511, 3)), -1);
}

// ---- the clique layout -------------------------------------------------------------------------

TEST(KingGraphClique, ChainsOfFour) {
  // These chains differ from the ones that Build(4) links: chain 0 stays in column 0 down to row 2
  // here, while there it moves to column 1 in that row.
  const Embedding e = MakeKingGraphCliqueEmbedding(4);
  const std::vector<std::vector<std::uint32_t>> want = {
      {V(0, 0), V(1, 0), V(2, 0), V(3, 1)},
      {V(0, 1), V(1, 1), V(2, 2), V(3, 3)},
      {V(0, 2), V(1, 2), V(2, 1), V(3, 0)},
      {V(0, 3), V(1, 3), V(2, 3), V(3, 2)},
  };
  EXPECT_EQ(e.chains, want);
  using P = CouplerList;
  // Cell(t, w) names t's vertex first and holds one coupler, taken from the last row in which the
  // two chains lie side by side. Chains 0 and 1 are neighbours in rows 0 and 1, and row 1 is
  // recorded; chains 1 and 2 are neighbours in rows 0, 1 and 2, and row 2 is recorded.
  EXPECT_EQ(e.Cell(0, 1), (P{{V(1, 0), V(1, 1)}}));
  EXPECT_EQ(e.Cell(2, 3), (P{{V(1, 2), V(1, 3)}}));
  EXPECT_EQ(e.Cell(1, 2), (P{{V(2, 2), V(2, 1)}}));
  EXPECT_EQ(e.Cell(2, 0), (P{{V(3, 0), V(3, 1)}}));
  EXPECT_EQ(e.Cell(1, 3), (P{{V(3, 3), V(3, 2)}}));
  EXPECT_EQ(e.Cell(3, 0), (P{{V(3, 2), V(3, 1)}}));
  // A diagonal cell holds the top vertex paired with itself, so the variable's whole linear
  // coefficient lands on that one vertex.
  EXPECT_EQ(e.Cell(3, 3), (P{{V(0, 3), V(0, 3)}}));
}

TEST(KingGraphClique, InvariantsForEverySize) {
  // Plain checks that count faults: some 45 million cells are visited.
  for (std::uint64_t n = 0; n <= 512; ++n) {
    const Embedding e = MakeKingGraphCliqueEmbedding(n);
    ASSERT_EQ(e.chains.size(), n);
    ASSERT_EQ(e.vertex_to_variable.size(), G::kNumVertices);
    // A single variable still gets a chain of two vertices, hence at least 2 rows. At n = 0 there
    // is no chain to visit.
    const std::uint32_t rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 2));
    const std::uint32_t cols = static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
    std::size_t held = 0, faults = 0;
    for (std::uint32_t t = 0; t < n; ++t) {
      const auto& chain = e.chains[t];
      // One vertex per row needs one coupler fewer than rows; they are listed from the top, with
      // the upper vertex first.
      faults += chain.size() != rows || e.chain_couplers[t].size() != rows - 1;
      for (std::uint32_t k = 0; k < chain.size(); ++k) {
        faults += G::Row(chain[k]) != k || G::Col(chain[k]) >= cols ||
                  e.vertex_to_variable[chain[k]] != static_cast<std::int32_t>(t);
        if (k > 0) faults += e.chain_couplers[t][k - 1] != Coupler{chain[k - 1], chain[k]};
      }
      held += chain.size();
      faults += e.Cell(t, t) != CouplerList{{V(0, t), V(0, t)}};
      // The top vertex carries the diagonal entry, and its own variable comes first in its list,
      // ahead of the coupled ones.
      faults += e.vertices[V(0, t)].coupled_variables.front() != t;
      for (std::uint32_t w = 0; w < n; ++w) {
        if (w == t) continue;
        const auto& cell = e.Cell(t, w);
        if (cell.size() != 1) {
          ++faults;
          // The checks below read cell[0], which an empty cell does not have.
          continue;
        }
        const auto [u, v] = cell[0];
        // The row test is needed beside the index test: 511 and 512 differ by one but lie in
        // different rows.
        faults += G::Row(u) != G::Row(v) || (u + 1 != v && v + 1 != u);
        faults += e.vertex_to_variable[u] != static_cast<std::int32_t>(t) ||
                  e.vertex_to_variable[v] != static_cast<std::int32_t>(w);
        // The mirrored cell must hold the same coupler with its ends swapped. The size test comes
        // first so that an empty cell is not read.
        faults += e.Cell(w, t).size() != 1 || e.Cell(w, t)[0] != Coupler{v, u};
      }
    }
    // Vertices outside the chains hold a negative entry. The chain vertices were checked one by
    // one above, so equal counts leave no vertex that claims a variable without being in its
    // chain.
    const auto holders = std::count_if(e.vertex_to_variable.begin(), e.vertex_to_variable.end(),
                                       [](std::int32_t x) { return x >= 0; });
    ASSERT_EQ(faults, 0u) << n;
    ASSERT_EQ(static_cast<std::size_t>(holders), held) << n;
  }
}

TEST(KingGraphClique, CoupledVariablesAreHorizontalNeighbours) {
  const Embedding e = MakeKingGraphCliqueEmbedding(9);
  for (std::uint32_t v = 0; v < G::kNumVertices; ++v) {
    const auto& rec = e.vertices[v];
    for (std::size_t k = 0; k < rec.coupled_variables.size(); ++k) {
      const std::uint32_t other = rec.coupled_variables[k];
      // The one entry that is not a neighbour's variable: a top vertex lists its own variable
      // first.
      if (k == 0 && G::Row(v) == 0 && other == rec.variable) continue;
      // The column tests keep v - 1 and v + 1 inside the row; at v = 0 the unsigned v - 1 would
      // wrap far past the end of the vertices.
      const bool left = G::Col(v) > 0 && e.vertices[v - 1].variable == other;
      const bool right = G::Col(v) < 511 && e.vertices[v + 1].variable == other;
      EXPECT_TRUE(left || right) << v;
    }
  }
}

// ---- the embedded model ------------------------------------------------------------------------

// A hand-made embedding of two variables: chain 0 of `a` vertices, chain 1 of
// `b` vertices, `k` couplers between them; every chain vertex carries its
// variable's linear coefficient.
Embedding TwoChains(std::uint32_t a, std::uint32_t b, std::uint32_t k) {
  // Chain 0 takes vertices 0 to a - 1 and chain 1 takes a to a + b - 1.
  Embedding e(2, a + b);
  for (std::uint32_t t = 0; t < 2; ++t) {
    const std::uint32_t first = t == 0 ? 0 : a, len = t == 0 ? a : b;
    std::vector<std::uint32_t> chain;
    std::vector<Coupler> links;
    for (std::uint32_t v = first; v < first + len; ++v) {
      chain.push_back(v);
      e.Assign(v, t);
      // One self-pair per vertex spreads the linear coefficient over the chain, whereas the King
      // clique puts it on the top vertex alone.
      e.Cell(t, t).emplace_back(v, v);
      if (v > first) links.emplace_back(v - 1, v);
    }
    e.chains.push_back(chain);
    e.chain_couplers.push_back(links);
  }
  // The index runs round both chains: with a = b = 2 the couplers are (0,2) and (1,3), and a third
  // would repeat (0,2). Pairs repeat once k exceeds the least common multiple of a and b. With k =
  // 0 no coupler is added, which the test of an incomplete embedding uses.
  for (std::uint32_t i = 0; i < k; ++i) e.AddCoupler(0, 1, i % a, a + i % b);
  return e;
}

// A neighbour that the qubit's list names twice is still one coupler, in
// both cells and in both qubits' lists.
TEST(EmbeddingRecord, ANeighbourListedTwiceIsOneCoupler) {
  Embedding e(2, 4);
  e.Assign(0, 0);
  e.Assign(1, 0);
  e.chains.push_back({0, 1});
  // Chain 1 is assigned but not yet in e.chains: the call takes its qubits as an argument and
  // couples them to the chain already stored.
  e.Assign(2, 1);
  e.Assign(3, 1);
  // Indexed by qubit: 2 names 0 twice and then 1, and 3 names 1. The explicit reference type of
  // the lambda below keeps it from returning a copy of the list.
  const std::vector<std::vector<std::uint32_t>> named{{}, {}, {0, 0, 1}, {1}};
  e.CoupleToEarlierChains(1, {2, 3}, [&](std::uint32_t r) -> const std::vector<std::uint32_t>& { return named[r]; });
  EXPECT_EQ(e.Cell(1, 0), (CouplerList{{2, 0}, {2, 1}, {3, 1}}));
  EXPECT_EQ(e.Cell(0, 1), (CouplerList{{0, 2}, {1, 2}, {1, 3}}));
  // The lists have one entry per coupler, not per variable. Qubit 2 has couplers to qubits 0 and
  // 1, both of variable 0, so that variable stands in its list twice; qubit 0 has a single entry
  // although it was named twice.
  const auto& zero = e.vertices[0].coupled_variables;
  const auto& two = e.vertices[2].coupled_variables;
  EXPECT_EQ(std::vector<std::uint32_t>(zero.begin(), zero.end()), std::vector<std::uint32_t>{1});
  EXPECT_EQ(std::vector<std::uint32_t>(two.begin(), two.end()), (std::vector<std::uint32_t>{0, 0}));
}

// P supplies the kind and coefficient types of the result. The embedding is taken by value and
// moved on, so a test can pass a temporary straight in.
template <class P>
CliqueEmbedding<typename P::kind_type, typename P::coef_type> Embedded(const P& logical, Embedding e,
                                                                       bool balanced) {
  return MakeCliqueEmbedding(logical, std::move(e), balanced);
}

TEST(EmbedPoly, ConstantAndLinearShares) {
  using P = BinaryPolyD;
  // The constant is carried over once, and 3.0 is divided over the 4 self-pairs of chain 0, 0.75
  // for each.
  const auto r = Embedded(Make<P>({{{}, 5.0}, {{0}, 3.0}}), TwoChains(4, 2, 1), false);
  EXPECT_TRUE(r.physical_poly.Equals(Make<P>({{{}, 5.0}, {{0}, 0.75}, {{1}, 0.75}, {{2}, 0.75}, {{3}, 0.75}})));
  // Without a constant in the logical polynomial no constant term is created, not even one of 0.
  const auto none = Embedded(Make<P>({{{0}, 1.0}}), TwoChains(1, 1, 1), false);
  EXPECT_EQ(none.physical_poly.terms.count(TermKey<Binary>()), 0u);
}

TEST(EmbedPoly, QuadraticSharesWithAndWithoutBalance) {
  using P = BinaryPolyD;
  // Chains of 2 and 4 vertices joined by 4 couplers (0,2) (1,3) (0,4) (1,5).
  const auto plain = Embedded(Make<P>({{{0, 1}, -2.0}}), TwoChains(2, 4, 4), false);
  EXPECT_TRUE(plain.physical_poly.Equals(
      Make<P>({{{0, 2}, -0.5}, {{1, 3}, -0.5}, {{0, 4}, -0.5}, {{1, 5}, -0.5}})));
  // The vertex shares are c / (2 * chain length): -2 / 4 = -0.5 and -2 / 8 = -0.25. A coupler with
  // q = -0.5 adds -q / 2 = 0.25 to both ends; vertex 0 has two couplers and so gets 0.5, vertex 2
  // has one and gets 0.25.
  const auto balanced = Embedded(Make<P>({{{0, 1}, -2.0}}), TwoChains(2, 4, 4), true);
  // chain 0: -0.5 each, chain 1: -0.25 each, +0.25 on both ends of each coupler.
  EXPECT_TRUE(balanced.physical_poly.Equals(Make<P>({{{0, 2}, -0.5},
                                                    {{1, 3}, -0.5},
                                                    {{0, 4}, -0.5},
                                                    {{1, 5}, -0.5},
                                                    {{0}, -0.5 + 0.5},
                                                    {{1}, -0.5 + 0.5},
                                                    {{2}, -0.25 + 0.25},
                                                    {{3}, -0.25 + 0.25},
                                                    {{4}, -0.25 + 0.25},
                                                    {{5}, -0.25 + 0.25}})));
  // Balanced energies equal plain ones on unbroken chains.
  for (int x0 : {0, 1}) {
    for (int x1 : {0, 1}) {
      // Vertices 0 and 1 follow x0, vertices 2 to 5 follow x1. On whole chains the vertex shares
      // add c / 2 for a variable that is 1, and the coupler ends take the same amount away, so the
      // energies agree.
      const std::vector<int> values = {x0, x0, x1, x1, x1, x1};
      EXPECT_DOUBLE_EQ(balanced.physical_poly.Evaluate(values), plain.physical_poly.Evaluate(values));
    }
  }
}

TEST(EmbedPoly, IntegerDivisionTruncates) {
  using P = BinaryPolyI;
  // 3 over two couplers gives 3 / 2 = 1 on each, and the remainder is dropped, not handed to one
  // of them. For -3 the quotient goes towards zero to -1, not down to -2.
  const auto plain = Embedded(Make<P>({{{0, 1}, 3}}), TwoChains(2, 2, 2), false);
  EXPECT_TRUE(plain.physical_poly.Equals(Make<P>({{{0, 2}, 1}, {{1, 3}, 1}})));
  const auto negative = Embedded(Make<P>({{{0, 1}, -3}}), TwoChains(2, 2, 2), false);
  EXPECT_TRUE(negative.physical_poly.Equals(Make<P>({{{0, 2}, -1}, {{1, 3}, -1}})));
  // q = 3 on one coupler: -(3 / 2) = -1 on each end; c / (2 * 2) = 0 per chain vertex.
  const auto balanced = Embedded(Make<P>({{{0, 1}, 3}}), TwoChains(2, 2, 1), true);
  EXPECT_TRUE(balanced.physical_poly.Equals(Make<P>({{{0, 2}, 3}, {{0}, -1}, {{2}, -1}})));
}

TEST(EmbedPoly, IsingIgnoresBalanceAndSharesAccumulate) {
  using P = IsingPolyD;
  const auto r = Embedded(Make<P>({{{0, 1}, 2.0}, {{0}, 1.0}}), TwoChains(1, 1, 1), true);
  EXPECT_TRUE(r.physical_poly.Equals(Make<P>({{{0, 1}, 2.0}, {{0}, 1.0}})));
  // Two terms landing on one vertex cancel and remove it.
  Embedding e = TwoChains(1, 1, 1);
  // Sends variable 1's linear term to vertex 0 as well, so 1.0 and -1.0 meet there.
  e.Cell(1, 1) = {{0, 0}};
  const auto cancel = Embedded(Make<P>({{{0}, 1.0}, {{1}, -1.0}}), std::move(e), false);
  EXPECT_TRUE(cancel.physical_poly.empty());
}

// With one coupler between two chains of two, a balanced split would put
// linear shares on the chain vertices that do not cancel; the Ising kinds add
// the pair term only.
TEST(EmbedPoly, IsingIgnoresBalanceOnChainsOfSeveralVertices) {
  using PD = IsingPolyD;
  // A split would add 2 / (2 * 2) = 0.5 to each chain vertex and take 1 off both coupler ends,
  // leaving -0.5 on vertex 0 and 0.5 on vertex 1. The expected polynomial has no linear term.
  const auto real = Embedded(Make<PD>({{{0, 1}, 2.0}}), TwoChains(2, 2, 1), true);
  EXPECT_TRUE(real.physical_poly.Equals(Make<PD>({{{0, 2}, 2.0}})));
  using PI = IsingPolyI;
  // 4 is large enough for an integer share to show: 4 / (2 * 2) = 1, where a coefficient of 3
  // would truncate to 0.
  const auto integer = Embedded(Make<PI>({{{0, 1}, 4}}), TwoChains(2, 2, 1), true);
  EXPECT_TRUE(integer.physical_poly.Equals(Make<PI>({{{0, 2}, 4}})));
}

TEST(EmbedPoly, EmptyCellIsAnIncompleteEmbedding) {
  // Built member by member instead of through MakeCliqueEmbedding, so that EmbedPoly is called on
  // its own. With k = 0 the cell of variables 0 and 1 has no coupler to carry their term.
  CliqueEmbedding<Binary, double> r{QuboMatrix<double>(2), BinaryPolyD(), TwoChains(1, 1, 0)};
  EXPECT_THROW(r.EmbedPoly(Make<BinaryPolyD>({{{0, 1}, 1.0}}), false), std::runtime_error);
  // A term of three variables is refused with another exception type, as it is the polynomial and
  // not the embedding that does not fit.
  EXPECT_THROW(Embedded(Make<BinaryPolyD>({{{0, 1, 2}, 1.0}}), TwoChains(2, 1, 1), false), std::invalid_argument);
}

TEST(AddChainStrength, StrengthFromTheCouplingNorm) {
  // Variable 0 is coupled to 1 and 2 with 3 and 4: S = 5 on its chain of 3.
  Embedding e = MakeKingGraphCliqueEmbedding(3);
  // The norm is the root of the summed squares: sqrt(3 * 3 + 4 * 4) = 5 for variable 0. Variables
  // 1 and 2 have one coupling each and get 3 and 4.
  const auto r = MakeCliqueEmbedding(Make<BinaryPolyD>({{{0, 1}, 3.0}, {{0, 2}, 4.0}}), std::move(e), false);
  const auto pm = AddChainStrength(r, 1.0, 1.0);
  ASSERT_EQ(pm.chains.size(), 3u);
  EXPECT_EQ(pm.chains[0], r.embedding.chains[0]);
  EXPECT_EQ(pm.vertex_to_variable, r.embedding.vertex_to_variable);
  for (std::uint32_t t = 0; t < 3; ++t) {
    const double s = t == 0 ? 5.0 : t == 1 ? 3.0 : 4.0;
    // The logical terms lie between chains, not within one, so the coefficient found on a chain
    // coupler is the chain strength alone.
    for (const auto& [u, v] : r.embedding.chain_couplers[t]) {
      EXPECT_DOUBLE_EQ(pm.poly.terms.at(TermKey<Binary>{u, v}), -s) << t;
    }
  }
}

struct StrengthCase {
  const char* name;
  double ratio;
  int want_binary_int_pair;  // coefficient of the chain coupler of variable 0 (0: none)
  int want_linear;           // its linear share
};

class ChainStrengthTable : public testing::TestWithParam<StrengthCase> {};

TEST_P(ChainStrengthTable, IntegerKinds) {
  const auto& tc = GetParam();
  // One variable alone (norm 0 -> floor 1) on a chain of two vertices.
  Embedding e = TwoChains(2, 1, 1);
  // Variable 0 is coupled to variable 1 with 3, so its strength is 3 times the ratio, truncated to
  // an integer. The logical coupler joins vertices 0 and 2; a term on the pair (0, 1) or on vertex
  // 0 alone therefore comes from the chain.
  auto r = MakeCliqueEmbedding(Make<BinaryPolyI>({{{0, 1}, 3}}), std::move(e), false);
  const auto pm = AddChainStrength(r, tc.ratio, 1.0);
  const auto pair = pm.poly.terms.find(TermKey<Binary>{0, 1});
  // A strength of 0 must leave no term behind, not a stored zero.
  if (tc.want_binary_int_pair == 0) {
    EXPECT_EQ(pair, pm.poly.terms.end());
  } else {
    ASSERT_NE(pair, pm.poly.terms.end());
    EXPECT_EQ(pair->second, tc.want_binary_int_pair);
  }
  const auto linear = pm.poly.terms.find(TermKey<Binary>{0});
  if (tc.want_linear == 0) {
    EXPECT_EQ(linear, pm.poly.terms.end());
  } else {
    EXPECT_EQ(linear->second, tc.want_linear);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainStrengthTable,
                         testing::Values(StrengthCase{"one", 1.0, -4, 2},      // S = 3: +2, +2, -4
                                         StrengthCase{"two", 0.7, -2, 1},      // trunc(2.1) = 2: +1, +1, -2
                                         StrengthCase{"half", 0.5, -2, 1},     // trunc(1.5) = 1: +1, +1, -2
                                         StrengthCase{"zero", 0.0, 0, 0},      // nothing added
                                         StrengthCase{"below_one", 0.3, 0, 0}  // trunc(0.9) = 0
                                         ),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddChainStrength, ABinaryChainCouplerCostsNothingWhereItsEndsAgree) {
  // In integers both ends get (s + 1) / 2 and the pair gets minus twice that. For s = 3 this is
  // +2, +2, -4: energy 2 where one end is 1, and 2 + 2 - 4 = 0 where both are. Plain halves would
  // give +1, +1, -3 and an energy of -1 for two ends at 1.
  for (int s = 0; s <= 9; ++s) {
    BinaryPolyI ints;
    BinaryPolyD reals;
    AddChainCoupler(ints, 0, 1, s);
    AddChainCoupler(reals, 0, 1, double(s));
    for (int a = 0; a <= 1; ++a) {
      for (int b = 0; b <= 1; ++b) {
        const int e = ints.Evaluate(std::vector<int>{a, b});
        const double d = reals.Evaluate(std::vector<int>{a, b});
        if (a == b) {
          EXPECT_EQ(e, 0) << s << a << b;
          EXPECT_EQ(d, 0.0) << s << a << b;
        } else {
          EXPECT_EQ(e, (s + 1) / 2) << s;  // S/2 rounded up
          EXPECT_EQ(d, s / 2.0) << s;
        }
      }
    }
  }
}

TEST(AddChainStrength, IsingAddsOnlyThePairAndCancels) {
  Embedding e = TwoChains(2, 1, 1);
  // The linear 2 is split into 1 and 1 over the chain. The polynomial has no coupling, so the
  // strength here is 1 and the chain coupler gets -1.
  auto r = MakeCliqueEmbedding(Make<IsingPolyI>({{{0}, 2}}), std::move(e), false);
  r.physical_poly.AddTerm(TermKey<Ising>{0, 1}, 1);  // cancels against -1
  const auto pm = AddChainStrength(r, 1.0, 1.0);
  // The pair term 1 - 1 is gone and the linear terms are untouched: unlike the binary kind, Ising
  // gets no terms on the coupler's ends.
  EXPECT_TRUE(pm.poly.Equals(Make<IsingPolyI>({{{0}, 1}, {{1}, 1}})));
}

TEST(AddChainStrength, RefusesNegativeOrNaNBeforeAnything) {
  auto r = MakeCliqueEmbedding(BinaryPolyD(), Embedding(0, 4), false);
  // NaN compares false with every number, so a test written as x < 0 would let it through. Both
  // arguments have to refuse it.
  for (double bad : {-0.5, std::nan("")}) {
    EXPECT_THROW(AddChainStrength(r, bad, 1.0), std::out_of_range);
    EXPECT_THROW(AddChainStrength(r, 1.0, bad), std::out_of_range);
  }
  try {
    AddChainStrength(r, -1.0, 1.0);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "chain_strength_ratio must be >= 0");
  }
  // With no variables there is nothing to couple, yet the vertex table keeps its 4 entries.
  const auto pm = AddChainStrength(r, 1.0, 1.0);
  EXPECT_TRUE(pm.chains.empty());
  EXPECT_EQ(pm.vertex_to_variable.size(), 4u);
}

TEST(AddChainStrength, IntegerStrengthBeyond32BitsOverflows) {
  // The norm is 2000000000. Twice that, 4000000000, exceeds the 32-bit limit of 2147483647, while
  // a ratio of 1 still fits.
  auto r = MakeCliqueEmbedding(Make<IsingPolyI>({{{0, 1}, 2000000000}}), TwoChains(2, 1, 1), false);
  EXPECT_THROW(AddChainStrength(r, 2.0, 1.0), std::overflow_error);
  EXPECT_NO_THROW(AddChainStrength(r, 1.0, 1.0));
}

// values is indexed by vertex; a chain entry at or past its end is a missing vertex.
struct ReadCase {
  std::vector<int> values;
  std::vector<std::uint32_t> chain;
  int binary_low, ising_low;          // missing vertices vote low
  int binary_neither, ising_neither;  // missing vertices do not vote
};

class ReadChainTable : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadChainTable, MajorityVote) {
  const auto& tc = GetParam();
  // Both kinds read the same raw values: 0 and -1 count as low for either, and the kind decides
  // whether a low result is written as 0 or -1.
  EXPECT_EQ(ReadChain<Binary>(tc.chain, tc.values, MissingVertexVote::kLow), tc.binary_low);
  EXPECT_EQ(ReadChain<Ising>(tc.chain, tc.values, MissingVertexVote::kLow), tc.ising_low);
  EXPECT_EQ(ReadChain<Binary>(tc.chain, tc.values, MissingVertexVote::kNeither), tc.binary_neither);
  EXPECT_EQ(ReadChain<Ising>(tc.chain, tc.values, MissingVertexVote::kNeither), tc.ising_neither);
}

// High needs more votes than low, so a tie, an empty chain and a chain without votes read low.
// Values other than 1, 0 and -1 cast no vote: {1, 2, 0} is a tie of 1 to 1 and reads low, {1, 5,
// 7} is 1 to 0 and reads high. Counting 2 as high, or 5 and 7 as low, would change these results.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadChainTable,
    testing::Values(ReadCase{{1, 1, 0}, {0, 1, 2}, 1, 1, 1, 1}, ReadCase{{1, 0, 0}, {0, 1, 2}, 0, -1, 0, -1},
                    ReadCase{{1, -1}, {0, 1}, 0, -1, 0, -1}, ReadCase{{1, 0}, {0, 1}, 0, -1, 0, -1},
                    ReadCase{{-1, -1, 1}, {0, 1, 2}, 0, -1, 0, -1}, ReadCase{{1, 2, 0}, {0, 1, 2}, 0, -1, 0, -1},
                    ReadCase{{1, 5, 7}, {0, 1, 2}, 1, 1, 1, 1}, ReadCase{{1}, {0}, 1, 1, 1, 1},
                    ReadCase{{0}, {0}, 0, -1, 0, -1}, ReadCase{{1}, {}, 0, -1, 0, -1},
                    // (1, 1) with the second vertex past the end: a tie, or one vote for 1.
                    ReadCase{{1}, {0, 1}, 0, -1, 1, 1}, ReadCase{{}, {0, 1}, 0, -1, 0, -1}));

// ---- stored D-Wave cliques ---------------------------------------------------------------------

TEST(DWaveTables, RowsAndTellingEntries) {
  using namespace liborv::client::dwave;
  ASSERT_EQ(SolverGraphCache().size(), 3u);
  EXPECT_EQ(SolverGraphCache()[0].solver_name, "DW_2000Q_6");
  EXPECT_EQ(SolverGraphCache()[1].solver_name, "DW_2000Q_VFYC_6");
  EXPECT_EQ(SolverGraphCache()[2].solver_name, "Advantage_system4.1");
  struct Counts {
    const char* name;
    // with_couplers counts the qubits that have at least one neighbour; for DW_2000Q_6, 2048 -
    // 2041 = 7 numbers have none.
    std::uint64_t qubits, with_couplers, couplers;
    std::size_t max_degree;
  };
  for (const Counts& c : {Counts{"DW_2000Q_6", 2048, 2041, 5974, 6}, Counts{"DW_2000Q_VFYC_6", 2048, 2048, 6016, 6},
                          Counts{"Advantage_system4.1", 5760, 5627, 40279, 15}}) {
    const SolverGraph* g = FindSolverGraph(c.name);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->num_qubits, c.qubits);
    std::uint64_t with = 0, entries = 0;
    std::size_t max_degree = 0;
    for (std::uint32_t q = 0; q < g->num_qubits; ++q) {
      const auto list = g->Neighbors(q);
      with += !list.empty();
      entries += list.size();
      max_degree = std::max(max_degree, list.size());
      for (std::int32_t b : list) {
        ASSERT_NE(b, static_cast<std::int32_t>(q));
        // Looked up from the other end, so the stored lists must be symmetric. That is why the
        // entries come to twice the number of couplers.
        ASSERT_TRUE(g->Coupled(static_cast<std::uint32_t>(b), q));
      }
    }
    EXPECT_EQ(with, c.with_couplers) << c.name;
    EXPECT_EQ(entries, 2 * c.couplers) << c.name;
    EXPECT_EQ(max_degree, c.max_degree) << c.name;
  }
  for (const char* name : {"DW_2000Q_6", "DW_2000Q_VFYC_6"}) {
    // The stored order is pinned as well: 128 comes ahead of the smaller numbers.
    const auto list = FindSolverGraph(name)->Neighbors(0);
    EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.end()), (std::vector<std::int32_t>{128, 4, 5, 6, 7}));
  }
  const SolverCliques* q2000 = FindSolverCliques("DW_2000Q_6");
  ASSERT_NE(q2000, nullptr);
  EXPECT_EQ(q2000->largest(), 64u);
  EXPECT_EQ(FindSolverCliques("DW_2000Q_VFYC_6")->pairs, q2000->pairs);  // one shared list
  EXPECT_EQ(FindSolverCliques("Advantage_system4.1")->largest(), 177u);
  // Chain(k, t) is chain t of the clique of size k, kept as qubit pairs. A pair with equal ends
  // names a single qubit, while (1, 5) is a coupler between two.
  EXPECT_EQ(q2000->Chain(1, 0)[0], (std::pair<std::uint32_t, std::uint32_t>{30, 30}));
  EXPECT_EQ(q2000->Chain(3, 1)[0], (std::pair<std::uint32_t, std::uint32_t>{1, 5}));
  const SolverCliques* adv = FindSolverCliques("Advantage_system4.1");
  EXPECT_EQ(adv->Chain(2, 0)[0], (std::pair<std::uint32_t, std::uint32_t>{2955, 2955}));
  EXPECT_EQ(adv->Chain(3, 2)[0], (std::pair<std::uint32_t, std::uint32_t>{45, 45}));
}

TEST(DWaveTables, EveryStoredCliqueKeepsItsInvariants) {
  // Seven qubit numbers that no 2000Q chain may use. The check covers DW_2000Q_VFYC_6 too,
  // although all of its 2048 qubits have couplers, because both names draw on the same chains.
  const std::set<std::uint32_t> missing = {43, 46, 524, 548, 1723, 1735, 1804};
  for (const char* name : {"DW_2000Q_6", "DW_2000Q_VFYC_6", "Advantage_system4.1"}) {
    const auto* graph = liborv::client::dwave::FindSolverGraph(name);
    const auto* cliques = liborv::client::dwave::FindSolverCliques(name);
    for (std::uint64_t k = 1; k <= cliques->largest(); ++k) {
      const auto e = BuildCachedCliqueEmbedding(name, k);
      ASSERT_TRUE(e.has_value());
      ASSERT_EQ(e->chains.size(), k);
      for (std::uint32_t t = 0; t < k; ++t) {
        const auto& chain = e->chains[t];
        ASSERT_FALSE(chain.empty());
        // A chain has one coupler fewer than qubits, as checked next, so 16 pairs allow for up to
        // 17 qubits.
        ASSERT_LE(cliques->Chain(k, t).size, 16u);
        ASSERT_EQ(e->chain_couplers[t].size(), chain.size() - 1) << name << " " << k;
        for (const auto& [a, b] : e->chain_couplers[t]) ASSERT_TRUE(graph->Coupled(a, b));
        // One self-pair per qubit, so a linear coefficient is shared by the whole chain, unlike in
        // the King clique.
        ASSERT_EQ(e->Cell(t, t).size(), chain.size());
        for (std::uint32_t q : chain) {
          ASSERT_LT(q, graph->num_qubits);
          ASSERT_FALSE(graph->Neighbors(q).empty());
          ASSERT_EQ(e->vertex_to_variable[q], static_cast<std::int32_t>(t));
          if (std::string(name).starts_with("DW_2000Q")) {
            ASSERT_EQ(missing.count(q), 0u);
          }
        }
        for (std::uint32_t w = 0; w < t; ++w) {
          const auto& cell = e->Cell(t, w);
          // EmbedPoly throws on an empty cell, so a clique can carry a term between any two of its
          // variables only if this holds.
          ASSERT_FALSE(cell.empty()) << name << " " << k << ": " << t << ", " << w;
          // w stays below t because the mirrored cell is compared here, entry by entry and in the
          // same order.
          const auto& back = e->Cell(w, t);
          ASSERT_EQ(back.size(), cell.size());
          for (std::size_t i = 0; i < cell.size(); ++i) {
            ASSERT_EQ(back[i], (Coupler{cell[i].second, cell[i].first}));
            ASSERT_TRUE(graph->Coupled(cell[i].first, cell[i].second));
          }
        }
      }
    }
  }
}

// Every qubit of each chain against every qubit of each earlier chain, in
// chain order: the couplers must be all of these pairs, in this order, in
// both cells and in both qubits' lists.
TEST(DWaveTables, StoredCliqueCouplersInScanOrder) {
  for (const auto& [name, k] : {std::pair<const char*, std::uint64_t>{"DW_2000Q_6", 64}, {"DW_2000Q_VFYC_6", 64},
                                {"DW_2000Q_VFYC_6", 37}, {"Advantage_system4.1", 177},
                                {"Advantage_system4.1", 90}}) {
    const auto* graph = liborv::client::dwave::FindSolverGraph(name);
    const auto e = BuildCachedCliqueEmbedding(name, k);
    ASSERT_TRUE(e.has_value());
    // The expected list of each qubit, filled in the same scan as the expected cells.
    std::vector<std::vector<std::uint32_t>> lists(graph->num_qubits);
    for (std::uint32_t t = 0; t < k; ++t) {
      for (std::uint32_t w = 0; w < t; ++w) {
        CouplerList want;
        for (std::uint32_t r : e->chains[t]) {
          for (std::uint32_t q : e->chains[w]) {
            if (!graph->Coupled(r, q)) continue;
            want.emplace_back(r, q);
            // One entry per coupler, so a variable repeats when a qubit couples to several qubits
            // of its chain. The later chain's qubit records w and the earlier one's records t,
            // which puts lower variables ahead of higher ones in a list.
            lists[r].push_back(w);
            lists[q].push_back(t);
          }
        }
        ASSERT_EQ(e->Cell(t, w), want) << name << " " << k << ": " << t << ", " << w;
      }
    }
    // Takes in the qubits that are in no chain, whose lists must be empty.
    for (std::uint32_t v = 0; v < graph->num_qubits; ++v) {
      const auto& got = e->vertices[v].coupled_variables;
      ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), lists[v]) << name << " " << k << ": " << v;
    }
  }
}

TEST(DWaveTables, ChainSizesOfTheLargestAdvantageEntries) {
  for (std::uint64_t k = 174; k <= 177; ++k) {
    const auto e = BuildCachedCliqueEmbedding("Advantage_system4.1", k);
    std::size_t qubits = 0;
    for (const auto& chain : e->chains) {
      ASSERT_TRUE(chain.size() == 16 || chain.size() == 17) << k;
      qubits += chain.size();
    }
    if (k == 177) {
      // The total fixes the mix of lengths: 177 * 16 = 2832, and the 119 left over mean 119 chains
      // of 17 and 58 of 16.
      EXPECT_EQ(qubits, 2951u);
    }
  }
}

TEST(DWaveTables, ChainSizesOf2000QList) {
  for (std::uint64_t k = 1; k <= 64; ++k) {
    const auto e = BuildCachedCliqueEmbedding("DW_2000Q_6", k);
    // k / 4 rounded up, plus one: k = 5 gives 8 / 4 + 1 = 3 and k = 64 gives 67 / 4 + 1 = 17.
    // Cliques of one or two variables have one-qubit chains.
    const std::size_t want = k <= 2 ? 1 : (k + 3) / 4 + 1;
    for (const auto& chain : e->chains) ASSERT_EQ(chain.size(), want) << k;
  }
}

TEST(DWaveTables, BuildCachedCliqueEmbeddingEdges) {
  EXPECT_TRUE(BuildCachedCliqueEmbedding("DW_2000Q_6", 64).has_value());
  EXPECT_TRUE(BuildCachedCliqueEmbedding("Advantage_system4.1", 177).has_value());
  for (const auto& [name, n] : {std::pair<const char*, int>{"DW_2000Q_6", 65}, {"DW_2000Q_VFYC_6", 65},
                                {"Advantage_system4.1", 178}}) {
    try {
      BuildCachedCliqueEmbedding(name, n);
      // Without this line a call that did not throw would pass unnoticed.
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "The polynomial size is too big to embed.");
    }
  }
  // Names match exactly: a change of case or a trailing blank makes a name unknown, and an unknown
  // name gives an empty optional, not an exception.
  for (const char* other : {"dw_2000q_6", "DW_2000Q_6 ", "Advantage_system1.1", ""}) {
    EXPECT_FALSE(BuildCachedCliqueEmbedding(other, 3).has_value()) << other;
  }
  // Size 0 is valid for a known name: there are no chains, but the tables are still sized for all
  // 5760 qubits.
  const auto empty = BuildCachedCliqueEmbedding("Advantage_system4.1", 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->chains.empty());
  EXPECT_EQ(empty->vertex_to_variable.size(), 5760u);
  EXPECT_EQ(empty->vertices.size(), 5760u);
  // One-qubit chains: no chain couplers, one diagonal entry.
  const auto one = BuildCachedCliqueEmbedding("DW_2000Q_6", 2);
  EXPECT_TRUE(one->chain_couplers[0].empty());
  // Chain 0 of the two-variable clique is qubit 0 alone.
  EXPECT_EQ(one->Cell(0, 0), (CouplerList{{0, 0}}));
  // Same chains on both 2000Q names; couplers from each name's own graph.
  for (std::uint64_t k : {4u, 40u, 64u}) {
    const auto a = BuildCachedCliqueEmbedding("DW_2000Q_6", k);
    const auto b = BuildCachedCliqueEmbedding("DW_2000Q_VFYC_6", k);
    EXPECT_EQ(a->chains, b->chains);
  }
}

}  // namespace

// The graphs of minor embedding and the record of a finished embedding.
//
//   internal::UndirectedGraph  adjacency lists with hashed edge weights (the
//                              logical graph of a model, chain links, the
//                              weighted graph between chains of the search);
//   EmbeddingGraph             a hardware graph with an initial chain layout
//                              and the tracks along which chains may move;
//   KingGraph<512, 512>        the Hitachi machine's King graph: vertex
//                              512 r + c is coupled to its up to eight grid
//                              neighbours. Its hardware adjacency is the
//                              direction rule itself (AdjacencyIndex), never
//                              a stored table of 262144 rows;
//   Embedding                  chains, the couplers inside and between them,
//                              per-vertex records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

namespace liborv::minor_embedding {

// A vertex that holds no variable, in the unsigned tables.
inline constexpr std::uint32_t kNoVariable = 0xFFFFFFFFu;

using Coupler = std::pair<std::uint32_t, std::uint32_t>;
// A cell of an embedding's coupler table. The King-graph clique layout puts
// exactly one coupler in every cell, so one lives inline: a layout of 512
// variables makes no allocation per cell.
using CouplerList = boost::container::small_vector<Coupler, 1>;

namespace internal {

// The key of an undirected pair, the smaller vertex in the high half.
inline std::uint64_t PairKey(std::uint32_t u, std::uint32_t v) {
  return u < v ? (std::uint64_t{u} << 32) | v : (std::uint64_t{v} << 32) | u;
}

struct PairKeyHash {
  std::size_t operator()(std::uint64_t k) const noexcept {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
};

// An undirected graph over a fixed number of vertices: per vertex its
// neighbours in the order the edges came, and per edge a weight (1 for an
// edge added by AddEdge; the coupler count between two chains in the search).
// A pair without an edge weighs 0. `edge_count` is twice the number of edges.
//
// Weights live in a hash table; up to kDenseVertices vertices a bit matrix
// beside it answers Adjacent, which the search asks in its innermost loop
// (a bit matrix of 2000 vertices is half a megabyte and stays in cache). A
// graph of few edges per vertex whose every edge weighs 1 (the chain links of
// a layout) may keep its lists only: its lookups then scan the short list.
class UndirectedGraph {
 public:
  static constexpr std::uint64_t kDenseVertices = 8192;
  enum class Storage { kWeighted, kListsOnly };

  std::vector<std::vector<std::uint32_t>> adjacency;
  std::uint64_t edge_count = 0;

  UndirectedGraph() = default;
  explicit UndirectedGraph(std::uint64_t n, Storage storage = Storage::kWeighted)
      : adjacency(n), row_words_((n + 63) / 64), lists_only_(storage == Storage::kListsOnly) {
    if (n <= kDenseVertices && !lists_only_) bits_.assign(n * row_words_, 0);
  }

  std::uint64_t NumVertices() const { return adjacency.size(); }
  const std::vector<std::uint32_t>& Neighbors(std::uint32_t u) const { return adjacency[u]; }
  std::size_t Degree(std::uint32_t u) const { return adjacency[u].size(); }

  // The weight of (u, v), the adjacency-matrix entry; 0 without an edge.
  std::int32_t Weight(std::uint32_t u, std::uint32_t v) const {
    if (lists_only_) return ListsAdjacent(u, v) ? 1 : 0;
    const auto it = weights_.find(PairKey(u, v));
    return it == weights_.end() ? 0 : it->second;
  }
  bool Adjacent(std::uint32_t u, std::uint32_t v) const {
    if (!bits_.empty()) return (bits_[u * row_words_ + (v >> 6)] >> (v & 63)) & 1;
    if (lists_only_) return ListsAdjacent(u, v);
    return weights_.find(PairKey(u, v)) != weights_.end();
  }

  // Adds the edge (u, v) with weight 1. Callers add each edge once and never
  // a loop; nothing checks either.
  void AddEdge(std::uint32_t u, std::uint32_t v) { AddWeightedEdge(u, v, 1); }
  void AddWeightedEdge(std::uint32_t u, std::uint32_t v, std::int32_t w);

  // Adds delta to the weight of (u, v): an absent edge is added with weight
  // delta, and an edge whose weight reaches 0 is removed from both lists (the
  // first occurrence; the rest keep their order).
  void AddEdgeWeight(std::uint32_t u, std::uint32_t v, std::int32_t delta);

  // Room for this many edges in the weight table.
  void ReserveEdges(std::size_t edges) {
    if (!lists_only_) weights_.reserve(edges);
  }

 private:
  bool ListsAdjacent(std::uint32_t u, std::uint32_t v) const {
    for (std::uint32_t x : adjacency[u]) {
      if (x == v) return true;
    }
    return false;
  }
  void SetWeight(std::uint32_t u, std::uint32_t v, std::int32_t w);
  void SetBit(std::uint32_t u, std::uint32_t v, bool on) {
    const std::uint64_t mask = std::uint64_t{1} << (v & 63);
    auto& word = bits_[u * row_words_ + (v >> 6)];
    word = on ? word | mask : word & ~mask;
  }

  std::uint64_t row_words_ = 0;
  bool lists_only_ = false;
  std::vector<std::uint64_t> bits_;
  tsl::robin_map<std::uint64_t, std::int32_t, PairKeyHash> weights_;
};

}  // namespace internal

// The neighbours of a vertex along the tracks of the initial layout: at most
// one above and one below, and a joined pair listed a second time.
struct TrackList {
  std::array<std::uint32_t, 4> entries{};
  std::uint8_t count = 0;

  void push_back(std::uint32_t v) { entries[count++] = v; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const std::uint32_t* begin() const { return entries.data(); }
  const std::uint32_t* end() const { return entries.data() + count; }
  std::uint32_t operator[](std::size_t i) const { return entries[i]; }
};

// A hardware graph with an initial layout of `num_variables` chains: each
// connected component of `chain_links` is one chain (a vertex without links
// is a chain of one), and `tracks` lists the paths the chains were laid on.
class EmbeddingGraph {
 public:
  static constexpr std::uint32_t kNotAdjacent = 8;

  internal::UndirectedGraph chain_links;
  std::vector<TrackList> tracks;
  std::uint64_t num_variables = 0;

  EmbeddingGraph(std::uint64_t num_vertices, std::uint64_t n)
      : chain_links(num_vertices, internal::UndirectedGraph::Storage::kListsOnly),
        tracks(num_vertices),
        num_variables(n) {}
  EmbeddingGraph(const EmbeddingGraph&) = default;
  EmbeddingGraph(EmbeddingGraph&&) noexcept = default;
  EmbeddingGraph& operator=(const EmbeddingGraph&) = default;
  EmbeddingGraph& operator=(EmbeddingGraph&&) noexcept = default;
  virtual ~EmbeddingGraph() = default;

  // The direction of b seen from a, or kNotAdjacent.
  virtual std::uint32_t AdjacencyIndex(std::uint32_t a, std::uint32_t b) const = 0;
  // Lays out the hardware edges, chain links and tracks for n variables, once
  // on a freshly constructed graph.
  virtual void Build(std::uint64_t n) = 0;
};

// Direction k of a King-graph neighbour: the offset (row, column).
inline constexpr std::array<int, 8> kKingDirRow = {-1, 0, 1, -1, 1, -1, 0, 1};
inline constexpr std::array<int, 8> kKingDirCol = {-1, -1, -1, 0, 0, 1, 1, 1};
// The directions in ascending order of the neighbour's index.
inline constexpr std::array<int, 8> kKingDirsByIndex = {0, 3, 5, 1, 6, 2, 4, 7};

template <std::uint32_t Rows, std::uint32_t Cols>
class KingGraph final : public EmbeddingGraph {
 public:
  static constexpr std::uint32_t kRows = Rows;
  static constexpr std::uint32_t kCols = Cols;
  static constexpr std::uint32_t kNumVertices = Rows * Cols;

  static constexpr std::uint32_t Row(std::uint32_t v) { return v / Cols; }
  static constexpr std::uint32_t Col(std::uint32_t v) { return v % Cols; }
  static constexpr std::uint32_t At(std::uint32_t r, std::uint32_t c) { return r * Cols + c; }

  // A graph for n variables, without edges until Build.
  explicit KingGraph(std::uint64_t n) : EmbeddingGraph(kNumVertices, n) {}

  static std::uint32_t Direction(std::uint32_t a, std::uint32_t b) {
    const std::int32_t dr = static_cast<std::int32_t>(Row(b)) - static_cast<std::int32_t>(Row(a));
    const std::int32_t dc = static_cast<std::int32_t>(Col(b)) - static_cast<std::int32_t>(Col(a));
    for (std::uint32_t k = 0; k < 8; ++k) {
      if (kKingDirRow[k] == dr && kKingDirCol[k] == dc) return k;
    }
    return kNotAdjacent;
  }
  static bool Adjacent(std::uint32_t a, std::uint32_t b) {
    const std::int32_t dr = static_cast<std::int32_t>(Row(b)) - static_cast<std::int32_t>(Row(a));
    const std::int32_t dc = static_cast<std::int32_t>(Col(b)) - static_cast<std::int32_t>(Col(a));
    return dr >= -1 && dr <= 1 && dc >= -1 && dc <= 1 && (dr | dc) != 0;
  }
  // Calls f(neighbour, direction k of the neighbour seen from v) for every
  // hardware neighbour, in ascending index order.
  template <class F>
  static void ForEachNeighbor(std::uint32_t v, F&& f) {
    const std::uint32_t r = Row(v), c = Col(v);
    for (int k : kKingDirsByIndex) {
      const std::uint32_t rr = r + kKingDirRow[k], cc = c + kKingDirCol[k];  // wraps to large when -1
      if (rr < Rows && cc < Cols) f(rr * Cols + cc, k);
    }
  }
  static std::size_t Degree(std::uint32_t v) {
    std::size_t d = 0;
    ForEachNeighbor(v, [&](std::uint32_t, int) { ++d; });
    return d;
  }
  // Twice the number of hardware edges.
  static constexpr std::uint64_t HardwareEdgeCount() {
    const std::uint64_t edges = std::uint64_t{Rows} * (Cols - 1) + std::uint64_t{Rows - 1} * Cols +
                                2 * std::uint64_t{Rows - 1} * (Cols - 1);
    return 2 * edges;
  }

  std::uint32_t AdjacencyIndex(std::uint32_t a, std::uint32_t b) const override { return Direction(a, b); }
  void Build(std::uint64_t n) override;
  // The track neighbour of v in the row below (or above), or -1.
  std::int64_t TrackBelow(std::uint32_t v) const { return TrackInRow(v, Row(v) + 1); }
  std::int64_t TrackAbove(std::uint32_t v) const { return Row(v) == 0 ? -1 : TrackInRow(v, Row(v) - 1); }

 private:
  std::int64_t TrackInRow(std::uint32_t v, std::uint32_t row) const {
    for (std::uint32_t t : tracks[v]) {
      if (Row(t) == row) return t;
    }
    return -1;
  }
  void Link(std::uint32_t v, std::uint32_t e, bool chain_link);
  void BuildClique(std::uint32_t n);
  void BuildTracks(std::uint64_t n);
};

using MachineKingGraph = KingGraph<512, 512>;
extern template class KingGraph<512, 512>;

// One physical vertex of an embedding: its variable (kNoVariable for none)
// and the variables of other chains it is coupled to, one per coupler.
struct EmbeddingVertex {
  std::uint32_t variable = kNoVariable;
  boost::container::small_vector<std::uint32_t, 2> coupled_variables;
};

// A finished embedding of n logical variables into a hardware graph; variable
// i owns chain i. `couplers` is an n x n table, cell (a, b) listing the
// couplers (u on a's chain, v on b's chain) and cell (b, a) the same reversed;
// the diagonal cell (a, a) lists (r, r) for every vertex r that carries a
// share of a's linear coefficient.
struct Embedding {
  std::uint64_t num_variables = 0;
  std::vector<std::int32_t> vertex_to_variable;
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::vector<Coupler>> chain_couplers;
  std::vector<EmbeddingVertex> vertices;
  std::vector<CouplerList> couplers;  // row-major, n * n cells

  Embedding() = default;
  // n variables, no chains yet (room for n), an n x n table of empty cells
  // and `num_vertices` free vertices.
  Embedding(std::uint64_t n, std::uint64_t num_vertices);

  CouplerList& Cell(std::uint64_t a, std::uint64_t b) { return couplers[a * num_variables + b]; }
  const CouplerList& Cell(std::uint64_t a, std::uint64_t b) const {
    return couplers[a * num_variables + b];
  }
  // Places vertex v on variable t's tables (not on the chain itself).
  void Assign(std::uint32_t v, std::uint32_t t) {
    vertex_to_variable[v] = static_cast<std::int32_t>(t);
    vertices[v].variable = t;
  }
  // Records the coupler (u on a's chain, v on b's chain), a != b, in both
  // cells and in both vertices' lists.
  void AddCoupler(std::uint32_t a, std::uint32_t b, std::uint32_t u, std::uint32_t v) {
    Cell(a, b).emplace_back(u, v);
    Cell(b, a).emplace_back(v, u);
    vertices[u].coupled_variables.push_back(b);
    vertices[v].coupled_variables.push_back(a);
  }
  // Couples chain t, whose qubits are assigned and whose earlier chains are
  // in `chains`, to each earlier chain w: every qubit r of chain t and q of
  // chain w with q in `neighbours(r)`, recorded in the order of a scan over
  // w, then r, then q, each in chain order. The pairs are found from the
  // neighbour lists of t's own qubits: comparing every qubit with every
  // earlier one grew with the square of the qubits in use (39 ms a solve at
  // 176 variables on the largest stored solver, now 6 ms).
  template <class Neighbours>
  void CoupleToEarlierChains(std::uint32_t t, const std::vector<std::uint32_t>& chain, const Neighbours& neighbours) {
    struct Found {
      std::uint32_t w, at_r, at_q, r, q;
      auto Order() const { return std::tie(w, at_r, at_q); }
    };
    std::vector<Found> found;
    for (std::uint32_t at_r = 0; at_r < chain.size(); ++at_r) {
      for (const auto neighbour : neighbours(chain[at_r])) {
        if (neighbour < 0 || static_cast<std::uint64_t>(neighbour) >= vertex_to_variable.size()) continue;
        const auto q = static_cast<std::uint32_t>(neighbour);
        const std::int32_t w = vertex_to_variable[q];
        if (w < 0 || static_cast<std::uint32_t>(w) >= t) continue;
        const std::vector<std::uint32_t>& other = chains[static_cast<std::uint32_t>(w)];
        const auto at_q = static_cast<std::uint32_t>(std::find(other.begin(), other.end(), q) - other.begin());
        if (at_q < other.size()) found.push_back({static_cast<std::uint32_t>(w), at_r, at_q, chain[at_r], q});
      }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.Order() < b.Order(); });
    // A neighbour listed twice is still one coupler.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Found& a, const Found& b) { return a.Order() == b.Order(); }),
                found.end());
    for (const Found& f : found) AddCoupler(t, f.w, f.r, f.q);
  }
};

// The King graph's clique layout of n <= 512 variables in the top-left
// n x n block: every two chains share exactly one horizontal coupler and each
// chain's top vertex carries its linear coefficient. n = 0 gives no chains.
Embedding MakeKingGraphCliqueEmbedding(std::uint64_t n);
// The layout's chains and couplers, laid into a record made for n variables
// over the King graph's vertices.
void FillKingGraphClique(Embedding& e);

}  // namespace liborv::minor_embedding

// The King-graph embedding search: every logical variable of a model gets one
// of the n chains of the King graph's track layout (KingGraph::Build), and
// simulated annealing then raises the number of logical edges whose two
// chains touch, until every edge is realised or the time limit has passed.
//
// Two moves: swapping the chains of two variables, and handing the end vertex
// of one chain over to the neighbouring chain on its track. Both gains are
// computed from the neighbourhood of the move only; the weights between
// chains (hardware couplers between them) are kept up to date incrementally.
//
// Storage stays linear in the number of vertices and edges: a chain is a run
// of consecutive vertices of one track, held as its two ends and its length;
// the weights between chains and the logical graph are hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "embedding/graph.h"

namespace liborv::minor_embedding {

class KingGraphSearch {
 public:
  using Graph = MachineKingGraph;
  using Clock = std::int64_t (*)();  // monotonic nanoseconds

  // One chain: its top and bottom vertex (it has one vertex in each row
  // between them) and its number of vertices.
  struct Chain {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::uint32_t size = 0;
  };

  // A proposed chain-end move: v (an end of its chain) would join the chain
  // of b, the end of another chain next to it on v's track.
  struct EndMove {
    std::int32_t gain;
    std::uint32_t v;
    std::uint32_t b;
  };

  internal::UndirectedGraph chain_graph;     // over chain slots, weight = couplers between the chains
  std::vector<Chain> chains;                 // per chain slot
  std::vector<std::int32_t> vertex_chain;    // per hardware vertex: its slot, -1 for none
  std::vector<TrackList> tracks;             // the layout's track lists
  std::vector<std::int32_t> track_up;        // the track neighbour in the row above, -1
  std::vector<std::int32_t> track_down;      // the track neighbour in the row below, -1
  std::vector<std::uint64_t> slot_of_variable;
  std::vector<std::uint32_t> variable_of_slot;
  std::optional<tsl::robin_map<std::uint64_t, Coupler, internal::PairKeyHash>> coupler_map;
  std::optional<std::vector<std::vector<Coupler>>> chain_internal_couplers;
  internal::UndirectedGraph logical_graph;
  // The variables with at least one logical neighbour, from which a swap
  // draws its first variable (uniformly, as redrawing until one has a
  // neighbour would).
  std::vector<std::uint32_t> coupled_variables;
  // The logical graph's neighbour lists laid out flat (they never change
  // during the search): variable u's neighbours are logical_targets[
  // logical_offsets[u] .. logical_offsets[u + 1]).
  std::vector<std::uint32_t> logical_offsets;
  std::vector<std::uint32_t> logical_targets;
  // Whether some chain has two or more vertices (else no chain-end move
  // exists, as with one vertex per chain).
  bool has_long_chain = false;
  std::uint32_t target_edges = 0;
  std::int32_t realised_edges = 0;
  // Attempts made by Anneal so far (for the benchmark's attempts per second).
  std::uint64_t attempts_made = 0;

  // The clock of the time limit, taken from default_clock when the search is
  // made; tests replace either to make a search reproducible.
  static std::int64_t SteadyNanoseconds();
  static inline Clock default_clock = &SteadyNanoseconds;
  Clock clock = default_clock;
  // How many attempts pass between two reads of the clock inside a stage.
  std::uint64_t clock_interval = 4096;
  // When set, asked with every read of the clock whether the search is to
  // end now (a Ctrl-C): the search then ends as if its time were up.
  using Stop = bool (*)();
  Stop stop = nullptr;
  bool Stopped() const { return stop != nullptr && stop(); }
  // Draws a proposal may take before the attempt counts as rejected.
  static constexpr int kMaxProposalDraws = 64;

  KingGraphSearch() = default;
  KingGraphSearch(KingGraphSearch&&) noexcept = default;
  KingGraphSearch& operator=(KingGraphSearch&&) noexcept = default;
  KingGraphSearch(const KingGraphSearch&) = default;
  KingGraphSearch& operator=(const KingGraphSearch&) = default;

  std::uint64_t NumVariables() const { return slot_of_variable.size(); }

  // Lays out the chains for the logical graph's n vertices, places the
  // variables by descending degree on the slots by descending degree and
  // counts the realised edges.
  void Initialize(internal::UndirectedGraph logical);

  // Anneals from t_start down to t_end until every logical edge is realised
  // or the time is up. A stage runs only while the time used plus 1.2 times
  // the longest stage so far stays below the limit; at least one stage runs;
  // within a stage the clock is read every clock_interval attempts and the
  // stage ends once the limit has passed.
  void Anneal(std::int64_t limit_ms, double t_start, double t_end);

  // One stage of up to n^2 attempts at temperature t, ending early at the
  // deadline (clock nanoseconds) or when every edge is realised. Returns the
  // number of attempts made.
  std::uint64_t AnnealStage(double t, std::int64_t deadline_ns);

  // A chain-end move, not applied; no value when none was found within
  // kMaxProposalDraws draws (every chain of one vertex, say).
  std::optional<EndMove> ProposeChainEndMove();
  // The change of realised_edges if v (an end of chain D) joined the chain of
  // b (an end of another chain B next to v).
  std::int32_t ChainEndMoveGain(std::uint32_t b, std::uint32_t v) const;
  void ApplyChainEndMove(std::uint32_t b, std::uint32_t v);

  // The gain of exchanging the slots of variables w and x, and the exchange.
  std::int32_t SwapGain(std::uint32_t w, std::uint32_t x) const;
  void ApplySwap(std::uint32_t w, std::uint32_t x);

  // The vertices of a slot's chain, top to bottom.
  std::vector<std::uint32_t> ChainVertices(std::uint64_t slot) const;
  // Calls f(vertex) for the chain's vertices, top to bottom.
  template <class F>
  void ForEachChainVertex(std::uint64_t slot, F&& f) const {
    std::uint32_t v = chains[slot].top;
    for (std::uint32_t i = 0; i < chains[slot].size; ++i) {
      f(v);
      v = static_cast<std::uint32_t>(track_down[v]);
    }
  }
  bool LogicallyAdjacent(std::uint32_t a, std::uint32_t b) const { return logical_graph.Adjacent(a, b); }
  std::span<const std::uint32_t> LogicalNeighbors(std::uint32_t u) const {
    return {logical_targets.data() + logical_offsets[u], logical_targets.data() + logical_offsets[u + 1]};
  }
  bool SlotsAdjacent(std::uint64_t s, std::uint64_t t) const {
    return chain_graph.Adjacent(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(t));
  }
  // Realised edges counted from scratch (the incremental count must agree).
  std::int32_t CountRealisedEdges() const;

  // Fills chain_internal_couplers: per slot, every pair of its vertices that
  // are King-graph neighbours, smaller first.
  void ComputeChainInternalCouplers();

  // The representative vertex of a variable (a = b) or the hardware coupler
  // chosen for a logical edge (u on a's chain, v on b's): found = false with
  // (kNoVariable, kNoVariable) for an edge the search left apart. Two
  // different variables that are not logically adjacent raise
  // std::invalid_argument "Input vertices are not adjacent".
  std::pair<bool, Coupler> GetCouplers(std::uint32_t a, std::uint32_t b);
  void BuildCouplerMap();

 private:
  std::pair<bool, std::int32_t> ProposeSwap(std::uint32_t& w, std::uint32_t& x);
};

}  // namespace liborv::minor_embedding

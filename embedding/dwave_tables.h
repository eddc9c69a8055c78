// The stored qubit graphs and clique embeddings of three D-Wave solvers, and
// the clique embedding built from them.
//
// The data are constant arrays in the module image (dwave_tables_data.cpp,
// written by scripts/make_dwave_tables.py); the rows below are views into
// them, so loading costs no parsing and no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "embedding/graph.h"

namespace liborv::client::dwave {

// One solver's qubit graph: for every qubit 0 .. num_qubits - 1 the qubits it
// has a coupler to (a qubit missing from the chip lists none).
struct SolverGraph {
  std::string_view solver_name;
  std::uint64_t num_qubits;
  const std::uint32_t* offsets;  // num_qubits + 1
  const std::int32_t* neighbors;

  std::span<const std::int32_t> Neighbors(std::uint32_t q) const {
    return {neighbors + offsets[q], neighbors + offsets[q + 1]};
  }
  bool Coupled(std::uint32_t a, std::uint32_t b) const;
};

// One chain as the pairs of a spanning tree of its qubits; a lone qubit q is
// the single pair (q, q).
struct StoredChain {
  const std::int32_t* pairs;  // 2 * size values
  std::size_t size;
  std::pair<std::uint32_t, std::uint32_t> operator[](std::size_t i) const {
    return {static_cast<std::uint32_t>(pairs[2 * i]), static_cast<std::uint32_t>(pairs[2 * i + 1])};
  }
};

// A solver's clique embeddings of every size k = 1 .. largest().
struct SolverCliques {
  std::string_view solver_name;
  const std::int32_t* pairs;
  const std::uint32_t* chain_starts;   // per chain, its first pair; one more at the end
  const std::uint32_t* clique_starts;  // per size k, its first chain; one more at the end
  std::size_t num_cliques;

  std::size_t largest() const { return num_cliques; }
  // Chain t of the clique of k variables (1 <= k <= largest(), t < k).
  StoredChain Chain(std::size_t k, std::size_t t) const {
    const std::uint32_t c = clique_starts[k - 1] + static_cast<std::uint32_t>(t);
    return {pairs + 2 * std::size_t{chain_starts[c]}, std::size_t{chain_starts[c + 1] - chain_starts[c]}};
  }
};

// The rows, in lookup order: "DW_2000Q_6", "DW_2000Q_VFYC_6" (the same clique
// list, its own graph), "Advantage_system4.1".
std::span<const SolverGraph> SolverGraphCache();
std::span<const SolverCliques> CliqueEmbeddingCache();

// The first row whose name equals `name` exactly (case-sensitive), or null.
const SolverGraph* FindSolverGraph(std::string_view name);
const SolverCliques* FindSolverCliques(std::string_view name);

}  // namespace liborv::client::dwave

namespace liborv::minor_embedding {

// The stored clique embedding of n variables on the named solver, over its
// qubits: each chain's qubits (the distinct ends of its pairs) carry its
// linear coefficient (cell (t, t) lists every one), its pairs are its chain
// couplers (none for a lone qubit), and every coupled qubit pair of two
// chains is a coupler between them. No value when the solver has no stored
// cliques (the caller searches instead); std::runtime_error "The polynomial
// size is too big to embed." when n exceeds the largest stored clique, and
// "There is no graph cache." when the solver has cliques but no graph.
std::optional<Embedding> BuildCachedCliqueEmbedding(std::string_view solver_name, std::uint64_t n);

}  // namespace liborv::minor_embedding

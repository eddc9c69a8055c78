/*
 * Looks up per-solver qubit graphs and clique chains in constant tables by solver name, and builds
 * from them an embedding of n variables, one chain each. The clique row gives the chains and the
 * graph row of the same name gives the neighbours used to couple them, so a solver needs a row in
 * both tables.
 */
#include "embedding/dwave_tables.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "embedding/dwave_tables_data.h"

namespace liborv::client::dwave {

namespace {

// The qubit count is the offsets size less one, as the offsets have one entry more than there are
// qubits.
constexpr std::array<SolverGraph, 3> kGraphs = {{
    {"DW_2000Q_6", data::kGraph2000Q6OffsetsSize - 1, data::kGraph2000Q6Offsets, data::kGraph2000Q6Neighbors},
    {"DW_2000Q_VFYC_6", data::kGraph2000QVfyc6OffsetsSize - 1, data::kGraph2000QVfyc6Offsets,
     data::kGraph2000QVfyc6Neighbors},
    {"Advantage_system4.1", data::kGraphAdvantage41OffsetsSize - 1, data::kGraphAdvantage41Offsets,
     data::kGraphAdvantage41Neighbors},
}};

// Both 2000Q rows share one set of clique tables; their graphs differ.
constexpr std::array<SolverCliques, 3> kCliques = {{
    {"DW_2000Q_6", data::kCliques2000QPairs, data::kCliques2000QChainStarts, data::kCliques2000QCliqueStarts,
     data::kCliques2000QCliqueStartsSize - 1},
    {"DW_2000Q_VFYC_6", data::kCliques2000QPairs, data::kCliques2000QChainStarts, data::kCliques2000QCliqueStarts,
     data::kCliques2000QCliqueStartsSize - 1},
    {"Advantage_system4.1", data::kCliquesAdvantagePairs, data::kCliquesAdvantageChainStarts,
     data::kCliquesAdvantageCliqueStarts, data::kCliquesAdvantageCliqueStartsSize - 1},
}};

// Exact match by linear scan; null when no row has the name. The pointer is into a constant table,
// so it stays valid for the whole run.
template <class Row, std::size_t N>
const Row* FindRow(const std::array<Row, N>& rows, std::string_view name) {
  for (const Row& r : rows) {
    if (r.solver_name == name) return &r;
  }
  return nullptr;
}

}  // namespace

// Searches only a's list, so the cost grows with the degree of a.
bool SolverGraph::Coupled(std::uint32_t a, std::uint32_t b) const {
  const auto list = Neighbors(a);
  return std::find(list.begin(), list.end(), static_cast<std::int32_t>(b)) != list.end();
}

std::span<const SolverGraph> SolverGraphCache() { return kGraphs; }
std::span<const SolverCliques> CliqueEmbeddingCache() { return kCliques; }
const SolverGraph* FindSolverGraph(std::string_view name) { return FindRow(kGraphs, name); }
const SolverCliques* FindSolverCliques(std::string_view name) { return FindRow(kCliques, name); }

}  // namespace liborv::client::dwave

namespace liborv::minor_embedding {

// An unknown solver gives std::nullopt, but an n above the largest stored clique, or a missing
// graph, raises.
std::optional<Embedding> BuildCachedCliqueEmbedding(std::string_view solver_name, std::uint64_t n) {
  using namespace client::dwave;
  const SolverCliques* cliques = FindSolverCliques(solver_name);
  if (cliques == nullptr) return std::nullopt;
  if (n > cliques->largest()) throw std::runtime_error("The polynomial size is too big to embed.");
  const SolverGraph* graph = FindSolverGraph(solver_name);
  if (graph == nullptr) throw std::runtime_error("There is no graph cache.");
  Embedding e(n, graph->num_qubits);
  for (std::uint64_t t = 0; t < n; ++t) {
    const StoredChain stored = cliques->Chain(n, t);
    std::vector<std::uint32_t> chain;
    std::vector<Coupler> links;
    // Pairs (3,7), (7,9) give chain 3, 7, 9 and two links; a pair (3,3) adds qubit 3 and no link.
    for (std::size_t p = 0; p < stored.size; ++p) {
      const auto [a, b] = stored[p];
      for (std::uint32_t q : {a, b}) {
        if (std::find(chain.begin(), chain.end(), q) == chain.end()) chain.push_back(q);
      }
      if (a != b) links.emplace_back(a, b);
    }
    for (std::uint32_t q : chain) {
      e.Assign(q, static_cast<std::uint32_t>(t));
      e.Cell(t, t).emplace_back(q, q);
    }
    // Must come before the push_back below: e.chains still holds only chains 0 to t-1, and chain
    // has not been moved from.
    e.CoupleToEarlierChains(static_cast<std::uint32_t>(t), chain, [&](std::uint32_t r) { return graph->Neighbors(r); });
    e.chains.push_back(std::move(chain));
    e.chain_couplers.push_back(std::move(links));
  }
  return e;
}

}  // namespace liborv::minor_embedding

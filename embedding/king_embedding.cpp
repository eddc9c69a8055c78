/*
 * Carries a logical polynomial through the search to a physical one. EmbedOnKingGraph checks the
 * terms, builds the logical graph, runs the search and calls BuildPhysicalPoly only when every
 * logical edge counts as realised; the record it returns keeps the norms, the physical polynomial
 * and the finished search together. AddChainStrength works later from that record: it reads the
 * placement out of the search and adds the chain couplings to a copy of the physical polynomial.
 */
#include "embedding/king_embedding.h"

#include <stdexcept>

namespace liborv::minor_embedding {

template <class Kind, class C>
void KingGraphEmbedding<Kind, C>::BuildPhysicalPoly(const Poly<Kind, C>& logical) {
  using Key = TermKey<Kind>;
  for (const auto& [key, c] : logical.terms) {
    if (key.empty()) {
      physical_poly.AddTerm(Key(), c);
      continue;
    }
    // A linear term is looked up as the pair (a, a), for which GetCouplers returns the
    // representative vertex twice: key {5} gives a = b = 5 and a single physical variable.
    const std::uint32_t a = key[0], b = key.size() == 1 ? key[0] : key[1];
    const auto [found, coupler] = search.GetCouplers(a, b);
    if (!found) throw std::runtime_error("Complete embedding not found.");
    if (a == b) {
      physical_poly.AddTerm(Key{coupler.first}, c);
    } else {
      physical_poly.AddTerm(Key{coupler.first, coupler.second}, c);
    }
  }
}

template <class Kind, class C>
KingGraphEmbedding<Kind, C> EmbedOnKingGraph(const Poly<Kind, C>& logical, std::uint64_t n, std::int64_t limit_ms,
                                             KingGraphSearch::Stop stop) {
  internal::UndirectedGraph graph(n);
  graph.ReserveEdges(logical.size());
  // Every key is checked before the first AddEdge, so the graph receives only indices below n.
  // Linear keys are checked too, although they add no edge.
  for (const auto& [key, c] : logical.terms) {
    if (key.size() > 2) throw std::invalid_argument("argument poly must be quadratic equation");
    for (Index i : key) {
      if (i >= n) throw std::out_of_range("bad index");
    }
  }
  for (const auto& [key, c] : logical.terms) {
    if (key.size() == 2) graph.AddEdge(key[0], key[1]);
  }
  KingGraphEmbedding<Kind, C> record{CouplingNorms(logical, n), Poly<Kind, C>(), KingGraphSearch()};
  record.search.Initialize(std::move(graph));
  record.search.stop = stop;
  record.search.Anneal(limit_ms, 1.0, 0.1);
  // The callback is dropped so that the returned search no longer refers to it. A stop or a
  // timeout is no error in itself; only an unrealised edge makes the next check throw.
  record.search.stop = nullptr;
  if (record.search.realised_edges != static_cast<std::int32_t>(record.search.target_edges)) {
    throw std::runtime_error("Complete embedding not found.");
  }
  record.BuildPhysicalPoly(logical);
  return record;
}

template <class Kind, class C>
PhysicalModel<Kind, C> AddChainStrength(KingGraphEmbedding<Kind, C>& record, double chain_strength_ratio,
                                        double norm_floor) {
  CheckChainStrength(chain_strength_ratio, norm_floor);
  KingGraphSearch& search = record.search;
  if (!search.chain_internal_couplers) search.ComputeChainInternalCouplers();
  const std::uint64_t n = search.NumVariables();
  // The polynomial is copied, so the record keeps its version without chain couplings and can be
  // used again with another strength.
  PhysicalModel<Kind, C> out{{}, {}, record.physical_poly};
  out.chains.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    // Norms are indexed by variable but chains and their couplers by slot, hence the translation
    // before either is read.
    const std::uint64_t slot = search.slot_of_variable[e];
    out.chains.push_back(search.ChainVertices(slot));
    const C strength = ChainStrengthOf<C>(record.coupling_norms[e], chain_strength_ratio, norm_floor);
    for (const auto& [u, v] : (*search.chain_internal_couplers)[slot]) AddChainCoupler(out.poly, u, v, strength);
  }
  // Vertices outside every chain keep -1.
  out.vertex_to_variable.assign(search.vertex_chain.size(), -1);
  for (std::size_t v = 0; v < search.vertex_chain.size(); ++v) {
    const std::int32_t slot = search.vertex_chain[v];
    if (slot >= 0) out.vertex_to_variable[v] = static_cast<std::int32_t>(search.variable_of_slot[slot]);
  }
  return out;
}

#define LIBORV_KING_EMBEDDING_INSTANTIATE(Kind, C)                                                      \
  template struct KingGraphEmbedding<Kind, C>;                                                         \
  template KingGraphEmbedding<Kind, C> EmbedOnKingGraph(const Poly<Kind, C>&, std::uint64_t, std::int64_t,  \
                                                        KingGraphSearch::Stop);                             \
  template PhysicalModel<Kind, C> AddChainStrength(KingGraphEmbedding<Kind, C>&, double, double);
LIBORV_KING_EMBEDDING_INSTANTIATE(Binary, double)
LIBORV_KING_EMBEDDING_INSTANTIATE(Binary, int)
LIBORV_KING_EMBEDDING_INSTANTIATE(Ising, double)
LIBORV_KING_EMBEDDING_INSTANTIATE(Ising, int)

}  // namespace liborv::minor_embedding

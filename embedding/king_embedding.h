// A logical model of more than 512 variables laid out on the King graph by
// the search (king_search.h): the logical graph of its quadratic terms, the
// search under the solver's time limit, and the physical polynomial on one
// hardware coupler per logical edge and one representative vertex per
// variable.
#pragma once

#include <cstdint>
#include <vector>

#include "core/poly.h"
#include "embedding/embedded_model.h"
#include "embedding/king_search.h"

namespace liborv::minor_embedding {

// The searched embedding of a logical polynomial P. In place of an n x n
// logical matrix (which 262144 variables could not fill) it keeps what the
// chain strength reads of it: per variable, the norm of its quadratic
// coefficients.
template <class Kind, class C>
struct KingGraphEmbedding {
  std::vector<double> coupling_norms;
  Poly<Kind, C> physical_poly;
  KingGraphSearch search;

  // Adds P's terms to physical_poly: the constant as it is, a linear
  // coefficient on the variable's representative vertex, a quadratic one on
  // the hardware coupler chosen for the edge.
  void BuildPhysicalPoly(const Poly<Kind, C>& logical);
};

// Embeds P (quadratic, over variables 0 .. n - 1) by the search bounded by
// limit_ms (T from 1.0 down to 0.1). A term of degree 3 or more raises
// std::invalid_argument "argument poly must be quadratic equation" and a
// variable index not below n std::out_of_range, both before the search; a
// search that leaves two coupled variables' chains apart raises
// std::runtime_error "Complete embedding not found.". `stop`, when given,
// ends the search early (see KingGraphSearch::stop).
template <class Kind, class C>
KingGraphEmbedding<Kind, C> EmbedOnKingGraph(const Poly<Kind, C>& logical, std::uint64_t n, std::int64_t limit_ms,
                                             KingGraphSearch::Stop stop = nullptr);

// The chain couplings of the searched chains (every two consecutive vertices
// of a chain), with the rule of the clique records. Fills the search's
// chain_internal_couplers when it is empty.
template <class Kind, class C>
PhysicalModel<Kind, C> AddChainStrength(KingGraphEmbedding<Kind, C>& record, double chain_strength_ratio,
                                        double norm_floor);

// The value of logical variable i: the majority of its searched chain.
template <class Kind, class C>
int ReadChain(const KingGraphEmbedding<Kind, C>& record, std::uint32_t i, const std::vector<int>& values,
              MissingVertexVote missing) {
  ChainVote<Kind> vote(values, missing);
  record.search.ForEachChainVertex(record.search.slot_of_variable[i], [&](std::uint32_t v) { vote.Count(v); });
  return vote.Result();
}

#define LIBORV_KING_EMBEDDING_EXTERN(Kind, C)                                                                   \
  extern template struct KingGraphEmbedding<Kind, C>;                                                          \
  extern template KingGraphEmbedding<Kind, C> EmbedOnKingGraph(const Poly<Kind, C>&, std::uint64_t, std::int64_t, \
                                                               KingGraphSearch::Stop);                            \
  extern template PhysicalModel<Kind, C> AddChainStrength(KingGraphEmbedding<Kind, C>&, double, double);
LIBORV_KING_EMBEDDING_EXTERN(Binary, double)
LIBORV_KING_EMBEDDING_EXTERN(Binary, int)
LIBORV_KING_EMBEDDING_EXTERN(Ising, double)
LIBORV_KING_EMBEDDING_EXTERN(Ising, int)
#undef LIBORV_KING_EMBEDDING_EXTERN

}  // namespace liborv::minor_embedding

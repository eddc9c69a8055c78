// What the embedding roads do with a finished embedding: spread the logical
// polynomial over the chains (EmbedPoly), add the couplings that hold every
// chain together (AddChainStrength), and read each logical value back from
// its chain by majority vote (ReadChain).
//
// The clique records of both roads (the King-graph clique layout of the
// Hitachi road, the stored or searched cliques of the D-Wave sampler road)
// are one template; the King-graph search record (king_embedding.h) has its
// own overloads of AddChainStrength and ReadChain that follow the same rules.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/poly.h"
#include "embedding/graph.h"

namespace liborv::minor_embedding {

// An embedded model over a clique embedding: the logical polynomial as an
// n x n upper-triangular matrix (its constant dropped), the physical
// polynomial over hardware vertices, and the embedding.
template <class Kind, class C>
struct CliqueEmbedding {
  MatrixOf<Kind, C> logical_matrix;
  Poly<Kind, C> physical_poly;
  Embedding embedding;

  // Adds the logical polynomial's terms to physical_poly: the constant as it
  // is, a linear coefficient split evenly over the cell (i, i), a quadratic
  // one over the cell (i, j). With balanced_split (binary kinds only; the
  // Ising kinds ignore it) every quadratic coefficient also adds c / 2 spread
  // over each of its two chains and takes half of each coupler's share from
  // the coupler's ends, which cancels on unbroken chains. Integer
  // coefficients divide truncating toward zero. An empty cell (a variable
  // without a carrying vertex, two chains without a coupler) raises
  // std::runtime_error "Complete embedding not found.".
  void EmbedPoly(const Poly<Kind, C>& logical, bool balanced_split);
};

// The two roads' names for it.
template <class Kind, class C>
using KingGraphCliqueEmbedding = CliqueEmbedding<Kind, C>;
template <class Kind, class C>
using DWaveCliqueEmbedding = CliqueEmbedding<Kind, C>;

// The embedded model of a logical polynomial P over n variables on a finished
// clique embedding: logical_matrix from P (PolyToMatrix; degree 3 or more
// raises std::invalid_argument "argument poly must be quadratic equation"),
// an empty physical polynomial with the kind's letter, then EmbedPoly.
template <class Kind, class C>
CliqueEmbedding<Kind, C> MakeCliqueEmbedding(const Poly<Kind, C>& logical, Embedding embedding, bool balanced_split);

// What a road hands on after the chain couplings.
template <class Kind, class C>
struct PhysicalModel {
  std::vector<std::int32_t> vertex_to_variable;
  std::vector<std::vector<std::uint32_t>> chains;
  Poly<Kind, C> poly;
};

// The record's physical polynomial plus, on every coupler (u, v) inside the
// chain of each variable e, the coupling of strength
//   S = max(norm_e, norm_floor) * chain_strength_ratio,
// norm_e the root of the sum of squares of e's quadratic coefficients (its
// linear one does not count): binary kinds add S/2 to u and v and -S to
// (u, v), Ising kinds -S to (u, v). Integer kinds square in double and
// truncate S toward zero; an S beyond 32 bits raises std::overflow_error.
// A negative or NaN ratio or floor raises std::out_of_range
// "chain_strength_ratio must be >= 0" before anything else.
template <class Kind, class C>
PhysicalModel<Kind, C> AddChainStrength(const CliqueEmbedding<Kind, C>& record, double chain_strength_ratio,
                                        double norm_floor);

// ---- shared steps of every embedded-model record -------------------------------------------------

// std::out_of_range "chain_strength_ratio must be >= 0" unless both are
// numbers >= 0. The roads call it before they embed, so that a bad setting
// costs no search time.
void CheckChainStrength(double chain_strength_ratio, double norm_floor = 1.0);

// Per variable, the square root of the sum of the squares of its quadratic
// coefficients in P (over n variables; P's keys are unique, so this equals
// the sum over the row and column of its logical matrix).
template <class Kind, class C>
std::vector<double> CouplingNorms(const Poly<Kind, C>& logical, std::uint64_t n);

// The chain strength of one variable from the norm of its couplings, in the
// kind's coefficient type.
template <class C>
C ChainStrengthOf(double norm, double chain_strength_ratio, double norm_floor);

// The terms of one chain coupler (u, v) of strength S (S >= 0), added to
// poly: -S s_u s_v for spins; h x_u + h x_v - 2h x_u x_v for bits, which is 0
// when the two agree and h when they differ. For real coefficients h = S/2.
// For integer ones h is S/2 rounded up: truncated, beside a pair of -S, an
// odd S rewarded two ends that both read 1 (S = 1 added only -x_u x_v), so
// that a machine's lowest state held chains of ones and read back as the
// model's worst solution.
template <class Kind, class C>
void AddChainCoupler(Poly<Kind, C>& poly, std::uint32_t u, std::uint32_t v, C strength) {
  using Key = TermKey<Kind>;
  if constexpr (Kind::kIsBinary) {
    C half;
    if constexpr (kIsIntCoef<C>) {
      half = strength / 2 + strength % 2;
    } else {
      half = strength / 2.0;
    }
    poly.AddTerm(Key{u}, half);
    poly.AddTerm(Key{v}, half);
    poly.AddTerm(Key{u, v}, kIsIntCoef<C> ? C(-half - half) : -strength);  // -2h
  } else {
    poly.AddTerm(Key{u, v}, -strength);
  }
}

// ---- read-back -----------------------------------------------------------------------------------

// What a chain vertex beyond the end of an answer's values counts as: a low
// vote (the value 0: the Hitachi machine leaves unnamed vertices at 0) or no
// vote at all (a sampler that answers only the qubits it was sent).
enum class MissingVertexVote { kLow, kNeither };

// The majority vote of one chain: 1 when more of its vertices read 1 than
// read 0 or -1 (other values count for neither side), else the loser's value,
// 0 for binary and -1 for Ising variables (so a tie and an empty chain give
// the loser's value).
template <class Kind>
class ChainVote {
 public:
  ChainVote(const std::vector<int>& values, MissingVertexVote missing) : values_(values), missing_(missing) {}
  void Count(std::uint32_t v) {
    if (v >= values_.size()) {
      lows_ += missing_ == MissingVertexVote::kLow;
      return;
    }
    const int x = values_[v];
    ones_ += x == 1;
    lows_ += x == 0 || x == -1;
  }
  int Result() const { return ones_ > lows_ ? 1 : (Kind::kIsBinary ? 0 : -1); }

 private:
  const std::vector<int>& values_;
  MissingVertexVote missing_;
  std::int64_t ones_ = 0, lows_ = 0;
};

template <class Kind>
int ReadChain(std::span<const std::uint32_t> chain, const std::vector<int>& values, MissingVertexVote missing) {
  ChainVote<Kind> vote(values, missing);
  for (std::uint32_t v : chain) vote.Count(v);
  return vote.Result();
}

// The value of logical variable i on a clique record.
template <class Kind, class C>
int ReadChain(const CliqueEmbedding<Kind, C>& record, std::uint32_t i, const std::vector<int>& values,
              MissingVertexVote missing) {
  return ReadChain<Kind>(record.embedding.chains[i], values, missing);
}

#define LIBORV_EMBEDDED_MODEL_EXTERN(Kind, C)                                                              \
  extern template struct CliqueEmbedding<Kind, C>;                                                        \
  extern template CliqueEmbedding<Kind, C> MakeCliqueEmbedding(const Poly<Kind, C>&, Embedding, bool);     \
  extern template PhysicalModel<Kind, C> AddChainStrength(const CliqueEmbedding<Kind, C>&, double, double); \
  extern template std::vector<double> CouplingNorms(const Poly<Kind, C>&, std::uint64_t);
LIBORV_EMBEDDED_MODEL_EXTERN(Binary, double)
LIBORV_EMBEDDED_MODEL_EXTERN(Binary, int)
LIBORV_EMBEDDED_MODEL_EXTERN(Ising, double)
LIBORV_EMBEDDED_MODEL_EXTERN(Ising, int)
#undef LIBORV_EMBEDDED_MODEL_EXTERN
extern template double ChainStrengthOf<double>(double, double, double);
extern template int ChainStrengthOf<int>(double, double, double);

}  // namespace liborv::minor_embedding

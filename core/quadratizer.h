// The degree-reduction state of one model: the quadratization method, the
// counter that hands out every logical variable index of the model, the map
// from input to logical variable indices, and the pairs that the substitution
// methods have replaced by an ancillary variable.
//
// Everything that creates a variable for a model (the renumbering of the input
// variables, the reductions of terms of degree three or more, the slack
// variables of the constraint penalties) takes its index from NewIndex(), so
// no two of them ever share an index and the number of indices handed out
// during a call is the difference of next_index_ before and after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "core/hash_mix.h"
#include "core/poly.h"
#include "core/term_key.h"

namespace liborv {

// Held as a 32-bit value; values without a name (4, the substitution-queue
// method, and anything else) are legal and dispatched as Quadratize says.
enum class QuadratizationMethod : std::int32_t {
  ISHIKAWA_KZFD = 0,
  DEFAULT = 0,
  SUBSTITUTION = 1,
  SUBSTITUTION_KZFD = 2,
  ISHIKAWA = 3,
};

struct IndexPairHash {
  std::size_t operator()(const std::pair<Index, Index>& p) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(p.first) << 32) | p.second;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};

// The factor by which the substitution methods weight the penalty of every
// pair they substitute, shared by the whole process and read afresh by every
// quadratization (initially 1.01). The setter refuses NaN, infinities and
// negative values with std::invalid_argument; 0 is accepted (the real kind
// then adds no substitution penalty, the integer kind the least one).
double SubstitutionMultiplier();
void SetSubstitutionMultiplier(double value);

class Quadratizer {
 public:
  using IndexMap = tsl::robin_map<Index, Index, IndexHash>;
  using IndexPair = std::pair<Index, Index>;
  using SubstitutionMap = tsl::robin_map<IndexPair, Index, IndexPairHash>;
  // Per call of a substitution method: for every pair it used, the sum of the
  // negative and the sum of the positive coefficients of the terms it served
  // (64-bit sums for the integer kind).
  template <class C>
  using SubstitutionBound = std::conditional_t<std::is_same_v<C, int>, std::int64_t, C>;
  template <class C>
  using SubstitutionBounds =
      tsl::robin_map<IndexPair, std::pair<SubstitutionBound<C>, SubstitutionBound<C>>, IndexPairHash>;

  QuadratizationMethod method_;
  // The next logical index to hand out; also the number handed out so far.
  Index next_index_ = 0;
  IndexMap index_map_;
  SubstitutionMap substitution_map_;

  explicit Quadratizer(QuadratizationMethod method = QuadratizationMethod::DEFAULT) : method_(method) {}

  // True when quadratic polynomials are kept as they are whatever pairs get
  // recorded: every method but SUBSTITUTION and SUBSTITUTION_KZFD on binary
  // kinds, which fold recorded pairs into quadratic terms too.
  template <class Kind>
  bool AlwaysKeepsQuadratic() const {
    const auto method = static_cast<std::int32_t>(method_);
    return !(Kind::kIsBinary && (method == 1 || method == 2));
  }

  // Hands out the next logical index. The counter never wraps: once every
  // 32-bit index but the last has been handed out it raises
  // std::overflow_error instead of starting again at 0.
  Index NewIndex();

  // Takes back every index handed out since the counter read `mark`: the
  // entries of both maps whose value is such an index are erased and the
  // counter is set back to `mark`. A model calls it when building new
  // constraint terms fails, so that the failure leaves no trace.
  void Rollback(Index mark);

  // A new polynomial of the same kind whose terms all have degree at most
  // two. Binary kinds: reduced by method_ (1 substitution, 2 substitution for
  // positive and the negative-term rule for negative terms, 3 Ishikawa, 4 the
  // substitution queue, anything else Ishikawa for positive and the
  // negative-term rule for negative terms). Ising kinds: every term through
  // ReduceIsingTerm, whatever method_ holds; the result takes the current
  // IsingDefaultSymbol. The input must already be in logical indices.
  template <class Kind, class C>
  Poly<Kind, C> Quadratize(const Poly<Kind, C>& p);
  // The same for a polynomial the caller no longer needs: one that is already
  // quadratic and that no recorded substitution can rewrite is handed back
  // as it is (with the kind's default symbol) instead of being copied.
  template <class Kind, class C>
  Poly<Kind, C> Quadratize(Poly<Kind, C>&& p);
  // Whether Quadratize gives p back unchanged but for its symbol (p is
  // quadratic, and no recorded substitution can rewrite its terms).
  template <class Kind, class C>
  bool KeepsAsItIs(const Poly<Kind, C>& p) const;

  // Enters every variable of p that index_map_ lacks, in ascending order of
  // input index, each with the next logical index. Returns true when every
  // variable of p then maps to itself, so that ChangeVariables would give p
  // unchanged.
  template <class Kind, class C>
  bool RegisterVariables(const Poly<Kind, C>& p);

  // p rewritten into logical indices through index_map_ (a variable not yet
  // mapped is entered on the way). The result takes the kind's default symbol.
  template <class Kind, class C>
  Poly<Kind, C> ChangeVariables(const Poly<Kind, C>& p);

  // ---- reduction routines behind Quadratize ----------------------------------
  // Each returns (or adds into `out`) terms of degree at most two over the
  // input's variables and new ancillary variables drawn with NewIndex(), adds
  // every term of degree at most two unchanged, and leaves index_map_ and
  // method_ alone; only the substitution routines touch substitution_map_.
  template <class C>
  static Poly<Binary, C> QuadratizeIshikawaKzfd(const Poly<Binary, C>& p, Quadratizer& q);
  template <class C>
  static Poly<Binary, C> QuadratizeIshikawa(const Poly<Binary, C>& p, Quadratizer& q);
  template <class C>
  static Poly<Binary, C> QuadratizeSubstitution(const Poly<Binary, C>& p, SubstitutionMap& map, Quadratizer& q);
  template <class C>
  static Poly<Binary, C> QuadratizeSubstitutionKzfd(const Poly<Binary, C>& p, SubstitutionMap& map,
                                                    Quadratizer& q);
  template <class C>
  static Poly<Binary, C> QuadratizeSubstitutionQueue(const Poly<Binary, C>& p, SubstitutionMap& map,
                                                     Quadratizer& q);
  template <class C>
  static void ReduceIsingTerm(const TermKey<Ising>& key, C coef, Poly<Ising, C>& out, Quadratizer& q);
  // Every term of p through ReduceIsingTerm, into one sum.
  template <class C>
  static Poly<Ising, C> QuadratizeIsing(const Poly<Ising, C>& p, Quadratizer& q);

  // The two rules for one binary term a x_1 ... x_d, added into `out`; terms of
  // degree at most two are added unchanged. For every assignment of x, the
  // least value of the added terms over the new variables is the term's value,
  // provided a > 0 (positive rule: all pairs and floor((d-1)/2) new variables)
  // or a < 0 (negative rule: one new variable). An integer coefficient of
  // `out` that leaves the 32-bit range raises std::overflow_error (the sums
  // on the way are made in 64 bits).
  template <class C>
  static void ReducePositiveTerm(const TermKey<Binary>& key, C coef, Poly<Binary, C>& out, Quadratizer& q);
  template <class C>
  static void ReduceNegativeTerm(const TermKey<Binary>& key, C coef, Poly<Binary, C>& out, Quadratizer& q);

  // One term of a substitution method: the pairs recorded in the map are
  // folded in first, the rest paired up front to back with new variables
  // (recorded in the map), until at most `target_degree` indices are left.
  // Every pair used adds the coefficient to its bounds.
  template <class C>
  static Poly<Binary, C> SelectSubstitutions(const TermKey<Binary>& key, C coef, Quadratizer& q,
                                             SubstitutionBounds<C>& bounds, std::size_t target_degree);
  // Appends w to the work list and adds c to the bounds of the pair.
  template <class C, class List>
  static void RecordSubstitution(Index w, List& work, const IndexPair& key, SubstitutionBounds<C>& bounds, C c);
};

// The member templates are defined and instantiated for the four kinds in
// quadratizer.cpp (reduction routines: quadratizer_reductions.cpp).

}  // namespace liborv

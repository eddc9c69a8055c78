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

#include <tsl/robin_map.h>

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

class Quadratizer {
 public:
  using IndexMap = tsl::robin_map<Index, Index>;
  using SubstitutionMap = tsl::robin_map<std::pair<Index, Index>, Index, IndexPairHash>;

  QuadratizationMethod method_;
  // The next logical index to hand out; also the number handed out so far.
  Index next_index_ = 0;
  IndexMap index_map_;
  SubstitutionMap substitution_map_;

  explicit Quadratizer(QuadratizationMethod method = QuadratizationMethod::DEFAULT) : method_(method) {}

  // Hands out the next logical index. The counter never wraps: once every
  // 32-bit index but the last has been handed out it raises
  // std::overflow_error instead of starting again at 0.
  Index NewIndex();

  // A new polynomial of the same kind whose terms all have degree at most
  // two. Binary kinds: reduced by method_ (1 substitution, 2 substitution for
  // positive and the negative-term rule for negative terms, 3 Ishikawa, 4 the
  // substitution queue, anything else Ishikawa for positive and the
  // negative-term rule for negative terms). Ising kinds: every term through
  // ReduceIsingTerm, whatever method_ holds; the result takes the current
  // IsingDefaultSymbol. The input must already be in logical indices.
  template <class Kind, class C>
  Poly<Kind, C> Quadratize(const Poly<Kind, C>& p);

  // Enters every variable of p that index_map_ lacks, in ascending order of
  // input index, each with the next logical index.
  template <class Kind, class C>
  void RegisterVariables(const Poly<Kind, C>& p);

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
};

// The member templates are defined and instantiated for the four kinds in
// quadratizer.cpp (reduction routines: quadratizer_reductions.cpp).

}  // namespace liborv

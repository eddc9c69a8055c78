// The quadratizer's counter, the dispatch from a quadratization method to its
// reduction routine, and the renumbering of input variables into logical ones.
#include "core/quadratizer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>
#include <stdexcept>

#include "core/parallel_chunks.h"

namespace liborv {

namespace {
// Atomic so that a quadratization on one thread never reads a torn value
// while another thread sets it.
std::atomic<double> substitution_multiplier{1.01};
}  // namespace

// Relaxed order is enough because the factor stands alone: no other data is published through it,
// so a reader needs only a whole value, old or new.
double SubstitutionMultiplier() { return substitution_multiplier.load(std::memory_order_relaxed); }

void SetSubstitutionMultiplier(double value) {
  // NaN compares false with 0.0, so isfinite has to catch it. The throw comes before the store, so
  // a refused value leaves the previous factor in force.
  if (!std::isfinite(value) || value < 0.0) {
    throw std::invalid_argument("substituion_multiplier must be a finite number of 0 or more");
  }
  substitution_multiplier.store(value, std::memory_order_relaxed);
}

void Quadratizer::Rollback(Index mark) {
  // Also keeps a mark above the counter from raising it.
  if (next_index_ <= mark) return;
  // Entries go together with their indices, since NewIndex will hand the same numbers out again.
  // With mark 5 and the counter at 8, entries holding 5, 6 or 7 are erased; one left behind would
  // share its index with a later variable.
  for (auto it = index_map_.begin(); it != index_map_.end();) {
    it = it->second >= mark ? index_map_.erase(it) : std::next(it);
  }
  // Testing the value alone suffices: a pair's variable is drawn after both of its members exist,
  // so a pair with a member at or above mark has a value above mark too.
  for (auto it = substitution_map_.begin(); it != substitution_map_.end();) {
    it = it->second >= mark ? substitution_map_.erase(it) : std::next(it);
  }
  next_index_ = mark;
}

Index Quadratizer::NewIndex() {
  // Tested before the increment, which would otherwise wrap to 0 after the top value. The largest
  // index handed out is 4294967294, so the count still fits in next_index_.
  if (next_index_ == std::numeric_limits<Index>::max()) {
    throw std::overflow_error("no variable index left: a model holds at most 4294967295 variables");
  }
  return next_index_++;
}

template <class Kind, class C>
Poly<Kind, C> Quadratizer::Quadratize(const Poly<Kind, C>& p) {
  if constexpr (Kind::kIsBinary) {
    switch (static_cast<std::int32_t>(method_)) {
      case 1:
        // The map passed must be this object's own: SelectSubstitutions records pairs through the
        // Quadratizer, and SubstitutionPenalties then looks them up in the map argument with at().
        // It outlives the call, so a later polynomial reuses the variable of a known pair.
        return QuadratizeSubstitution<C>(p, substitution_map_, *this);
      case 2:
        return QuadratizeSubstitutionKzfd<C>(p, substitution_map_, *this);
      case 3:
        return QuadratizeIshikawa<C>(p, *this);
      case 4:
        return QuadratizeSubstitutionQueue<C>(p, substitution_map_, *this);
      default:
        return QuadratizeIshikawaKzfd<C>(p, *this);
    }
  } else {
    return QuadratizeIsing<C>(p, *this);
  }
}

template <class Kind, class C>
bool Quadratizer::KeepsAsItIs(const Poly<Kind, C>& p) const {
  // With no pair recorded, no method rewrites quadratic terms.
  const bool rewrites_quadratic = !AlwaysKeepsQuadratic<Kind>() && !substitution_map_.empty();
  // Degree alone does not decide: under method 1, with the pair (1, 2) recorded as w, the
  // quadratic term x1 x2 becomes w plus a penalty.
  return !rewrites_quadratic && p.Degree() <= 2;
}

template <class Kind, class C>
Poly<Kind, C> Quadratizer::Quadratize(Poly<Kind, C>&& p) {
  if (!KeepsAsItIs(p)) return Quadratize(static_cast<const Poly<Kind, C>&>(p));
  // The copying overload builds its result with the default symbol, so both paths agree.
  p.symbol = Poly<Kind, C>::DefaultSymbol();
  return std::move(p);
}

template <class Kind, class C>
bool Quadratizer::RegisterVariables(const Poly<Kind, C>& p) {
  // The distinct variables in ascending order: a bitmap when the indices are
  // dense enough, else a sorted list. A large polynomial (a model's objective)
  // is read in parts on the process's CPUs.
  const auto* entries = p.terms.begin().operator->();
  const std::size_t n = p.terms.size();
  struct Extent {
    std::size_t occurrences = 0;
    Index max_index = 0;
  };
  std::size_t occurrences = 0;
  Index max_index = 0;
  for (const Extent& e : MapParts<Extent>(n, kParallelScanTermsPerThread, [entries](std::size_t begin, std::size_t end) {
         Extent e;
         for (std::size_t i = begin; i < end; ++i) {
           const auto& key = entries[i].first;
           e.occurrences += key.size();
           // Keys are held in ascending order, so the last index is the largest; the constant
           // term's empty key has none.
           if (!key.empty()) e.max_index = std::max(e.max_index, key.back());
         }
         return e;
       })) {
    occurrences += e.occurrences;
    max_index = std::max(max_index, e.max_index);
  }
  // A polynomial with no variables registers nothing and trivially maps to itself.
  if (occurrences == 0) return true;
  std::vector<Index> vars;
  // Keeps each bitmap to about one byte per occurrence plus 128. With 100 occurrences the limit is
  // 1824, so a largest index of 1823 takes 29 words, while 1824 goes to the sorted list.
  if (static_cast<std::uint64_t>(max_index) < 8 * static_cast<std::uint64_t>(occurrences) + 1024) {
    using Words = std::vector<std::uint64_t>;
    const std::size_t words = static_cast<std::size_t>(max_index) / 64 + 1;
    // Each part fills a full-size bitmap of its own, so the threads share no writes; the parts are
    // then merged into the first.
    std::vector<Words> seen =
        MapParts<Words>(n, kParallelScanTermsPerThread, [entries, words](std::size_t begin, std::size_t end) {
          Words w(words);
          for (std::size_t i = begin; i < end; ++i) {
            for (Index v : entries[i].first) w[v / 64] |= std::uint64_t(1) << (v % 64);
          }
          return w;
        });
    for (std::size_t part = 1; part < seen.size(); ++part) {
      for (std::size_t i = 0; i < words; ++i) seen[0][i] |= seen[part][i];
    }
    for (std::size_t i = 0; i < words; ++i) {
      // w &= w - 1 clears the lowest set bit, so the indices come out ascending: bits 0 and 3 of
      // word 1 give 64 and 67.
      for (std::uint64_t w = seen[0][i]; w != 0; w &= w - 1) {
        vars.push_back(static_cast<Index>(64 * i + static_cast<std::size_t>(std::countr_zero(w))));
      }
    }
  } else {
    vars.reserve(occurrences);
    for (const auto& kv : p.terms) vars.insert(vars.end(), kv.first.begin(), kv.first.end());
    std::sort(vars.begin(), vars.end());
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
  }
  bool identity = true;
  // Ascending order makes the numbering independent of term order and of the split into parts. On
  // an empty map, variables 0, 1, 2 map to themselves, while 1, 2 become 0, 1 and the result is
  // false.
  for (Index v : vars) {
    auto it = index_map_.find(v);
    if (it == index_map_.end()) {
      // Drawn before the insertion, so running out of indices adds no entry for v; those entered
      // earlier in the loop stay until Rollback.
      const Index logical = NewIndex();
      index_map_.emplace(v, logical);
      identity = identity && logical == v;
    } else {
      identity = identity && it->second == v;
    }
  }
  return identity;
}

template <class Kind, class C>
Poly<Kind, C> Quadratizer::ChangeVariables(const Poly<Kind, C>& p) {
  Poly<Kind, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [k, c] : p.terms) {
    IndexVector mapped;
    mapped.reserve(k.size());
    for (Index v : k) {
      auto it = index_map_.find(v);
      if (it != index_map_.end()) {
        mapped.push_back(it->second);
      } else {
        // Variables met here are numbered in the order of the terms, not by input index: on an
        // empty map, x5 x9 followed by x2 gives 5→0, 9→1, 2→2, where RegisterVariables would give
        // 2→0, 5→1, 9→2.
        Index logical = NewIndex();
        index_map_.emplace(v, logical);
        mapped.push_back(logical);
      }
    }
    // The mapping need not preserve order: if 3 was registered as 0 and 1 later as 1, the key {1,
    // 3} maps to {1, 0}. The key is therefore built by the normalizing constructor, not by
    // FromNormalized.
    r.AddTerm(TermKey<Kind>(mapped), c);
  }
  return r;
}

// The member templates are defined in a source file, so other sources can link only against the
// combinations instantiated here; a new kind or coefficient type needs its own line below.
#define LIBORV_QUADRATIZER_INSTANTIATE(Kind, C)                                     \
  template Poly<Kind, C> Quadratizer::Quadratize<Kind, C>(const Poly<Kind, C>&);   \
  template Poly<Kind, C> Quadratizer::Quadratize<Kind, C>(Poly<Kind, C>&&);        \
  template bool Quadratizer::KeepsAsItIs<Kind, C>(const Poly<Kind, C>&) const;      \
  template bool Quadratizer::RegisterVariables<Kind, C>(const Poly<Kind, C>&);     \
  template Poly<Kind, C> Quadratizer::ChangeVariables<Kind, C>(const Poly<Kind, C>&);
LIBORV_QUADRATIZER_INSTANTIATE(Binary, double)
LIBORV_QUADRATIZER_INSTANTIATE(Binary, int)
LIBORV_QUADRATIZER_INSTANTIATE(Ising, double)
LIBORV_QUADRATIZER_INSTANTIATE(Ising, int)
#undef LIBORV_QUADRATIZER_INSTANTIATE

}  // namespace liborv

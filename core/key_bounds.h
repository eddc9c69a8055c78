// Bounds of the keys of a term list by position, and the sums they make
// cheap: terms whose keys provably meet none of a sum's keys are appended to
// it without being looked up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "core/checked.h"
#include "core/term_key.h"

namespace liborv {

// Where keys of up to IndexVector::kInline indices lie, by key length: the
// number of keys of each length and the least and greatest index at each
// position.
class KeyBounds {
  static constexpr std::size_t kMax = IndexVector::kInline;

 public:
  // A key of n <= kMax sorted indices.
  void Add(const Index* k, std::size_t n) {
    const bool first = count_[n]++ == 0;
    for (std::size_t p = 0; p < n; ++p) {
      lo_[n][p] = first ? k[p] : std::min(lo_[n][p], k[p]);
      hi_[n][p] = first ? k[p] : std::max(hi_[n][p], k[p]);
    }
  }
  // At most how many distinct keys were added: per length, no more than were
  // added nor than the index ranges allow.
  std::size_t MaxDistinct() const {
    std::size_t total = 0;
    for (std::size_t n = 0; n <= kMax; ++n) {
      std::size_t most = count_[n];
      double range = 1;  // an upper bound is all that is needed: no overflow
      for (std::size_t p = 0; p < n; ++p) range *= static_cast<double>(hi_[n][p] - lo_[n][p]) + 1;
      if (range < static_cast<double>(most)) most = static_cast<std::size_t>(range);
      total += most;
    }
    return total;
  }
  // True when no key can be in both: for every length both have, the two
  // ranges of indices at some position do not meet.
  bool Apart(const KeyBounds& o) const {
    for (std::size_t n = 0; n <= kMax; ++n) {
      if (count_[n] == 0 || o.count_[n] == 0) continue;
      bool apart = false;
      for (std::size_t p = 0; p < n && !apart; ++p) apart = hi_[n][p] < o.lo_[n][p] || o.hi_[n][p] < lo_[n][p];
      if (!apart) return false;
    }
    return true;
  }

 private:
  std::array<std::size_t, kMax + 1> count_{};
  std::array<std::array<Index, kMax>, kMax + 1> lo_{}, hi_{};
};

// A sum of polynomials added one after another (AddPoly) into `acc`, which
// starts empty. While each added polynomial's keys are apart (KeyBounds)
// from those of every one added before, its terms are appended without a
// lookup: AddPoly would find none of them and append each in turn (a zero
// coefficient is skipped as AddTerm skips it). The first polynomial that is
// short, has a key of more than IndexVector::kInline indices or may meet an
// earlier one is added by AddPoly, and so is every later one. The result's
// index is built at its first lookup. Sums of renamed copies of one
// polynomial (a tour's steps) are the common case: the 60-city step route's
// 216k terms were the most costly part of its objective.
template <class P>
class ApartSum {
 public:
  explicit ApartSum(P& acc) : acc_(acc) {}

  void Add(const P& q) {
    if (open_ && &q != &acc_ && Apart(q)) {
      for (const auto& [key, c] : q.terms) {
        if (!IsZero(c)) acc_.terms.AppendUnique(key, c);
      }
      return;
    }
    open_ = false;
    boxes_.clear();
    acc_.AddPoly(q);
  }

 private:
  // Below this many terms a polynomial is added by AddPoly (and so is every
  // later one): its bounds would cost about what its lookups cost (nested
  // sums of one-term products).
  static constexpr std::size_t kMinTerms = 16;

  // Records q's bounds when they are apart from every earlier one. Each
  // comparison of bounds costs less than a lookup, so a polynomial with
  // fewer terms than there are bounds to compare with is added by AddPoly.
  bool Apart(const P& q) {
    if (q.terms.size() < kMinTerms || q.terms.size() < boxes_.size()) return false;
    KeyBounds box;
    for (const auto& kv : q.terms) {
      const auto& key = kv.first;
      if (key.size() > IndexVector::kInline) return false;
      box.Add(key.begin(), key.size());
    }
    for (const KeyBounds& b : boxes_) {
      if (!b.Apart(box)) return false;
    }
    boxes_.push_back(box);
    return true;
  }

  P& acc_;
  bool open_ = true;
  std::vector<KeyBounds> boxes_;
};

}  // namespace liborv

// Bounds of the keys of a term list by position, and the sums they make
// cheap: terms whose keys provably meet none of a sum's keys are appended to
// it without being looked up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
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
    static_assert(kMax == 3);
    ++count_[n];
    auto& lo = lo_[n];
    auto& hi = hi_[n];
    // Unrolled (a loop over a run-time length kept the bounds in memory: 8
    // more instructions for every term appended to a sum).
    switch (n) {
      case 3:
        lo[2] = std::min(lo[2], k[2]);
        hi[2] = std::max(hi[2], k[2]);
        [[fallthrough]];
      case 2:
        lo[1] = std::min(lo[1], k[1]);
        hi[1] = std::max(hi[1], k[1]);
        [[fallthrough]];
      case 1:
        lo[0] = std::min(lo[0], k[0]);
        hi[0] = std::max(hi[0], k[0]);
        break;
      default:
        break;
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
  using Table = std::array<std::array<Index, kMax>, kMax + 1>;
  // Before any key of a length: bounds that every index narrows (only the
  // lengths with keys are ever read).
  static constexpr Table kNoLows = [] {
    Table t{};
    for (auto& row : t) row.fill(std::numeric_limits<Index>::max());
    return t;
  }();
  std::array<std::size_t, kMax + 1> count_{};
  Table lo_ = kNoLows, hi_{};
};

// The most terms a sum of many polynomials reserves room for at once.
inline constexpr std::size_t kMaxSumRoom = std::size_t(1) << 20;

// A strict order of keys of at most IndexVector::kInline indices (shorter
// keys first, then by their sorted indices): equal keys are the same key.
template <class Key>
[[gnu::always_inline]] inline bool ShortKeyLess(const Key& a, const Key& b) {
  // Two word comparisons: the library's lexicographical_compare stayed a
  // call of its own, a third of the cost of appending a renamed term to a sum.
  const auto [a0, a1] = a.indices.ShortOrderWords();
  const auto [b0, b1] = b.indices.ShortOrderWords();
  return a0 < b0 || (a0 == b0 && a1 < b1);
}

// A sum of polynomials added one after another (AddPoly) into `acc`, which
// starts empty. While each added polynomial's keys are apart (KeyBounds)
// from those of every one added before, its terms are appended without a
// lookup: AddPoly would find none of them and append each in turn (a zero
// coefficient is skipped as AddTerm skips it). Short polynomials are
// appended the same way while the sum's keys are in rising order
// (ShortKeyLess) and theirs continue it, and a one-term polynomial whose key
// a search of the ordered keys does not find is appended too (the first
// result of sum_poly, which comes last). The first polynomial that may meet
// an earlier one (or has a key of more than IndexVector::kInline indices) is
// added by AddPoly, and so is every later one. The result's index is built
// at its first lookup. Sums of renamed copies of one polynomial (a tour's
// steps) and nested sums of one-term products are the common cases: the
// 60-city step route's 216k terms were the most costly part of its
// objective, and the innermost sums of the nested route's products built an
// index for every 30 terms.
template <class P>
class ApartSum {
 public:
  explicit ApartSum(P& acc) : acc_(acc) {}

  void Add(const P& q) {
    if (open_ && &q != &acc_) {
      if (q.terms.size() < kMinTerms ? AddShort(q) : AddApart(q)) return;
    }
    open_ = false;
    boxes_.clear();
    acc_.AddPoly(q);
  }

 private:
  using Key = typename P::Key;

  // Below this many terms a polynomial is appended only in rising order:
  // its bounds would cost about what its lookups cost.
  static constexpr std::size_t kMinTerms = 16;

  // Appends q's terms (keys of IndexVector::kInline indices or fewer), those
  // of zero coefficients left out, their keys' words copied in place.
  void Append(const P& q) {
    const auto first = q.terms.begin();
    const std::size_t n = q.terms.size();
    const bool done = acc_.terms.AppendInPlace(n, [&](typename P::Term* out) noexcept {
      std::size_t made = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const auto& [key, c] = first[i];
        if (IsZero(c)) continue;
        ConstructShortEntry(out + made++, c, key.begin(), key.size());
      }
      return made;
    });
    if (done) return;
    for (const auto& [key, c] : q.terms) {
      if (!IsZero(c)) acc_.terms.AppendUnique(key, c);  // raises when the map is full
    }
  }

  // Whether q's keys are short, rise, and continue the sum's keys.
  bool Continues(const P& q) const {
    const Key* last = acc_.terms.empty() ? nullptr : &acc_.terms.begin()[acc_.terms.size() - 1].first;
    for (const auto& kv : q.terms) {
      if (kv.first.size() > IndexVector::kInline) return false;
      if (last != nullptr && !ShortKeyLess(*last, kv.first)) return false;
      last = &kv.first;
    }
    return true;
  }

  // Whether the sum's keys, in rising order, hold `key`.
  bool Holds(const Key& key) const {
    const auto end = acc_.terms.end();
    const auto it = std::lower_bound(acc_.terms.begin(), end, key,
                                     [](const auto& e, const Key& k) { return ShortKeyLess(e.first, k); });
    return it != end && !ShortKeyLess(key, it->first);
  }

  // The entries appended by AddShort since the last apart check are one box,
  // made only when an apart check needs it: the innermost sums of a nested
  // sum never make one.
  void CloseRun() {
    if (!in_run_) return;
    in_run_ = false;
    if (run_from_ == acc_.terms.size()) return;  // only zeros were added
    KeyBounds box;
    for (auto it = acc_.terms.begin() + run_from_; it != acc_.terms.end(); ++it) box.Add(it->first.begin(), it->first.size());
    boxes_.push_back(box);
  }

  bool AddShort(const P& q) {
    if (!rising_) return false;
    if (!Continues(q)) {
      if (q.terms.size() != 1 || q.terms.begin()->first.size() > IndexVector::kInline ||
          Holds(q.terms.begin()->first)) {
        return false;
      }
      rising_ = false;
    }
    if (!in_run_) {
      run_from_ = acc_.terms.size();
      in_run_ = true;
    }
    Append(q);
    return true;
  }

  bool AddApart(const P& q) {
    CloseRun();
    if (q.terms.size() < boxes_.size()) return false;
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
    if (rising_ && !Continues(q)) rising_ = false;
    Append(q);
    return true;
  }

  P& acc_;
  bool open_ = true;
  bool rising_ = true;  // the sum's keys are in rising order
  bool in_run_ = false;    // entries from run_from_ on are in no box yet
  std::size_t run_from_ = 0;
  std::vector<KeyBounds> boxes_;
};

}  // namespace liborv

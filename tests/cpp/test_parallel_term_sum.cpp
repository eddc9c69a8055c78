// Sums of many term sources on several threads: the result must be the
// one-thread sum's entry by entry, in order, coefficient bits included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/parallel_term_sum.h"

using namespace liborv;

namespace {

template <class Kind>
using PolyD = Poly<Kind, double>;

enum class Ending { kNone, kCancels, kAlmostCancels, kJustSurvives, kOtherCancels, kOtherCancelsLate };
enum class Other { kNone, kSmaller, kLarger, kEqual };

struct Case {
  std::string name;
  int sources;
  int terms_per_source;
  int distinct_keys;  // keys drawn from a pool of this many
  Other other;
  Ending ending;
  bool ising = false;
};

// The keys of degree 0 to 4 of a random pool.
template <class Kind>
std::vector<TermKey<Kind>> KeyPool(int n, std::mt19937_64& rng) {
  std::vector<TermKey<Kind>> keys;
  std::uniform_int_distribution<int> degree(0, 4);
  std::uniform_int_distribution<Index> var(0, 400);
  for (int i = 0; i < n; ++i) {
    std::vector<Index> ix;
    for (int d = degree(rng); static_cast<int>(ix.size()) < d;) {
      const Index v = var(rng);
      if (std::find(ix.begin(), ix.end(), v) == ix.end()) ix.push_back(v);
    }
    std::sort(ix.begin(), ix.end());
    keys.push_back(TermKey<Kind>(ix));
  }
  return keys;
}

// Coefficients whose sums depend on the order of addition, a few of them
// within the zero tolerance.
double Coefficient(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> scale(-3, 6);
  if (rng() % 40 == 0) return 1e-11 * u(rng);
  // One draw per statement: the order of a call's arguments or of an
  // operator's operands is the compiler's, and the cases' endings rely on
  // the very values drawn.
  const double mantissa = u(rng);
  return mantissa * std::pow(10.0, scale(rng));
}

template <class Kind>
struct Input {
  std::vector<TermMap<Kind, double>> real;
  std::vector<TermMap<Kind, int>> integer;
  std::vector<TermSource<Kind>> sources;
  TermMap<Kind, double> other;
};

// p.AddTerm(k, c), noting in `erased` whether it takes a term out.
template <class Kind>
void AddNoting(PolyD<Kind>& p, const TermKey<Kind>& k, double c, bool& erased) {
  const std::size_t before = p.size();
  const bool present = p.terms.count(k) != 0;
  p.AddTerm(k, c);
  if (present && p.size() < before) erased = true;
}

// The one-thread sum written out: every weighted term added in turn, then the
// larger of the sum and `other` taken as the base of the other's terms.
// `erased`: whether a term ever left the sum on the way.
template <class Kind>
PolyD<Kind> Reference(const Input<Kind>& in, bool with_other, bool& erased) {
  erased = false;
  PolyD<Kind> s;
  for (const auto& src : in.sources) {
    for (std::size_t i = 0; i < src.size; ++i) {
      const auto& key = src.real ? src.real[i].first : src.integer[i].first;
      const double c = src.real ? src.real[i].second : static_cast<double>(src.integer[i].second);
      AddNoting(s, key, src.weighted ? c * src.weight : c, erased);
    }
  }
  if (!with_other) return s;
  PolyD<Kind> base;
  const TermMap<Kind, double>* rest = &in.other;
  if (s.size() >= in.other.size()) {
    base = std::move(s);
  } else {
    base.terms = in.other;
    rest = &s.terms;
  }
  for (const auto& [k, c] : *rest) AddNoting(base, k, c, erased);
  return base;
}
template <class Kind>
PolyD<Kind> Reference(const Input<Kind>& in, bool with_other) {
  bool erased;
  return Reference(in, with_other, erased);
}

template <class Kind>
Input<Kind> MakeInput(const Case& c, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto keys = KeyPool<Kind>(c.distinct_keys, rng);
  std::uniform_int_distribution<int> pick(0, c.distinct_keys - 1);
  Input<Kind> in;
  in.real.reserve(c.sources + 1);
  in.integer.reserve(c.sources);
  for (int s = 0; s < c.sources; ++s) {
    // Sources are maps (distinct keys); the sum sees each key many times.
    if (s % 3 == 2) {
      TermMap<Kind, int> m;
      for (int t = 0; t < c.terms_per_source; ++t) {
        const auto& key = keys[pick(rng)];
        m.try_emplace(key, static_cast<int>(rng() % 7) - 3);
      }
      in.integer.push_back(std::move(m));
      // Weights whose small multiples never cancel one another.
      in.sources.push_back(TermSource<Kind>::Of(in.integer.back(), std::sqrt(0.5 + s)));
    } else {
      TermMap<Kind, double> m;
      for (int t = 0; t < c.terms_per_source; ++t) {
        const auto& key = keys[pick(rng)];
        m.try_emplace(key, Coefficient(rng));
      }
      in.real.push_back(std::move(m));
      in.sources.push_back(s % 3 == 0 ? TermSource<Kind>::Of(in.real.back())
                                       : TermSource<Kind>::Of(in.real.back(), Coefficient(rng)));
    }
  }
  const bool other_cancels = c.ending == Ending::kOtherCancels || c.ending == Ending::kOtherCancelsLate;
  if (c.ending != Ending::kNone && !other_cancels) {
    // A last source that brings one key's coefficient to zero, near it, or
    // just past the tolerance. The key is one of the second half whose
    // coefficient is at most 1: a nudge added to a larger one would be lost
    // to rounding, and the sum would cancel where the case wants it to
    // survive.
    const PolyD<Kind> so_far = Reference(in, false);
    const auto it = std::find_if(so_far.terms.begin() + so_far.size() / 2, so_far.terms.end(),
                                 [](const auto& kv) { return std::abs(kv.second) <= 1; });
    if (it == so_far.terms.end()) throw std::logic_error("no coefficient of magnitude at most 1 to cancel");
    const auto& [key, coef] = *it;
    const double nudge = c.ending == Ending::kCancels ? 0 : c.ending == Ending::kAlmostCancels ? 5e-11 : 1e-9;
    TermMap<Kind, double> m;
    m.try_emplace(key, -coef + nudge);
    m.try_emplace(keys[pick(rng)], 1.0);
    in.real.push_back(std::move(m));
    in.sources.push_back(TermSource<Kind>::Of(in.real.back()));
  }
  if (c.other != Other::kNone) {
    // Distinct keys, some shared with the sources, some new.
    const PolyD<Kind> s = Reference(in, false);
    const std::size_t want = c.other == Other::kLarger  ? s.size() + s.size() / 3 + 1
                             : c.other == Other::kEqual ? s.size()
                                                        : s.size() / 2;
    const auto extra = KeyPool<Kind>(static_cast<int>(want), rng);
    // The term that cancels one of the sum's comes first, or after half of
    // the others (once many new keys have been added).
    TermKey<Kind> cancelled;
    double coef = 0;
    if (other_cancels) std::tie(cancelled, coef) = *(s.terms.begin() + s.size() / 3);
    if (c.ending == Ending::kOtherCancels) in.other.try_emplace(cancelled, -coef);
    for (std::size_t i = 0; in.other.size() < want && i < 4 * want; ++i) {
      if (c.ending == Ending::kOtherCancelsLate && in.other.size() == want / 2) in.other.try_emplace(cancelled, -coef);
      const auto& key = i % 2 ? extra[i / 2 % extra.size()] : keys[pick(rng)];
      if (c.ending == Ending::kOtherCancelsLate && key == cancelled) continue;
      in.other.try_emplace(key, Coefficient(rng));
    }
  }
  return in;
}

template <class Kind>
void ExpectSameBits(const PolyD<Kind>& want, const PolyD<Kind>& got) {
  ASSERT_EQ(want.size(), got.size());
  ASSERT_EQ(want.symbol, got.symbol);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [wk, wc] = *(want.terms.begin() + i);
    const auto& [gk, gc] = *(got.terms.begin() + i);
    ASSERT_EQ(wk, gk) << "entry " << i;
    ASSERT_EQ(std::memcmp(&wc, &gc, sizeof wc), 0) << "entry " << i << ": " << wc << " against " << gc;
  }
  // The result's index, built late, finds every key.
  for (const auto& [k, c] : want.terms) ASSERT_EQ(got.terms.count(k), 1u);
}

template <class Kind>
void Check(const Case& c) {
  for (std::uint64_t seed : {1u, 2u}) {
    const Input<Kind> in = MakeInput<Kind>(c, seed);
    const bool with_other = c.other != Other::kNone;
    bool erased = false;
    const PolyD<Kind> want = Reference(in, with_other, erased);
    // Of one size, the sum of the sources is the base.
    if (c.other == Other::kEqual) ASSERT_EQ(in.other.size(), Reference(in, false).size());
    const bool cancels = c.ending == Ending::kCancels || c.ending == Ending::kAlmostCancels ||
                         c.ending == Ending::kOtherCancels || c.ending == Ending::kOtherCancelsLate;
    EXPECT_EQ(erased, cancels);
    for (std::size_t workers : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(workers) + " threads");
      bool parallel = false;
      const SumThreads threads{workers, 0, &parallel};
      const PolyD<Kind> got = with_other ? SumTermSourcesWith<Kind>(in.sources, in.other, threads)
                                         : SumTermSources<Kind>(in.sources, 0, threads);
      ExpectSameBits(want, got);
      // The threads' result stands unless a term left the sum on the way.
      EXPECT_EQ(parallel, workers > 1 && !erased);
    }
  }
}

class ParallelTermSum : public testing::TestWithParam<Case> {};

TEST_P(ParallelTermSum, EqualsTheOneThreadSum) {
  if (GetParam().ising) {
    Check<Ising>(GetParam());
  } else {
    Check<Binary>(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelTermSum,
    testing::Values(Case{"FewKeysManyRepeats", 40, 300, 500, Other::kNone, Ending::kNone},
                    Case{"ManyKeys", 12, 4000, 30000, Other::kNone, Ending::kNone},
                    Case{"Ising", 20, 1500, 3000, Other::kNone, Ending::kNone, true},
                    Case{"Cancels", 20, 800, 2000, Other::kNone, Ending::kCancels},
                    Case{"AlmostCancels", 20, 800, 2000, Other::kNone, Ending::kAlmostCancels},
                    Case{"JustSurvives", 20, 800, 2000, Other::kNone, Ending::kJustSurvives},
                    Case{"SumIsTheBase", 20, 1500, 6000, Other::kSmaller, Ending::kNone},
                    Case{"OtherIsTheBase", 20, 1500, 6000, Other::kLarger, Ending::kNone},
                    Case{"SumAndOtherOfOneSize", 20, 1500, 6000, Other::kEqual, Ending::kNone},
                    Case{"OtherIsTheBaseAndSumCancels", 20, 800, 2000, Other::kLarger, Ending::kCancels},
                    Case{"OtherCancelsASumTerm", 20, 800, 2000, Other::kSmaller, Ending::kOtherCancels},
                    Case{"SumCancelsAnOtherTerm", 20, 800, 2000, Other::kLarger, Ending::kOtherCancels},
                    Case{"OtherCancelsASumTermLate", 20, 800, 2000, Other::kSmaller, Ending::kOtherCancelsLate},
                    Case{"SumCancelsAnOtherTermLate", 20, 800, 2000, Other::kLarger, Ending::kOtherCancelsLate},
                    Case{"NoSources", 0, 0, 1, Other::kLarger, Ending::kNone}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// ---- sums whose keys of two indices are all different --------------------------------

enum class Apart { kYes, kSingleCancels, kOtherCancelsASingle, kRepeatedPair, kPairRepeatedInOther, kThreeIndices,
                   kIndexTooLarge, kOtherHasTinyTerms };

struct ApartCase {
  std::string name;
  int rows;
  int columns;
  Other other;
  Apart apart;
  bool ising = false;
};

// The shape of a logical model with one-hot-like penalties: sources over the
// rows and over the columns of a grid of variables (a constant, every
// variable, and pairs within the row or column), and a larger or smaller
// other of pairs between neighbouring rows that share no column (with a few
// variables and a constant): keys of two indices never meet, keys of one
// index and the constant do, in integer and weighted sources too.
// The first key of two indices of a sum.
template <class Kind>
TermKey<Kind> FirstPair(const PolyD<Kind>& p) {
  for (const auto& [k, v] : p.terms) {
    if (k.size() == 2) return k;
  }
  return TermKey<Kind>();
}

template <class Kind>
Input<Kind> MakeApartInput(const ApartCase& c, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Index base = c.apart == Apart::kIndexTooLarge ? 3000000000u : 0;
  auto var = [&](int r, int col) { return base + static_cast<Index>(r * c.columns + col); };
  Input<Kind> in;
  in.real.reserve(c.rows + c.columns + 3);
  in.integer.reserve(c.rows + c.columns);
  int made = 0;
  auto add_source = [&](const std::vector<Index>& vars) {
    std::vector<std::pair<TermKey<Kind>, double>> terms;
    terms.emplace_back(TermKey<Kind>(), Coefficient(rng));
    for (std::size_t i = 0; i < vars.size(); ++i) {
      terms.emplace_back(TermKey<Kind>(std::vector<Index>{vars[i]}), Coefficient(rng));
      for (std::size_t j = i + 1; j < vars.size(); ++j) {
        if (rng() % 4 != 0) terms.emplace_back(TermKey<Kind>(std::vector<Index>{vars[i], vars[j]}), Coefficient(rng));
      }
    }
    std::shuffle(terms.begin(), terms.end(), rng);
    if (made++ % 3 == 2) {
      TermMap<Kind, int> m;
      for (const auto& [k, v] : terms) m.try_emplace(k, static_cast<int>(rng() % 7) - 3);
      in.integer.push_back(std::move(m));
      in.sources.push_back(TermSource<Kind>::Of(in.integer.back(), std::sqrt(0.5 + made)));
    } else {
      TermMap<Kind, double> m;
      for (const auto& [k, v] : terms) m.try_emplace(k, v);
      in.real.push_back(std::move(m));
      in.sources.push_back(made % 3 == 1 ? TermSource<Kind>::Of(in.real.back())
                                         : TermSource<Kind>::Of(in.real.back(), Coefficient(rng)));
    }
  };
  for (int r = 0; r < c.rows; ++r) {
    std::vector<Index> vars;
    for (int col = 0; col < c.columns; ++col) vars.push_back(var(r, col));
    add_source(vars);
    if (r == 1) {
      // An empty source between two others (a penalty of weight 0 is left out, not empty, but a
      // sum must step over one).
      in.real.emplace_back();
      in.sources.push_back(TermSource<Kind>::Of(in.real.back()));
    }
  }
  for (int col = 0; col < c.columns; ++col) {
    std::vector<Index> vars;
    for (int r = 0; r < c.rows; ++r) vars.push_back(var(r, col));
    add_source(vars);
  }
  auto last_source = [&](TermMap<Kind, double> m) {
    in.real.push_back(std::move(m));
    in.sources.push_back(TermSource<Kind>::Of(in.real.back()));
  };
  const PolyD<Kind> so_far = Reference(in, false);
  if (c.apart == Apart::kSingleCancels) {
    TermMap<Kind, double> m;
    m.try_emplace(TermKey<Kind>(std::vector<Index>{var(1, 1)}), -so_far.terms.at(TermKey<Kind>(std::vector<Index>{var(1, 1)})));
    last_source(std::move(m));
  } else if (c.apart == Apart::kRepeatedPair) {
    TermMap<Kind, double> m;
    m.try_emplace(FirstPair(so_far), 1.0);
    last_source(std::move(m));
  } else if (c.apart == Apart::kThreeIndices) {
    TermMap<Kind, double> m;
    m.try_emplace(TermKey<Kind>(std::vector<Index>{var(0, 0), var(1, 1), var(2, 2)}), 1.0);
    last_source(std::move(m));
  }
  if (c.other != Other::kNone) {
    const std::size_t want = c.other == Other::kLarger  ? so_far.size() + so_far.size() / 3 + 1
                             : c.other == Other::kEqual ? so_far.size()
                                                        : so_far.size() / 2;
    if (c.apart == Apart::kOtherHasTinyTerms) {
      // Within the zero tolerance: added to no sum, yet an entry of other
      // when it is the base. On every key of one index of row 0 and the
      // constant (some of whose sums are small enough for the bits to
      // show it), a new variable and a new pair.
      in.other.try_emplace(TermKey<Kind>(), 4e-11);
      for (int col = 0; col < c.columns; ++col) {
        in.other.try_emplace(TermKey<Kind>(std::vector<Index>{var(0, col)}), -6e-11);
      }
      in.other.try_emplace(TermKey<Kind>(std::vector<Index>{var(c.rows - 1, c.columns - 1) + 1}), 3e-11);
      in.other.try_emplace(TermKey<Kind>(std::vector<Index>{var(0, 0), var(1, 1)}), 7e-11);
    }
    const TermKey<Kind> cancelled(std::vector<Index>{var(0, 2)});
    if (c.apart == Apart::kOtherCancelsASingle) {
      in.other.try_emplace(cancelled, -so_far.terms.at(cancelled));
    }
    in.other.try_emplace(TermKey<Kind>(), Coefficient(rng));
    for (int k = 0; k < 5; ++k) {
      in.other.try_emplace(TermKey<Kind>(std::vector<Index>{var(k % c.rows, (3 * k) % c.columns)}), Coefficient(rng));
    }
    if (c.apart == Apart::kPairRepeatedInOther) in.other.try_emplace(FirstPair(so_far), 1.0);
    for (int r = 0; in.other.size() < want && r < 2 * c.rows; ++r) {
      for (int a = 0; a < c.columns && in.other.size() < want; ++a) {
        for (int b = 0; b < c.columns && in.other.size() < want; ++b) {
          if (a == b) continue;
          Index u = var(r % c.rows, a), w = var((r + 1) % c.rows, b);
          if (u > w) std::swap(u, w);
          in.other.try_emplace(TermKey<Kind>(std::vector<Index>{u, w}), Coefficient(rng));
        }
      }
    }
  }
  return in;
}

template <class Kind>
void CheckApart(const ApartCase& c) {
  for (std::uint64_t seed : {1u, 2u}) {
    const Input<Kind> in = MakeApartInput<Kind>(c, seed);
    const bool with_other = c.other != Other::kNone;
    bool erased = false;
    const PolyD<Kind> want = Reference(in, with_other, erased);
    if (c.other == Other::kEqual) ASSERT_EQ(in.other.size(), Reference(in, false).size());
    EXPECT_EQ(erased, c.apart == Apart::kSingleCancels || c.apart == Apart::kOtherCancelsASingle);
    for (const auto& [workers, min_terms] : {std::pair<std::size_t, std::size_t>{1, 0}, {2, 0}, {3, 0}, {8, 0},
                                             {1, kPairsApartMinTerms}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(workers) + " threads, from " +
                   std::to_string(min_terms) + " terms");
      bool apart = true;
      SumThreads threads{workers, 0, nullptr, &apart, min_terms};
      const PolyD<Kind> got = with_other ? SumTermSourcesWith<Kind>(in.sources, in.other, threads)
                                         : SumTermSources<Kind>(in.sources, 0, threads);
      ExpectSameBits(want, got);
      std::size_t total = in.other.size();
      for (const auto& src : in.sources) total += src.size;
      EXPECT_EQ(apart, (c.apart == Apart::kYes || c.apart == Apart::kOtherHasTinyTerms) && total >= min_terms);
    }
  }
}

class PairsApartSum : public testing::TestWithParam<ApartCase> {};

TEST_P(PairsApartSum, EqualsTheOneThreadSum) {
  if (GetParam().ising) {
    CheckApart<Ising>(GetParam());
  } else {
    CheckApart<Binary>(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairsApartSum,
    testing::Values(ApartCase{"NoOther", 12, 9, Other::kNone, Apart::kYes},
                    ApartCase{"SumIsTheBase", 12, 9, Other::kSmaller, Apart::kYes},
                    ApartCase{"OtherIsTheBase", 12, 9, Other::kLarger, Apart::kYes},
                    ApartCase{"SumAndOtherOfOneSize", 8, 12, Other::kEqual, Apart::kYes},
                    ApartCase{"OtherHasTinyTerms", 12, 9, Other::kSmaller, Apart::kOtherHasTinyTerms},
                    ApartCase{"OtherIsTheBaseAndHasTinyTerms", 12, 9, Other::kLarger, Apart::kOtherHasTinyTerms},
                    ApartCase{"Ising", 10, 11, Other::kLarger, Apart::kYes, true},
                    ApartCase{"Large", 70, 70, Other::kLarger, Apart::kYes},
                    ApartCase{"SingleCancels", 12, 9, Other::kSmaller, Apart::kSingleCancels},
                    ApartCase{"OtherCancelsASingle", 12, 9, Other::kSmaller, Apart::kOtherCancelsASingle},
                    ApartCase{"SumCancelsASingleOfOther", 12, 9, Other::kLarger, Apart::kOtherCancelsASingle},
                    ApartCase{"RepeatedPair", 12, 9, Other::kSmaller, Apart::kRepeatedPair},
                    ApartCase{"PairRepeatedInOther", 12, 9, Other::kLarger, Apart::kPairRepeatedInOther},
                    ApartCase{"ThreeIndices", 12, 9, Other::kNone, Apart::kThreeIndices},
                    ApartCase{"IndexTooLarge", 12, 9, Other::kLarger, Apart::kIndexTooLarge}),
    [](const testing::TestParamInfo<ApartCase>& info) { return info.param.name; });

// Few keys of two indices, whether some repeat found exactly (a first index's
// bucket of second indices starts with no marks of the buckets before it).
TEST(PairsApartSumRepeats, AreFoundExactly) {
  using Keys = std::vector<std::vector<std::vector<Index>>>;  // sources of keys
  const std::vector<std::pair<Keys, bool>> cases = {
      {{{{0, 1}}, {{2}}}, true},
      {{{{0, 1}, {2, 3}}, {{1, 2}}}, true},
      {{{{0, 1}, {0, 2}, {1, 2}}, {{}, {0}, {2}}}, true},
      {{{{0, 1}}, {{0, 1}}}, false},
      {{{{0, 1}, {0, 2}}, {{1, 2}, {0, 2}}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [keys, apart_expected] = cases[i];
    Input<Binary> in;
    in.real.reserve(keys.size());
    double coef = 1.0;
    for (const auto& source : keys) {
      TermMap<Binary, double> m;
      for (const auto& key : source) m.try_emplace(TermKey<Binary>(key), coef++);
      in.real.push_back(std::move(m));
      in.sources.push_back(TermSource<Binary>::Of(in.real.back()));
    }
    const PolyD<Binary> want = Reference(in, false);
    for (std::size_t workers : {1u, 2u}) {
      SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(workers) + " threads");
      bool apart = !apart_expected;
      const SumThreads threads{workers, 0, nullptr, &apart, 0};
      ExpectSameBits(want, SumTermSources<Binary>(in.sources, 0, threads));
      EXPECT_EQ(apart, apart_expected);
    }
  }
}

// Around the default threshold: small sums stay on one thread.
TEST(ParallelTermSumThreshold, SmallSumsStayOnOneThread) {
  for (int terms : {static_cast<int>(kParallelSumMinTerms / 4), static_cast<int>(2 * kParallelSumMinTerms)}) {
    const Input<Binary> in = MakeInput<Binary>(Case{"", 10, terms / 10, terms, Other::kNone, Ending::kNone}, 3);
    std::size_t total = 0;
    for (const auto& src : in.sources) total += src.size;
    bool erased = false;
    const PolyD<Binary> want = Reference(in, false, erased);
    bool parallel = false;
    const auto got = SumTermSources<Binary>(in.sources, 0, SumThreads{4, kParallelSumMinTerms, &parallel});
    ExpectSameBits(want, got);
    EXPECT_FALSE(erased);
    EXPECT_EQ(parallel, total >= kParallelSumMinTerms);
    EXPECT_EQ(total >= kParallelSumMinTerms, terms > static_cast<int>(kParallelSumMinTerms));
  }
}

// A sum of exactly the threshold's number of terms takes the threads (or the
// sum without lookups); one term fewer stays below it.
TEST(ParallelTermSumThreshold, TheThresholdItselfIsReached) {
  const Input<Binary> sharded = MakeInput<Binary>(Case{"", 6, 400, 3000, Other::kNone, Ending::kNone}, 4);
  const Input<Binary> apart = MakeApartInput<Binary>(ApartCase{"", 12, 9, Other::kNone, Apart::kYes}, 4);
  for (const Input<Binary>* in : {&sharded, &apart}) {
    std::size_t total = 0;
    for (const auto& src : in->sources) total += src.size;
    const PolyD<Binary> want = Reference(*in, false);
    for (const auto& [from, reached] : {std::pair<std::size_t, bool>{total, true}, {total + 1, false}}) {
      SCOPED_TRACE(std::to_string(total) + " terms, from " + std::to_string(from));
      bool parallel = false, pairs_apart = false;
      // Without lookups only where asked; the sharded sum is never asked for it.
      const bool ask_apart = in == &apart;
      const SumThreads threads{2, from, &parallel, &pairs_apart, ask_apart ? from : std::size_t(-1)};
      ExpectSameBits(want, SumTermSources<Binary>(in->sources, 0, threads));
      EXPECT_EQ(parallel, !ask_apart && reached);
      EXPECT_EQ(pairs_apart, ask_apart && reached);
    }
  }
}

}  // namespace

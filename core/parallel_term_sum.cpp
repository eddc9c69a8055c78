#include "core/parallel_term_sum.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/key_bounds.h"
#include "core/parallel_chunks.h"
#include "core/position_set.h"

namespace liborv {

namespace {

// ---- one thread ---------------------------------------------------------------------------

// How many terms are added between two reports of the sum's length to the
// helper that makes its pages.
constexpr std::size_t kReportEvery = 4096;

// The pages of a sum's room, made ahead of the terms added.
template <class Kind>
using SumPages = RoomPagesAhead<TermMap<Kind, double>>;

template <class Kind, class C>
void AddEntries(Poly<Kind, double>& sum, std::span<const std::pair<TermKey<Kind>, C>> entries,
                const TermSource<Kind>& src, SumPages<Kind>& pages) {
  for (std::size_t at = 0; at < entries.size(); at += kReportEvery) {
    const auto part = entries.subspan(at, std::min(kReportEvery, entries.size() - at));
    if (src.weighted) {
      const double weight = src.weight;
      ForEachPrefetching(sum.terms, part,
                         [&](const auto& kv) { sum.AddTerm(kv.first, static_cast<double>(kv.second) * weight); });
    } else {
      ForEachPrefetching(sum.terms, part,
                         [&](const auto& kv) { sum.AddTerm(kv.first, static_cast<double>(kv.second)); });
    }
    pages.Reached(sum.terms);
  }
}

template <class Kind>
std::size_t TotalSize(std::span<const TermSource<Kind>> sources) {
  std::size_t total = 0;
  for (const auto& src : sources) total += src.size;
  return total;
}

// Adds the terms of the sources in order into `sum`, which has room for them.
template <class Kind>
void AddSources(Poly<Kind, double>& sum, std::span<const TermSource<Kind>> sources, SumPages<Kind>& pages) {
  for (const auto& src : sources) {
    if (src.real) {
      AddEntries<Kind, double>(sum, {src.real, src.size}, src, pages);
    } else if (src.integer) {
      AddEntries<Kind, int>(sum, {src.integer, src.size}, src, pages);
    }
  }
}

template <class Kind>
Poly<Kind, double> SequentialSum(std::span<const TermSource<Kind>> sources, std::size_t spare) {
  // Room for the spare terms too, also in the index: appended past it (see
  // AddDistinct), they never enter it, but its wider table is probed less
  // (the 60-city model's logical_model_poly: 78M -> 75M instructions).
  Poly<Kind, double> sum;
  sum.terms.reserve(TotalSize(sources) + spare);
  SumPages<Kind> pages(sum.terms);  // stopped before sum could be freed
  AddSources(sum, sources, pages);
  return sum;
}

// Adds the terms of `rest`, whose keys are distinct, into `sum` in order, with
// the result of AddTerm one after another. The keys absent from `sum` are
// appended past its index rather than entered in it: only keys of `rest` are
// looked up on the way, and none of them is an appended one. The result's
// index is built at its first lookup (the common use of a large sum reads it
// in order). A sum that falls within the zero tolerance (AddTerm erases the
// entry, moving the last one into its place) drops the index and leaves the
// remaining terms to AddTerm. `pages`, when given, makes the pages of sum's
// entries ahead.
template <class Kind>
void AddDistinct(Poly<Kind, double>& sum, const TermMap<Kind, double>& rest, SumPages<Kind>* pages) {
  auto& m = sum.terms;
  constexpr std::size_t kAhead = 8;
  const auto first = rest.begin();
  const std::size_t n = rest.size();
  std::size_t i = 0;
  try {
    m.EnsureIndex();
    for (; i < n; ++i) {
      if (i + kAhead < n) m.Prefetch(first[i + kAhead].first);
      if (pages && i % kReportEvery == 0) pages->Reached(sum.terms);
      const auto& [key, v] = first[i];
      if (IsZero(v)) continue;
      const auto it = m.find(key);
      if (it == m.end()) {
        m.AppendPastIndex(key, v);
        continue;
      }
      const double s = it.value() + v;
      if (IsZero(s)) break;
      it.value() = s;
    }
  } catch (...) {
    m.DropIndex();
    throw;
  }
  m.DropIndex();
  for (; i < n; ++i) sum.AddTerm(first[i].first, first[i].second);
}

template <class Kind>
Poly<Kind, double> SequentialSumWith(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>& other) {
  // When the sources can outnumber `other`, their sum is likely to become
  // the result: it gets room for other's terms at once.
  const std::size_t total = TotalSize(sources);
  // The helper making the pages of s's entries is stopped before s and sum
  // (which may take over s's entries) could be freed.
  Poly<Kind, double> sum;
  Poly<Kind, double> s;
  s.terms.reserve(total + (total >= other.size() ? other.size() : 0));
  SumPages<Kind> pages(s.terms);
  AddSources(s, sources, pages);
  const TermMap<Kind, double>* rest = &other;
  bool own_entries = true;
  if (s.size() >= other.size()) {
    sum = std::move(s);
  } else {
    sum.terms = other;
    rest = &s.terms;
    own_entries = false;
  }
  sum.terms.ReserveEntries(sum.size() + rest->size());
  AddDistinct(sum, *rest, own_entries ? &pages : nullptr);
  return sum;
}

// ---- several threads ----------------------------------------------------------------------

// Term i of a source: its key and the coefficient the one-thread sum adds
// for it.
template <class Kind>
std::pair<const TermKey<Kind>*, double> SourceTerm(const TermSource<Kind>& src, std::size_t i) {
  if (src.real) {
    const auto& [key, c] = src.real[i];
    return {&key, src.weighted ? c * src.weight : c};
  }
  const auto& [key, c] = src.integer[i];
  return {&key, src.weighted ? static_cast<double>(c) * src.weight : static_cast<double>(c)};
}

// The input terms numbered 0, 1, ... across the sources in order.
template <class Kind>
class Inputs {
 public:
  Inputs(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>* other)
      : sources_(sources.begin(), sources.end()) {
    if (other) sources_.push_back(TermSource<Kind>::Of(*other));
    starts_.reserve(sources_.size() + 1);
    std::size_t at = 0;
    for (const auto& src : sources_) {
      starts_.push_back(at);
      at += src.size;
    }
    starts_.push_back(at);
  }
  std::size_t size() const { return starts_.back(); }

  // Reads inputs at increasing numbers.
  class Cursor {
   public:
    Cursor(const Inputs& in, std::size_t g)
        : in_(in), s_(static_cast<std::size_t>(std::upper_bound(in.starts_.begin(), in.starts_.end(), g) -
                                               in.starts_.begin()) -
                      1) {}
    const TermSource<Kind>& Seek(std::size_t g) {
      while (g >= in_.starts_[s_ + 1]) ++s_;
      return in_.sources_[s_];
    }
    const TermKey<Kind>& Key(std::size_t g) {
      const TermSource<Kind>& src = Seek(g);
      const std::size_t i = g - in_.starts_[s_];
      return src.real ? src.real[i].first : src.integer[i].first;
    }
    // The key and the coefficient the one-thread sum adds for it.
    std::pair<const TermKey<Kind>*, double> Term(std::size_t g) {
      const TermSource<Kind>& src = Seek(g);
      const std::size_t i = g - in_.starts_[s_];
      // The passes over the inputs wait on their memory (each term is a few
      // instructions): the entry some ahead is asked for now. Never past the
      // source's end.
      constexpr std::size_t kAhead = 16;
      if (i + kAhead < src.size) {
        if (src.real) {
          __builtin_prefetch(src.real + i + kAhead);
        } else {
          __builtin_prefetch(src.integer + i + kAhead);
        }
      }
      return SourceTerm(src, i);
    }

   private:
    const Inputs& in_;
    std::size_t s_;
  };

  // Calls f(g, key, v) for the inputs g in [begin, end) in order, v the
  // coefficient the one-thread sum adds for it, until f returns false;
  // returns whether it went to the end. A pass over all the terms, with the
  // kind and weighting of each source resolved once for all its terms (a
  // Cursor per term was a sixth of the instructions of a sum of keys apart).
  template <class F>
  [[gnu::always_inline]] bool ForEachInput(std::size_t begin, std::size_t end, F&& f) const {
    if (begin >= end) return true;
    std::size_t s = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), begin) -
                                             starts_.begin()) -
                    1;
    for (std::size_t g = begin; g < end; ++s) {
      const TermSource<Kind>& src = sources_[s];
      const std::size_t base = starts_[s];
      const std::size_t to = std::min(end, starts_[s + 1]) - base;
      const auto run = [&](const auto* entries, auto coef) __attribute__((always_inline)) {
        constexpr std::size_t kAhead = 16;  // the entry some ahead is asked for now (never past the end)
        for (std::size_t i = g - base; i < to; ++i) {
          if (i + kAhead < src.size) __builtin_prefetch(entries + i + kAhead);
          if (!f(base + i, entries[i].first, coef(entries[i].second))) return false;
        }
        return true;
      };
      const double w = src.weight;
      bool on;
      if (src.real) {
        on = src.weighted ? run(src.real, [w](double c) { return c * w; }) : run(src.real, [](double c) { return c; });
      } else {
        on = src.weighted ? run(src.integer, [w](int c) { return static_cast<double>(c) * w; })
                          : run(src.integer, [](int c) { return static_cast<double>(c); });
      }
      if (!on) return false;
      g = base + to;
    }
    return true;
  }

 private:
  std::vector<TermSource<Kind>> sources_;
  std::vector<std::size_t> starts_;
};

// The term maps' allocator for the scratch memory of a sum. It keeps freed
// blocks for reuse (so freeing them leaves the allocation pattern of the rest
// of the process as it was); the pages of a large freed block are given back
// at once, so that a sum's scratch memory does not stay resident beside the
// memory of what comes after it (the result, the next sum).
template <class T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) {}
  T* allocate(std::size_t n) { return TermArrayAllocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    constexpr std::size_t kPage = 4096;
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= 16 * kPage) {
      // Blocks this large are page-aligned and as long as their size class.
      (void)madvise(p, bytes & ~(kPage - 1), MADV_DONTNEED);
    }
    TermArrayAllocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ScratchAllocator<U>&) const {
    return true;
  }
};

// An uninitialised array of n trivial values of scratch memory.
template <class T>
class ScratchArray {
 public:
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  ScratchArray() = default;
  explicit ScratchArray(std::size_t n) : n_(std::max<std::size_t>(n, 1)), p_(ScratchAllocator<T>().allocate(n_)) {}
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ScratchArray& operator=(ScratchArray&& o) noexcept {
    std::swap(n_, o.n_);
    std::swap(p_, o.p_);
    return *this;
  }
  ~ScratchArray() {
    if (p_) ScratchAllocator<T>().deallocate(p_, n_);
  }
  T* get() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }

 private:
  std::size_t n_ = 0;
  T* p_ = nullptr;
};

template <class Kind>
class ShardedSum {
 public:
  using Key = TermKey<Kind>;

  ShardedSum(const Inputs<Kind>& in, std::size_t group_size, std::size_t workers)
      : in_(in), n_(in.size()), group_size_(group_size), workers_(workers) {
    // Shards small enough for their tables to stay in a core's cache, a few
    // per thread so that uneven shards even out.
    const std::size_t shards = std::bit_ceil(std::max<std::size_t>(4 * workers, n_ / 16384));
    shards_count_ = std::clamp<std::size_t>(shards, 2, 256);
    shift_ = 64 - std::countr_zero(shards_count_);
  }

  // Deals the inputs into the shards, each keeping its inputs in order.
  void Deal() {
    const std::size_t k = shards_count_;
    shard_of_ = ScratchArray<std::uint8_t>(n_);
    std::vector<std::size_t> counts(workers_ * k, 0);
    ForEachItem(workers_, workers_, [&](std::size_t c) {
      const std::size_t begin = ChunkBegin(c), end = ChunkBegin(c + 1);
      if (begin == end) return;
      typename Inputs<Kind>::Cursor cur(in_, begin);
      std::size_t* count = counts.data() + c * k;
      for (std::size_t g = begin; g < end; ++g) {
        const auto shard = static_cast<std::uint8_t>(TermKeyHash<Kind>()(cur.Key(g)) >> shift_);
        shard_of_[g] = shard;
        ++count[shard];
      }
    });
    // Every shard's records get the places of its inputs (as many as it can
    // need), touched only as they are used.
    records_ = ScratchArray<Record>(n_);
    shards_ = std::make_unique<Shard[]>(k);
    std::size_t at = 0;
    for (std::size_t s = 0; s < k; ++s) {
      Shard& sh = shards_[s];
      sh.begin = sh.next = at;
      sh.records = records_.get() + at;
      for (std::size_t c = 0; c < workers_; ++c) {
        const std::size_t m = counts[c * k + s];
        counts[c * k + s] = at;
        at += m;
      }
      sh.end = at;
      // The tables are made here, on the calling thread, so that their
      // memory comes back to its allocator: threads that allocate keep
      // memory of their own once they are gone.
      sh.index.reserve(sh.end - sh.begin);
    }
    dealt_ = ScratchArray<std::uint32_t>(n_);
    ForEachItem(workers_, workers_, [&](std::size_t c) {
      std::size_t* next = counts.data() + c * k;
      for (std::size_t g = ChunkBegin(c), end = ChunkBegin(c + 1); g < end; ++g) {
        dealt_[next[shard_of_[g]]++] = static_cast<std::uint32_t>(g);
        shard_of_[g] = 0;  // from here on the marks of Emit
      }
    });
  }

  // Sums, in every shard, the inputs below `limit` not summed yet; false if
  // a coefficient of the one-thread sum falls within the zero tolerance on
  // the way. With other_is_base, those inputs are the terms of a map copied
  // as the base of the result before the sum so far is added into it.
  bool Fold(std::size_t limit, bool other_is_base) {
    std::atomic<bool> cancelled{false};
    ForEachItem(shards_count_, workers_, [&](std::size_t s) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      if (!FoldShard(shards_[s], limit, other_is_base, cancelled)) cancelled.store(true, std::memory_order_relaxed);
    });
    return !cancelled.load();
  }

  std::size_t Distinct() const {
    std::size_t m = 0;
    for (std::size_t s = 0; s < shards_count_; ++s) m += shards_[s].count;
    return m;
  }

  // The result: the entries in the order of their first input, where with
  // other_first the inputs from group_size on come before the others.
  Poly<Kind, double> Emit(bool other_first) {
    const std::size_t others = n_ - group_size_;
    auto order = [&](std::uint32_t g) -> std::size_t {
      if (!other_first) return g;
      return g >= group_size_ ? g - group_size_ : g + others;
    };
    for (std::size_t s = 0; s < shards_count_; ++s) shards_[s].index.release();
    // At the place of every first input, a mark (in the byte array of the
    // shards, zeroed as it was dealt) and its record (in the array of dealt
    // inputs, no longer needed).
    std::uint8_t* marks = shard_of_.get();
    std::uint32_t* refs = dealt_.get();
    ForEachItem(shards_count_, workers_, [&](std::size_t s) {
      const Shard& sh = shards_[s];
      for (std::uint32_t i = 0; i < sh.count; ++i) {
        const std::size_t p = order(sh.records[i].first);
        marks[p] = 1;
        refs[p] = static_cast<std::uint32_t>(sh.begin + i);
      }
    });
    std::vector<std::size_t> firsts(workers_ + 1, 0);
    ForEachItem(workers_, workers_, [&](std::size_t c) {
      std::size_t m = 0;
      for (std::size_t p = ChunkBegin(c), end = ChunkBegin(c + 1); p < end; ++p) m += marks[p];
      firsts[c + 1] = m;
    });
    for (std::size_t c = 0; c < workers_; ++c) firsts[c + 1] += firsts[c];
    // Every thread writes the entries of its places in order: a copy of the
    // key and the coefficient of the record. A key that fails to copy leaves
    // an empty key in its place and its chunk's error, rethrown once every
    // entry is made (the result is then dropped).
    using Entry = std::pair<Key, double>;
    std::vector<std::exception_ptr> errors(workers_);
    auto make = [&](Entry* out, std::size_t c) noexcept {
      std::size_t rank = firsts[c];
      const std::size_t end = ChunkBegin(c + 1);
      constexpr std::size_t kAhead = 16;
      try {
        for (std::size_t p = ChunkBegin(c); p < end; ++p) {
          // refs below N everywhere: a look ahead at an unmarked place is
          // only a wasted prefetch.
          if (p + kAhead < end) __builtin_prefetch(&records_[refs[p + kAhead]]);
          if (!marks[p]) continue;
          const Record& r = records_[refs[p]];
          new (out + rank) Entry(*r.key, r.coef);
          ++rank;
        }
      } catch (...) {
        errors[c] = std::current_exception();
        for (; rank < firsts[c + 1]; ++rank) new (out + rank) Entry();
      }
    };
    Poly<Kind, double> sum;
    sum.terms.AssignInPlace(firsts[workers_], [&](Entry* out) noexcept {
      ForEachItemNoThrow(workers_, workers_, [&](std::size_t c) { make(out, c); });
    });
    for (const auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }
    return sum;
  }

 private:
  struct Record {
    const Key* key;
    double coef;
    std::uint32_t first;  // the input that brought the key in
  };
  // The table of a shard: positions of its records, hashed and compared
  // through their keys.
  struct RecordHash {
    using is_transparent = void;
    const Record* const* records;
    std::size_t operator()(std::uint32_t pos) const { return TermKeyHash<Kind>()(*(*records)[pos].key); }
    std::size_t operator()(const Key& key) const { return TermKeyHash<Kind>()(key); }
  };
  struct RecordEqual {
    using is_transparent = void;
    const Record* const* records;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
    bool operator()(const Key& key, std::uint32_t pos) const { return *(*records)[pos].key == key; }
    bool operator()(std::uint32_t pos, const Key& key) const { return *(*records)[pos].key == key; }
  };
  struct Shard {
    Record* records = nullptr;  // its part of records_
    std::uint32_t count = 0;
    PositionSet<RecordHash, RecordEqual, ScratchAllocator> index{RecordHash{&records}, RecordEqual{&records}};
    std::size_t begin = 0, next = 0, end = 0;  // its inputs in dealt_; `next` not summed yet
  };

  std::size_t ChunkBegin(std::size_t c) const { return n_ * c / workers_; }

  bool FoldShard(Shard& sh, std::size_t limit, bool other_is_base, const std::atomic<bool>& cancelled) {
    if (sh.next == sh.end || dealt_[sh.next] >= limit) return true;
    const std::uint32_t* dealt = dealt_.get();
    typename Inputs<Kind>::Cursor cur(in_, dealt[sh.next]);
    typename Inputs<Kind>::Cursor ahead(in_, dealt[sh.next]);
    constexpr std::size_t kAhead = 8;
    std::size_t j = sh.next;
    for (; j < sh.end && dealt[j] < limit; ++j) {
      if (j + kAhead < sh.end) __builtin_prefetch(&ahead.Key(dealt[j + kAhead]));
      if ((j & 4095) == 0 && cancelled.load(std::memory_order_relaxed)) return false;
      const std::uint32_t g = dealt[j];
      const auto [key, v] = cur.Term(g);
      if (!other_is_base && IsZero(v)) continue;
      const std::uint32_t pos = sh.count;
      bool inserted = false;
      const auto slot = sh.index.lazy_emplace(*key, [&](const auto& construct) {
        construct(pos);
        inserted = true;
      });
      if (inserted) {
        sh.records[sh.count++] = {key, v, g};  // room for every input of the shard
        continue;
      }
      Record& r = sh.records[*slot];
      // The base's coefficient is the left operand, as in the one-thread sum.
      const double s = other_is_base ? v + r.coef : r.coef + v;
      if (IsZero(s)) return false;
      r.coef = s;
      if (other_is_base) r.first = g;
    }
    sh.next = j;
    return true;
  }

  const Inputs<Kind>& in_;
  std::size_t n_;
  std::size_t group_size_;
  std::size_t workers_;
  std::size_t shards_count_ = 2;
  int shift_ = 63;
  ScratchArray<std::uint8_t> shard_of_;
  ScratchArray<std::uint32_t> dealt_;
  ScratchArray<Record> records_;
  std::unique_ptr<Shard[]> shards_;
};

template <class Kind>
std::size_t Workers(std::size_t n, const SumThreads& threads) {
  if (n < threads.min_terms || n >= 0xFFFFFFFFu) return 1;
  if (threads.workers) return threads.workers;
  return std::min(AffinityCpuCount(), n / kParallelSumTermsPerThread);
}

// The sum on several threads, or nothing when some coefficient falls within
// the zero tolerance on the way.
template <class Kind>
std::optional<Poly<Kind, double>> ParallelSum(std::span<const TermSource<Kind>> sources,
                                              const TermMap<Kind, double>* other, std::size_t workers) {
  const Inputs<Kind> in(sources, other);
  const std::size_t group_size = TotalSize(sources);
  ShardedSum<Kind> sum(in, group_size, workers);
  sum.Deal();
  if (!sum.Fold(group_size, false)) return std::nullopt;
  bool other_first = false;
  if (other) {
    other_first = sum.Distinct() < other->size();
    if (!sum.Fold(in.size(), other_first)) return std::nullopt;
  }
  return sum.Emit(other_first);
}

// ---- sums whose keys of two indices are all different -----------------------------------

// A sum whose keys have two indices or fewer, no key of two indices occurring
// twice in the sources and `other` together, is mostly appending: only
// the keys of one index and the constant can meet. Those are summed in
// tables over the index values, and the result is written once, at its
// final size, in the order of first appearance; a key of two indices
// (its own entry wherever it comes) needs no lookup. Whether every key of
// two indices is different is found exactly, without hashing: they are
// bucketed by their first index, and within each bucket a second index
// seen twice is a repeat. The tables are indexed by the index values, so
// they are used only where those stay within a small multiple of the
// number of terms (the logical models' indices count from 0).
//
// On several threads the input is cut into one run of terms per thread:
// each scans, buckets and writes its own run, the keys of one index and the
// constant are summed on one thread in input order (the same additions as
// term by term), and each run's entries have their places worked out
// before any is written.
constexpr std::size_t kPairsApartIndicesPerTerm = 2;

template <class Kind>
class PairsApartSum {
 public:
  PairsApartSum(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>* other)
      : in_(sources, other), group_size_(TotalSize(sources)), other_(other) {}

  // The sum as Sum makes it, or nothing when some key has more than two
  // indices, some key of two indices is repeated, an index is too large for
  // the tables, or a coefficient falls within the zero tolerance on the way
  // (the sum then erases and reorders; the general path does that).
  std::optional<Poly<Kind, double>> Make(std::size_t spare, std::size_t workers) {
    const std::size_t total = in_.size();
    if (total == 0 || total >= kNone) return std::nullopt;
    runs_.resize(std::max<std::size_t>(1, std::min(workers, total)));
    // Slots hold an index plus one in 32 bits. With several runs, each
    // keeps a table over the indices: with sparse indices those would cost
    // more than the sum.
    limit_ = std::min<std::size_t>(total * kPairsApartIndicesPerTerm + 1024, kNone);
    if (runs_.size() > 1) limit_ = std::min(limit_, (4 * total + 4096) / runs_.size());
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      runs_[r].begin = total * r / runs_.size();
      runs_[r].end = total * (r + 1) / runs_.size();
    }
    if (!Scan() || !Fold() || !PairsDistinct() || !Meet()) return std::nullopt;
    Place();
    Poly<Kind, double> sum;
    sum.terms.ReserveEntries(size_ + spare);
    sum.terms.AssignInPlace(size_, [&](Entry* out) noexcept {
      if (runs_.size() == 1) {
        // One writer: the pages are made ahead of it on another CPU, as for
        // the one-thread sum (several writers fault their own in parallel).
        PagesAhead pages(out, size_ * sizeof(Entry));
        Write(runs_[0], out);
      } else {
        ForEachItemNoThrow(runs_.size(), runs_.size(), [&](std::size_t r) noexcept { Write(runs_[r], out); });
      }
    });
    return sum;
  }

 private:
  using Key = TermKey<Kind>;
  using Entry = std::pair<Key, double>;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // What the tables know of a key of one index or none (the constant takes
  // slot 0, index i slot i + 1).
  enum : std::uint8_t { kInSum = 1, kInOther = 2 };

  struct Single {
    std::uint32_t slot;
    std::uint32_t g;  // its input number
    double v;
  };
  // A run of input terms [begin, end) and what is known of it.
  struct Run {
    std::size_t begin = 0, end = 0;
    std::vector<Single> singles;  // the sources' keys of one index or none (not within the tolerance) and other's
    std::size_t top = 0;          // the largest slot of its keys
    std::size_t source_pairs = 0;  // the sources' keys of two indices, not within the tolerance
    std::size_t other_all = 0, other_nonzero = 0;  // other's entries, and those not within the tolerance
    std::size_t first_singles = 0;  // the sources' keys of one index or none first seen here and written here
    std::size_t other_met = 0;      // other's entries not written: added into the sources' sum
    std::size_t at_source = 0, at_other = 0;  // where its entries go
    std::vector<std::uint32_t> marks;  // per first index: counts (Scan), then places; then per second index: marks
  };

  bool IsOther(std::size_t g) const { return g >= group_size_; }
  static std::size_t SlotOf(const Key& key) { return key.size() == 0 ? 0 : std::size_t(key[0]) + 1; }

  // Calls f(g, key, v) for every term of the run that the sum adds (the
  // sources' terms within the tolerance left out; all of other's).
  template <class F>
  [[gnu::always_inline]] void ForEachTerm(const Run& run, F&& f) const {
    in_.ForEachInput(run.begin, run.end, [&](std::size_t g, const Key& key, double v) __attribute__((always_inline)) {
      if (IsOther(g) || !IsZero(v)) f(g, key, v);
      return true;
    });
  }

  // Degrees, the largest index, the counts, and the keys of one index or none.
  bool Scan() {
    std::atomic<bool> ok{true};
    ForEachItem(runs_.size(), runs_.size(), [&](std::size_t r) {
      Run& run = runs_[r];
      // Counted in locals, stored once: the run's fields would be read and
      // written for every term.
      std::size_t other_all = 0, other_nonzero = 0, top = 0, source_pairs = 0;
      const bool scanned = in_.ForEachInput(run.begin, run.end, [&](std::size_t g, const Key& key, double v)
                                                                    __attribute__((always_inline)) {
        const std::size_t d = key.size();
        if (d > 2) return false;
        if (IsOther(g)) {
          ++other_all;
          other_nonzero += IsZero(v) ? 0 : 1;
        } else if (IsZero(v)) {
          return true;
        }
        const Index* k = key.begin();
        // Keys are sorted: the last index is the largest.
        const std::size_t last = d == 0 ? 0 : std::size_t(k[d - 1]) + 1;
        if (last >= limit_) return false;
        top = std::max(top, last);
        if (d == 2) {
          source_pairs += IsOther(g) ? 0 : 1;
          // Counted by first index in a table that grows as indices come.
          const std::size_t a = k[0];
          if (a >= run.marks.size()) run.marks.resize(std::min(limit_, std::max(a + 1, 2 * run.marks.size())), 0);
          ++run.marks[a];
          return true;
        }
        run.singles.push_back({static_cast<std::uint32_t>(SlotOf(key)), static_cast<std::uint32_t>(g), v});
        return true;
      });
      run.other_all = other_all;
      run.other_nonzero = other_nonzero;
      run.top = top;
      run.source_pairs = source_pairs;
      if (!scanned) ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
  }

  // The sources' keys of one index or none summed in input order; other's
  // marked.
  bool Fold() {
    std::size_t top = 0;
    for (const Run& run : runs_) top = std::max(top, run.top);
    slots_ = top + 1;
    state_.assign(slots_, 0);
    sum_.assign(slots_, 0.0);
    first_.assign(slots_, kNone);
    for (Run& run : runs_) {
      sum_size_ += run.source_pairs;
      for (const Single& s : run.singles) {
        if (IsOther(s.g)) {
          state_[s.slot] |= kInOther;
        } else if (!(state_[s.slot] & kInSum)) {
          state_[s.slot] |= kInSum;
          sum_[s.slot] = s.v;
          first_[s.slot] = s.g;
          ++sum_size_;
          ++run.first_singles;
        } else {
          sum_[s.slot] = AddCoef(sum_[s.slot], s.v);
          if (IsZero(sum_[s.slot])) return false;
        }
      }
    }
    return true;
  }

  // Calls f(a, b) for every key of two indices the sum sees (the sources'
  // not within the tolerance, all of other's).
  template <class F>
  [[gnu::always_inline]] void ForEachPair(const Run& run, F&& f) const {
    ForEachTerm(run, [&](std::size_t, const Key& key, double) __attribute__((always_inline)) {
      if (key.size() == 2) f(key[0], key[1]);
    });
  }

  // Whether no key of two indices occurs twice: bucketed by first index
  // (each run counted its own in Scan and places them), then each run
  // checks a range of buckets.
  bool PairsDistinct() {
    const std::size_t n = slots_;
    for (Run& run : runs_) run.marks.resize(n, 0);  // no first index reaches n
    std::vector<std::uint32_t> start(n + 1, 0);
    std::uint32_t at = 0;
    for (std::size_t a = 0; a < n; ++a) {
      start[a] = at;
      for (Run& run : runs_) {
        const std::uint32_t c = run.marks[a];
        run.marks[a] = at;
        at += c;
      }
    }
    start[n] = at;
    std::vector<std::uint32_t> second(at);
    ForEachItem(runs_.size(), runs_.size(), [&](std::size_t r) {
      ForEachPair(runs_[r], [&](Index a, Index b) { second[runs_[r].marks[a]++] = b; });
    });
    // Run r checks the buckets of the r-th share of the keys; marks[b] ==
    // a + 1: b already came as a second index after a.
    std::atomic<bool> distinct{true};
    const std::size_t k = runs_.size();
    ForEachItem(k, k, [&](std::size_t r) {
      std::vector<std::uint32_t>& seen = runs_[r].marks;
      std::fill(seen.begin(), seen.end(), 0);
      const auto first = std::lower_bound(start.begin(), start.end(), std::uint32_t(std::uint64_t(at) * r / k));
      const auto last = std::lower_bound(start.begin(), start.end(), std::uint32_t(std::uint64_t(at) * (r + 1) / k));
      for (std::size_t a = first - start.begin(); a < std::size_t(last - start.begin()) && a < n; ++a) {
        for (std::uint32_t j = start[a]; j < start[a + 1]; ++j) {
          if (seen[second[j]] == a + 1) {
            distinct.store(false, std::memory_order_relaxed);
            return;
          }
          seen[second[j]] = static_cast<std::uint32_t>(a + 1);
        }
      }
    });
    for (Run& run : runs_) std::vector<std::uint32_t>().swap(run.marks);
    return distinct.load();
  }

  // The run an input belongs to.
  Run& RunOf(std::size_t g) {
    return *std::prev(std::upper_bound(runs_.begin(), runs_.end(), g,
                                       [](std::size_t x, const Run& run) { return x < run.begin; }));
  }

  // Where the sum and other meet (keys of one index or none only): the
  // larger is the base, and the base's coefficient is the left operand, as
  // in the one-thread sum. Fixes what each run writes.
  bool Meet() {
    if (!other_) return true;
    sum_is_base_ = sum_size_ >= other_->size();
    for (Run& run : runs_) {
      for (const Single& s : run.singles) {
        if (!IsOther(s.g) || !(state_[s.slot] & kInSum)) continue;
        if (sum_is_base_) {
          if (IsZero(s.v)) continue;  // other's terms within the tolerance are not added
          sum_[s.slot] = AddCoef(sum_[s.slot], s.v);
          ++run.other_met;
        } else {
          sum_[s.slot] = AddCoef(s.v, sum_[s.slot]);
          --RunOf(first_[s.slot]).first_singles;  // written with other's entry
        }
        if (IsZero(sum_[s.slot])) return false;
      }
    }
    return true;
  }

  // The place of each run's first entry from the sources and from other
  // (the base's entries first), and the result's size.
  void Place() {
    std::size_t from_sources = 0, from_other = 0;
    for (const Run& run : runs_) {
      from_sources += run.source_pairs + run.first_singles;
      from_other += sum_is_base_ ? run.other_nonzero - run.other_met : run.other_all;
    }
    std::size_t s = sum_is_base_ ? 0 : from_other, o = sum_is_base_ ? from_sources : 0;
    for (Run& run : runs_) {
      run.at_source = s;
      run.at_other = o;
      s += run.source_pairs + run.first_singles;
      o += sum_is_base_ ? run.other_nonzero - run.other_met : run.other_all;
    }
    size_ = from_sources + from_other;
  }

  // Writes a run's entries at their places (no allocation: keys of two
  // indices or fewer are inline).
  void Write(const Run& run, Entry* out) const noexcept {
    std::size_t s = run.at_source, o = run.at_other;
    auto put = [&](std::size_t& at, const Key& key, double v) {
      ConstructShortEntry<Kind, double>(out + at++, v, key.begin(), key.size());
    };
    ForEachTerm(run, [&](std::size_t g, const Key& key, double v) __attribute__((always_inline)) {
      const bool pair = key.size() == 2;
      const std::uint8_t st = pair ? 0 : state_[SlotOf(key)];
      if (!IsOther(g)) {
        if (pair) {
          put(s, key, v);
        } else if (first_[SlotOf(key)] == g && (sum_is_base_ || !(st & kInOther))) {
          put(s, key, sum_[SlotOf(key)]);  // its final coefficient, at its first appearance
        }
      } else if (sum_is_base_) {
        if (!IsZero(v) && !(st & kInSum)) put(o, key, v);
      } else {
        put(o, key, st & kInSum ? sum_[SlotOf(key)] : v);
      }
    });
  }

  const Inputs<Kind> in_;
  const std::size_t group_size_;
  const TermMap<Kind, double>* other_;
  std::size_t limit_ = 0;
  std::vector<Run> runs_;
  // Per slot (see SlotOf).
  std::size_t slots_ = 0;
  std::vector<std::uint8_t> state_;
  std::vector<double> sum_;          // the sources' sum; after Meet, the result's coefficient
  std::vector<std::uint32_t> first_;  // the input that brought the sources' key
  std::size_t sum_size_ = 0;          // entries of the sources' sum
  bool sum_is_base_ = true;
  std::size_t size_ = 0;  // entries of the result
};

template <class Kind>
Poly<Kind, double> Sum(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>* other,
                       std::size_t spare, const SumThreads& threads) {
  const std::size_t n = TotalSize(sources) + (other ? other->size() : 0);
  const std::size_t workers = Workers<Kind>(n, threads);
  if (threads.pairs_apart) *threads.pairs_apart = false;
  if (n >= threads.pairs_apart_min_terms) {
    // Its passes read the terms in order and write each entry once: threads
    // pay off at fewer terms than for the sharded sum.
    const std::size_t runs = threads.workers ? workers : WorkerCount(n, kParallelScanTermsPerThread);
    if (auto sum = PairsApartSum<Kind>(sources, other).Make(spare, runs)) {
      if (threads.ran_parallel) *threads.ran_parallel = false;
      if (threads.pairs_apart) *threads.pairs_apart = true;
      return std::move(*sum);
    }
  }
  if (workers > 1) {
    if (auto sum = ParallelSum(sources, other, workers)) {
      if (threads.ran_parallel) *threads.ran_parallel = true;
      return std::move(*sum);
    }
  }
  if (threads.ran_parallel) *threads.ran_parallel = false;
  return other ? SequentialSumWith(sources, *other) : SequentialSum(sources, spare);
}

// Beyond this many sources, comparing the bounds of every two costs more
// than the sum can save.
constexpr std::size_t kMaxApartSources = 256;

}  // namespace

template <class Kind>
std::optional<Poly<Kind, double>> SumApartSources(std::span<const TermSource<Kind>> sources) {
  const std::size_t k = sources.size();
  if (k < 2 || k > kMaxApartSources) return std::nullopt;
  const std::size_t workers = std::min(k, WorkerCount(TotalSize(sources), kParallelScanTermsPerThread));
  // Every source's bounds and how many of its terms are added (not within
  // the zero tolerance), then where its terms go.
  std::vector<KeyBounds> boxes(k);
  std::vector<std::size_t> at(k + 1, 0);
  std::atomic<bool> bounded{true};
  ForEachItem(k, workers, [&](std::size_t s) {
    const TermSource<Kind>& src = sources[s];
    std::size_t added = 0;
    for (std::size_t i = 0; i < src.size; ++i) {
      const auto [key, c] = SourceTerm(src, i);
      if (key->size() > IndexVector::kInline) {
        bounded.store(false, std::memory_order_relaxed);
        return;
      }
      boxes[s].Add(key->begin(), key->size());
      added += IsZero(c) ? 0 : 1;
    }
    at[s + 1] = added;
  });
  if (!bounded.load()) return std::nullopt;
  for (std::size_t s = 1; s < k; ++s) {
    for (std::size_t r = 0; r < s; ++r) {
      if (!boxes[r].Apart(boxes[s])) return std::nullopt;
    }
  }
  for (std::size_t s = 0; s < k; ++s) at[s + 1] += at[s];
  using Entry = std::pair<TermKey<Kind>, double>;
  Poly<Kind, double> sum;
  sum.terms.AssignInPlace(at[k], [&](Entry* out) noexcept {
    ForEachItemNoThrow(k, workers, [&](std::size_t s) noexcept {
      const TermSource<Kind>& src = sources[s];
      Entry* to = out + at[s];
      for (std::size_t i = 0; i < src.size; ++i) {
        const auto [key, c] = SourceTerm(src, i);
        if (IsZero(c)) continue;
        // Keys of kInline indices or fewer: copied without allocating.
        ConstructShortEntry<Kind, double>(to++, c, key->begin(), key->size());
      }
    });
  });
  return sum;
}

template <class Kind>
Poly<Kind, double> SumTermSources(std::span<const TermSource<Kind>> sources, std::size_t spare,
                                  const SumThreads& threads) {
  return Sum<Kind>(sources, nullptr, spare, threads);
}

template <class Kind>
Poly<Kind, double> SumTermSourcesWith(std::span<const TermSource<Kind>> sources, const TermMap<Kind, double>& other,
                                      const SumThreads& threads) {
  return Sum<Kind>(sources, &other, 0, threads);
}

template std::optional<Poly<Binary, double>> SumApartSources(std::span<const TermSource<Binary>>);
template std::optional<Poly<Ising, double>> SumApartSources(std::span<const TermSource<Ising>>);
template Poly<Binary, double> SumTermSources(std::span<const TermSource<Binary>>, std::size_t, const SumThreads&);
template Poly<Ising, double> SumTermSources(std::span<const TermSource<Ising>>, std::size_t, const SumThreads&);
template Poly<Binary, double> SumTermSourcesWith(std::span<const TermSource<Binary>>, const TermMap<Binary, double>&,
                                                 const SumThreads&);
template Poly<Ising, double> SumTermSourcesWith(std::span<const TermSource<Ising>>, const TermMap<Ising, double>&,
                                                const SumThreads&);

}  // namespace liborv

// The hash map that holds the terms of a polynomial.
//
// Entries (key, coefficient) live densely in one array, in insertion order.
// A tsl::robin_map from each key's 64-bit hash to its entry position finds
// them. Compared with a table that keeps whole entries in its buckets, the
// index buckets are 16 bytes, robin-hood displacement moves 16 bytes instead
// of whole keys, growing rebuilds only the index, and iteration is a linear
// walk in a deterministic order.
//
// Two different keys with the same 64-bit hash are possible in principle;
// the second and later ones are kept in a small side list that lookups search
// when the indexed entry's key differs, so such a collision is never a wrong
// result.
//
// Erasing moves the last entry into the freed place: iterators and references
// are invalidated by insertion and erasure, as with any flat map.
//
// The index may be built late: a map filled with AppendUnique (keys known to
// be distinct) or copied with EntriesOnly holds only its entries until the
// first lookup or insertion builds the index from them in one pass. Results
// that are only read in order (renamed polynomials summed into another,
// penalties summed into the model's penalty sum, a model's copies of its
// objective) never need one.
//
// Small maps have no index at all: up to kLinearMax entries, lookups and
// insertions compare the keys of the entries in turn, and the index is
// built only when the map grows past that. Most polynomials are constants,
// variables or short sums (array elements, factors of products), and for them
// the index's bucket array was a second heap block per polynomial that cost
// more to allocate and free than all the rest of the work on them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

namespace liborv {

// madvise(MADV_HUGEPAGE) without pulling system headers into every unit.
void AdviseHugePages(void* p, std::size_t bytes);

// Serialises building a late index from const lookups (two threads may look
// up in one shared map at once; building is rare, so one lock serves all).
void LockLateIndex();
void UnlockLateIndex();

// The memory of the arrays of term maps of 16 KiB or more (see term_map.cpp):
// blocks of power-of-two sizes on transparent huge pages, and a bounded cache
// of freed blocks that later arrays reuse. Freeing takes the size the block
// was allocated with.
void* AllocateTermArray(std::size_t bytes);
void FreeTermArray(void* p, std::size_t bytes) noexcept;

// Allocator for the arrays of term maps. Large polynomials touch their arrays
// at random, so on big arrays nearly every access would also miss the TLB,
// and a fresh page costs a fault and its zeroing on first touch (in small
// pages several times the cost of filling it); AllocateTermArray hands out
// huge pages and reuses freed arrays.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T) / 2) throw std::bad_alloc();
    return static_cast<T*>(AllocateTermArray(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeTermArray(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

// The bucket array that an index allocated last on this thread. The map reads
// it right after each call that can allocate one, to know where the home
// bucket of a hash lies, so that bulk insertions can prefetch buckets a few
// keys ahead. It serves only as a prefetch address: a wrong or stale value
// costs time, never correctness (a prefetch does not fault).
struct IndexBuckets {
  const unsigned char* data = nullptr;
  std::size_t bucket_bytes = 0;
};
inline thread_local IndexBuckets last_index_buckets;

// HugePageAllocator that notes each allocation in last_index_buckets; the
// index allocates nothing but its bucket array.
template <class T>
struct IndexAllocator : HugePageAllocator<T> {
  using value_type = T;
  IndexAllocator() = default;
  template <class U>
  IndexAllocator(const IndexAllocator<U>&) {}
  T* allocate(std::size_t n) {
    T* p = HugePageAllocator<T>::allocate(n);
    last_index_buckets = {reinterpret_cast<const unsigned char*>(p), sizeof(T)};
    return p;
  }
  template <class U>
  bool operator==(const IndexAllocator<U>&) const {
    return true;
  }
};

// A key's 64-bit hash as the index stores it: two 32-bit halves, so that an
// index bucket (hash, entry position, robin-hood distance) packs into 16 bytes
// instead of the 24 that a 64-bit-aligned hash would take.
struct PackedHash {
  std::uint32_t lo;
  std::uint32_t hi;
  PackedHash() = default;
  explicit PackedHash(std::uint64_t h) : lo(static_cast<std::uint32_t>(h)), hi(static_cast<std::uint32_t>(h >> 32)) {}
  std::uint64_t value() const { return (static_cast<std::uint64_t>(hi) << 32) | lo; }
  bool operator==(const PackedHash& o) const { return lo == o.lo && hi == o.hi; }
};

// The index hashes are already well mixed by the key's hash functor.
struct PackedHashIdentity {
  std::size_t operator()(const PackedHash& h) const noexcept { return static_cast<std::size_t>(h.value()); }
};

template <class Key, class T, class Hash, class KeyEqual>
class TermHashMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using size_type = std::size_t;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TermHashMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    explicit Iter(pointer p) : p_(p) {}
    template <bool C2, class = std::enable_if_t<Const && !C2>>
    Iter(const Iter<C2>& o) : p_(o.operator->()) {}

    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    // The coefficient, writable through a mutable iterator.
    std::conditional_t<Const, const T&, T&> value() const { return p_->second; }
    const Key& key() const { return p_->first; }
    Iter& operator++() {
      ++p_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++p_;
      return t;
    }
    Iter& operator--() {
      --p_;
      return *this;
    }
    Iter& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    Iter operator+(difference_type n) const { return Iter(p_ + n); }
    difference_type operator-(const Iter& o) const { return p_ - o.p_; }
    reference operator[](difference_type n) const { return p_[n]; }
    bool operator==(const Iter& o) const { return p_ == o.p_; }
    bool operator!=(const Iter& o) const { return p_ != o.p_; }
    bool operator<(const Iter& o) const { return p_ < o.p_; }

   private:
    pointer p_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  // Maps of at most this many entries are searched without an index.
  static constexpr std::size_t kLinearMax = 8;

  TermHashMap() = default;
  TermHashMap(const TermHashMap& o) : entries_(o.entries_), indexed_(o.indexed_.load()) {
    if (indexed_.load(std::memory_order_relaxed) && o.index_) {
      index_ = std::make_unique<IndexPart>(*o.index_);
      NoteBuckets();
    }
  }
  // A copy of the entries alone; its index is built at its first lookup.
  struct EntriesOnly {};
  TermHashMap(const TermHashMap& o, EntriesOnly) : entries_(o.entries_) {}
  TermHashMap(TermHashMap&& o) noexcept
      : entries_(std::move(o.entries_)), index_(std::move(o.index_)), indexed_(o.indexed_.load()) {
    o.indexed_ = false;
  }
  TermHashMap& operator=(const TermHashMap& o) {
    if (this != &o) *this = TermHashMap(o);
    return *this;
  }
  TermHashMap& operator=(TermHashMap&& o) noexcept {
    if (this != &o) {
      entries_ = std::move(o.entries_);
      index_ = std::move(o.index_);
      indexed_ = o.indexed_.load();
      o.indexed_ = false;
    }
    return *this;
  }
  ~TermHashMap() = default;

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_type bucket_count() const { return index_ ? index_->map.bucket_count() : 0; }

  iterator begin() { return iterator(entries_.data()); }
  iterator end() { return iterator(entries_.data() + entries_.size()); }
  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void clear() {
    entries_.clear();
    if (index_) {
      index_->map.clear();
      index_->colliding.clear();
    }
    indexed_ = false;
  }

  // Appends (key, value); the caller guarantees that the key is not in the
  // map. On a map without an index yet (an empty one included) only the
  // entry is stored; otherwise the index is kept up to date as by try_emplace.
  template <class K>
  void AppendUnique(K&& key, const T& value) {
    if (indexed_.load(std::memory_order_relaxed) && !entries_.empty()) {
      try_emplace(std::forward<K>(key), value);
      return;
    }
    if (entries_.size() >= kMaxEntries) ThrowFull();
    entries_.emplace_back(std::forward<K>(key), value);
    indexed_.store(false, std::memory_order_relaxed);
  }

  // AppendUnique for a key that `fill` writes into a default key (its
  // indices): on a map without an index the key is built in place in
  // its entry, with no temporary key to move. If `fill` throws, the map is
  // as before.
  template <class F>
  void AppendUniqueBuilt(F&& fill, const T& value) {
    if (indexed_.load(std::memory_order_relaxed) && !entries_.empty()) {
      Key key;
      fill(key);
      try_emplace(std::move(key), value);
      return;
    }
    if (entries_.size() >= kMaxEntries) ThrowFull();
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple(value));
    try {
      fill(entries_.back().first);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
    indexed_.store(false, std::memory_order_relaxed);
  }

  // Builds the index if the map has none yet. Every lookup and insertion on
  // a map of more than kLinearMax entries calls it first.
  void EnsureIndex() const {
    if (indexed_.load(std::memory_order_acquire)) return;
    LockLateIndex();
    try {
      if (!indexed_.load(std::memory_order_relaxed)) {
        BuildIndex();
        indexed_.store(true, std::memory_order_release);
      }
    } catch (...) {
      UnlockLateIndex();
      throw;
    }
    UnlockLateIndex();
  }

  // Room for n entries without growing.
  void reserve(size_type n) {
    entries_.reserve(n);
    if (!indexed_.load(std::memory_order_relaxed)) {
      // A map with entries sizes its index when it builds it; an empty map
      // reserved for more than a small one gets its (empty) index now.
      if (!entries_.empty() || n <= kLinearMax) return;
      indexed_.store(true, std::memory_order_relaxed);
    }
    // robin_map's reserve rebuilds the table whatever its size (and shrinks
    // one that is larger than needed), so it is called only to grow.
    if (n > IndexCapacity()) {
      Ix().map.reserve(n);
      NoteBuckets();
    }
  }

  // Starts loading the index bucket where a lookup of the key begins. Loops
  // that insert many keys into a large map call it a few keys ahead, so that
  // the bucket (a cache miss on a large map) arrives while earlier keys are
  // inserted. Always inlined: GCC takes an out-of-line call whose only effect
  // is a prefetch for a pure function and drops it.
  [[gnu::always_inline]] void Prefetch(const Key& key) const {
    if (!index_) return;
    const IndexBuckets& buckets = index_->buckets;
    if (buckets.data == nullptr) return;
    const std::size_t home = static_cast<std::size_t>(Hash()(key)) & index_->bucket_mask;
    // Address arithmetic on integers: the address is only a hint.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(buckets.data) +
                                                     home * buckets.bucket_bytes));
  }

  iterator find(const Key& key) { return iterator(entries_.data() + FindPos(key)); }
  const_iterator find(const Key& key) const { return const_iterator(entries_.data() + FindPos(key)); }
  size_type count(const Key& key) const { return FindPos(key) != entries_.size() ? 1 : 0; }
  bool contains(const Key& key) const { return count(key) != 0; }

  T& at(const Key& key) {
    std::size_t pos = FindPos(key);
    if (pos == entries_.size()) throw std::out_of_range("term not found");
    return entries_[pos].second;
  }
  const T& at(const Key& key) const {
    std::size_t pos = FindPos(key);
    if (pos == entries_.size()) throw std::out_of_range("term not found");
    return entries_[pos].second;
  }
  T& operator[](const Key& key) { return try_emplace(key, T()).first->second; }

  // Inserts (key, value) unless the key is present; returns the entry and
  // whether it was inserted. The key is copied or moved only on insertion.
  template <class K>
  std::pair<iterator, bool> try_emplace(K&& key, const T& value) {
    if (entries_.size() >= kMaxEntries) ThrowFull();
    if (!indexed_.load(std::memory_order_relaxed) && entries_.size() < kLinearMax) {
      const std::size_t found = LinearFind(key);
      if (found != entries_.size()) return {iterator(entries_.data() + found), false};
      entries_.emplace_back(std::forward<K>(key), value);
      return {iterator(entries_.data() + found), true};
    }
    EnsureIndex();
    const PackedHash h(Hash()(key));
    const auto pos = static_cast<std::uint32_t>(entries_.size());
    IndexPart& ix = *index_;
    auto res = ix.map.try_emplace(h, pos);
    if (ix.map.bucket_count() != ix.bucket_mask + 1) NoteBuckets();  // grown
    if (!res.second) {
      const std::uint32_t found = res.first->second;
      if (KeyEqual()(entries_[found].first, key)) return {iterator(entries_.data() + found), false};
      // Same hash, different key: look in, or join, the side list.
      for (std::uint32_t c : ix.colliding) {
        if (KeyEqual()(entries_[c].first, key)) return {iterator(entries_.data() + c), false};
      }
      ix.colliding.push_back(pos);
    }
    try {
      entries_.emplace_back(std::forward<K>(key), value);
    } catch (...) {
      if (res.second) {
        ix.map.erase(h);
      } else {
        ix.colliding.pop_back();
      }
      throw;
    }
    return {iterator(entries_.data() + pos), true};
  }
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, const T& value) {
    return try_emplace(std::forward<K>(key), value);
  }
  std::pair<iterator, bool> insert(const value_type& kv) { return try_emplace(kv.first, kv.second); }

  // Erases the entry; the last entry takes its place, so the returned
  // iterator (same position) points at the entry that was moved there.
  iterator erase(const_iterator it) {
    const auto pos = static_cast<std::uint32_t>(it.operator->() - entries_.data());
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    // Without an index only the entries move (the index is built from them later).
    const bool indexed = indexed_.load(std::memory_order_relaxed);
    if (indexed) Unlink(pos);
    if (pos != last) {
      if (indexed) Relink(last, pos);
      entries_[pos] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return iterator(entries_.data() + pos);
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }
  size_type erase(const Key& key) {
    std::size_t pos = FindPos(key);
    if (pos == entries_.size()) return 0;
    erase(const_iterator(entries_.data() + pos));
    return 1;
  }

 private:
  static constexpr std::size_t kMaxEntries = 0xFFFFFFFFu;

  // The number of keys the index takes before it grows (robin_map's own
  // threshold, by the same formula).
  size_type IndexCapacity() const {
    if (!index_) return 0;
    return static_cast<size_type>(static_cast<float>(index_->map.bucket_count()) * index_->map.max_load_factor());
  }
  [[noreturn]] static void ThrowFull() { throw std::length_error("too many terms in one polynomial"); }

  // Position of the key among the first entries, or size() when absent.
  std::size_t LinearFind(const Key& key) const {
    const std::size_t n = entries_.size();
    for (std::size_t pos = 0; pos < n; ++pos) {
      if (KeyEqual()(entries_[pos].first, key)) return pos;
    }
    return n;
  }

  std::size_t FindPos(const Key& key) const {
    if (!indexed_.load(std::memory_order_acquire) && entries_.size() <= kLinearMax) return LinearFind(key);
    EnsureIndex();
    const IndexPart& ix = *index_;
    auto it = ix.map.find(PackedHash(Hash()(key)));
    if (it == ix.map.end()) return entries_.size();
    if (KeyEqual()(entries_[it->second].first, key)) return it->second;
    for (std::uint32_t c : ix.colliding) {
      if (KeyEqual()(entries_[c].first, key)) return c;
    }
    return entries_.size();
  }

  // Removes every reference to entry `pos` from the index and the side list.
  void Unlink(std::uint32_t pos) {
    IndexPart& ix = *index_;
    auto side = std::find(ix.colliding.begin(), ix.colliding.end(), pos);
    if (side != ix.colliding.end()) {
      ix.colliding.erase(side);
      return;
    }
    const std::uint64_t h = Hash()(entries_[pos].first);
    // A colliding entry with the same hash takes over the index slot.
    for (auto c = ix.colliding.begin(); c != ix.colliding.end(); ++c) {
      if (Hash()(entries_[*c].first) == h) {
        ix.map.find(PackedHash(h)).value() = *c;
        ix.colliding.erase(c);
        return;
      }
    }
    ix.map.erase(PackedHash(h));
  }

  // The entry at `from` is about to move to `to`.
  void Relink(std::uint32_t from, std::uint32_t to) {
    IndexPart& ix = *index_;
    auto side = std::find(ix.colliding.begin(), ix.colliding.end(), from);
    if (side != ix.colliding.end()) {
      *side = to;
      return;
    }
    ix.map.find(PackedHash(Hash()(entries_[from].first))).value() = to;
  }

  // The index of all entries, in one pass (sized once, buckets prefetched
  // ahead). Keys are distinct, so equal hashes are collisions.
  void BuildIndex() const {
    IndexPart& ix = Ix();
    ix.map.clear();
    ix.colliding.clear();
    const size_type n = entries_.size();
    const size_type room = std::max(n, entries_.capacity());
    if (room > IndexCapacity()) ix.map.reserve(room);
    NoteBuckets();
    constexpr std::size_t kAhead = 16;
    for (size_type pos = 0; pos < n; ++pos) {
      if (pos + kAhead < n) Prefetch(entries_[pos + kAhead].first);
      const auto res = ix.map.try_emplace(PackedHash(Hash()(entries_[pos].first)), static_cast<std::uint32_t>(pos));
      if (!res.second) ix.colliding.push_back(static_cast<std::uint32_t>(pos));
    }
  }

  // After a call that may have given the index a new bucket array.
  void NoteBuckets() const {
    IndexPart& ix = *index_;
    const size_type count = ix.map.bucket_count();
    ix.buckets = count == 0 ? IndexBuckets{} : last_index_buckets;
    ix.bucket_mask = count == 0 ? 0 : count - 1;
  }

  // The index part, made at its first use.
  struct IndexPart;
  IndexPart& Ix() const {
    if (!index_) index_ = std::make_unique<IndexPart>();
    return *index_;
  }

  // The index: from hash to entry position, the side list of colliding
  // entries, where the buckets lie (see last_index_buckets) and the mask that
  // gives a hash's home bucket (power-of-two bucket counts). Only maps that
  // have had an index hold one, on the heap, so that a map is 40 bytes: the
  // elements of polynomial arrays are mostly small maps.
  struct IndexPart {
    IndexPart() { map.max_load_factor(0.8f); }
    tsl::robin_map<PackedHash, std::uint32_t, PackedHashIdentity, std::equal_to<PackedHash>,
                   IndexAllocator<std::pair<PackedHash, std::uint32_t>>, false>
        map;
    std::vector<std::uint32_t> colliding;
    IndexBuckets buckets;
    std::size_t bucket_mask = 0;
  };

  std::vector<value_type, HugePageAllocator<value_type>> entries_;
  // The index and everything about it may be built by a const lookup.
  mutable std::unique_ptr<IndexPart> index_;
  // False while the index lags behind the entries (it is then empty): a
  // small map, or one filled or copied without it.
  mutable std::atomic<bool> indexed_{false};
};

// Calls f on every entry of `src` in order while prefetching, a few entries
// ahead, the index bucket of the key in `dst`, the map the entries go into.
template <class Dst, class Src, class F>
void ForEachPrefetching(const Dst& dst, const Src& src, F&& f) {
  constexpr std::size_t kAhead = 8;
  const auto first = src.begin();
  const std::size_t n = src.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) dst.Prefetch(first[i + kAhead].first);
    f(first[i]);
  }
}

}  // namespace liborv

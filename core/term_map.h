// The hash map that holds the terms of a polynomial.
//
// Entries (key, coefficient) live densely in one array, in insertion order:
// the order in which polynomials print and number their terms, and a linear
// walk to iterate. The index that finds them is Abseil's flat_hash_set of
// entry positions (4-byte slots and a control byte each), hashed and compared
// through the entries; lookups hash and compare the key itself, so an index
// slot holds neither key nor hash. Two different keys with the same 64-bit
// hash are two positions that the equality tells apart.
//
// Measured with bench/bench_term_maps.cpp: the travelling-salesman QUBO's
// sequence of += (objective, then one-hot penalties of rows and columns) at
// n = 30, 60, 100 (53k, 428k, 2.0M terms), prebuilt keys, one pinned core
// of a shared machine (load 15), median of 7 forked runs, the term map's
// array allocator (then on huge pages) for every structure. Nanoseconds per += into an empty map
// (build) and into one reserved for all terms (rbuild), per += of a present
// key (update), per const find (lookup); peak bytes per term of the build.
//
//   n = 100                           build rbuild update lookup  B/term
//   entries + tsl::robin_map index    129.5   71.7   56.4   43.8   125.6
//   entries + absl position set       143.0   68.0   41.9   29.1   117.2
//   entries + absl map hash->position 110.7   81.0   51.4   41.3   117.2
//   entries + Boost position set      134.6   55.8   35.1   24.9   117.2
//   absl map from term keys           149.4   91.6   57.3   43.5   243.6
//   Boost map from term keys          145.5   82.4   51.4   38.6   228.9
//   absl map from packed pairs         60.1   37.3   33.3   23.3    76.1
//   n = 60
//   entries + tsl::robin_map index    114.7   32.4   28.8   25.9   162.5
//   entries + absl position set        82.3   25.7   24.0   18.5   152.6
//   absl map from term keys            91.9   23.7   36.2   18.6   172.3
//   (n = 30: every entries + absl/Boost index 0.55-0.8x the robin_map one)
//
// The home-made robin_map index beat none of the libraries by the 1.3x that
// would justify it, so the index is a library: the Abseil position set, the
// fastest at updates and lookups (what sums of polynomials into a model
// mostly do) and at reserved builds, with the smallest index; Boost's
// (Debian 12 has no Boost 1.81 beside the Boost the project uses) was a
// little faster still. Maps from term keys lose the insertion order that
// printing and numbering need, and iterate 3-4x slower (buckets, not a dense
// array); packed 64-bit pair keys are the floor for quadratic terms only.
//
// Erasing moves the last entry into the freed place: iterators and references
// are invalidated by insertion and erasure, as with any flat map.
//
// The index may be built late: a map filled with AppendUnique (keys known to
// be distinct) or copied holds only its entries until the first lookup or
// insertion builds the index from them in one pass. Results that are only
// read in order (renamed polynomials summed into another, penalties summed
// into the model's penalty sum, a model's copies of its objective) never
// need one.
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
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/pages_ahead.h"
#include "core/parallel_chunks.h"
#include "core/position_set.h"

namespace liborv {

// madvise(MADV_HUGEPAGE) without pulling system headers into every unit.
void AdviseHugePages(void* p, std::size_t bytes);

// Serialises building a late index from const lookups (two threads may look
// up in one shared map at once; building is rare, so one lock serves all).
void LockLateIndex();
void UnlockLateIndex();

// The memory of the arrays of term maps of 16 KiB or more (see term_map.cpp):
// blocks of power-of-two sizes aligned to 2 MiB, and a bounded cache
// of freed blocks that later arrays reuse. Freeing takes the size the block
// was allocated with.
void* AllocateTermArray(std::size_t bytes);
void FreeTermArray(void* p, std::size_t bytes) noexcept;

// Arrays read by several term maps (EntryVector::ShareInto): how many maps
// read each, beside its capacity in entries. ShareTermArray counts one more
// reader (a block not yet shared counts its owner too, so 2); it may throw
// std::bad_alloc, and then nothing changes. DropTermArrayShare counts one
// reader less and returns true, with the capacity, when that was the last
// (the caller then destroys the entries and frees the block).
// TakeBackTermArray ends the share and returns true, with the capacity, when
// the caller is the only reader left (the block is then its own again).
void ShareTermArray(const void* block, std::size_t capacity);
bool DropTermArrayShare(const void* block, std::size_t& capacity) noexcept;
bool TakeBackTermArray(const void* block, std::size_t& capacity) noexcept;

// Allocator for the arrays of term maps. Large polynomials touch their arrays
// at random, and a fresh page costs a fault and its zeroing on first touch
// (several times the cost of filling it); AllocateTermArray reuses freed
// arrays so that building one polynomial after another does not pay it again.
template <class T>
struct TermArrayAllocator {
  using value_type = T;
  TermArrayAllocator() = default;
  template <class U>
  TermArrayAllocator(const TermArrayAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T) / 2) throw std::bad_alloc();
    return static_cast<T*>(AllocateTermArray(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeTermArray(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TermArrayAllocator<U>&) const {
    return true;
  }
};

// The entries of a term map: a vector whose first entry lives inside it.
// Most polynomials of arrays are one term (a variable, a number, one
// coefficient of an input array); their entry then needs no heap block of
// its own, which in building, copying and freeing such arrays cost more than
// the entry itself. Longer lists move to one block from `Alloc` and grow as a
// std::vector does.
//
// A long list may share its block with other lists (ShareInto: a model's
// copy of its objective reads the user's polynomial's block instead of
// copying it; the copy was about a tenth of building a travelling-salesman
// model in a fresh process, and its memory a sixth of the peak). A shared
// block is read-only: every access that may write (the non-const accessors,
// adding, removing, reserving) first gives the list a block of its own,
// copied from the shared one, or takes the shared block back when no other
// list reads it any more. A list that fails to get its copy (out of memory)
// is left as it was. Pointers that a list handed out through const access
// before it got its own block point into the shared one, which lives only
// while some list reads it: like any pointer into a list, they are not used
// after the list changes.
template <class T, class Alloc>
class EntryVector {
 public:
  EntryVector() noexcept = default;
  EntryVector(const EntryVector& o) {
    if (o.size_ > 1) {
      data_ = Allocate(o.size_);
      capacity_ = o.size_;
    }
    try {
      // A long copy has its pages made ahead of it on another thread (stopped
      // before the block could be freed below).
      std::optional<PagesAhead> pages;
      if (o.size_ * sizeof(T) >= kPagesAheadMinBytes) pages.emplace(data_, o.size_ * sizeof(T));
      std::uninitialized_copy_n(o.data_, o.size_, data_);  // made entries destroyed on failure
    } catch (...) {
      Destroy();
      throw;
    }
    size_ = o.size_;
  }
  // A copy made in contiguous parts on the process's CPUs when long: most of
  // the cost of copying a long list is the first touch of its fresh pages,
  // which the kernel serves to several threads at once.
  struct InParts {};
  EntryVector(const EntryVector& o, InParts) {
    const std::size_t n = o.size_;
    if (n < 2 * kParallelScanTermsPerThread) {
      *this = EntryVector(o);
      return;
    }
    data_ = Allocate(n);
    capacity_ = static_cast<std::uint32_t>(n);
    // Each part copies its entries or, failing, destroys those it made; the
    // entries of the parts that succeeded are destroyed when another failed.
    const std::size_t parts = WorkerCount(n, kParallelScanTermsPerThread);
    const auto range = [n, parts](std::size_t c) { return std::pair(n * c / parts, n * (c + 1) / parts); };
    std::vector<unsigned char> done;
    try {
      done.resize(parts);
      ForEachItem(parts, parts, [&](std::size_t c) {
        const auto [begin, end] = range(c);
        std::uninitialized_copy_n(o.data_ + begin, end - begin, data_ + begin);
        done[c] = 1;
      });
    } catch (...) {
      for (std::size_t c = 0; c < done.size(); ++c) {
        if (!done[c]) continue;
        const auto [begin, end] = range(c);
        for (std::size_t i = begin; i < end; ++i) data_[i].~T();
      }
      Alloc().deallocate(data_, capacity_);
      data_ = Inline();
      capacity_ = 1;
      throw;
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  EntryVector(EntryVector&& o) noexcept { TakeFrom(o); }
  EntryVector& operator=(const EntryVector& o) {
    if (this != &o) *this = EntryVector(o);
    return *this;
  }
  EntryVector& operator=(EntryVector&& o) noexcept {
    if (this != &o) {
      Destroy();
      TakeFrom(o);
    }
    return *this;
  }
  ~EntryVector() { Destroy(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // A shared list has no room past its entries.
  std::size_t capacity() const noexcept { return Shared() ? size_ : capacity_; }
  T* data() {
    Own();
    return data_;
  }
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) {
    Own();
    return data_[i];
  }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() {
    Own();
    return data_[size_ - 1];
  }
  bool Shared() const noexcept { return capacity_ == 0; }
  // Before any access that may write: a shared list gets a block of its own
  // (with room for at least `room` entries when it is copied).
  void Own(std::size_t room = 0) {
    if (Shared()) [[unlikely]] Unshare(room);
  }

  // Makes `to` (an empty list) read this list's block, which both then
  // share; a list without a block of its own (of one entry) is copied. May
  // throw std::bad_alloc, and then nothing changes.
  void ShareInto(EntryVector& to) {
    if (size_ < 2 || (!OnHeap() && !Shared())) {
      to = EntryVector(*this);
      return;
    }
    ShareTermArray(data_, capacity_);  // a shared block keeps its capacity
    if (!Shared()) capacity_ = 0;
    to.Destroy();
    to.data_ = data_;
    to.size_ = size_;
    to.capacity_ = 0;
  }

  template <class... A>
  [[gnu::always_inline]] T& emplace_back(A&&... args) {
    if (size_ < capacity_) [[likely]] {
      new (data_ + size_) T(std::forward<A>(args)...);
      return data_[size_++];
    }
    return GrowAndEmplace(std::forward<A>(args)...);
  }
  // emplace_back into a full vector (out of line: the common call stays small).
  template <class... A>
  [[gnu::noinline]] T& GrowAndEmplace(A&&... args) {
    // The arguments may refer to an entry of the shared block: it stays,
    // read by the other lists, or becomes this list's own.
    if (Shared()) {
      Own(std::max<std::size_t>(4, 2 * std::size_t(size_)));
      return emplace_back(std::forward<A>(args)...);
    }
    // The new entry is made in the new block first: the arguments may refer
    // to an entry of this vector.
    const std::size_t grown = std::max<std::size_t>(4, 2 * std::size_t(capacity_));
    T* block = Allocate(grown);
    try {
      new (block + size_) T(std::forward<A>(args)...);
    } catch (...) {
      Alloc().deallocate(block, grown);
      throw;
    }
    Relocate(block, grown);
    return data_[size_++];
  }
  void pop_back() {
    Own();
    data_[--size_].~T();
  }
  // Counts as entries the first n places of a vector with room for them
  // (reserve), those past its entries constructed by its caller.
  void AdoptConstructed(std::size_t n) noexcept { size_ = static_cast<std::uint32_t>(n); }
  void clear() noexcept {
    if (Shared()) {
      LetGoOfShared();
      return;
    }
    for (std::size_t i = size_; i > 0; --i) data_[i - 1].~T();
    size_ = 0;
  }
  void reserve(std::size_t n) {
    Own(n);
    if (n <= capacity_) return;
    Relocate(Allocate(n), n);
  }

 private:
  T* Inline() noexcept { return reinterpret_cast<T*>(inline_); }
  // A block of its own (a shared block is not).
  bool OnHeap() const noexcept { return capacity_ > 1; }
  [[gnu::noinline]] void Unshare(std::size_t room) {
    std::size_t capacity = 0;
    if (TakeBackTermArray(data_, capacity)) {
      capacity_ = static_cast<std::uint32_t>(capacity);
      return;
    }
    const std::size_t n = std::max<std::size_t>(size_, room);
    T* block = Allocate(n);
    try {
      std::uninitialized_copy_n(data_, size_, block);  // made entries destroyed on failure
    } catch (...) {
      Alloc().deallocate(block, n);
      throw;
    }
    T* shared = data_;
    data_ = block;
    capacity_ = static_cast<std::uint32_t>(n);
    LetGo(shared, size_);
  }
  // This list stops reading the shared block and is left empty.
  void LetGoOfShared() noexcept {
    LetGo(data_, size_);
    data_ = Inline();
    size_ = 0;
    capacity_ = 1;
  }
  // One reader of a shared block of `size` entries lets go; the last
  // destroys the entries and frees the block.
  static void LetGo(T* block, std::size_t size) noexcept {
    std::size_t capacity = 0;
    if (!DropTermArrayShare(block, capacity)) return;
    for (std::size_t i = size; i > 0; --i) block[i - 1].~T();
    Alloc().deallocate(block, capacity);
  }
  static T* Allocate(std::size_t n) {
    if (n > 0xFFFFFFFFu) throw std::length_error("too many terms in one polynomial");
    return Alloc().allocate(n);
  }
  // Moves the entries into `block` (of `capacity` entries) and frees the old one.
  void Relocate(T* block, std::size_t capacity) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    for (std::size_t i = 0; i < size_; ++i) {
      new (block + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (OnHeap()) Alloc().deallocate(data_, capacity_);
    data_ = block;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }
  void Destroy() noexcept {
    clear();  // a shared block let go of, the list left empty
    if (OnHeap()) Alloc().deallocate(data_, capacity_);
    data_ = Inline();
    capacity_ = 1;
  }
  // Takes o's entries (this vector holds none); o is left empty.
  void TakeFrom(EntryVector& o) noexcept {
    if (o.OnHeap() || o.Shared()) {
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = o.Inline();
      o.size_ = 0;
      o.capacity_ = 1;
      return;
    }
    data_ = Inline();
    capacity_ = 1;
    size_ = 0;
    if (o.size_ == 1) {
      new (data_) T(std::move(o.data_[0]));
      o.data_[0].~T();
      o.size_ = 0;
      size_ = 1;
    }
  }

  T* data_ = Inline();
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;  // 1: the inline entry; more: a block from Alloc
  alignas(T) unsigned char inline_[sizeof(T)];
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
    Iter operator--(int) {
      Iter t = *this;
      --p_;
      return t;
    }
    Iter& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    Iter& operator-=(difference_type n) {
      p_ -= n;
      return *this;
    }
    Iter operator+(difference_type n) const { return Iter(p_ + n); }
    friend Iter operator+(difference_type n, const Iter& i) { return i + n; }
    Iter operator-(difference_type n) const { return Iter(p_ - n); }
    difference_type operator-(const Iter& o) const { return p_ - o.p_; }
    reference operator[](difference_type n) const { return p_[n]; }
    bool operator==(const Iter& o) const = default;
    auto operator<=>(const Iter& o) const = default;

   private:
    pointer p_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  // Maps of at most this many entries are searched without an index.
  static constexpr std::size_t kLinearMax = 8;

  TermHashMap() = default;
  // A copy holds the entries; its index is built at its first lookup (the
  // index hashes positions through its own map's entries, so it is not
  // copied: copying it would hash every entry again all the same).
  TermHashMap(const TermHashMap& o) : entries_(o.entries_) {}
  // A copy of the entries alone (a copy too leaves its index to the first
  // lookup), made on the process's CPUs when long: for copies that are read
  // in order, such as a sum copied out of room it did not fill.
  struct EntriesOnly {};
  TermHashMap(const TermHashMap& o, EntriesOnly) : entries_(o.entries_, typename Entries::InParts{}) {}
  // A map that reads o's entries, sharing their block with o (see
  // EntryVector), when there are at least kShareMin of them; otherwise a
  // copy. Whichever of the two is changed first gets a block of its own.
  // For a copy that is mostly only read while the original is kept: a
  // model's copy of its objective.
  struct Shares {
    std::size_t min = kShareMin;  // shorter maps are copied
  };
  static constexpr std::size_t kShareMin = 4096;
  TermHashMap(TermHashMap& o, Shares shares) {
    if (o.size() < shares.min) {
      entries_ = o.entries_;
      return;
    }
    o.entries_.ShareInto(entries_);
  }
  // Moves and clear() change a map no other thread may read at the time, so
  // their flag writes are relaxed (a sequentially consistent store is a full
  // fence on x86: it cost about a fifth of making a one-term polynomial's
  // Python object, which moves its value).
  TermHashMap(TermHashMap&& o) noexcept
      : entries_(std::move(o.entries_)),
        index_(std::move(o.index_)),
        indexed_(o.indexed_.load(std::memory_order_relaxed)) {
    o.indexed_.store(false, std::memory_order_relaxed);
    if (index_) index_->entries = &entries_;
  }
  TermHashMap& operator=(const TermHashMap& o) {
    if (this != &o) *this = TermHashMap(o);
    return *this;
  }
  TermHashMap& operator=(TermHashMap&& o) noexcept {
    if (this != &o) {
      entries_ = std::move(o.entries_);
      index_ = std::move(o.index_);
      indexed_.store(o.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      o.indexed_.store(false, std::memory_order_relaxed);
      if (index_) index_->entries = &entries_;
    }
    return *this;
  }
  ~TermHashMap() = default;

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Room for entries without growing (reserve).
  size_type entry_capacity() const { return entries_.capacity(); }
  size_type bucket_count() const { return index_ ? index_->set.bucket_count() : 0; }

  iterator begin() { return iterator(entries_.data()); }
  iterator end() { return iterator(entries_.data() + entries_.size()); }
  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void clear() {
    entries_.clear();
    if (index_) index_->set.clear();
    indexed_.store(false, std::memory_order_relaxed);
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

  // Appends the entries that construct(first) makes in place at `first`,
  // the place past the last entry, with room for `most` of them: it returns
  // how many it made (at most `most`; it must not throw). The caller
  // guarantees that their keys are distinct and absent from the map. False
  // (and nothing done) when `most` more entries would not fit in a map;
  // otherwise as AppendUnique of each in turn, except that an index the map
  // already had is dropped and built again at the next lookup.
  template <class F>
  bool AppendInPlace(size_type most, F&& construct) {
    const size_type at = entries_.size();
    if (most > kMaxEntries - at) return false;
    // Grown as by appending one entry after another.
    if (at + most > entries_.capacity()) entries_.reserve(std::max(at + most, 2 * entries_.capacity()));
    const size_type made = construct(entries_.data() + at);
    entries_.AdoptConstructed(at + made);
    if (made == 0) return true;
    if (at == 0) {
      indexed_.store(false, std::memory_order_relaxed);
    } else if (indexed_.load(std::memory_order_relaxed)) {
      DropIndex();
    }
    return true;
  }

  // Replaces the entries by n entries that construct(first) makes in place,
  // every one of them (it must not throw): for a caller that builds the
  // entries of distinct keys on several threads. The index is built at the
  // first lookup.
  template <class F>
  void AssignInPlace(size_type n, F&& construct) {
    if (n > kMaxEntries) ThrowFull();
    clear();
    entries_.reserve(n);
    construct(entries_.data());
    entries_.AdoptConstructed(n);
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

  // Whether `more` new entries fit as the map stands: in the entries' room,
  // and in the index's (its capacity less the eighth the hash set keeps
  // free; erased slots may leave less, which reserve then finds) or, for a
  // map without an index, within the linear search.
  bool HasRoomFor(size_type more) const {
    const size_type n = entries_.size() + more;
    if (n > entries_.capacity()) return false;
    if (!indexed_.load(std::memory_order_relaxed) || !index_) return n < kLinearMax;
    const size_type cap = index_->set.bucket_count();
    return n <= cap - cap / 8;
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
    try {
      // Grows only: an index with room is left alone. One asked for more
      // than 25/32 of its slots grows twofold, as the set's own growth does
      // past that load: with its room taken by slots that erasures left
      // marked, the set asked for room rebuilt itself at the same size,
      // which freed those few slots only, so near 7/8 every later edit
      // rebuilt the whole index (13 ms an edit at 229,376 terms).
      auto& set = Ix().set;
      const size_type cap = set.bucket_count();
      set.reserve(n > cap / 32 * 25 ? std::max(n, cap + 1) : n);
    } catch (...) {
      DropIndex();  // the index is empty now: built again at the next lookup
      throw;
    }
  }

  // Room for n entries without growing, the index left as it is: for a
  // caller that appends entries past the index (AppendPastIndex).
  void ReserveEntries(size_type n) { entries_.reserve(n); }

  // Appends (key, value) without entering it in the index. For a caller
  // that appends keys absent from the map and distinct from each other while
  // it looks up (find) only keys that are none of them: the index still
  // finds every other entry. DropIndex must follow before any other use of
  // the map. If the append throws, the map is as before.
  void AppendPastIndex(const Key& key, const T& value) {
    if (entries_.size() >= kMaxEntries) ThrowFull();
    entries_.emplace_back(key, value);
  }

  // Gives back the index (its memory included); it is built again, from all
  // entries, at the next lookup or insertion.
  void DropIndex() noexcept {
    index_.reset();
    indexed_.store(false, std::memory_order_relaxed);
  }

  // Starts loading the index bucket where a lookup of the key begins. Loops
  // that insert many keys into a large map call it a few keys ahead, so that
  // the bucket (a cache miss on a large map) arrives while earlier keys are
  // inserted. Always inlined: GCC takes an out-of-line call whose only effect
  // is a prefetch for a pure function and drops it.
  [[gnu::always_inline]] void Prefetch(const Key& key) const {
    // Hashes the key alone (no entry is read), so an index that lags behind
    // the entries is safe to ask.
    if (index_) index_->set.prefetch(key);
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
    const auto pos = static_cast<std::uint32_t>(entries_.size());
    IndexPart& ix = *index_;
    // One probe: the slot of an absent key is taken for the new position
    // first, and the entry appended after (the index reads no entry of it
    // before then).
    bool inserted = false;
    typename PositionSet<PositionHash, PositionEqual, TermArrayAllocator>::iterator slot;
    try {
      slot = ix.set.lazy_emplace(static_cast<const Key&>(key), [&](const auto& construct) {
        construct(pos);
        inserted = true;
      });
    } catch (...) {
      DropIndex();  // the index could not grow and is empty now: built again later
      throw;
    }
    if (!inserted) return {iterator(entries_.data() + *slot), false};
    try {
      entries_.emplace_back(std::forward<K>(key), value);
    } catch (...) {
      ix.set.erase(slot);  // by slot: no entry is read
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
    // Where `it` points, before any access that gives a shared map its own entries.
    const auto pos = static_cast<std::uint32_t>(it.operator->() - std::as_const(entries_).data());
    entries_.Own();  // a shared map's own entries, before its index changes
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
    const auto& set = index_->set;
    const auto it = set.find(key);
    return it == set.end() ? entries_.size() : *it;
  }

  // Removes entry `pos` from the index (by its key's hash; nothing is
  // allocated).
  void Unlink(std::uint32_t pos) { index_->set.erase(pos); }

  // The entry at `from` is about to move to `to`: its slot, which its key's
  // hash picked and which stays right for the moved key, takes the new
  // position in place (nothing is allocated).
  void Relink(std::uint32_t from, std::uint32_t to) {
    auto& set = index_->set;
    const_cast<std::uint32_t&>(*set.find(from)) = to;
  }

  // The index of all entries, in one pass (sized once, slots prefetched
  // ahead). Keys are distinct, so every position is inserted.
  void BuildIndex() const {
    IndexPart& ix = Ix();
    ix.set.clear();
    const size_type n = entries_.size();
    ix.set.reserve(std::max(n, entries_.capacity()));
    constexpr std::size_t kAhead = 16;
    for (size_type pos = 0; pos < n; ++pos) {
      if (pos + kAhead < n) ix.set.prefetch(entries_[pos + kAhead].first);
      ix.set.insert(static_cast<std::uint32_t>(pos));
    }
  }

  using Entries = EntryVector<value_type, TermArrayAllocator<value_type>>;

  // The index stores entry positions and hashes and compares them through
  // the entries; lookups hash and compare the key itself. Both reach the
  // entries through the index part's pointer to them, which the map sets
  // again whenever it moves.
  struct PositionHash {
    using is_transparent = void;
    const Entries* const* entries;
    std::size_t operator()(std::uint32_t pos) const { return Hash()((**entries)[pos].first); }
    std::size_t operator()(const Key& key) const { return Hash()(key); }
  };
  struct PositionEqual {
    using is_transparent = void;
    const Entries* const* entries;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
    bool operator()(const Key& key, std::uint32_t pos) const { return KeyEqual()((**entries)[pos].first, key); }
    bool operator()(std::uint32_t pos, const Key& key) const { return KeyEqual()((**entries)[pos].first, key); }
  };

  // The index part, made at its first use.
  struct IndexPart;
  IndexPart& Ix() const {
    if (!index_) index_ = std::make_unique<IndexPart>(&entries_);
    return *index_;
  }

  // The index: Abseil's flat_hash_set of entry positions. Two different
  // keys with the same hash are two positions that the equality tells apart,
  // so collisions need no side list. Only maps that have had an index hold
  // one, on the heap (its address, which the hash functions keep, stays put
  // when the map moves), so that a map is 56 bytes with its first entry
  // inline: the elements of polynomial arrays are mostly small maps.
  struct IndexPart {
    explicit IndexPart(const Entries* e) : entries(e), set(PositionHash{&entries}, PositionEqual{&entries}) {}
    IndexPart(const IndexPart&) = delete;
    IndexPart& operator=(const IndexPart&) = delete;
    const Entries* entries;
    PositionSet<PositionHash, PositionEqual, TermArrayAllocator> set;
  };

  Entries entries_;
  // The index and everything about it may be built by a const lookup.
  mutable std::unique_ptr<IndexPart> index_;
  // False while the index lags behind the entries (it is then empty): a
  // small map, or one filled or copied without it.
  mutable std::atomic<bool> indexed_{false};
};

// The room of a map's entries (what reserve gave it), its pages made on
// another thread ahead of the entries added, up to kPagesAheadLead past them
// (entries whose keys coincide may leave part of the room unused). The
// helper is stopped when this is destroyed: declare it after the map.
template <class Map>
class RoomPagesAhead {
 public:
  explicit RoomPagesAhead(Map& m)
      : pages_(m.begin().operator->(), m.entry_capacity() * sizeof(typename Map::value_type), kPagesAheadLead) {}
  // `m` holds that room (the same map, or one that took over its entries).
  void Reached(const Map& m) noexcept { pages_.Reached(m.size() * sizeof(typename Map::value_type)); }

 private:
  PagesAhead pages_;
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

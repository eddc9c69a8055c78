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
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

namespace liborv {

// madvise(MADV_HUGEPAGE) without pulling system headers into every unit.
void AdviseHugePages(void* p, std::size_t bytes);

// Allocator for the arrays of large term maps. Large polynomials touch their
// arrays at random, so on big arrays nearly every access would also miss the
// TLB; asking for transparent huge pages makes those misses cheaper.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugeThreshold) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    AdviseHugePages(p, rounded);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHugeThreshold) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t(2) << 20;
  static constexpr std::size_t kHugeThreshold = std::size_t(4) << 20;
};

// The index hashes are already well mixed by the key's hash functor.
struct IdentityHash {
  std::size_t operator()(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h); }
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

  TermHashMap() { index_.max_load_factor(0.8f); }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_type bucket_count() const { return index_.bucket_count(); }

  iterator begin() { return iterator(entries_.data()); }
  iterator end() { return iterator(entries_.data() + entries_.size()); }
  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void clear() {
    entries_.clear();
    index_.clear();
    colliding_.clear();
  }

  // Room for n entries without growing.
  void reserve(size_type n) {
    entries_.reserve(n);
    index_.reserve(n);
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
    const std::uint64_t h = Hash()(key);
    const auto pos = static_cast<std::uint32_t>(entries_.size());
    auto res = index_.try_emplace(h, pos);
    if (!res.second) {
      const std::uint32_t found = res.first->second;
      if (KeyEqual()(entries_[found].first, key)) return {iterator(entries_.data() + found), false};
      // Same hash, different key: look in, or join, the side list.
      for (std::uint32_t c : colliding_) {
        if (KeyEqual()(entries_[c].first, key)) return {iterator(entries_.data() + c), false};
      }
      colliding_.push_back(pos);
    }
    try {
      entries_.emplace_back(std::forward<K>(key), value);
    } catch (...) {
      if (res.second) {
        index_.erase(h);
      } else {
        colliding_.pop_back();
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
    Unlink(pos);
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (pos != last) {
      Relink(last, pos);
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

  std::size_t FindPos(const Key& key) const {
    auto it = index_.find(Hash()(key));
    if (it == index_.end()) return entries_.size();
    if (KeyEqual()(entries_[it->second].first, key)) return it->second;
    for (std::uint32_t c : colliding_) {
      if (KeyEqual()(entries_[c].first, key)) return c;
    }
    return entries_.size();
  }

  // Removes every reference to entry `pos` from the index and the side list.
  void Unlink(std::uint32_t pos) {
    auto side = std::find(colliding_.begin(), colliding_.end(), pos);
    if (side != colliding_.end()) {
      colliding_.erase(side);
      return;
    }
    const std::uint64_t h = Hash()(entries_[pos].first);
    // A colliding entry with the same hash takes over the index slot.
    for (auto c = colliding_.begin(); c != colliding_.end(); ++c) {
      if (Hash()(entries_[*c].first) == h) {
        index_.find(h).value() = *c;
        colliding_.erase(c);
        return;
      }
    }
    index_.erase(h);
  }

  // The entry at `from` is about to move to `to`.
  void Relink(std::uint32_t from, std::uint32_t to) {
    auto side = std::find(colliding_.begin(), colliding_.end(), from);
    if (side != colliding_.end()) {
      *side = to;
      return;
    }
    index_.find(Hash()(entries_[from].first)).value() = to;
  }

  std::vector<value_type, HugePageAllocator<value_type>> entries_;
  tsl::robin_map<std::uint64_t, std::uint32_t, IdentityHash, std::equal_to<std::uint64_t>,
                 HugePageAllocator<std::pair<std::uint64_t, std::uint32_t>>, false>
      index_;
  std::vector<std::uint32_t> colliding_;
};

}  // namespace liborv

// Abseil's flat_hash_set of 4-byte entry positions, made safe against an
// allocation that fails while the set grows.
//
// The Abseil release the project builds with records a set's larger capacity
// before it asks for the larger block. When that request throws
// std::bad_alloc, the set is left with its old block under the new
// capacity: any later lookup probes past the block's end, and the set's
// destructor frees the block with the wrong size (the term arrays' cache then
// hands out a block of the wrong class, or frees a block cut from inside a
// chunk, and the process aborts). So every call that may grow the set goes
// through Guarded: when it throws, the set is not used or destroyed again.
// Its block, as the allocator recorded it, is freed with its true size, and
// an empty set takes its place. The exception then goes on to the caller,
// who must treat the index as empty.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace liborv {

// The block a set holds (it holds one: control bytes and slots together).
struct PositionSetBlock {
  void* p = nullptr;
  std::size_t bytes = 0;
};

// `Base`'s memory, with the block the set holds recorded in `block`.
template <class T, template <class> class Base>
struct RecordingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = RecordingAllocator<U, Base>;
  };
  PositionSetBlock* block;
  explicit RecordingAllocator(PositionSetBlock* b) : block(b) {}
  template <class U>
  RecordingAllocator(const RecordingAllocator<U, Base>& o) : block(o.block) {}
  T* allocate(std::size_t n) {
    T* p = Base<T>().allocate(n);
    *block = {p, n * sizeof(T)};  // a grown set's new block: the old one is freed next
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (block->p == p) *block = {};
    Base<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const RecordingAllocator<U, Base>& o) const {
    return block == o.block;
  }
};

template <class Hash, class Eq, template <class> class Base>
class PositionSet {
 public:
  using Set = absl::flat_hash_set<std::uint32_t, Hash, Eq, RecordingAllocator<std::uint32_t, Base>>;
  using iterator = typename Set::iterator;
  using const_iterator = typename Set::const_iterator;

  PositionSet(const Hash& h, const Eq& e) : set_(0, h, e, RecordingAllocator<std::uint32_t, Base>(&block_)) {}
  PositionSet(const PositionSet&) = delete;
  PositionSet& operator=(const PositionSet&) = delete;
  ~PositionSet() { set_.~Set(); }

  // Calls that never allocate.
  template <class K>
  void prefetch(const K& key) const {
    set_.prefetch(key);
  }
  template <class K>
  iterator find(const K& key) {
    return set_.find(key);
  }
  template <class K>
  const_iterator find(const K& key) const {
    return set_.find(key);
  }
  iterator end() { return set_.end(); }
  const_iterator end() const { return set_.end(); }
  void erase(iterator it) { set_.erase(it); }
  template <class K>
  std::size_t erase(const K& key) {
    return set_.erase(key);
  }
  void clear() { set_.clear(); }
  // Empties the set and gives its block back.
  void release() noexcept {
    Hash h = set_.hash_function();
    Eq e = set_.key_eq();
    set_.~Set();
    MakeEmpty(h, e);
  }
  std::size_t bucket_count() const { return set_.bucket_count(); }

  // Calls that may grow the set.
  void reserve(std::size_t n) {
    Guarded([&] { set_.reserve(n); });
  }
  auto insert(std::uint32_t pos) {
    return Guarded([&] { return set_.insert(pos); });
  }
  template <class K, class F>
  iterator lazy_emplace(const K& key, F&& f) {
    return Guarded([&] { return set_.lazy_emplace(key, std::forward<F>(f)); });
  }

 private:
  template <class F>
  decltype(auto) Guarded(F&& f) {
    try {
      return f();
    } catch (...) {
      Replace();
      throw;
    }
  }

  // The set is inconsistent: its block is freed as recorded and an empty
  // set (which holds no block) is made in its place, without running the
  // old one's destructor.
  void Replace() noexcept {
    if (block_.p != nullptr) {
      using Byte = unsigned char;
      Base<Byte>().deallocate(static_cast<Byte*>(block_.p), block_.bytes);
    }
    MakeEmpty(set_.hash_function(), set_.key_eq());
  }

  // Makes an empty set in the place of one that is destroyed or abandoned.
  void MakeEmpty(Hash h, Eq e) noexcept {
    block_ = {};
    new (&set_) Set(0, h, e, RecordingAllocator<std::uint32_t, Base>(&block_));
  }

  PositionSetBlock block_;
  union {
    Set set_;
  };
};

}  // namespace liborv

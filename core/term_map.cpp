#include "core/term_map.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

namespace liborv {

void AdviseHugePages(void* p, std::size_t bytes) {
  // Only a hint: where the kernel does not offer huge pages nothing changes.
  (void)madvise(p, bytes, MADV_HUGEPAGE);
}

namespace {
std::mutex late_index_mutex;
}  // namespace

void LockLateIndex() { late_index_mutex.lock(); }
void UnlockLateIndex() { late_index_mutex.unlock(); }

namespace {

// The shared arrays: few at a time (a model's copies of large objectives),
// looked up only when a map that shares one is shared again, changed or
// freed.
struct Share {
  std::size_t readers;
  std::size_t capacity;
};
struct Shares {
  std::mutex mutex;
  std::unordered_map<const void*, Share> blocks;
};

// Never destroyed: maps may be freed during static destruction.
Shares& SharedArrays() {
  static Shares* shares = new Shares;
  return *shares;
}

}  // namespace

void ShareTermArray(const void* block, std::size_t capacity) {
  Shares& shares = SharedArrays();
  std::lock_guard<std::mutex> lock(shares.mutex);
  const auto [it, added] = shares.blocks.try_emplace(block, Share{2, capacity});
  if (!added) ++it->second.readers;
}

bool DropTermArrayShare(const void* block, std::size_t& capacity) noexcept {
  Shares& shares = SharedArrays();
  std::lock_guard<std::mutex> lock(shares.mutex);
  const auto it = shares.blocks.find(block);
  if (--it->second.readers != 0) return false;
  capacity = it->second.capacity;
  shares.blocks.erase(it);
  return true;
}

bool TakeBackTermArray(const void* block, std::size_t& capacity) noexcept {
  Shares& shares = SharedArrays();
  std::lock_guard<std::mutex> lock(shares.mutex);
  const auto it = shares.blocks.find(block);
  if (it->second.readers != 1) return false;
  capacity = it->second.capacity;
  shares.blocks.erase(it);
  return true;
}

namespace {

// Term-map arrays of 16 KiB or more come in power-of-two size classes. The
// classes below 2 MiB are cut from 2 MiB chunks; the larger ones are whole
// runs of 2 MiB. They are not advised onto transparent huge pages: on the
// shared virtual machines the model benchmarks run on, a fresh huge page
// faulted in 3 to 10 times slower than the same memory in small pages
// (200 MB touched: 0.4-1.5 s against 0.13-0.16 s), and the build of the
// 100-city travelling-salesman model took 0.37-2.5 s with them against a
// steady 0.42-0.52 s without (system time 0.07-1.9 s against 0.09 s).
//
// Freed blocks are kept for reuse (building one model after another, or the
// intermediate polynomials of one build, would otherwise fault in fresh pages
// every time). At most kResidentBudget bytes of freed blocks are kept in
// memory: beyond it a large block goes back to the system, and a block cut
// from a chunk (which cannot be given back alone) gives back its pages and
// waits, without memory, for reuse.
constexpr unsigned kMinClass = 14;    // 16 KiB
constexpr unsigned kChunkClass = 21;  // 2 MiB
constexpr unsigned kMaxClass = 47;
constexpr std::size_t kChunk = std::size_t(1) << kChunkClass;
constexpr std::size_t kResidentBudget = std::size_t(256) << 20;

struct ArrayCache {
  std::mutex mutex;
  std::vector<void*> resident[kMaxClass + 1];
  std::vector<void*> released[kMaxClass + 1];  // blocks of chunks, pages given back
  std::size_t resident_bytes = 0;
};

// Never destroyed: arrays may be freed during static destruction.
ArrayCache& Cache() {
  static ArrayCache* cache = new ArrayCache;
  return *cache;
}

unsigned ClassOf(std::size_t bytes) {
  unsigned c = kMinClass;
  while ((std::size_t(1) << c) < bytes) ++c;
  return c;
}

void* FreshChunkMemory(std::size_t bytes) {
  void* p = std::aligned_alloc(kChunk, bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* AllocateTermArray(std::size_t bytes) {
  if (bytes < (std::size_t(1) << kMinClass)) return ::operator new(bytes);
  if (bytes > (std::size_t(1) << kMaxClass)) throw std::bad_alloc();
  const unsigned c = ClassOf(bytes);
  const std::size_t block = std::size_t(1) << c;
  ArrayCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.resident[c].empty()) {
      void* p = cache.resident[c].back();
      cache.resident[c].pop_back();
      cache.resident_bytes -= block;
      return p;
    }
    if (!cache.released[c].empty()) {
      void* p = cache.released[c].back();
      cache.released[c].pop_back();
      return p;
    }
  }
  if (c >= kChunkClass) return FreshChunkMemory(block);
  // Cut a fresh chunk: the first block is returned, the others wait in the
  // cache (their pages are touched only when used).
  char* chunk = static_cast<char*>(FreshChunkMemory(kChunk));
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto& list = cache.released[c];
  try {
    list.reserve(list.size() + kChunk / block - 1);
  } catch (...) {
    std::free(chunk);
    throw;
  }
  for (std::size_t offset = block; offset < kChunk; offset += block) list.push_back(chunk + offset);
  return chunk;
}

void FreeTermArray(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < (std::size_t(1) << kMinClass)) {
    ::operator delete(p);
    return;
  }
  // A helper may be making the pages of a long array ahead of its writer
  // (which is how a sum that outgrows its room frees its old array).
  if (bytes >= kPagesAheadMinBytes) StopPagesAheadIn(p, bytes);
  const unsigned c = ClassOf(bytes);
  const std::size_t block = std::size_t(1) << c;
  ArrayCache& cache = Cache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  if (cache.resident_bytes + block <= kResidentBudget) {
    try {
      cache.resident[c].push_back(p);
      cache.resident_bytes += block;
      return;
    } catch (...) {
      // No room to note it: handled as over budget below.
    }
  }
  if (c >= kChunkClass) {
    lock.unlock();
    std::free(p);
    return;
  }
  // A block of a chunk: its pages go back to the system, the address stays
  // for reuse (a block that cannot even be noted is lost, never reused).
  (void)madvise(p, block, MADV_DONTNEED);
  try {
    cache.released[c].push_back(p);
  } catch (...) {
  }
}

}  // namespace liborv

#include "core/pages_ahead.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/parallel_chunks.h"

namespace liborv {

namespace {

// Pages made per request to the kernel: the unit in which a helper notices
// that it should stop.
constexpr std::size_t kStep = std::size_t(256) << 10;
constexpr std::uintptr_t kPage = 4096;

// The ranges helpers are working on. A range is claimed by the thread that
// writes it, which owns its memory; whoever frees memory first stops a
// helper working inside it (StopPagesAheadIn), so that no helper touches an
// address range that may be mapped again for something else. With every
// slot taken, no helper is started.
constexpr std::size_t kSlots = 4;
struct Slot {
  // The range as one word, so that a reader never sees the start of one
  // range with the end of another: the number of its first page, and above
  // kPageBits bits its page count; 0 while the slot is free.
  std::atomic<std::uint64_t> range{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> working{false};
};
constexpr unsigned kPageBits = 36;  // page numbers of addresses below 2^48
constexpr std::uint64_t kMaxPages = std::uint64_t(1) << (64 - kPageBits);

std::uint64_t PackRange(std::uintptr_t begin, std::uintptr_t end) {
  const std::uint64_t first = begin / kPage, pages = (end - begin) / kPage;
  if (first >= (std::uint64_t(1) << kPageBits) || pages >= kMaxPages) return 0;  // no slot for it
  return first | pages << kPageBits;
}
std::uintptr_t RangeBegin(std::uint64_t r) { return (r & ((std::uint64_t(1) << kPageBits) - 1)) * kPage; }
std::uintptr_t RangeEnd(std::uint64_t r) { return RangeBegin(r) + (r >> kPageBits) * kPage; }

// Plain storage with trivial destructors: memory may be freed during static
// destruction.
Slot slots[kSlots];

// Makes a slot free for the next claim (its helper done or never started).
void FreeSlot(Slot& slot) {
  slot.working.store(false, std::memory_order_relaxed);
  slot.stop.store(false, std::memory_order_relaxed);
  slot.range.store(0, std::memory_order_release);
}

void ForgetSlotsInChild() {
  // A child made by fork has none of its parent's helper threads.
  for (auto& slot : slots) FreeSlot(slot);
}

}  // namespace

struct PagesAhead::Helper {
  Helper(Slot* s, char* f, std::size_t b, std::size_t l) : slot(s), first(f), bytes(b), lead(l) {}

  Slot* slot;
  char* first;
  std::size_t bytes;
  std::size_t lead;
  std::atomic<std::size_t> reached{0};
  std::thread thread;

  bool Stopped() const noexcept { return slot->stop.load(std::memory_order_acquire); }

  void Run() noexcept {
    Make();
    slot->working.store(false, std::memory_order_release);
  }

  void Make() noexcept {
#ifdef MADV_POPULATE_WRITE
    // A refusal (a kernel before 5.14, no memory to spare now) changes
    // nothing but the speed: the writer then faults the pages in itself.
    if (lead == 0) {
      // The writer fills the whole range, faster than pages are made: the
      // helper starts at the far end, and the two meet where the writer
      // finds its pages made (from the start, the two would fault the same
      // pages side by side).
      std::size_t end = bytes;
      while (end > 0 && !Stopped()) {
        const std::size_t from = end - std::min(end, kStep);
        if (madvise(first + from, end - from, MADV_POPULATE_WRITE) != 0) return;
        end = from;
      }
      return;
    }
    // A writer slower than pages are made (a sum): the helper keeps ahead of
    // its reports.
    std::size_t made = 0;
    while (made < bytes && !Stopped()) {
      const std::size_t r = reached.load(std::memory_order_acquire);
      // (r is the largest size_t once the owner stops the helper.)
      const std::size_t limit = r >= bytes ? bytes : (r + std::min(lead, bytes - r)) & ~(kPage - 1);
      if (made >= limit) {
        reached.wait(r, std::memory_order_acquire);  // a report, or the stop
        continue;
      }
      const std::size_t to = std::min(limit, made + kStep);
      if (madvise(first + made, to - made, MADV_POPULATE_WRITE) != 0) return;
      made = to;
    }
#endif
  }
};

PagesAhead::PagesAhead(void* first, std::size_t bytes, std::size_t lead) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kPagesAheadMinBytes || WorkerCount(2, 1) < 2) return;
  // Whole pages inside the range only: a page shared with other data is left
  // to the writer.
  const auto start = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
  if (end <= begin) return;
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, ForgetSlotsInChild); });
  const std::uint64_t range = PackRange(begin, end);
  if (range == 0) return;
  Slot* slot = nullptr;
  for (auto& s : slots) {
    std::uint64_t expected = 0;
    if (s.range.compare_exchange_strong(expected, range, std::memory_order_acq_rel)) {
      slot = &s;
      break;
    }
  }
  if (!slot) return;
  slot->stop.store(false, std::memory_order_relaxed);
  slot->working.store(true, std::memory_order_release);
  Helper* h = nullptr;
  try {
    h = new Helper(slot, reinterpret_cast<char*>(begin), end - begin, lead);
    h->thread = std::thread(&Helper::Run, h);
  } catch (...) {
    // No thread to spare: the writer faults the pages in itself.
    delete h;
    FreeSlot(*slot);
    return;
  }
  helper_ = h;
  // Offsets in reports are the writer's, from `first`; the helper's are
  // from its first whole page, at most one page less.
  if (lead != 0) next_report_ = lead / 2;
#else
  (void)first;
  (void)bytes;
#endif
}

PagesAhead::~PagesAhead() {
  if (!helper_) return;
  Slot* slot = helper_->slot;
  slot->stop.store(true, std::memory_order_release);
  helper_->reached.store(static_cast<std::size_t>(-1), std::memory_order_release);
  helper_->reached.notify_one();
  helper_->thread.join();
  delete helper_;
  FreeSlot(*slot);
}

void PagesAhead::Report(std::size_t bytes) noexcept {
  // Only a helper with a lead sets next_report_ below its never-reached start.
  helper_->reached.store(bytes, std::memory_order_release);
  helper_->reached.notify_one();
  next_report_ = bytes + helper_->lead / 2;
}

void StopPagesAheadIn(const void* p, std::size_t bytes) noexcept {
  const auto b = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t e = b + bytes;
  for (auto& slot : slots) {
    const std::uint64_t r = slot.range.load(std::memory_order_acquire);
    if (r == 0 || RangeBegin(r) >= e || RangeEnd(r) <= b) continue;
    slot.stop.store(true, std::memory_order_release);
    // (Until the helper is done, or its owner has already joined it.)
    while (slot.working.load(std::memory_order_acquire) && slot.range.load(std::memory_order_acquire) == r) {
      std::this_thread::yield();
    }
  }
}

}  // namespace liborv

#include "core/pages_ahead.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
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
  std::atomic<unsigned> working{0};  // the slot's helper threads still at work
  // The writer's last report. Here, not with the helper, so that whoever
  // stops a helper waiting for the next report (StopPagesAheadIn) can wake
  // it: the writer outgrowing its range within one report frees the range
  // and stops the helper before it reports again.
  std::atomic<std::size_t> reached{0};
};

// A writer that fills its whole range gets up to this many helper threads,
// one for each kBytesPerHelper of the range: the kernel makes the pages of
// distinct ranges in parallel (about 3x on four threads), and on a virtual
// machine where a page costs 2-3 us one helper made the 61 MB of a million
// polynomials (a 1000 x 1000 array from numpy) more slowly than the writer
// filled them, which then faulted in most of the rest itself.
constexpr unsigned kMaxHelpers = 3;
constexpr std::size_t kBytesPerHelper = std::size_t(16) << 20;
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
  slot.working.store(0, std::memory_order_relaxed);
  slot.stop.store(false, std::memory_order_relaxed);
  slot.reached.store(0, std::memory_order_relaxed);
  slot.range.store(0, std::memory_order_release);
}

// Asks the slot's helpers to stop, waking one that waits for a report (the
// largest size_t stands for the stop).
void StopSlot(Slot& slot) {
  slot.stop.store(true, std::memory_order_release);
  slot.reached.store(static_cast<std::size_t>(-1), std::memory_order_release);
  slot.reached.notify_all();
}

void ForgetSlotsInChild() {
  // A child made by fork has none of its parent's helper threads.
  for (auto& slot : slots) FreeSlot(slot);
}

// Whether the range's first, middle and last pages are all in memory: a
// block reused from the term arrays' cache, written before, whose pages a
// helper would only walk (a thread started and joined for nothing doubled
// the time of copying 30k terms into such a block, 53 -> 101 us).
bool LooksMade(std::uintptr_t begin, std::uintptr_t end) {
  const std::uintptr_t pages[] = {begin, begin + ((end - begin) / 2 & ~(kPage - 1)), end - kPage};
  for (const std::uintptr_t page : pages) {
    unsigned char in = 0;
    if (mincore(reinterpret_cast<void*>(page), kPage, &in) != 0 || (in & 1) == 0) return false;
  }
  return true;
}

}  // namespace

struct PagesAhead::Helper {
  Helper(Slot* s, char* f, std::size_t b, std::size_t l, unsigned h)
      : slot(s), first(f), bytes(b), lead(l), helpers(h) {}

  Slot* slot;
  char* first;
  std::size_t bytes;
  std::size_t lead;
  unsigned helpers;  // threads sharing the range (several only without a lead)
  // Set once every thread has been started: starting a thread maps its
  // stack under the memory-map lock that making pages holds for reading, so
  // threads already at work would hold up the start of the next ones.
  std::atomic<bool> go{false};
  std::thread threads[kMaxHelpers];

  bool Stopped() const noexcept { return slot->stop.load(std::memory_order_acquire); }

  void Run(unsigned k) noexcept {
    go.wait(false, std::memory_order_acquire);
    Make(k);
    slot->working.fetch_sub(1, std::memory_order_release);
  }

  void Make(unsigned k) noexcept {
#ifdef MADV_POPULATE_WRITE
    // A refusal (a kernel before 5.14, no memory to spare now) changes
    // nothing but the speed: the writer then faults the pages in itself.
    if (lead == 0) {
      // The writer fills the whole range, faster than pages are made: the
      // helpers start at the far end, and they and the writer meet where
      // the writer finds its pages made (from the start, they would fault
      // the same pages side by side). Helper k makes the steps k, k + h,
      // k + 2h, ... counted from the end.
      const std::size_t steps = (bytes + kStep - 1) / kStep;
      for (std::size_t j = k; j < steps && !Stopped(); j += helpers) {
        const std::size_t end = bytes - j * kStep;
        const std::size_t from = end - std::min(end, kStep);
        if (madvise(first + from, end - from, MADV_POPULATE_WRITE) != 0) return;
      }
      return;
    }
    // A writer slower than pages are made (a sum): the helper keeps ahead of
    // its reports.
    std::size_t made = 0;
    while (made < bytes && !Stopped()) {
      const std::size_t r = slot->reached.load(std::memory_order_acquire);
      // (r is the largest size_t once the helper is stopped.)
      const std::size_t limit = r >= bytes ? bytes : (r + std::min(lead, bytes - r)) & ~(kPage - 1);
      if (made >= limit) {
        slot->reached.wait(r, std::memory_order_acquire);  // a report, or the stop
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
  if (LooksMade(begin, end)) return;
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
  // Several helpers only for a whole range, and never more than the CPUs
  // but the writer's.
  unsigned helpers = 1;
  if (lead == 0) {
    const std::size_t wanted = std::min<std::size_t>(kMaxHelpers, std::max<std::size_t>(1, bytes / kBytesPerHelper));
    helpers = static_cast<unsigned>(std::min(wanted, WorkerCount(wanted + 1, 1) - 1));
  }
  slot->stop.store(false, std::memory_order_relaxed);
  slot->working.store(helpers, std::memory_order_release);
  Helper* h = new (std::nothrow) Helper(slot, reinterpret_cast<char*>(begin), end - begin, lead, helpers);
  unsigned started = 0;
  if (h) {
    for (; started < helpers; ++started) {
      try {
        h->threads[started] = std::thread(&Helper::Run, h, started);
      } catch (...) {
        break;  // no thread to spare: the steps of those not started are the writer's
      }
    }
  }
  if (started == 0) {
    // No helper at all: the writer faults the pages in itself.
    delete h;
    FreeSlot(*slot);
    return;
  }
  slot->working.fetch_sub(helpers - started, std::memory_order_release);
  h->go.store(true, std::memory_order_release);
  h->go.notify_all();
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
  StopSlot(*slot);
  for (std::thread& t : helper_->threads) {
    if (t.joinable()) t.join();
  }
  delete helper_;
  FreeSlot(*slot);
}

void PagesAhead::Report(std::size_t bytes) noexcept {
  // Only a helper with a lead sets next_report_ below its never-reached start.
  // (A report after a stop, the writer going on in the larger array it moved
  // to, wakes the helper all the same, and it sees the stop.)
  Slot& slot = *helper_->slot;
  slot.reached.store(bytes, std::memory_order_release);
  slot.reached.notify_one();
  next_report_ = bytes + helper_->lead / 2;
}

void StopPagesAheadIn(const void* p, std::size_t bytes) noexcept {
  const auto b = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t e = b + bytes;
  for (auto& slot : slots) {
    const std::uint64_t r = slot.range.load(std::memory_order_acquire);
    if (r == 0 || RangeBegin(r) >= e || RangeEnd(r) <= b) continue;
    StopSlot(slot);
    // (Until the helper is done, or its owner has already joined it.)
    while (slot.working.load(std::memory_order_acquire) != 0 && slot.range.load(std::memory_order_acquire) == r) {
      std::this_thread::yield();
    }
  }
}

}  // namespace liborv

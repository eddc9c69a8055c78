// Pages of a large array made on a helper thread while another thread
// writes the array from its start.
//
// The first write to a fresh page costs the writer a fault (the kernel
// clears and accounts the page): about a quarter of the time of summing a
// polynomial of a few hundred thousand terms into a new one. A helper thread
// asks the kernel for the pages ahead of the writer, several at a time
// (MADV_POPULATE_WRITE, about half the cost per page of a fault), so that
// the writer finds them made. A writer that fills a long range whole gets
// several helpers, since one alone can make pages more slowly than the
// writer fills them.
#pragma once

#include <cstddef>

namespace liborv {

// How far ahead of the writer's last report a helper makes pages when the
// writer may leave part of the array unused (the room of a sum whose terms
// may coincide): the memory made and never used is at most this much.
inline constexpr std::size_t kPagesAheadLead = std::size_t(4) << 20;

// Ranges shorter than this get no helper: a thread starts in some tens of
// microseconds, and 128 pages take about 0.3 ms of faults on a virtual
// machine (2.2 us a page). The 30-city tour's einsum writes 160 of them:
// made ahead, they took 0.1-0.75 ms off its 4-8 ms build in fresh
// processes (old and new builds in turns, on a quiet and a loaded machine).
inline constexpr std::size_t kPagesAheadMinBytes = std::size_t(1) << 19;

// Stops, and waits for, any helper making pages inside [p, p + bytes):
// called before that memory is given back (it stops within one step).
void StopPagesAheadIn(const void* p, std::size_t bytes) noexcept;

class PagesAhead {
 public:
  // For a writer about to fill [first, first + bytes) in order from the
  // start. With `lead` 0 every page of the range is made (the writer fills
  // all of it: a copy); otherwise pages up to `lead` bytes past what the
  // writer has reported through Reached. Nothing is started for small
  // ranges, on one CPU, or on a thread that already shares the CPUs with
  // others (the pages then come one fault at a time, as without it).
  PagesAhead(void* first, std::size_t bytes, std::size_t lead = 0) noexcept;
  // Stops the helper and waits for it (it stops within one step). The
  // writer's memory must outlive the object, or be freed through
  // StopPagesAheadIn first.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The writer has filled the first `bytes` bytes (cheap: the helper hears of
  // it only every half lead).
  void Reached(std::size_t bytes) noexcept {
    if (bytes >= next_report_) Report(bytes);
  }

  // Whether a helper was started (for tests).
  bool active() const noexcept { return helper_ != nullptr; }

 private:
  struct Helper;
  void Report(std::size_t bytes) noexcept;

  Helper* helper_ = nullptr;
  // The writer's offset at which the helper is next told of its progress;
  // never reached without a helper that has a lead.
  std::size_t next_report_ = static_cast<std::size_t>(-1);
};

}  // namespace liborv

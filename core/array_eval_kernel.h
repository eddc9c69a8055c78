// The broadcast kernel behind Evaluate (array_eval.h), for the core units
// that instantiate element operations; nothing in python/ includes it.
//
// BroadcastEvaluate<Out>(a, b, shape, f) fills a row-major vector of the
// broadcast shape with f(a element, b element). Above a size threshold the
// output is split into contiguous chunks, one per CPU the process may use,
// computed by worker threads that touch no Python object (the caller keeps
// the interpreter lock, so no Python code changes the operands meanwhile; f
// must only read its arguments). The exception of the lowest failing chunk
// is rethrown, which is the one a single thread would have met first; chunks
// after it stop early.
#pragma once

#include <cstddef>
#include <vector>

#include "core/array_eval.h"
#include "core/array_layout.h"
#include "core/parallel_chunks.h"

namespace liborv {

// How many threads share n outputs: 1 below the threshold, else up to the
// number of CPUs in the process's affinity mask.
std::size_t WorkerCount(std::size_t n);

template <class Out, class TA, class TB, class F>
class BroadcastWork final : public ChunkWork {
 public:
  BroadcastWork(const StridedAccess<TA>& a, const StridedAccess<TB>& b, const ArrayShape& shape, F& f,
                std::vector<Out>& out)
      : a_(a.first),
        b_(b.first),
        shape_(shape),
        sa_(BroadcastLayout({a.shape, a.strides, 0}, shape).strides),
        sb_(BroadcastLayout({b.shape, b.strides, 0}, shape).strides),
        f_(f),
        out_(out) {}

  void Run(std::size_t begin, std::size_t end, const ChunkControl& control) override {
    const std::size_t d = shape_.size();
    if (d == 0) {
      out_[0] = f_(*a_, *b_);
      return;
    }
    // The multi-index of `begin`, and the offsets it gives.
    std::vector<std::size_t> idx(d, 0);
    std::ptrdiff_t oa = 0, ob = 0;
    std::size_t rest = begin;
    for (std::size_t k = d; k-- > 0;) {
      idx[k] = rest % shape_[k];
      rest /= shape_[k];
      oa += static_cast<std::ptrdiff_t>(idx[k]) * sa_[k];
      ob += static_cast<std::ptrdiff_t>(idx[k]) * sb_[k];
    }
    const std::size_t inner = shape_[d - 1];
    const std::ptrdiff_t ia = sa_[d - 1], ib = sb_[d - 1];
    std::size_t k = begin;
    while (k < end) {
      if (control.Stop()) return;
      // The rest of the current row.
      std::size_t row_end = k + (inner - idx[d - 1]);
      if (row_end > end) row_end = end;
      for (; k < row_end; ++k) {
        out_[k] = f_(a_[oa], b_[ob]);
        oa += ia;
        ob += ib;
        ++idx[d - 1];
      }
      if (k == end) return;
      // Carry into the outer axes.
      oa -= ia * static_cast<std::ptrdiff_t>(inner);
      ob -= ib * static_cast<std::ptrdiff_t>(inner);
      idx[d - 1] = 0;
      for (std::size_t ax = d - 1; ax-- > 0;) {
        if (++idx[ax] < shape_[ax]) {
          oa += sa_[ax];
          ob += sb_[ax];
          break;
        }
        oa -= sa_[ax] * static_cast<std::ptrdiff_t>(shape_[ax] - 1);
        ob -= sb_[ax] * static_cast<std::ptrdiff_t>(shape_[ax] - 1);
        idx[ax] = 0;
      }
    }
  }

 private:
  TA* a_;
  TB* b_;
  const ArrayShape& shape_;
  ArrayStrides sa_, sb_;
  F& f_;
  std::vector<Out>& out_;
};

// f(a element, b element) for every position of `shape` (which a and b must
// broadcast to), in row-major order. Out must be default-constructible and
// move-assignable, and not bool: std::vector<bool> packs its elements into
// shared words, which two threads must not write (one byte per result, such
// as unsigned char, serves a comparison).
template <class Out, class TA, class TB, class F>
std::vector<Out> BroadcastEvaluate(const StridedAccess<TA>& a, const StridedAccess<TB>& b, const ArrayShape& shape,
                                   F f) {
  const std::size_t n = ShapeSize(shape);
  CheckElementCount(n, sizeof(Out));
  std::vector<Out> out(n);
  if (n == 0) return out;
  BroadcastWork<Out, TA, TB, F> work(a, b, shape, f, out);
  RunChunks(n, WorkerCount(n), work);
  return out;
}

}  // namespace liborv

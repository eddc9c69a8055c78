#include "core/array_eval.h"

#include "core/array_eval_kernel.h"
#include "core/array_layout.h"

namespace liborv {

namespace {
// Below this many outputs per thread, starting a thread costs more than it
// saves (a sum of two single variables takes about 0.15 microseconds).
constexpr std::size_t kMinPerWorker = 4096;
}  // namespace

ArrayShape EvaluateShape(const ArrayShape& target, const ArrayShape& operand, bool keep_target_shape) {
  // The shapes are merged first, so an operand that broadcasts with the
  // target under no rule fails as incompatible even when it also has more
  // axes than the view; one that merges must then fit the view's shape.
  ArrayShape merged = BroadcastShape(target, operand);
  if (!keep_target_shape) return merged;
  BroadcastLayout({operand, ArrayStrides(operand.size(), 0), 0}, target);  // raises when it does not fit
  return target;
}

std::size_t WorkerCount(std::size_t n) { return WorkerCount(n, kMinPerWorker); }

}  // namespace liborv

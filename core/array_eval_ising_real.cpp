// Element-wise array operations of the Ising, double kind (see array_eval_ops.h).
#include "core/array_eval_ops.h"

namespace liborv {
LIBORV_ARRAY_EVAL_INSTANCES(Ising, double)
LIBORV_ARRAY_EVAL_TWIN_INSTANCES(Ising, double, int)
}  // namespace liborv

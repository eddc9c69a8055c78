// Element-wise array operations of the Ising, int kind (see array_eval_ops.h).
#include "core/array_eval_ops.h"

namespace liborv {
LIBORV_ARRAY_EVAL_INSTANCES(Ising, int)
LIBORV_ARRAY_EVAL_TWIN_INSTANCES(Ising, int, double)
}  // namespace liborv

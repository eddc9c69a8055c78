// Element-wise array operations of the Binary, int kind (see array_eval_ops.h).
#include "core/array_eval_ops.h"

namespace liborv {
LIBORV_ARRAY_EVAL_INSTANCES(Binary, int)
LIBORV_ARRAY_EVAL_TWIN_INSTANCES(Binary, int, double)
}  // namespace liborv

// Element-wise array operations of the Binary, double kind (see array_eval_ops.h).
#include "core/array_eval_ops.h"

namespace liborv {
LIBORV_ARRAY_EVAL_INSTANCES(Binary, double)
LIBORV_ARRAY_EVAL_TWIN_INSTANCES(Binary, double, int)
}  // namespace liborv

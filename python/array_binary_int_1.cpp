// The class body of BinaryIntPolyArrayView1.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, int, 1>(py::module_&, py::module_&);
}  // namespace corvane

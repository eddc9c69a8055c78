// The class body of BinaryIntPolyArrayView3.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, int, 3>(py::module_&, py::module_&);
}  // namespace corvane

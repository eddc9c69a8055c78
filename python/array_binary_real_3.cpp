// The class body of BinaryPolyArrayView3.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, double, 3>(py::module_&, py::module_&);
}  // namespace corvane

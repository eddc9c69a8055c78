// The class body of BinaryPolyArray.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, double, 0>(py::module_&, py::module_&);
}  // namespace corvane

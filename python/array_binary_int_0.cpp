// The class body of BinaryIntPolyArray.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, int, 0>(py::module_&, py::module_&);
}  // namespace corvane

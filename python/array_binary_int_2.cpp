// The class body of BinaryIntPolyArrayView2.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, int, 2>(py::module_&, py::module_&);
}  // namespace corvane

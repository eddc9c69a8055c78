// The class body of BinaryPolyArrayView2.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, double, 2>(py::module_&, py::module_&);
}  // namespace corvane

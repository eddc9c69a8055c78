// The class body of BinaryPolyArrayView1.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Binary, double, 1>(py::module_&, py::module_&);
}  // namespace corvane

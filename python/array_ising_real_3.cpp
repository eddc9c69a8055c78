// The class body of IsingPolyArrayView3.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, double, 3>(py::module_&, py::module_&);
}  // namespace corvane

// The class body of IsingPolyArrayView2.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, double, 2>(py::module_&, py::module_&);
}  // namespace corvane

// The class body of IsingPolyArray.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, double, 0>(py::module_&, py::module_&);
}  // namespace corvane

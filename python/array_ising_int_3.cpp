// The class body of IsingIntPolyArrayView3.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, int, 3>(py::module_&, py::module_&);
}  // namespace corvane

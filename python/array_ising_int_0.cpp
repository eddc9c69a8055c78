// The class body of IsingIntPolyArray.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, int, 0>(py::module_&, py::module_&);
}  // namespace corvane

// The class body of IsingIntPolyArrayView2.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, int, 2>(py::module_&, py::module_&);
}  // namespace corvane

// The class body of IsingIntPolyArrayView1.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, int, 1>(py::module_&, py::module_&);
}  // namespace corvane

// The class body of IsingPolyArrayView1.
#include "python/array_class.h"

namespace corvane {
template void RegisterPolyArrayClass<liborv::Ising, double, 1>(py::module_&, py::module_&);
}  // namespace corvane

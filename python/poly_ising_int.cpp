// The Python class of liborv::Poly<liborv::Ising, int>.
#include "python/poly_class.h"

namespace corvane {

template void RegisterPolyClass<liborv::Ising, int>(py::module_& m, const char* name);

}  // namespace corvane

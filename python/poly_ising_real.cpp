// The Python class of liborv::Poly<liborv::Ising, double>.
#include "python/poly_class.h"

namespace corvane {

template void RegisterPolyClass<liborv::Ising, double>(py::module_& m, const char* name);

}  // namespace corvane

// The Python class of liborv::Poly<liborv::Binary, double>.
#include "python/poly_class.h"

namespace corvane {

template void RegisterPolyClass<liborv::Binary, double>(py::module_& m, const char* name);

}  // namespace corvane

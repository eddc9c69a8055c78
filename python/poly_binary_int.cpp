// The Python class of liborv::Poly<liborv::Binary, int>.
#include "python/poly_class.h"

namespace corvane {

template void RegisterPolyClass<liborv::Binary, int>(py::module_& m, const char* name);

}  // namespace corvane

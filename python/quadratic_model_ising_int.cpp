// The Python class of liborv::QuadraticModel<liborv::Ising, int, int, int>.
#include "python/quadratic_model_class.h"

namespace corvane {

template void RegisterQuadraticModelClass<liborv::Ising, int>(py::module_& m, const char* name,
                                                               liborv::DocstringRegistry& docs);

}  // namespace corvane

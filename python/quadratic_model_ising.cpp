// The Python class of liborv::QuadraticModel<liborv::Ising, double, double, double>.
#include "python/quadratic_model_class.h"

namespace corvane {

template void RegisterQuadraticModelClass<liborv::Ising, double>(py::module_& m, const char* name,
                                                               liborv::DocstringRegistry& docs);

}  // namespace corvane

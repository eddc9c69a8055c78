// The Python class of liborv::QuadraticModel<liborv::Binary, int, int, int>.
#include "python/quadratic_model_class.h"

namespace corvane {

template void RegisterQuadraticModelClass<liborv::Binary, int>(py::module_& m, const char* name,
                                                               liborv::DocstringRegistry& docs);

}  // namespace corvane

// The Python classes and constraint functions of liborv::Constraint<liborv::Binary, int>.
#include "python/constraint_class.h"

namespace corvane {

template void DeclareConstraintClasses<liborv::Binary, int>(py::module_& m, const char* name);
template void RegisterConstraintClasses<liborv::Binary, int>(py::module_& m, const char* name);
template void RegisterConstraintFunctions<liborv::Binary, int>(py::module_& constraint);

}  // namespace corvane

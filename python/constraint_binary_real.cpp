// The Python classes and constraint functions of liborv::Constraint<liborv::Binary, double>.
#include "python/constraint_class.h"

namespace corvane {

template void DeclareConstraintClasses<liborv::Binary, double>(py::module_& m, const char* name);
template void RegisterConstraintClasses<liborv::Binary, double>(py::module_& m, const char* name);
template void RegisterConstraintFunctions<liborv::Binary, double>(py::module_& constraint);

}  // namespace corvane

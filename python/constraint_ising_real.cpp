// The Python classes and constraint functions of liborv::Constraint<liborv::Ising, double>.
#include "python/constraint_class.h"

namespace corvane {

template void DeclareConstraintClasses<liborv::Ising, double>(py::module_& m, const char* name);
template void RegisterConstraintClasses<liborv::Ising, double>(py::module_& m, const char* name);
template void RegisterConstraintFunctions<liborv::Ising, double>(py::module_& constraint);

}  // namespace corvane

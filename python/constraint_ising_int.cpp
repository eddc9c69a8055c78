// The Python classes and constraint functions of liborv::Constraint<liborv::Ising, int>.
#include "python/constraint_class.h"

namespace corvane {

template void DeclareConstraintClasses<liborv::Ising, int>(py::module_& m, const char* name);
template void RegisterConstraintClasses<liborv::Ising, int>(py::module_& m, const char* name);
template void RegisterConstraintFunctions<liborv::Ising, int>(py::module_& constraint);

}  // namespace corvane

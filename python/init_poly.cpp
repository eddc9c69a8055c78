// Registration of the polynomial classes and the module functions over them.
#include "python/areas.h"

namespace corvane {

void InitPoly(py::module_&, const char*) {}

}  // namespace corvane

// Registration of this area. It registers nothing until the area is built;
// the module body still calls it in its place so that the order never changes.
#include "python/areas.h"

namespace corvane {

void InitGurobiClient(py::module_&, const char*) {}

}  // namespace corvane

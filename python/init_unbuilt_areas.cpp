// Registration of the client areas that this build does not include. Each
// registers nothing; the module body still calls them in their places so that
// the registration order stays the same when they arrive.
#include "python/areas.h"

namespace corvane {

void InitDWaveSamplerClient(py::module_&, const char*) {}
void InitLeapHybridSamplerClient(py::module_&, const char*) {}

}  // namespace corvane

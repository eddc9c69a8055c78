// The Python classes of the four v1 Digital Annealer clients.
#include "client/fujitsu/python_fujitsu.h"

namespace liborv::client::fujitsu {

bool RegisterFujitsuV1Client(py::module_& client, Variant variant, const std::string& class_name) {
  using namespace python_detail;
  if (variant == DASolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DASolverClientParameters, EndpointVersion::V1>>(client, class_name);
    return true;
  }
  if (variant == DAPTSolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DAPTSolverClientParameters, EndpointVersion::V1>>(client, class_name);
    return true;
  }
  if (variant == DAMixedModeSolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DAMixedModeSolverClientParameters, EndpointVersion::V1>>(client, class_name);
    return true;
  }
  if (variant == DASolverExpertClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DASolverExpertClientParameters, EndpointVersion::V1>>(client, class_name);
    return true;
  }
  return false;
}

}  // namespace liborv::client::fujitsu

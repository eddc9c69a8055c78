// The Python classes of the four v2 Digital Annealer clients.
#include "client/fujitsu/python_fujitsu.h"

namespace liborv::client::fujitsu {

bool RegisterFujitsuV2Client(py::module_& client, Variant variant, const std::string& class_name) {
  using namespace python_detail;
  if (variant == DA2SolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DA2SolverClientParameters, EndpointVersion::V2>>(client, class_name);
    return true;
  }
  if (variant == DA2PTSolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DA2PTSolverClientParameters, EndpointVersion::V2>>(client, class_name);
    return true;
  }
  if (variant == DA2MixedModeSolverClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DA2MixedModeSolverClientParameters, EndpointVersion::V2>>(client, class_name);
    return true;
  }
  if (variant == DA2SolverExpertClientParameters::kTraits.variant) {
    RegisterClientClass<FujitsuClient<DA2SolverExpertClientParameters, EndpointVersion::V2>>(client, class_name);
    return true;
  }
  return false;
}

}  // namespace liborv::client::fujitsu

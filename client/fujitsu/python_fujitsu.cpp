// Registration of the Digital Annealer v1 and v2 client area: for each
// client of the variant table, in its order, the parameter, client, result,
// detailed timing and timing classes.
#include "client/fujitsu/python_fujitsu.h"

#include "python/areas.h"

namespace corvane {

void InitFujitsuDAClients(py::module_& client, const char* prefix, const char* suffix) {
  using namespace liborv::client::fujitsu;
  for (const VariantSpec& spec : kVariants) {
    const std::string name = std::string(prefix) + spec.name_piece + suffix;
    if (spec.version == EndpointVersion::V1) {
      RegisterFujitsuV1Client(client, spec.variant, name);
    } else {
      RegisterFujitsuV2Client(client, spec.variant, name);
    }
  }
}

}  // namespace corvane

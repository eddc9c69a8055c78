// Registration of the Digital Annealer v1 and v2 client area: for each
// client of the variant table, in its order, the parameter, client, result,
// detailed timing and timing classes.
#include "client/fujitsu/python_fujitsu.h"

#include "python/areas.h"

namespace corvane {

void InitFujitsuDAClients(py::module_& client, const char* prefix, const char* suffix) {
  using namespace liborv::client::fujitsu;
  for (const VariantTraits& traits : kVariants) {
    const std::string name = std::string(prefix) + traits.name_piece + suffix;
    if (traits.version == EndpointVersion::V1) {
      RegisterFujitsuV1Client(client, traits.variant, name);
    } else {
      RegisterFujitsuV2Client(client, traits.variant, name);
    }
  }
}

}  // namespace corvane

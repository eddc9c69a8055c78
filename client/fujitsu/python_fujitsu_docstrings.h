// The docstring tables of the Digital Annealer clients' Python classes, built
// from the variant table.
#pragma once

#include <string>

#include "client/fujitsu/fujitsu_variants.h"
#include "python/docstrings.h"

namespace liborv::client::fujitsu {

struct FujitsuClientDocstrings {
  DocstringTable timing_doc;
  DocstringTable timing_detailed_doc;
  DocstringTable solution_doc;
  DocstringTable result_doc;
  DocstringTable client_doc;
};

// "Fujitsu" + the variant's name piece + "Client".
std::string ClientClassName(const VariantTraits& traits);

DocstringTable MakeFujitsuParameterDocstrings(const VariantTraits& traits, const std::string& parameters_class);
FujitsuClientDocstrings MakeFujitsuClientDocstrings(const VariantTraits& traits);

}  // namespace liborv::client::fujitsu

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
std::string ClientClassName(const VariantSpec& spec);

DocstringTable MakeFujitsuParameterDocstrings(const VariantSpec& spec, const std::string& parameters_class);
FujitsuClientDocstrings MakeFujitsuClientDocstrings(const VariantSpec& spec);

}  // namespace liborv::client::fujitsu

// The keys of a guidance or fixed configuration name the caller's variables
// (their input indices). On the solver's road the service is sent the
// logical model, whose variables are numbered apart (x1, x2 and x5 of the
// input become 0, 1 and 2): sent as they were set, the keys would name other
// variables or none. Each key is renamed to its variable's logical index; a
// key that names a variable the model does not have is left out, and a key
// that is no index goes as it is, as on the client's own road. "01" names x1
// as "1" does; two keys that name one variable are refused, since only one
// of their values could be sent.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/fujitsu/fujitsu_client.h"

namespace liborv::client::fujitsu {

template <class Model>
GuidanceConfig ToLogicalKeys(const GuidanceConfig& config, const Model& model, const char* name) {
  const auto mapping = model.LogicalMapping();  // (input, logical), by input
  GuidanceConfig renamed;
  renamed.reserve(config.size());
  for (const auto& [key, value] : config) {
    std::uint64_t input = 0;
    const char* end = key.data() + key.size();
    const auto [stop, error] = std::from_chars(key.data(), end, input);
    if (key.empty() || error != std::errc() || stop != end) {
      renamed.emplace(key, value);
      continue;
    }
    const auto at = std::lower_bound(mapping.begin(), mapping.end(), input,
                                     [](const auto& entry, std::uint64_t i) { return entry.first < i; });
    if (at == mapping.end() || at->first != input) continue;
    if (!renamed.emplace(std::to_string(at->second), value).second) {
      throw std::invalid_argument(std::string(name) + " has two keys for variable " + std::to_string(input));
    }
  }
  return renamed;
}

// `record`'s configuration `member`, when set, renamed for `model`.
template <class Record, class Owner, class Member, class Model>
void RenameToLogicalKeys(Record& record, Member Owner::*member, const Model& model, const char* name) {
  const std::optional<GuidanceConfig>& set = (record.*member).get();
  if (set) (record.*member).set(ToLogicalKeys(*set, model, name));
}

}  // namespace liborv::client::fujitsu

#include "client/json_reader.h"

#include <rapidjson/document.h>

namespace liborv::client::utility::json {

std::vector<double> GetDoubleArray(const rapidjson::Value& object, const char* name) {
  std::vector<double> values;
  if (!object.IsObject()) return values;
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsArray()) return values;
  values.reserve(member->value.Size());
  for (const auto& element : member->value.GetArray()) values.push_back(element.IsNumber() ? element.GetDouble() : 0.0);
  return values;
}

std::string GetString(const rapidjson::Value& object, const char* name, const std::string& fallback) {
  if (!object.IsObject()) return fallback;
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString())
    return fallback;
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace liborv::client::utility::json

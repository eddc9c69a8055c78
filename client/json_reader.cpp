#include "client/json_reader.h"

#include <rapidjson/document.h>

namespace liborv::client::utility::json {

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<double> OptionalNumber(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = Member(object, name);
  if (!v || !v->IsNumber()) return std::nullopt;
  return v->GetDouble();
}

double GetNumber(const rapidjson::Value& object, const char* name, double fallback) {
  return OptionalNumber(object, name).value_or(fallback);
}

std::int32_t GetInt32(const rapidjson::Value& object, const char* name, std::int32_t fallback) {
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsInt() ? v->GetInt() : fallback;
}

std::vector<double> GetDoubleArray(const rapidjson::Value& object, const char* name) {
  std::vector<double> values;
  const rapidjson::Value* array = Member(object, name);
  if (!array || !array->IsArray()) return values;
  values.reserve(array->Size());
  for (const auto& element : array->GetArray()) values.push_back(element.IsNumber() ? element.GetDouble() : 0.0);
  return values;
}

std::string GetString(const rapidjson::Value& object, const char* name, const std::string& fallback) {
  const rapidjson::Value* text = Member(object, name);
  if (!text || !text->IsString()) return fallback;
  return std::string(text->GetString(), text->GetStringLength());
}

}  // namespace liborv::client::utility::json

#include "client/json_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace liborv::client::utility::json {

bool ParseAnswer(rapidjson::Document& document, std::string_view text) {
  // Full precision: the library's default reading of a real number may land
  // one unit in the last place off the nearest double, so that an energy a
  // service sends is not the one the caller sees, and two solutions just
  // over the merge tolerance apart merge.
  document.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag |
                 rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  return !document.HasParseError();
}

std::string ParseFailedMessage(const rapidjson::Document& document) {
  return std::string("Response json parse failed: ") + rapidjson::GetParseError_En(document.GetParseError());
}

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

std::string CompactText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  struct Open {
    const rapidjson::Value* value;
    rapidjson::SizeType next;  // members or elements written so far
  };
  std::vector<Open> open;
  // A scalar is written at once (Accept does not recurse for it); an array
  // or object is opened and its items follow from the loop.
  const auto begin = [&](const rapidjson::Value& v) {
    if (v.IsObject()) {
      writer.StartObject();
      open.push_back({&v, 0});
    } else if (v.IsArray()) {
      writer.StartArray();
      open.push_back({&v, 0});
    } else {
      v.Accept(writer);
    }
  };
  begin(value);
  while (!open.empty()) {
    const rapidjson::Value& v = *open.back().value;
    const rapidjson::SizeType k = open.back().next;
    if (v.IsObject()) {
      if (k == v.MemberCount()) {
        writer.EndObject(k);
        open.pop_back();
        continue;
      }
      ++open.back().next;
      const auto& member = v.MemberBegin()[k];
      writer.Key(member.name.GetString(), member.name.GetStringLength());
      begin(member.value);
    } else {
      if (k == v.Size()) {
        writer.EndArray(k);
        open.pop_back();
        continue;
      }
      ++open.back().next;
      begin(v[k]);
    }
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace liborv::client::utility::json

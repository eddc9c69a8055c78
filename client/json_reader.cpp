#include "client/json_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <new>

#include "client/c_locale.h"

namespace liborv::client::utility::json {

namespace {

using rapidjson::SizeType;

// The document's own handler, but a number comes as its text and is read
// here, by the C library: an energy a service sends must be the double the
// caller sees, and two solutions just over the merge tolerance apart must
// not merge. The library's default reading may land a unit in the last
// place off the nearest double; its exact reading is off for some long
// halfway cases too, and for a number of many digits below about 1e-340 it
// indexes its table of powers of ten out of bounds (a wrong value, or a
// crash). Integers are told apart as the library tells them: 32 bits, then
// 64, then a double.
class NumbersRead {
 public:
  explicit NumbersRead(rapidjson::Document& document) : d_(document) {}

  bool Null() { return d_.Null(); }
  bool Bool(bool b) { return d_.Bool(b); }
  bool Int(int i) { return d_.Int(i); }
  bool Uint(unsigned u) { return d_.Uint(u); }
  bool Int64(std::int64_t i) { return d_.Int64(i); }
  bool Uint64(std::uint64_t u) { return d_.Uint64(u); }
  bool Double(double x) { return d_.Double(x); }
  bool String(const char* s, SizeType n, bool copy) { return d_.String(s, n, copy); }
  bool StartObject() { return d_.StartObject(); }
  bool Key(const char* s, SizeType n, bool copy) { return d_.Key(s, n, copy); }
  bool EndObject(SizeType members) { return d_.EndObject(members); }
  bool StartArray() { return d_.StartArray(); }
  bool EndArray(SizeType elements) { return d_.EndArray(elements); }

  // The text is a number of JSON's grammar (the reader checked it), and the
  // reader ends it with a NUL.
  bool RawNumber(const char* s, SizeType n, bool) {
    const std::string_view text(s, n);
    if (text.find_first_of(".eE") == std::string_view::npos) {
      const bool minus = text[0] == '-';
      std::uint64_t v = 0;
      bool fits = true;
      for (std::size_t k = minus ? 1 : 0; k < text.size() && fits; ++k) {
        const auto digit = static_cast<std::uint64_t>(text[k] - '0');
        fits = v <= (UINT64_MAX - digit) / 10;
        v = v * 10 + digit;
      }
      if (fits && !minus) return v <= UINT32_MAX ? d_.Uint(static_cast<unsigned>(v)) : d_.Uint64(v);
      if (fits && v <= std::uint64_t{1} << 31) return d_.Int(static_cast<int>(-static_cast<std::int64_t>(v)));
      if (fits && v <= std::uint64_t{1} << 63) return d_.Int64(static_cast<std::int64_t>(~v + 1));
    }
    if (CLocale() == locale_t{}) throw std::bad_alloc();
    const double x = strtod_l(s, nullptr, CLocale());
    if (std::isinf(x)) {
      too_big = true;
      return false;
    }
    return d_.Double(x);
  }

  bool too_big = false;  // a number beyond the doubles ended the parse

 private:
  rapidjson::Document& d_;
};

}  // namespace

rapidjson::ParseResult ParseAnswer(rapidjson::Document& document, std::string_view text) {
  // A whole byte order mark before the text is passed over. The library's
  // encoded stream dropped any leading part of one too (a lone 0xEF, or
  // 0xEF 0xBB), so a stray byte before the JSON went unnoticed.
  rapidjson::MemoryStream stream(text.data(), text.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    for (int i = 0; i < 3; ++i) stream.Take();
  }
  NumbersRead handler(document);
  rapidjson::ParseResult result;
  auto parse = [&](rapidjson::Document&) {
    rapidjson::Reader reader;
    // Iterative: the library's default parser recurses once per nesting
    // level. Stopped after the root, whose end is checked here: the stream
    // reads a NUL byte as the end of the text, so the library took an
    // answer with anything after a NUL for one value.
    result = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                          rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    if (result.IsError()) {
      if (handler.too_big) result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
      return false;
    }
    std::size_t end = stream.Tell();
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r')) {
      ++end;
    }
    if (end != text.size()) result.Set(rapidjson::kParseErrorDocumentRootNotSingular, end);
    return !result.IsError();
  };
  document.Populate(parse);
  return result;
}

std::string ParseFailedMessage(const rapidjson::ParseResult& result) {
  return std::string("Response json parse failed: ") + rapidjson::GetParseError_En(result.Code());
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

// Reading routines over parsed JSON answers (RapidJSON values). Only the
// forward declarations of RapidJSON and its parse result are seen here;
// callers that parse include <rapidjson/document.h> themselves.
#pragma once

#include <rapidjson/error/error.h>
#include <rapidjson/fwd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liborv::client::utility::json {

// Parses a service's answer into `document`, without recursion: RapidJSON's
// default parser recurses once per nesting level, and an answer of a few
// megabytes of "[" would overflow the stack. Its numbers are read as the
// nearest doubles (integers as RapidJSON types them). The result converts to
// false when the text is no JSON; the document is then left as it was.
rapidjson::ParseResult ParseAnswer(rapidjson::Document& document, std::string_view text);

// The message of an answer that ParseAnswer refused: "Response json parse
// failed: " and RapidJSON's text for the error.
std::string ParseFailedMessage(const rapidjson::ParseResult& result);

// The member `name` of `object`; nullptr when `object` is not an object or has
// no such member.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name);

// The member `name` of `object` as a double when it is a number, else empty.
std::optional<double> OptionalNumber(const rapidjson::Value& object, const char* name);

// The member `name` of `object` as a double when it is a number, else
// `fallback`.
double GetNumber(const rapidjson::Value& object, const char* name, double fallback);

// The member `name` of `object` when it is a 32-bit integer, else `fallback`.
std::int32_t GetInt32(const rapidjson::Value& object, const char* name, std::int32_t fallback);

// The member `name` of `object` as doubles: one per element, numbers
// converted, any other element 0.0. Empty when `object` is not an object, has
// no such member, or the member is not an array.
std::vector<double> GetDoubleArray(const rapidjson::Value& object, const char* name);

// The member `name` of `object` when it is a string, else `fallback`. The
// whole text is read, a NUL character and what follows included: cut at the
// NUL, a job id would name another job, and a status or message would match
// a text the service did not send.
std::string GetString(const rapidjson::Value& object, const char* name, const std::string& fallback);

// The compact JSON text of a parsed value (RapidJSON's Writer output, byte
// for byte), written by a loop over the open arrays and objects: the
// library's own Accept recurses once per nesting level, and an answer parsed
// without recursion may be nested deeper than the stack allows.
std::string CompactText(const rapidjson::Value& value);

}  // namespace liborv::client::utility::json

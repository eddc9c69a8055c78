/*
 * Turns a quadratic model into the JSON body of a solve request for a machine with a 512 by 512
 * grid of spins, posts it and reads the answer back. The Solve overloads bring binary input to
 * Ising form, MakeRequestBody joins RequestHead with the entries of PolyBody or MatrixBody, and
 * SolveBody passes the text through PostSolve to ParseResponse. The model's constant has no place
 * in the body, so it travels beside it and is added to the energies at the end. Settings are
 * optional fields reached through accessors bound to their own object, which is why copies and
 * moves go through CopyValues.
 */
#include "client/hitachi/hitachi_client.h"

#include <rapidjson/document.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "client/client_error.h"
#include "client/http_client.h"
#include "client/json_reader.h"
#include "client/json_writer.h"
#include "client/utf8_text.h"
#include "client/write_file.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace {

using utility::json::AppendBool;
using utility::json::AppendDouble;
using utility::json::AppendInteger;
using utility::json::Member;
using utility::json::ParseAnswer;
using utility::json::ParseFailedMessage;

// The machine's grid is 512 by 512: vertex x * 512 + y has 0 <= x, y < 512.
constexpr std::uint32_t kGridSide = 512;
// The length of the zero-filled lists that ParseResponse uses where the answer names no spins.
constexpr std::size_t kNumVertices = HitachiClient::num_bits;

// ---- setters --------------------------------------------------------------------

// Strictly positive; NaN is refused.
auto PositiveSetter(std::optional<double>& value, const char* message) {
  // The setter keeps a reference to the field, so it is valid only as long as the object that owns
  // the field and must not be carried over to another object. The test is written as a negation
  // because every comparison with NaN is false: v <= 0.0 would let NaN through.
  return [&value, message](const double& v) {
    if (!(v > 0.0)) throw std::invalid_argument(message);
    value = v;
  };
}

// ---- body -----------------------------------------------------------------------

void AppendCoefficient(std::string& out, double c) { AppendDouble(out, c); }
// Overload resolution on the coefficient type picks the writer, so integer models are sent with
// integer coefficients and never pass through double.
void AppendCoefficient(std::string& out, int c) { AppendInteger(out, c); }

// [x1,y1,x2,y2,c] of the vertices a and b (a == b for a field).
template <class C>
void AppendEntry(std::string& out, std::uint64_t a, std::uint64_t b, C c) {
  // The shift by 9 divides by 512 and the mask 511 takes the remainder, which splits a vertex
  // number into x and y. With a = 1025 and b = 3 the entry is [2,1,0,3,c]. This is the inverse of
  // the index computed in PlaceTriples, so the two must change together.
  out.push_back('[');
  AppendInteger(out, static_cast<std::int64_t>(a >> 9));
  out.push_back(',');
  AppendInteger(out, static_cast<std::int64_t>(a & 511));
  out.push_back(',');
  AppendInteger(out, static_cast<std::int64_t>(b >> 9));
  out.push_back(',');
  AppendInteger(out, static_cast<std::int64_t>(b & 511));
  out.push_back(',');
  AppendCoefficient(out, c);
  out.push_back(']');
}

// Also handed to QuadraticToIsing as its callback, so binary and Ising polynomials of too high a
// degree are refused with the same message.
[[noreturn]] void ThrowNotQuadratic() { throw std::invalid_argument("Input polynomial must be quadratic"); }

// Takes the opened request head, appends one entry per non-constant term and returns the closed
// body with the constant beside it. For 3 s_0 s_1 - s_1 + 2.5 the entries are [0,0,0,1,c] with c =
// 3 and [0,1,0,1,c] with c = -1, in the order of the terms, and 2.5 is returned.
template <class C>
std::pair<std::string, double> PolyBody(std::string body, const Poly<Ising, C>& poly) {
  // The degree is checked over all terms first, so a refused polynomial costs no body text.
  for (const auto& [key, c] : poly.terms) {
    if (key.size() > 2) ThrowNotQuadratic();
  }
  double constant = 0.0;
  bool first = true;
  // 24 bytes a term is an estimate that saves reallocations; longer entries still fit, because the
  // string grows.
  body.reserve(body.size() + poly.size() * 24 + 4);
  for (const auto& [key, c] : poly.terms) {
    // The empty key is the constant term. It is skipped before the comma logic, so it leaves no
    // stray comma wherever it stands among the terms.
    if (key.empty()) {
      constant += static_cast<double>(c);
      continue;
    }
    if (!first) body.push_back(',');
    first = false;
    AppendEntry(body, key[0], key.size() == 1 ? key[0] : key[1], c);
  }
  CheckFiniteConstant(constant);
  // Closes the model list and the outer object that RequestHead left open.
  body += "]}";
  return {std::move(body), constant};
}

// Reads the diagonal and the part above it, n(n+1)/2 values in all; an entry with i == j becomes a
// field. Nothing below the diagonal is read, so each pair is sent at most once.
template <class C>
std::string MatrixBody(std::string body, const IsingMatrix<C>& matrix) {
  const std::uint64_t n = matrix.size();
  bool first = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i; j < n; ++j) {
      const C v = matrix(i, j);
      if constexpr (std::is_same_v<C, double>) {
        // Values this small count as zero and are left out, while 1e-9 is still sent. PolyBody has
        // no such threshold and writes the terms as they are.
        if (std::fabs(v) <= 1e-10) continue;  // a NaN is not skipped: it is refused when written
      } else {
        if (v == 0) continue;
      }
      if (!first) body.push_back(',');
      first = false;
      AppendEntry(body, i, j, v);
    }
  }
  body += "]}";
  return body;
}

// ---- answer reading ---------------------------------------------------------------

const rapidjson::Value* ArrayMember(const rapidjson::Value& object, const char* name) {
  // A member of the wrong type is treated like a missing one, so the reader has a single null case
  // to handle.
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsArray() ? v : nullptr;
}

// The status -1 marks an error found in the content of an answer, as opposed to one that carries
// an HTTP status.
[[noreturn]] void ThrowBadSpin(const char* what) {
  throw HitachiCMOSResponseError(std::string("Response has a spin that is not on a vertex: ") + what, -1);
}

// Why `v` is no coordinate, or nullptr for a whole number from 0 to 511. A
// larger second coordinate would name another vertex (x * 512 + y), a larger
// first one a vertex off the machine.
const char* CoordinateFault(const rapidjson::Value& v) {
  // The type is tested first because GetDouble may be called only on a number. A whole number in
  // floating form, such as 3.0, passes. Without the upper bound, (0, 512) would give index 512,
  // which is vertex (1, 0).
  if (!v.IsNumber()) return "a coordinate is not a number";
  const double d = v.GetDouble();
  if (!(d >= 0.0) || d != std::floor(d)) return "a coordinate is negative or fractional";
  if (d >= kGridSide) return "a coordinate is 512 or more";
  return nullptr;
}

// Writes the triples [x, y, s] of `triples` into `values` (one slot per
// vertex, grown as needed) and cuts it to the largest vertex written + 1, or
// 1 when nothing was written, giving back the room cut off (an answer of
// many short solutions would otherwise hold a whole grid's room for each).
// Elements that are not arrays are skipped. Of the solutions' spins, an array
// that is not three numbers, or a coordinate that is negative, fractional or
// 512 or more, is refused. The averages are read by no caller, and a bad one
// is no reason to lose the solutions of a job that ran: a triple that names
// no vertex is skipped there, and a value that is not a number counts 0.
enum class Triples { kSpins, kAverages };

// The triples [0,3,1] and [1,0,-1] write indices 3 and 512, so the result has 513 elements with
// zeros between. If a vertex is named twice, the later triple wins.
template <Triples kind, class T, class ValueOf>
void PlaceTriples(std::vector<T>& values, const rapidjson::Value& triples, ValueOf value_of) {
  std::uint64_t end = 0;
  for (const auto& t : triples.GetArray()) {
    if (!t.IsArray()) continue;
    // The size is tested before any element is touched, so t[0], t[1] and t[2] exist wherever they
    // are read below.
    const char* fault = t.Size() != 3 ? "a triple has not three elements" : CoordinateFault(t[0]);
    if (!fault) fault = CoordinateFault(t[1]);
    if (!fault && !t[2].IsNumber() && kind == Triples::kSpins) fault = "a spin is not a number";
    if (fault) {
      if (kind == Triples::kSpins) ThrowBadSpin(fault);
      continue;
    }
    const auto index = static_cast<std::uint64_t>(t[0].GetDouble()) * kGridSide +
                       static_cast<std::uint64_t>(t[1].GetDouble());
    if (index >= values.size()) values.resize(index + 1, T(0));
    values[index] = t[2].IsNumber() ? value_of(t[2]) : T(0);
    // Triples may come in any order, so the largest index is tracked rather than the last.
    end = std::max(end, index + 1);
  }
  // Matters most for the averages, whose list arrives at full grid length: if [0,2,0.5] is the
  // sole triple, three elements remain.
  values.resize(end == 0 ? 1 : end, T(0));
  values.shrink_to_fit();
}

// Expects a number, which PlaceTriples has checked. A spin written as 1.0 is accepted as 1, and
// 0.5 is refused. The range test has to come before the cast, because converting a double that
// does not fit into int is undefined.
int SpinOf(const rapidjson::Value& s) {
  if (s.IsInt()) return s.GetInt();
  const double d = s.GetDouble();
  if (d != std::floor(d)) ThrowBadSpin("a spin is fractional");
  if (std::fabs(d) > std::numeric_limits<int>::max()) ThrowBadSpin("a spin is out of range");
  return static_cast<int>(d);
}

std::string StatusText(int status, const std::string& reason, const std::string& body) {
  return std::to_string(status) + " " + reason + "\n" + MessageUtf8(body);
}

// The error of a solve request answered outside 2xx.
[[noreturn]] void ThrowAnswerError(int status, const std::string& reason, const std::string& body) {
  // Three outcomes: a body that is not JSON raises a response error with status, reason and body;
  // JSON with a "message" string raises HitachiCMOSError with that message; other JSON raises it
  // with the bare number. A 400 with {"message":"bad model"} thus reads "bad model", and with {}
  // it reads "400".
  rapidjson::Document document;
  if (!ParseAnswer(document, body)) throw HitachiCMOSResponseError(StatusText(status, reason, body), status);
  const rapidjson::Value* message = Member(document, "message");
  if (message && message->IsString()) {
    // The length is passed along because a JSON string may contain a null character, at which a
    // plain C string would end.
    throw HitachiCMOSError(MessageUtf8(std::string(message->GetString(), message->GetStringLength())), status);
  }
  throw HitachiCMOSError(std::to_string(status), status);
}

}  // namespace

// ---- records ------------------------------------------------------------------------

HitachiClient::Parameters::Outputs::Outputs()
    : energies{OptionalGetter(energies_), PlainSetter(energies_)},
      spins{OptionalGetter(spins_), PlainSetter(spins_)},
      execution_time{OptionalGetter(execution_time_), PlainSetter(execution_time_)},
      num_outputs{OptionalGetter(num_outputs_), AtLeastSetter<std::int32_t>(num_outputs_, 0, "num_outputs must be >= 0")},
      averaged_spins{OptionalGetter(averaged_spins_), PlainSetter(averaged_spins_)},
      averaged_energy{OptionalGetter(averaged_energy_), PlainSetter(averaged_energy_)} {}
// Runs the default constructor first so that the accessors are bound to this object's fields, then
// copies the values. Copying the accessors themselves would leave them reading and writing the
// other object.
HitachiClient::Parameters::Outputs::Outputs(const Outputs& other) : Outputs() { CopyValues(other); }
// A move copies the values too and leaves the source unchanged.
HitachiClient::Parameters::Outputs::Outputs(Outputs&& other) : Outputs() { CopyValues(other); }
HitachiClient::Parameters::Outputs& HitachiClient::Parameters::Outputs::operator=(const Outputs& other) {
  CopyValues(other);
  return *this;
}
HitachiClient::Parameters::Outputs& HitachiClient::Parameters::Outputs::operator=(Outputs&& other) {
  CopyValues(other);
  return *this;
}
// Copies the stored fields directly: an unset one stays unset, and the range checks are not
// repeated. A new setting has to be added to this list as well, or copies and moves would silently
// lose it.
void HitachiClient::Parameters::Outputs::CopyValues(const Outputs& other) {
  if (this == &other) return;
  energies_ = other.energies_;
  spins_ = other.spins_;
  execution_time_ = other.execution_time_;
  num_outputs_ = other.num_outputs_;
  averaged_spins_ = other.averaged_spins_;
  averaged_energy_ = other.averaged_energy_;
}

HitachiClient::Parameters::Parameters()
    : num_executions{OptionalGetter(num_executions_),
                     AtLeastSetter<std::int32_t>(num_executions_, 1, "num_executions must be >= 1")},
      temperature_num_steps{OptionalGetter(temperature_num_steps_),
                            AtLeastSetter<std::int32_t>(temperature_num_steps_, 1, "temperature_num_steps must be >= 1")},
      temperature_step_length{
          OptionalGetter(temperature_step_length_),
          AtLeastSetter<std::int32_t>(temperature_step_length_, 1, "temperature_step_length must be >= 1")},
      temperature_initial{OptionalGetter(temperature_initial_),
                          PositiveSetter(temperature_initial_, "temperature_initial must be > 0.0")},
      temperature_target{OptionalGetter(temperature_target_),
                         PositiveSetter(temperature_target_, "temperature_target must be > 0.0")} {}
HitachiClient::Parameters::Parameters(const Parameters& other) : Parameters() { CopyValues(other); }
HitachiClient::Parameters::Parameters(Parameters&& other) : Parameters() { CopyValues(other); }
HitachiClient::Parameters& HitachiClient::Parameters::operator=(const Parameters& other) {
  CopyValues(other);
  return *this;
}
HitachiClient::Parameters& HitachiClient::Parameters::operator=(Parameters&& other) {
  CopyValues(other);
  return *this;
}
void HitachiClient::Parameters::CopyValues(const Parameters& other) {
  if (this == &other) return;
  // Outputs has accessors of its own, so its values are copied by its own CopyValues.
  outputs.CopyValues(other.outputs);
  num_executions_ = other.num_executions_;
  temperature_num_steps_ = other.temperature_num_steps_;
  temperature_step_length_ = other.temperature_step_length_;
  temperature_initial_ = other.temperature_initial_;
  temperature_target_ = other.temperature_target_;
}

HitachiClient::HitachiClient() : TokenServiceSettings(UrlRule{kDefaultUrl, nullptr}, TokenRule{}) {}

HitachiClient::HitachiClient(const std::string& token_text, const std::string& url_text,
                             const std::string& proxy_text)
    : HitachiClient() {
  // The delegated constructor has already put the default URL in place before the given texts are
  // applied.
  SetGivenTexts(token_text, url_text, proxy_text);
}
HitachiClient::HitachiClient(const HitachiClient& other) : HitachiClient() { CopyValues(other); }
HitachiClient::HitachiClient(HitachiClient&& other) : HitachiClient() { CopyValues(other); }
HitachiClient& HitachiClient::operator=(const HitachiClient& other) {
  CopyValues(other);
  return *this;
}
HitachiClient& HitachiClient::operator=(HitachiClient&& other) {
  CopyValues(other);
  return *this;
}
// Parameters and the inherited service settings are copied apart, since the latter belong to the
// base class.
void HitachiClient::CopyValues(const HitachiClient& other) {
  if (this == &other) return;
  parameters.CopyValues(other.parameters);
  CopySettings(other);
}

// ---- body -------------------------------------------------------------------------------

std::string HitachiClient::RequestHead() const {
  // Returns text that ends inside the open model list, for PolyBody or MatrixBody to finish. With
  // num_executions 2 and num_outputs 1 as the only settings it is
  // {"type":4,"num_executions":2,"parameters":{},"outputs":{"num_outputs":1},"model":[ and both
  // objects are present even when empty.
  const Parameters& p = parameters;
  const Parameters::Outputs& o = p.outputs;
  std::string out = "{\"type\":4";
  if (p.num_executions_) {
    out += ",\"num_executions\":";
    AppendInteger(out, *p.num_executions_);
  }
  // One member per setting that is set, in the fixed order.
  bool first = true;
  // Writes the comma before a member rather than after it, so a skipped setting leaves no gap. The
  // writers below call it only once they know that a value follows.
  const auto key = [&](const char* name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += name;
    out += "\":";
  };
  const auto integer = [&](const char* name, const std::optional<std::int32_t>& v) {
    if (v) {
      key(name);
      AppendInteger(out, *v);
    }
  };
  const auto real = [&](const char* name, const std::optional<double>& v) {
    if (v) {
      key(name);
      AppendDouble(out, *v);
    }
  };
  // A flag set to false is written as false; leaving it out is reserved for one that was never
  // set.
  const auto flag = [&](const char* name, const std::optional<bool>& v) {
    if (v) {
      key(name);
      AppendBool(out, *v);
    }
  };
  out += ",\"parameters\":{";
  integer("temperature_num_steps", p.temperature_num_steps_);
  integer("temperature_step_length", p.temperature_step_length_);
  real("temperature_initial", p.temperature_initial_);
  real("temperature_target", p.temperature_target_);
  out += "},\"outputs\":{";
  // A new object starts here. Without the reset, its first member would begin with a comma
  // whenever a temperature setting was written before.
  first = true;
  flag("energies", o.energies_);
  flag("spins", o.spins_);
  flag("execution_time", o.execution_time_);
  integer("num_outputs", o.num_outputs_);
  flag("averaged_spins", o.averaged_spins_);
  flag("averaged_energy", o.averaged_energy_);
  out += "},\"model\":[";
  return out;
}

std::pair<std::string, double> HitachiClient::MakeRequestBody(const Poly<Ising, double>& poly) const {
  return PolyBody(RequestHead(), poly);
}
std::pair<std::string, double> HitachiClient::MakeRequestBody(const Poly<Ising, int>& poly) const {
  return PolyBody(RequestHead(), poly);
}
std::pair<std::string, double> HitachiClient::MakeRequestBody(const IsingMatrix<double>& matrix,
                                                              double constant) const {
  // Checked before the body is built, so a bad constant fails at once. The integer overload needs
  // no check.
  CheckFiniteConstant(constant);
  return {MatrixBody(RequestHead(), matrix), constant};
}
std::pair<std::string, double> HitachiClient::MakeRequestBody(const IsingMatrix<int>& matrix, int constant) const {
  return {MatrixBody(RequestHead(), matrix), static_cast<double>(constant)};
}

// ---- exchange ----------------------------------------------------------------------------

rapidjson::Document HitachiClient::PostSolve(const std::string& body) const {
  HttpClient http(url_, ProxyText());
  // The probe: no body, no content type, no token; only a proxy refusal or a
  // server failure stops the solve.
  http.PostRequest<HitachiCMOSResponseError, -1>(
      "/solve", std::string(), std::string(), HttpHeaders{}, [](const std::string&) { return 0; },
      [](int status, const std::string& reason, const std::string& answer) -> int {
        // Other refusals, such as a 400 for the empty body, return 0 and the solve goes on.
        if (status == 407 || status >= 500) throw HitachiCMOSResponseError(StatusText(status, reason, answer), status);
        return 0;
      },
      /*compress=*/false, /*decompress=*/false);
  // Both dumps are checked before the solve request, so that the answer of a
  // solve that ran is never lost to a path that cannot be written.
  WriteRequestDump(write_request_data_, body, write_response_data_);
  // The same HttpClient serves both requests, so the token is set after the probe; set earlier, it
  // would go out with the probe too.
  http.SetBearerToken(token_);
  const std::string answer = http.PostRequest<HitachiCMOSResponseError, -1>(
      "/solve", body, "application/json", HttpHeaders{{"Accept", "application/json"}},
      [](const std::string& text) { return text; },
      [](int status, const std::string& reason, const std::string& text) -> std::string {
        ThrowAnswerError(status, reason, text);
      },
      /*compress=*/false, /*decompress=*/false);
  // Written before parsing, so an answer that turns out not to be JSON can still be inspected in
  // the dump.
  WriteResponseDump(write_response_data_, answer);
  rapidjson::Document document;
  if (const auto parsed = ParseAnswer(document, answer); !parsed) {
    throw HitachiCMOSResponseError(ParseFailedMessage(parsed), -1);
  }
  return document;
}

// Lenient about what is missing: absent members become defaults, and a document that is not an
// object is refused. Malformed spins still throw from PlaceTriples. The constant is added to the
// solutions' energies and to the averaged energy alike.
HitachiClientResult HitachiClient::ParseResponse(const rapidjson::Value& document, double constant) {
  if (!document.IsObject()) throw std::invalid_argument("response json is not in the object from.");
  // Stands in for a missing or malformed "result", so the lookups below find nothing instead of
  // each needing a null test.
  static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
  const rapidjson::Value* result_member = Member(document, "result");
  const rapidjson::Value& result = result_member && result_member->IsObject() ? *result_member : kEmptyObject;
  HitachiClientResult r;
  if (const rapidjson::Value* t = Member(result, "execution_time"); t && t->IsNumber()) {
    const double d = t->GetDouble();
    // An unsigned integer is taken exactly; 12.7 becomes 12, and a negative or huge value becomes
    // 0. The bound 1.8e19 lies just under 2^64, about 1.845e19, which keeps the cast defined.
    r.timing.execution_time = t->IsUint64() ? t->GetUint64() : (d > 0 && d < 1.8e19 ? static_cast<std::uint64_t>(d) : 0);
  }
  const rapidjson::Value* energies = ArrayMember(result, "energies");
  const rapidjson::Value* spins = ArrayMember(result, "spins");
  const std::size_t ne = energies ? energies->Size() : 0, ns = spins ? spins->Size() : 0;
  r.solutions.reserve(std::max(ne, ns));
  // The two lists are paired by position, and the longer one sets the count. Three energies with
  // two spin lists give three solutions, the third with all spins zero.
  for (std::size_t j = 0; j < std::max(ne, ns); ++j) {
    // A solution's values grow to what its triples name; filling a whole
    // grid first (a megabyte) and cutting it back cost most of the answer's
    // reading. A solution without a spin list keeps the whole grid of zeros.
    std::vector<int> values;
    if (j < ns && (*spins)[j].IsArray()) {
      PlaceTriples<Triples::kSpins>(values, (*spins)[j], SpinOf);
    } else {
      values.assign(kNumVertices, 0);
    }
    // NaN marks a solution without a numeric energy, so it can't be mistaken for an energy of 0.
    // With a constant of 2.5, an answered -3 becomes -0.5.
    double energy = std::numeric_limits<double>::quiet_NaN();
    if (j < ne && (*energies)[j].IsNumber()) energy = (*energies)[j].GetDouble() + constant;
    r.solutions.emplace_back(std::move(values), energy, 1u);
  }
  r.job_id = ValidUtf8(utility::json::GetString(document, "job_id", ""));
  const rapidjson::Value* status = Member(document, "status");
  // 255 is what the result reports when the status is missing or not an integer.
  r.status = status && status->IsInt() ? status->GetInt() : 255;
  // The averages: any JSON number, integer form too.
  r.averaged_energy = std::numeric_limits<double>::quiet_NaN();
  if (const rapidjson::Value* e = Member(result, "averaged_energy"); e && e->IsNumber()) {
    r.averaged_energy = e->GetDouble() + constant;
  }
  // Stays at full length when the answer has no averages; a list that is present is cut by
  // PlaceTriples to the largest vertex it names.
  r.averaged_spins.assign(kNumVertices, 0.0);
  if (const rapidjson::Value* a = ArrayMember(result, "averaged_spins")) {
    PlaceTriples<Triples::kAverages>(r.averaged_spins, *a, [](const rapidjson::Value& s) { return s.GetDouble(); });
  }
  return r;
}

// ---- solves ----------------------------------------------------------------------------------

HitachiClientResult HitachiClient::SolveBody(const std::pair<std::string, double>& body, double extra_constant) const {
  return ParseResponse(PostSolve(body.first), body.second + extra_constant);
}

HitachiClientResult HitachiClient::Solve(const Poly<Binary, double>& poly) const {
  return SolveBody(MakeRequestBody(QuadraticToIsing(poly, ThrowNotQuadratic)));
}
HitachiClientResult HitachiClient::Solve(const Poly<Binary, int>& poly) const {
  // Converted to double before the change of variables, because that yields fractions: q_0 q_1
  // with coefficient 1 becomes a coupling of 0.25 plus fields and a constant of the same size.
  return SolveBody(MakeRequestBody(QuadraticToIsing(Poly<Binary, double>(poly), ThrowNotQuadratic)));
}
HitachiClientResult HitachiClient::Solve(const Poly<Ising, double>& poly) const {
  return SolveBody(MakeRequestBody(poly));
}
HitachiClientResult HitachiClient::Solve(const Poly<Ising, int>& poly) const { return SolveBody(MakeRequestBody(poly)); }
HitachiClientResult HitachiClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  // k is the constant that the conversion produces. It goes with the body, and the caller's
  // constant is added in SolveBody, so an energy e is reported as e + (k + constant), the very sum
  // checked below.
  const auto [ising, k] = matrix.ToIsingMatrix(true);
  CheckFiniteConstant(k + constant);  // what is added to the energies; not finite where the constant is not
  return SolveBody(MakeRequestBody(ising, k), constant);
}
HitachiClientResult HitachiClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  // Goes through a double matrix for the same reason as the integer polynomial, then shares the
  // overload above with its check.
  QuboMatrix<double> real(matrix.size());
  real.AssignFrom(matrix);
  return Solve(real, static_cast<double>(constant));
}
HitachiClientResult HitachiClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  return SolveBody(MakeRequestBody(matrix, constant));
}
HitachiClientResult HitachiClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  // Already in Ising form, so no conversion is needed and the entries are sent as integers.
  return SolveBody(MakeRequestBody(matrix, constant));
}

}  // namespace liborv::client

/*
 * Turns optimization models and prepared solver data into HTTP requests for the SBM service, and
 * its JSON answers into result objects. A Solve overload provides the body, MakeQuery writes the
 * parameters that are set, PostSolve runs the exchange and ParseResponse reads the answer; Ising
 * models are solved as binary ones and AsSpins converts the values back. The client and its
 * Parameters expose settings through accessor objects whose functions refer to members of the same
 * object, so copying goes through CopyValues. Refused requests and unreadable answers are thrown
 * as ToshibaSbmClientError, with the HTTP status or -1 when there is none.
 */
#include "client/toshiba/toshiba_client.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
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
#include "core/checked.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace {

// ---- setters --------------------------------------------------------------------

[[noreturn]] void ThrowNotFinite(const char* name) { throw std::invalid_argument(std::string(name) + " must be finite"); }

// A time in seconds: finite and not negative.
auto SecondsSetter(std::optional<double>& value, const char* name, const char* negative_message) {
  // The setter keeps a reference to the member, so it must not outlive the object that owns it.
  // NaN needs the finite test, since NaN < 0 is false and would pass the second one. The value is
  // stored last, so a refused one leaves the old setting in place.
  return [&value, name, negative_message](const double& v) {
    if (!std::isfinite(v)) ThrowNotFinite(name);
    if (v < 0) throw std::invalid_argument(negative_message);
    value = v;
  };
}

// A single-precision parameter: finite before and after narrowing (1e39 would
// become infinite).
auto FloatSetter(std::optional<float>& value, const char* name) {
  return [&value, name](const double& v) {
    const float narrowed = static_cast<float>(v);
    if (!std::isfinite(v) || !std::isfinite(narrowed)) ThrowNotFinite(name);
    // The rounded value is the one that is read back and sent: 0.1 is held as about 0.1000000015.
    value = narrowed;
  };
}

// ---- answer reading ---------------------------------------------------------------

namespace json = utility::json;
using json::Member;

// The whole text (embedded NULs included), as valid UTF-8.
std::string Text(const rapidjson::Value& v) { return ValidUtf8(std::string(v.GetString(), v.GetStringLength())); }

// An absent key and a value that is not a string both give an empty text; OptionalText is there
// for callers that have to tell an absent key apart.
std::string TextMember(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsString() ? Text(*v) : std::string();
}

// Engaged when the key is present, with the fallback when the value has the
// wrong type.
std::optional<double> OptionalReal(const rapidjson::Value& object, const char* name) {
  if (!Member(object, name)) return std::nullopt;
  return json::GetNumber(object, name, 0.0);
}

std::optional<std::int32_t> OptionalInt(const rapidjson::Value& object, const char* name) {
  if (!Member(object, name)) return std::nullopt;
  return json::GetInt32(object, name, 0);
}

std::optional<std::string> OptionalText(const rapidjson::Value& object, const char* name) {
  if (!Member(object, name)) return std::nullopt;
  return TextMember(object, name);
}

// A solution's values: the 32-bit integers of "result", or none when any
// element is not one. Leaving out an element would move every later value
// onto the variable (or the position) before it.
std::optional<std::vector<int>> Values(const rapidjson::Value& result) {
  std::vector<int> values;
  values.reserve(result.Size());
  for (const auto& element : result.GetArray()) {
    // IsInt refuses fractions and numbers beyond 32 bits such as 2147483648, so [1, 0.5, 0] gives
    // no values at all instead of {1, 0}.
    if (!element.IsInt()) return std::nullopt;
    values.push_back(element.GetInt());
  }
  return values;
}

// The best solution: "value" a number and "result" a non-empty array of
// 32-bit integers; anything else gives none.
std::optional<ClientSolution<double>> BestSolution(const rapidjson::Value& document, double constant) {
  const rapidjson::Value* result = Member(document, "result");
  const rapidjson::Value* value = Member(document, "value");
  if (!result || !result->IsArray() || !value || !value->IsNumber() || result->Empty()) return std::nullopt;
  auto values = Values(*result);
  if (!values) return std::nullopt;
  // The service solves the model without its constant, so the constant is added here: a value of
  // -12 with a constant of 5 becomes the energy -7.
  return ClientSolution<double>(std::move(*values), value->GetDouble() + constant);
}

// The other solutions by ascending energy. An element that is not an object,
// or whose "result" is not an array of 32-bit integers, says nothing about a
// solution and is skipped.
std::vector<ClientSolution<double>> OtherSolutions(const rapidjson::Value& others, double constant) {
  std::vector<ClientSolution<double>> solutions;
  if (!others.IsArray()) return solutions;
  solutions.reserve(others.Size());
  for (const auto& element : others.GetArray()) {
    const rapidjson::Value* result = Member(element, "result");
    if (!result || !result->IsArray()) continue;
    auto values = Values(*result);
    if (!values) continue;
    // An entry without an energy carries NaN, as every client's missing
    // energy does (taken as 0, it ranked as the best solution); it sorts last.
    solutions.emplace_back(std::move(*values),
                           json::GetNumber(element, "value", std::numeric_limits<double>::quiet_NaN()) + constant);
  }
  // A plain < is false both ways for NaN, which would make it equivalent to every number and break
  // the ordering that the sort requires. Here -3 goes before NaN, NaN does not go before -3, and
  // two NaNs are equivalent, so {NaN, 2, -3} becomes {-3, 2, NaN}. Equal energies keep the order
  // of the answer.
  std::stable_sort(solutions.begin(), solutions.end(), [](const auto& a, const auto& b) {
    return std::isnan(b.energy) ? !std::isnan(a.energy) : a.energy < b.energy;
  });
  return solutions;
}

// An absent, non-text or unknown message counts as finished, so a new word from the service does
// not fail the solve.
toshiba::Message MessageMember(const rapidjson::Value& document) {
  const std::string text = TextMember(document, "message");
  if (text == "reached") return toshiba::Message::reached;
  if (text == "timeout") return toshiba::Message::timeout;
  return toshiba::Message::finished;
}

// Expects an object, which ParseResponse checks. Missing numbers become 0, except the histogram
// width, which becomes 1.
toshiba::StatisticalInformation Statistics(const rapidjson::Value& stats) {
  toshiba::StatisticalInformation s;
  s.avg = json::GetNumber(stats, "avg", 0.0);
  s.stddev = json::GetNumber(stats, "stddev", 0.0);
  s.hits = json::GetNumber(stats, "hits", 0.0);
  s.histogram_width = json::GetInt32(stats, "histogram_width", 1);
  const rapidjson::Value* histogram = Member(stats, "histogram");
  if (histogram && histogram->IsArray()) {
    for (const auto& bin : histogram->GetArray()) {
      // A malformed bin can be dropped without shifting the others, since each bin carries its own
      // energy: [[-12, 40], [-10]] keeps only (-12, 40).
      if (bin.IsArray() && bin.Size() == 2 && bin[0].IsInt() && bin[1].IsInt())
        s.histogram.emplace_back(bin[0].GetInt(), bin[1].GetInt());
    }
  }
  return s;
}

std::string CompactJson(const rapidjson::Value& document) {
  return ValidUtf8(utility::json::CompactText(document));
}

// ---- exchange helpers -------------------------------------------------------------

std::string StatusText(int status, const std::string& reason, const std::string& body) {
  return std::to_string(status) + " " + reason + "\n" + MessageUtf8(body);
}

constexpr const char* kOctetStream = "application/octet-stream";

// The order of the steps matters: a failed health check stops before the dumps are handled or a
// solve is started, and the request dump comes before the post, so it does not depend on the solve
// succeeding.
rapidjson::Document PostSolve(const ToshibaSbmClient& client, const std::string& body, const std::string& solver,
                              const ToshibaSbmClient::Query& query, const char* content_type) {
  const std::optional<std::string>& request_dump = client.write_request_data.get();
  const std::optional<std::string>& response_dump = client.write_response_data.get();
  HttpClient http(client.url.get(), client.ProxyText());
  ToshibaSbmClient::HealthCheck(http, "/solver/ising");
  // Solver tsp with only timeout 1.5 set gives /solver/tsp?timeout=1.5; with nothing set, the path
  // ends in a bare question mark.
  const std::string path = "/solver/" + solver + "?" + ToshibaSbmClient::QueryString(query);
  // Both dumps are checked before the solve request, so that the answer of a
  // solve that ran is never lost to a path that cannot be written.
  WriteRequestDump(request_dump, body, response_dump);
  const std::string answer = ToshibaSbmClient::Post(http, path, body, content_type);
  // Comes before parsing, so that an answer that is not valid JSON can still be looked at in the
  // dump.
  WriteResponseDump(response_dump, answer);
  rapidjson::Document document;
  if (const auto parsed = json::ParseAnswer(document, answer); !parsed) {
    throw ToshibaSbmClientError(json::ParseFailedMessage(parsed), -1);
  }
  return document;
}

}  // namespace

const char* PreferText(toshiba::Prefer prefer) { return prefer == toshiba::Prefer::speed ? "speed" : "auto"; }

const char* StatsText(toshiba::Stats stats) {
  switch (stats) {
    case toshiba::Stats::none: return "none";
    case toshiba::Stats::summary: return "summary";
    case toshiba::Stats::full: return "full";
  }
  return "";
}

const char* MessageText(toshiba::Message message) {
  switch (message) {
    case toshiba::Message::timeout: return "timeout";
    case toshiba::Message::reached: return "reached";
    default: return "finished";
  }
}

// The comparison is exact and case-sensitive. An accepted name goes into the request path without
// encoding, so a new one must be made of characters that a path allows.
bool ToshibaSbmClient::IsSolverName(const std::string& name) {
  return name == "ising" || name == "autoising" || name == "tsp" || name == "qap" || name == "shift";
}

// ---- records ------------------------------------------------------------------------

ToshibaSbmClient::Parameters::Parameters()
    : steps{OptionalGetter(steps_), PlainSetter(steps_)},
      loops{OptionalGetter(loops_), PlainSetter(loops_)},
      timeout{OptionalGetter(timeout_), SecondsSetter(timeout_, "timeout", "time_out must be >= 0")},
      maxwait{OptionalGetter(maxwait_), SecondsSetter(maxwait_, "maxwait", "time_out must be >= 0")},
      target{OptionalGetter(target_), PlainSetter(target_)},
      prefer{OptionalGetter(prefer_), PlainSetter(prefer_)},
      stats{OptionalGetter(stats_), PlainSetter(stats_)},
      C{OptionalGetter(C_), FloatSetter(C_, "C")},
      dt{OptionalGetter(dt_), FloatSetter(dt_, "dt")},
      deeper{OptionalGetter(deeper_), PlainSetter(deeper_)},
      algo{OptionalGetter(algo_), FloatSetter(algo_, "algo")},
      maxout{OptionalGetter(maxout_), PlainSetter(maxout_)} {}

// Delegating to the default constructor gives the new object accessors bound to its own members.
// Copying the accessors would leave them reading and writing the members of other, even after it
// is gone.
ToshibaSbmClient::Parameters::Parameters(const Parameters& other) : Parameters() { CopyValues(other); }
ToshibaSbmClient::Parameters::Parameters(Parameters&& other) : Parameters() { CopyValues(other); }

ToshibaSbmClient::Parameters& ToshibaSbmClient::Parameters::operator=(const Parameters& other) {
  CopyValues(other);
  return *this;
}

ToshibaSbmClient::Parameters& ToshibaSbmClient::Parameters::operator=(Parameters&& other) {
  CopyValues(other);
  return *this;
}

// A new parameter has to be listed here, in the constructor and in MakeQuery; left out here, it
// would be lost in copies without an error. The values bypass the setters because they already
// went through those of other.
void ToshibaSbmClient::Parameters::CopyValues(const Parameters& other) {
  if (this == &other) return;
  steps_ = other.steps_;
  loops_ = other.loops_;
  timeout_ = other.timeout_;
  maxwait_ = other.maxwait_;
  target_ = other.target_;
  prefer_ = other.prefer_;
  stats_ = other.stats_;
  C_ = other.C_;
  dt_ = other.dt_;
  maxout_ = other.maxout_;
  deeper_ = other.deeper_;
  algo_ = other.algo_;
}

ToshibaSbmClient::ToshibaSbmClient()
    : ServiceSettings(UrlRule{"", "url is empty", /*trailing_slash=*/true}),
      solver{[this]() -> const std::string& { return solver_; },
             [this](const std::string& v) {
               // Checked before the assignment, so that a refused name leaves the previous solver
               // selected.
               if (!IsSolverName(v)) throw std::invalid_argument("solver is not appropriately chosen");
               solver_ = v;
             }} {}

ToshibaSbmClient::ToshibaSbmClient(const std::string& solver_text, const std::string& url_text,
                                   const std::string& proxy_text)
    : ToshibaSbmClient() {
  // An empty argument keeps the default and skips the setter; an empty solver name would be
  // refused by it. If a setter throws here, the destructor still runs, because the delegated
  // constructor has already finished.
  if (!url_text.empty()) url.set(url_text);
  if (!solver_text.empty()) solver.set(solver_text);
  if (!proxy_text.empty()) proxy.set(proxy_text);
}

ToshibaSbmClient::ToshibaSbmClient(const ToshibaSbmClient& other) : ToshibaSbmClient() { CopyValues(other); }
ToshibaSbmClient::ToshibaSbmClient(ToshibaSbmClient&& other) : ToshibaSbmClient() { CopyValues(other); }

ToshibaSbmClient& ToshibaSbmClient::operator=(const ToshibaSbmClient& other) {
  CopyValues(other);
  return *this;
}

ToshibaSbmClient& ToshibaSbmClient::operator=(ToshibaSbmClient&& other) {
  CopyValues(other);
  return *this;
}

void ToshibaSbmClient::CopyValues(const ToshibaSbmClient& other) {
  if (this == &other) return;
  parameters.CopyValues(other.parameters);
  CopySettings(other);
  solver_ = other.solver_;
}

// ---- query string ----------------------------------------------------------------------

namespace {

// The exact fixed text without its trailing zeros: 1e-7 does not go as 0,
// which for C means "choose automatically".
template <class F>
std::string QueryNumberOf(F value) {
  std::string text;
  utility::json::AppendExactFixed(text, value);
  // The text always has a decimal point ("%f" has one, and a value "%f"
  // cannot hold has digits after it): the zeros after the last significant
  // digit go, and the point with them when nothing follows it.
  text.erase(text.find_last_not_of('0') + 1);
  // The point stops the erase above, so zeros before it survive: 10.000000 becomes "10." and then
  // "10", 1.500000 becomes "1.5", and 0.000000 becomes "0".
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string ToshibaSbmClient::QueryNumber(double value) { return QueryNumberOf(value); }
std::string ToshibaSbmClient::QueryNumber(float value) { return QueryNumberOf(value); }

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the bytes C3 A9 are
// sent as %C3%A9, a space as %20 and a plus sign as %2B.
std::string ToshibaSbmClient::PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, byte 0xC3 is negative, and shifting it would give a negative index
    // into kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Only parameters that are set are sent. Zero counts as set, so steps 0 goes out as steps=0, while
// an unset steps is absent and left to the service.
ToshibaSbmClient::Query ToshibaSbmClient::MakeQuery(const Parameters& p) {
  Query query;
  const auto integer = [&query](const char* key, const std::optional<std::int32_t>& v) {
    if (v) query.emplace(key, std::to_string(*v));
  };
  const auto real = [&query](const char* key, const auto& v) {
    if (v) query.emplace(key, QueryNumber(*v));
  };
  integer("steps", p.steps_);
  integer("loops", p.loops_);
  real("timeout", p.timeout_);
  real("maxwait", p.maxwait_);
  integer("target", p.target_);
  if (p.prefer_) query.emplace("prefer", PreferText(*p.prefer_));
  if (p.stats_) query.emplace("stats", StatsText(*p.stats_));
  real("C", p.C_);
  real("dt", p.dt_);
  integer("maxout", p.maxout_);
  integer("deeper", p.deeper_);
  real("algo", p.algo_);
  return query;
}

// Keys are written as they are, since MakeQuery uses plain letters only; values are encoded. Two
// entries give a text such as loops=2&timeout=1.5, with no separator at either end.
std::string ToshibaSbmClient::QueryString(const Query& query) {
  std::string text;
  for (const auto& [key, value] : query) {
    if (!text.empty()) text.push_back('&');
    text += key;
    text.push_back('=');
    text += PercentEncode(value);
  }
  return text;
}

// ---- exchange ----------------------------------------------------------------------------

std::string ToshibaSbmClient::HealthCheck(HttpClient& http, const std::string& path) {
  return http.PostRequest<ToshibaSbmClientError, -1>(
      path, std::string(), kOctetStream, HttpHeaders{}, [](const std::string& answer) { return answer; },
      [](int status, const std::string& reason, const std::string& answer) -> std::string {
        // The request has an empty body, which a solver may well refuse: a 400 or 404 still shows
        // that a server answers, and gives an empty text. Only 407, where the proxy asks for
        // credentials, and server errors from 500 up stop the solve.
        if (status == 407 || status >= 500)
          throw ToshibaSbmClientError("health check: " + StatusText(status, reason, answer), status);
        return std::string();
      },
      /*compress=*/false, /*decompress=*/false);
}

std::string ToshibaSbmClient::Post(HttpClient& http, const std::string& path, const std::string& body,
                                   const std::string& content_type) {
  return http.PostRequest<ToshibaSbmClientError, -1>(
      path, body, content_type, HttpHeaders{}, [](const std::string& answer) { return answer; },
      [](int status, const std::string& reason, const std::string& answer) -> std::string {
        throw ToshibaSbmClientError(StatusText(status, reason, answer), status);
      },
      /*compress=*/false, /*decompress=*/false);
}

rapidjson::Document ToshibaSbmClient::PostMatrixMarket(const ToshibaSbmClient& client, const std::string& body,
                                                       const std::string& solver, const Query& query) {
  return PostSolve(client, body, solver, query, kOctetStream);
}

rapidjson::Document ToshibaSbmClient::PostJson(const ToshibaSbmClient& client, const std::string& body,
                                               const std::string& solver, const Query& query) {
  return PostSolve(client, body, solver, query, "application/json");
}

ToshibaSbmClientResult ToshibaSbmClient::ParseResponse(const rapidjson::Value& document, double constant) {
  if (!document.IsObject()) throw ToshibaSbmClientError("timing json data is not in the object form.", -1);
  ToshibaSbmClientResult r;
  r.timing.wait = json::GetNumber(document, "wait", 0.0);
  r.timing.time = json::GetNumber(document, "time", 0.0);
  // The best solution goes first and the others follow by ascending energy. Without a usable best
  // solution the list starts with the others, and it can be empty.
  if (auto best = BestSolution(document, constant)) r.solutions.push_back(std::move(*best));
  r.id = TextMember(document, "id");
  r.runs = json::GetInt32(document, "runs", 0);
  r.message = MessageMember(document);
  r.value = json::GetNumber(document, "value", 0.0);
  if (const rapidjson::Value* others = Member(document, "others")) {
    r.others = OtherSolutions(*others, constant);
    // These are copies, so a later change of the values has to be made in both lists, as AsSpins
    // does.
    r.solutions.insert(r.solutions.end(), r.others->begin(), r.others->end());
  }
  r.NAME = OptionalText(document, "NAME");
  r.dt = OptionalReal(document, "dt");
  r.deeper = OptionalInt(document, "deeper");
  r.algo = OptionalInt(document, "algo");
  r.steps = OptionalInt(document, "steps");
  r.C = OptionalReal(document, "C");
  if (const rapidjson::Value* stats = Member(document, "stats"); stats && stats->IsObject())
    r.stats = Statistics(*stats);
  r.response_json = CompactJson(document);
  return r;
}

// ---- solves ----------------------------------------------------------------------------------

namespace {

// The answer to an Ising model sent as its binary image: spins again, in
// both solution lists.
ToshibaSbmClientResult AsSpins(ToshibaSbmClientResult result) {
  // Zero becomes -1 and 1 stays, so {1, 0, 1} reads {1, -1, 1}. The energies are left alone,
  // because the binary model with its constant has the same energy as the spin model.
  BinaryValuesToSpins(result);
  if (result.others) {
    for (auto& solution : *result.others)
      for (int& v : solution.values)
        if (v == 0) v = -1;
  }
  return result;
}

}  // namespace

ToshibaSbmClientResult ToshibaSbmClient::SolveText(const std::string& body, double constant) const {
  // The body is written (and checked) before anything is sent.
  return ParseResponse(PostMatrixMarket(*this, body, solver_, MakeQuery(parameters)), constant);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const Poly<Binary, double>& poly) const {
  const auto [body, constant] = ToMatrixMarket(poly);
  return SolveText(body, constant);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const Poly<Binary, int>& poly) const {
  const auto [body, constant] = ToMatrixMarket(poly);
  return SolveText(body, constant);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const Poly<Ising, double>& poly) const {
  return AsSpins(Solve(QuadraticToBinary(poly, ThrowNotQuadraticEquation)));
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const Poly<Ising, int>& poly) const {
  return AsSpins(Solve(QuadraticToBinary(poly, ThrowNotQuadraticEquation)));
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  // A NaN or infinite constant would spoil each energy it is added to, so the check comes before
  // the solve request.
  CheckFiniteConstant(constant);
  return SolveText(ToMatrixMarket(matrix), constant);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return SolveText(ToMatrixMarket(matrix), constant);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // With spins s = 2x - 1, a product s1*s2 turns into 4*x1*x2 - 2*x1 - 2*x2 + 1; constants of this
  // kind are gathered in offset and have to be added to the caller's.
  auto [qubo, offset] = matrix.ToQuboMatrix(true);
  return AsSpins(Solve(qubo, constant + offset));
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // The sum is made with CheckedAdd because plain int addition past 2147483647 is undefined
  // behaviour.
  return AsSpins(Solve(qubo, CheckedAdd(constant, offset)));
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const toshiba::TSPData& data) const {
  // The solver is fixed by the data type, so the client's solver setting has no effect here, and
  // there is no model constant to add to the energies.
  return ParseResponse(PostMatrixMarket(*this, data.data, "tsp", MakeQuery(parameters)), 0.0);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const toshiba::QAPData& data) const {
  return ParseResponse(PostMatrixMarket(*this, data.data, "qap", MakeQuery(parameters)), 0.0);
}

ToshibaSbmClientResult ToshibaSbmClient::Solve(const toshiba::ShiftData& data) const {
  return ParseResponse(PostJson(*this, data.data, "shift", MakeQuery(parameters)), 0.0);
}

}  // namespace liborv::client

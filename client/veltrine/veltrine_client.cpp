/*
 * Sends quadratic models to the Veltrine engine over HTTP and turns its JSON answer into
 * solutions. A solve builds a request object from the parameters that are set, adds the polynomial
 * and any constraints, and passes it to Exchange, which renders the text, has PostSolve check the
 * engine and post it, and has ParseResponse read the answer. Polynomials over spins are first
 * rewritten over binary variables and the returned values are converted back. The polynomial and
 * the constraints are captured by reference in writers, so they must stay alive until the text is
 * rendered. Settings live in private fields behind accessor objects, which is why copying is
 * written out by hand.
 */
#include "client/veltrine/veltrine_client.h"

#include <openssl/ssl.h>
#include <rapidjson/document.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "client/http_client.h"
#include "client/json_reader.h"
#include "client/utf8_text.h"
#include "client/term_texts.h"
#include "client/write_file.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace json = utility::json;

namespace {

// The TLS library's error strings are loaded once, when the module loads.
[[maybe_unused]] const bool g_tls_initialised = [] {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  return true;
}();

// ---- answer reading ---------------------------------------------------------

bool TrueMember(const rapidjson::Value& object, const char* name) {
  // Only a JSON true counts: a missing member, the number 1 or the string "true" all read as
  // false.
  const rapidjson::Value* v = json::Member(object, name);
  return v && v->IsTrue();
}

// The text up to its first NUL character, as valid UTF-8; "" when missing or
// not a string.
std::string TextMember(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = json::Member(object, name);
  return v && v->IsString() ? ValidUtf8(v->GetString()) : std::string();
}

// A shared static value, so that ArrayMember can return a reference that stays valid after the
// call.
const rapidjson::Value& EmptyArray() {
  static const rapidjson::Value empty(rapidjson::kArrayType);
  return empty;
}

// Lets callers loop and ask for Size() without testing for a missing member or one of another
// type. The returned reference may point into the answer, so it must not outlive the document.
const rapidjson::Value& ArrayMember(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = json::Member(object, name);
  return v && v->IsArray() ? *v : EmptyArray();
}

// The engine answers in 0/1 values; anything else would be taken for a value
// the engine never gave, so the answer is refused.
[[noreturn]] void ThrowBadSpin(rapidjson::SizeType row, rapidjson::SizeType column) {
  // Both indices count from zero: a wrong sixth value in the third solution is reported as
  // spins[2][5].
  ThrowVeltrineError("Response json holds an invalid spin value: spins[" + std::to_string(row) + "][" +
                     std::to_string(column) + "] is not 0 or 1");
}

// ---- exchange helpers -------------------------------------------------------

[[noreturn]] void ThrowErrorAnswer(int status, const std::string& reason, const std::string& body,
                                   const char* member, const char* prefix) {
  // A body that is not JSON, such as a proxy's error page, is described by the status line
  // instead, for example "503: Service Unavailable". Otherwise the named member supplies the
  // message: with the prefix "status " and a body of {"status":"loading"} the text is "status
  // loading". Either way the HTTP status travels with the exception.
  rapidjson::Document document;
  if (!json::ParseAnswer(document, body)) throw VeltrineError(std::to_string(status) + ": " + ValidUtf8(reason), status);
  throw VeltrineError(prefix + TextMember(document, member), status);
}

template <class T>
void AppendNumber(std::string& out, T value) {
  json::AppendValue(out, value);
}

}  // namespace

// The -1 marks an error that has no HTTP status of its own, such as an unreadable answer, as
// opposed to those thrown by ThrowErrorAnswer.
void ThrowVeltrineError(const std::string& message) { throw VeltrineError(message, -1); }

// Turns a constraint's kind_ number into the "op" text of the request, so kind 1 is sent as
// "op":"LE". The cases depend on that numbering and must change together with it.
const char* ConditionOpText(std::int32_t kind) {
  switch (kind) {
    case 0: return "EQ";
    case 1: return "LE";
    case 2: return "GE";
    case 3: return "LT";
    case 4: return "GT";
    default: return "";
  }
}

// Shifts every solution by the same amount, so their order by energy stays as it was. Calling it
// twice adds the constant twice.
void AddToEnergies(VeltrineClientResult& result, double constant) {
  for (auto& solution : result.solutions) solution.energy += constant;
}

// ---- records ------------------------------------------------------------------

VeltrineClient::Parameters::Outputs::Outputs()
    : spins{OptionalGetter(spins_), PlainSetter(spins_)},
      energies{OptionalGetter(energies_), PlainSetter(energies_)},
      sort{OptionalGetter(sort_), PlainSetter(sort_)},
      duplicate{OptionalGetter(duplicate_), PlainSetter(duplicate_)},
      feasibilities{OptionalGetter(feasibilities_), PlainSetter(feasibilities_)},
      num_outputs{OptionalGetter(num_outputs_), AtLeastSetter<std::int32_t>(num_outputs_, 0, "num_outputs must be >= 0")} {}

// Delegating to the default constructor first builds accessors on this object's own fields;
// CopyValues then brings over only the values. A memberwise copy would take over accessors made
// for the other object.
VeltrineClient::Parameters::Outputs::Outputs(const Outputs& other) : Outputs() { CopyValues(other); }
VeltrineClient::Parameters::Outputs::Outputs(Outputs&& other) : Outputs() { CopyValues(other); }

VeltrineClient::Parameters::Outputs& VeltrineClient::Parameters::Outputs::operator=(const Outputs& other) {
  CopyValues(other);
  return *this;
}

// Moving is the same as copying here: the accessors stay with their object, and the source keeps
// its values.
VeltrineClient::Parameters::Outputs& VeltrineClient::Parameters::Outputs::operator=(Outputs&& other) {
  CopyValues(other);
  return *this;
}

// Copies the optionals as they are, so an unset option in the source also becomes unset here. A
// new option has to be added to this list, or copies will silently drop it.
void VeltrineClient::Parameters::Outputs::CopyValues(const Outputs& other) {
  if (this == &other) return;
  spins_ = other.spins_;
  energies_ = other.energies_;
  sort_ = other.sort_;
  duplicate_ = other.duplicate_;
  feasibilities_ = other.feasibilities_;
  num_outputs_ = other.num_outputs_;
}

// The lower bounds differ: num_unit_steps starts at 1, while timeout and num_gpus accept 0. No
// upper bound is passed for any of them.
VeltrineClient::Parameters::Parameters()
    : num_unit_steps{OptionalGetter(num_unit_steps_),
                     AtLeastSetter<std::int32_t>(num_unit_steps_, 1, "num_unit_steps must be >= 1")},
      timeout{OptionalGetter(timeout_), AtLeastSetter<std::int64_t>(timeout_, 0, "time_out must be >= 0")},
      num_gpus{OptionalGetter(num_gpus_), AtLeastSetter<std::int32_t>(num_gpus_, 0, "num_gpus must be >= 0")},
      penalty_calibration{OptionalGetter(penalty_calibration_), PlainSetter(penalty_calibration_)} {}

VeltrineClient::Parameters::Parameters(const Parameters& other) : Parameters() { CopyValues(other); }
VeltrineClient::Parameters::Parameters(Parameters&& other) : Parameters() { CopyValues(other); }

VeltrineClient::Parameters& VeltrineClient::Parameters::operator=(const Parameters& other) {
  CopyValues(other);
  return *this;
}

VeltrineClient::Parameters& VeltrineClient::Parameters::operator=(Parameters&& other) {
  CopyValues(other);
  return *this;
}

// The nested outputs are copied through their own CopyValues, which leaves their accessors in
// place. As in Outputs, each field has to be listed.
void VeltrineClient::Parameters::CopyValues(const Parameters& other) {
  if (this == &other) return;
  outputs.CopyValues(other.outputs);
  num_unit_steps_ = other.num_unit_steps_;
  timeout_ = other.timeout_;
  num_gpus_ = other.num_gpus_;
  penalty_calibration_ = other.penalty_calibration_;
}

// The compression accessors capture this, so they are tied to the address of the object being
// built. That is why the copy and move constructors below start from this one.
VeltrineClient::VeltrineClient()
    : TokenServiceSettings(UrlRule{kDefaultUrl, "url is empty"}, TokenRule{}),
      compression{[this] { return compression_; }, [this](bool v) { compression_ = v; }} {}

// The default constructor runs first, so the URL and token rules are in place before the given
// texts are applied.
VeltrineClient::VeltrineClient(const std::string& token_text, const std::string& url_text,
                               const std::string& proxy_text)
    : VeltrineClient() {
  SetGivenTexts(token_text, url_text, proxy_text);
}

// Built on the default constructor for the same reason as the parameter classes: the captured this
// must be the new object's.
VeltrineClient::VeltrineClient(const VeltrineClient& other) : VeltrineClient() { CopyValues(other); }
VeltrineClient::VeltrineClient(VeltrineClient&& other) : VeltrineClient() { CopyValues(other); }

VeltrineClient& VeltrineClient::operator=(const VeltrineClient& other) {
  CopyValues(other);
  return *this;
}

VeltrineClient& VeltrineClient::operator=(VeltrineClient&& other) {
  CopyValues(other);
  return *this;
}

// Covers the three groups of state: the settings held by the base class, the compression flag and
// the parameters.
void VeltrineClient::CopyValues(const VeltrineClient& other) {
  if (this == &other) return;
  CopySettings(other);
  compression_ = other.compression_;
  parameters.CopyValues(other.parameters);
}

// ---- request body -------------------------------------------------------------

json::Object VeltrineClient::ParametersToJsonObject() const {
  // Each test asks whether an option was set, not whether its value is nonzero, so an explicit 0
  // or false is still sent. With only timeout = 1000 and num_outputs = 0 set, the object holds
  // "timeout":1000 and "outputs":{"num_outputs":0}.
  json::Object object;
  const Parameters& p = parameters;
  if (p.num_unit_steps_) object.Append("num_unit_steps", *p.num_unit_steps_);
  if (p.timeout_) object.Append("timeout", *p.timeout_);
  if (p.num_gpus_) object.Append("num_gpus", *p.num_gpus_);
  if (p.penalty_calibration_) object.Append("penalty_calibration", *p.penalty_calibration_);
  json::Object outputs;
  const Parameters::Outputs& o = p.outputs;
  if (o.spins_) outputs.Append("spins", *o.spins_);
  if (o.energies_) outputs.Append("energies", *o.energies_);
  if (o.sort_) outputs.Append("sort", *o.sort_);
  if (o.duplicate_) outputs.Append("duplicate", *o.duplicate_);
  if (o.feasibilities_) outputs.Append("feasibilities", *o.feasibilities_);
  if (o.num_outputs_) outputs.Append("num_outputs", *o.num_outputs_);
  // With no output option set, the "outputs" member is left out altogether instead of being sent
  // as an empty object.
  if (!outputs.empty()) object.Append("outputs", std::move(outputs));
  return object;
}

template <class T>
std::string VeltrineClient::SerializePolynomial(const Poly<Binary, T>& poly) const {
  std::string text;
  json::SerializeQuadraticTerms(text, poly, false);
  return text;
}

// The writer keeps a reference to poly and not a copy, which spares copying a large model. The
// polynomial must therefore outlive the rendering of the object; the Solve methods ensure this by
// calling Exchange before they return.
template <class T>
void VeltrineClient::AddPolyToJson(json::Object& object, const Poly<Binary, T>& poly) const {
  object.AppendWriter("polynomial", [this, &poly] { return SerializePolynomial(poly); });
}

// The terms are taken by non-const reference because rendering may build and store penalties that
// are still unset. The vector must stay alive, and must not be changed elsewhere, until the body
// has been rendered.
template <class T, class U>
void VeltrineClient::AddConstraintsToJson(json::Object& object, std::vector<ConstraintTerm<Binary, T, U>>& terms) const {
  using Term = ConstraintTerm<Binary, T, U>;
  object.AppendWriter("constraints", [this, &terms] {
    // Publication may build penalties; it runs here, one term after another,
    // so that the parallel writers below only read.
    for (Term& term : terms)
      if (!term.first.penalty_) term.first.GetPenalty();
    std::string text;
    json::Serialize(
        text, terms,
        [this](std::string& out, const Term& term) {
          const Constraint<Binary, T>& c = term.first;
          // The loop above should have filled every penalty; this check turns one that is still
          // unset into an exception before it is dereferenced below.
          if (!c.penalty_) throw std::bad_optional_access();
          // Its condition would be sent on its polynomial, of degree above 2.
          if (!c.ConditionStatable()) ThrowPolyNotQuadratic();
          // The object is written piece by piece straight into the output text. For a constraint
          // of its own kind 1 with value 3 and multiplier 2, the parts around the polynomials are
          // "multiplier":2, "op":"LE" and "right":3.
          out += "{\"multiplier\":";
          AppendNumber(out, term.second);
          out += ",\"penalty\":";
          out += SerializePolynomial(*c.penalty_);
          // A constraint without a condition of its own is sent as "its
          // penalty equals zero".
          const bool own = c.condition_.has_value() && c.logical_poly_.has_value();
          // Left side, operator and right side all depend on the same flag and have to agree:
          // without an own condition they become the penalty, "EQ" and 0. T(0) gives both branches
          // the constraint's number type.
          out += ",\"condition\":{\"left\":";
          out += SerializePolynomial(own ? *c.logical_poly_ : *c.penalty_);
          out += ",\"op\":\"";
          out += own ? ConditionOpText(c.condition_->kind_) : "EQ";
          out += "\",\"right\":";
          AppendNumber(out, own ? c.condition_->value_ : T(0));
          out += "}}";
        },
        true);
    return text;
  });
}

// ---- exchange -----------------------------------------------------------------

rapidjson::Document VeltrineClient::PostSolve(const std::string& body) const {
  // Runs the whole exchange in a fixed order: health check, request dump, solve request. The
  // parsed answer is returned as a document that owns its values.
  HttpClient http(url_, ProxyText());

  // An engine that is down or refuses the token is noticed here, before any dump is written or the
  // model is uploaded. The content of a successful answer is ignored; only an error answer
  // matters.
  http.GetRequest<VeltrineError, -1>(
      "/health", [](const std::string&) { return 0; },
      [](int status, const std::string& reason, const std::string& answer) -> void {
        ThrowErrorAnswer(status, reason, answer, "status", "status ");
      },
      token_, /*decompress=*/false);

  // Both dumps are checked before the solve request, so that the answer of a
  // solve that ran is never lost to a path that cannot be written.
  WriteRequestDump(write_request_data_, body, write_response_data_);

  rapidjson::Document document;
  http.PostRequest<VeltrineError, -1>(
      "/solve", body, "application/json",
      [this, &document](const std::string& answer) {
        // Saved before parsing, so that an answer which turns out not to be valid JSON is still on
        // disk for inspection.
        WriteResponseDump(write_response_data_, answer);
        if (const auto parsed = json::ParseAnswer(document, answer); !parsed) {
          ThrowVeltrineError(json::ParseFailedMessage(parsed));
        }
        return 0;
      },
      [](int status, const std::string& reason, const std::string& answer) -> void {
        ThrowErrorAnswer(status, reason, answer, "error", "");
      },
      token_, compression_, /*decompress=*/false);
  return document;
}

// Reads what the engine says it used. If the whole block is missing or not an object, a default
// record is returned; if single members are missing, the numbers fall back to 0 and the flag to
// false. Missing data here never fails the solve.
VeltrineClientResult::ExecutionParameters VeltrineClient::ParseExecutionParameters(const rapidjson::Value& answer) {
  VeltrineClientResult::ExecutionParameters p;
  const rapidjson::Value* e = json::Member(answer, "execution_parameters");
  if (!e || !e->IsObject()) return p;
  p.num_unit_steps = json::GetInt32(*e, "num_unit_steps", 0);
  p.timeout = json::GetNumber(*e, "timeout", 0.0);
  p.num_gpus = json::GetInt32(*e, "num_gpus", 0);
  p.num_iterations = json::GetInt32(*e, "num_iterations", 0);
  p.penalty_calibration = TrueMember(*e, "penalty_calibration");
  p.penalty_multipliers = json::GetDoubleArray(*e, "penalty_multipliers");
  p.version = TextMember(*e, "version");
  return p;
}

// Copies everything needed out of the answer, so the result does not depend on the document
// afterwards. Missing parts are tolerated, but a spin that is not 0 or 1 throws, and an answer
// that is not an object gives a default result.
VeltrineClientResult VeltrineClient::ParseResponse(const rapidjson::Value& answer) {
  VeltrineClientResult result;
  if (!answer.IsObject()) return result;

  using Ms = Timing<VeltrineClient>::Milliseconds;
  if (const rapidjson::Value* t = json::Member(answer, "execution_time"); t && t->IsObject()) {
    result.timing.annealing_time = Ms(json::GetNumber(*t, "annealing_time", 0.0));
    result.timing.queue_time = Ms(json::GetNumber(*t, "queue_time", 0.0));
    result.timing.cpu_time = Ms(json::GetNumber(*t, "cpu_time", 0.0));
    for (double stamp : json::GetDoubleArray(*t, "time_stamps")) result.timing.time_stamps.emplace_back(stamp);
  }

  // Spins and energies can be switched off separately in the request, so either array may be
  // absent. The longer one sets the number of solutions: with 3 energies and no spins, there are
  // three solutions that have an energy and no values.
  const rapidjson::Value& energies = ArrayMember(answer, "energies");
  const rapidjson::Value& spins = ArrayMember(answer, "spins");
  const rapidjson::SizeType n = std::max(energies.Size(), spins.Size());
  result.solutions.reserve(n);
  for (rapidjson::SizeType i = 0; i < n; ++i) {
    ClientSolution<double> solution;
    if (i < spins.Size() && spins[i].IsArray()) {
      const auto row = spins[i].GetArray();
      solution.values.reserve(row.Size());
      for (rapidjson::SizeType j = 0; j < row.Size(); ++j) {
        const rapidjson::Value& v = row[j];
        // The integer test comes first because GetInt requires an integer value. It also refuses
        // true and 1.0, which the JSON library does not hold as integers.
        if (!v.IsInt() || (v.GetInt() != 0 && v.GetInt() != 1)) ThrowBadSpin(i, j);
        solution.values.push_back(v.GetInt());
      }
    }
    if (i < energies.Size() && energies[i].IsNumber()) solution.energy = energies[i].GetDouble();
    // Each row of the answer counts as one occurrence; equal rows are not merged.
    solution.frequency = 1;
    result.solutions.push_back(std::move(solution));
  }

  result.execution_parameters = ParseExecutionParameters(answer);

  // Kept as a separate list whose length is that of the answer's own array, so it need not match
  // the number of solutions. Check its size before using a solution's index on it.
  const rapidjson::Value& feasibilities = ArrayMember(answer, "feasibilities");
  result.feasibilities.reserve(feasibilities.Size());
  for (const auto& f : feasibilities.GetArray()) result.feasibilities.push_back(f.IsTrue());
  return result;
}

VeltrineClientResult VeltrineClient::Exchange(const json::Object& body) const {
  // Rendering comes first: a problem that cannot be written (a cubic term, a
  // non-finite number) fails before the engine is contacted.
  const std::string text = body.Dump(false);
  // The document returned by PostSolve is a temporary that lives until this statement ends, long
  // enough for ParseResponse to copy from it.
  return ParseResponse(PostSolve(text));
}

// ---- the client's own solves ----------------------------------------------------

VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, double>& poly) const {
  // The body starts with the parameters, and the polynomial joins them as a further member at the
  // top level. The int overload follows the same steps, so a change to one belongs in both.
  json::Object body = ParametersToJsonObject();
  AddPolyToJson(body, poly);
  return Exchange(body);
}

VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, int>& poly) const {
  json::Object body = ParametersToJsonObject();
  AddPolyToJson(body, poly);
  return Exchange(body);
}

VeltrineClientResult VeltrineClient::Solve(const Poly<Ising, double>& poly) const {
  // The converted polynomial is a temporary that lasts until the inner Solve returns, which covers
  // the writer's reference to it. ThrowPolyNotQuadratic is handed over for polynomials the
  // conversion cannot take.
  VeltrineClientResult result = Solve(QuadraticToBinary(poly, ThrowPolyNotQuadratic));
  BinaryValuesToSpins(result);
  return result;
}

VeltrineClientResult VeltrineClient::Solve(const Poly<Ising, int>& poly) const {
  VeltrineClientResult result = Solve(QuadraticToBinary(poly, ThrowPolyNotQuadratic));
  // Has to follow the solve, since ParseResponse accepts only 0 and 1 and the caller expects spin
  // values. The energies are not touched by this method.
  BinaryValuesToSpins(result);
  return result;
}

// T is the number type of the constraints' polynomials and U that of the objective, which allows
// integer constraints beside a real-valued objective. Unset penalties in terms may be filled in
// during the call.
template <class T, class U>
VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, U>& poly,
                                           std::vector<ConstraintTerm<Binary, T, U>>& terms) const {
  json::Object body = ParametersToJsonObject();
  AddPolyToJson(body, poly);
  AddConstraintsToJson(body, terms);
  return Exchange(body);
}

// The template bodies are in this unit, so other units can link only against the combinations
// instantiated here. A new number type needs its lines added to this list.
template std::string VeltrineClient::SerializePolynomial(const Poly<Binary, double>&) const;
template std::string VeltrineClient::SerializePolynomial(const Poly<Binary, int>&) const;
template void VeltrineClient::AddPolyToJson(json::Object&, const Poly<Binary, double>&) const;
template void VeltrineClient::AddPolyToJson(json::Object&, const Poly<Binary, int>&) const;
template void VeltrineClient::AddConstraintsToJson(json::Object&,
                                                   std::vector<ConstraintTerm<Binary, double, double>>&) const;
template void VeltrineClient::AddConstraintsToJson(json::Object&, std::vector<ConstraintTerm<Binary, int, int>>&) const;
template void VeltrineClient::AddConstraintsToJson(json::Object&, std::vector<ConstraintTerm<Binary, int, double>>&) const;
// The constrained solve exists for three pairs of constraint and objective type: double with
// double, int with int, and int with double. The AddConstraintsToJson lines above cover the same
// three.
template VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, double>&,
                                                    std::vector<ConstraintTerm<Binary, double, double>>&) const;
template VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, int>&,
                                                    std::vector<ConstraintTerm<Binary, int, int>>&) const;
template VeltrineClientResult VeltrineClient::Solve(const Poly<Binary, double>&,
                                                    std::vector<ConstraintTerm<Binary, int, double>>&) const;

}  // namespace liborv::client
